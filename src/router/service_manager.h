// The least of a service manager that driver control needs: services recorded in the
// configuration store (key System\CurrentControlSet\Services\<name>) with their type, start
// type, image path, display name, load-order group and state. Nothing runs: starting and
// stopping a service records its state, control codes are accepted while it runs.
//
// Results are 0 or an errno number: ENOENT no such service, EEXIST it exists already, EALREADY
// it runs already, ENOTCONN it does not run, EIO the store failed.
#pragma once

#include <cstdint>
#include <string>

namespace oxqel {

inline constexpr uint32_t kServiceKernelDriver = 0x1;
inline constexpr uint32_t kServiceOwnProcess = 0x10;
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlInterrogate = 4;

struct ServiceConfig {
    uint32_t type = kServiceKernelDriver;
    uint32_t startType = kServiceAutoStart;
    std::string imagePath;
    std::string displayName;
    std::string group;
};

class ServiceManager {
public:
    [[nodiscard]] static uint32_t Create(const std::string& name, const ServiceConfig& config);
    [[nodiscard]] static uint32_t Delete(const std::string& name);
    [[nodiscard]] static uint32_t Start(const std::string& name);
    // kControlStop stops a running service; kControlInterrogate and the user codes 128 to 255
    // are accepted while it runs.
    [[nodiscard]] static uint32_t Control(const std::string& name, uint32_t code);
    [[nodiscard]] static uint32_t QueryConfig(const std::string& name, ServiceConfig* config);
    [[nodiscard]] static uint32_t QueryState(const std::string& name, uint32_t* state);
    [[nodiscard]] static bool Exists(const std::string& name);
};

}  // namespace oxqel
