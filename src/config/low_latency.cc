#include "oxqel/internal/low_latency.h"

#include <oxqel/byte_order.h>

#include <charconv>
#include <cstdlib>
#include <new>

#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/registry_store.h"

namespace oxqel {

std::optional<uint32_t> ParseLowLatency(std::string_view text) {
    if (text == "on") return kLowLatencyDefaultUs;
    if (text == "off") return 0u;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    uint32_t us = 0;
    // Digits too many for 32 bits still ask for the longest time.
    if (std::from_chars(text.data(), text.data() + text.size(), us).ec != std::errc()) {
        return kLowLatencyMaxUs;
    }
    return BoundLowLatency(us);
}

namespace {

std::optional<uint32_t> FromEnvironment() {
    const char* text = std::getenv(kLowLatencyVariable);
    return text ? ParseLowLatency(text) : std::nullopt;
}

}  // namespace

uint32_t ReadLowLatencyUs() {
    if (const std::optional<uint32_t> us = FromEnvironment()) return *us;
    try {
        return ReadLowLatencyUs(*DefaultRegistryStore());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

uint32_t ReadLowLatencyUs(RegistryStore& store) {
    if (const std::optional<uint32_t> us = FromEnvironment()) return *us;
    try {
        RegKey key;
        if (!store.OpenKey(kSystemKey, RegAccess::kRead, &key).ok() &&
            !store.OpenKey(kOlderSystemKey, RegAccess::kRead, &key).ok()) {
            return 0;
        }
        RegValue value;
        const bool found = store.GetValue(key, kLowLatencyValue, &value).ok();
        store.CloseKey(key);
        if (!found || value.type != RegType::kDword || value.data.size() != 4) return 0;
        return BoundLowLatency(le::Load32(value.data.data()));
    } catch (const std::bad_alloc&) {
        return 0;  // without memory to read the store the mode stays off
    }
}

}  // namespace oxqel
