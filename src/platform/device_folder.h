// Where the router's socket lives: the device folder, and the path of a device in it.
#pragma once

#include <string>

namespace oxqel {

// The device folder: $OX_DEVICE_DIR; else /run/oxqel when /run is writable or /run/oxqel can be
// entered; else $XDG_RUNTIME_DIR/oxqel; else /tmp/oxqel-<uid>. Read anew on every call.
std::string DeviceFolder();

// The socket path of the named device ("OxRouter") in the device folder.
std::string DevicePath(const std::string& name);

}  // namespace oxqel
