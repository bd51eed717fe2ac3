// The low-latency mode's setting. In the mode a thread about to sleep for the next message (the
// router's loop, a port's receive thread, a caller waiting for its confirmation) watches for it
// first, for at most the spin time, and only right after traffic: an idle process spins for at
// most that long after its last message and then sleeps as it does without the mode.
//
// The spin time in microseconds, 0 meaning off (the default):
//   OX_LOW_LATENCY   "on" (kLowLatencyDefaultUs), "off", or a number of microseconds;
//   else LowLatencyUs of the system key (Software\Vandrel\Orlix3\System, else the older one),
//        a 32-bit number;
//   else off.
// Times above kLowLatencyMaxUs are held to it. A port reads the setting when it connects;
// CRovR3Port::RovSetLowLatency overrides it for one port, oxrouter's --low-latency-us for the
// router.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace oxqel {

class RegistryStore;

inline constexpr uint32_t kLowLatencyDefaultUs = 50;
inline constexpr uint32_t kLowLatencyMaxUs = 10000;
inline constexpr const char* kLowLatencyVariable = "OX_LOW_LATENCY";
inline constexpr const char* kLowLatencyValue = "LowLatencyUs";

// The spin time a text of OX_LOW_LATENCY names; none for a text that names none.
std::optional<uint32_t> ParseLowLatency(std::string_view text);
// A spin time held to kLowLatencyMaxUs.
inline uint32_t BoundLowLatency(uint32_t us) {
    return us > kLowLatencyMaxUs ? kLowLatencyMaxUs : us;
}

// The process's setting, read now from the environment and the default store.
uint32_t ReadLowLatencyUs();
// The same with the store given (the router reads the store it was told to use).
uint32_t ReadLowLatencyUs(RegistryStore& store);

}  // namespace oxqel
