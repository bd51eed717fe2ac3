// Where the router's socket lives: the device folder, and the path of a device in it.
#pragma once

#include <cstdint>
#include <string>

namespace oxqel {

// The device folder: $OX_DEVICE_DIR; else /run/oxqel when /run is writable or /run/oxqel can be
// entered; else $XDG_RUNTIME_DIR/oxqel; else /tmp/oxqel-<uid>. Read anew on every call.
std::string DeviceFolder();

// The socket path of the named device ("OxRouter") in the device folder.
std::string DevicePath(const std::string& name);

// What a tool prints when the router's socket at socketPath exists but this user may not reach
// it (connecting fails with EACCES): "router at PATH is not accessible to user X; add the user
// to group G", G being the group of the socket's folder, which the router's socket takes.
std::string RouterNotAccessibleText(const std::string& socketPath);

// What a tool prints when connecting to the router's socket at socketPath failed with the system
// error: RouterNotAccessibleText for EACCES and EPERM, else "no router at PATH: <the error's
// text>".
std::string RouterUnreachableText(const std::string& socketPath, uint32_t error);

}  // namespace oxqel
