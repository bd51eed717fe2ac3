// A command's connection: a client port on the local router and the device it talks to.
#pragma once

#include "output.h"

#include <oxqel/sync.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxqel::tool {

// The options every device command shares.
struct TargetOptions {
    std::optional<std::string> target;  // "NETID:PORT"
    unsigned port = 851;                // on the local node, when no target is given
    int timeoutMs = 5000;
};

class Session {
public:
    // Resolves the target and opens the client port; null after reporting what failed, the exit
    // code in *exitCode.
    static std::unique_ptr<Session> Open(const Output& out, const TargetOptions& options, int* exitCode);

    CQelSync& Client() { return *client_; }
    RovAddr_& Target() { return target_; }
    // Keeps an object the client's receive thread may call (a notification object) alive until
    // the client has stopped receiving.
    void KeepUntilClosed(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }

private:
    std::vector<std::shared_ptr<void>> kept_;  // destroyed after the client
    std::unique_ptr<CQelSync> client_;
    RovAddr_ target_;
};

}  // namespace oxqel::tool
