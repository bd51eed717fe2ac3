// A command's connection: the library's typed client, opened for the target the command line,
// OX_TARGET or the default names.
#pragma once

#include <oxqel/client.h>

#include <memory>
#include <optional>
#include <string>

#include "output.h"

namespace oxqel::cli {

// The options every device command shares. --target and --port come before OX_TARGET; without
// any of them the device is port 851 of this node.
struct TargetOptions {
    std::optional<std::string> target;  // "NETID:PORT"
    std::optional<unsigned> port;       // on the local node
    int timeoutMs = 5000;
};

class Session {
public:
    // Opens the client; null after reporting what failed, the exit code in *exitCode.
    static std::unique_ptr<Session> Open(const Output& out, const TargetOptions& options,
                                         int* exitCode);

    Client& Device() { return *client_; }
    // "NETID:PORT" of the device.
    std::string TargetText() const;

private:
    std::unique_ptr<Client> client_;
};

}  // namespace oxqel::cli
