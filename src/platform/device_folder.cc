/*
 * Chooses the folder for device sockets from the environment and the access rights found at the
 * time of the call, and joins a device name to it. The first rule that applies wins, and no folder
 * is created here.
 */
#include "platform/device_folder.h"

#include <unistd.h>

#include <cstdlib>

namespace oxqel {

namespace {

const char* NonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

}  // namespace

std::string DeviceFolder() {
    if (const char* dir = NonEmptyEnv("OX_DEVICE_DIR")) return dir;
    if (access("/run", W_OK) == 0 || access("/run/oxqel", X_OK) == 0) return "/run/oxqel";
    if (const char* runtime = NonEmptyEnv("XDG_RUNTIME_DIR")) return std::string(runtime) + "/oxqel";
    return "/tmp/oxqel-" + std::to_string(getuid());
}

std::string DevicePath(const std::string& name) {
    // Trailing slashes are cut before joining: "/a//" and "x" give "/a/x".
    std::string folder = DeviceFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/" + name;
}

}  // namespace oxqel
