// One typed client per target (NETID:PORT, a port of this node, or the default: $OX_TARGET,
// else port 851 here), opened when first asked for and shared by every request and stream to
// that target. At most a bounded number are kept: a new target pushes out the one least used
// lately that no stream holds.
#pragma once

#include <oxqel/client.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace oxqel::web {

class TargetClients {
public:
    TargetClients(int32_t timeoutMs, size_t maxTargets) : timeoutMs_(timeoutMs), max_(maxTargets) {}

    // The client of a target as a request names it ("" for the default). Fails with 0x741 for
    // a target that does not parse, 0x72B when every place is held by streams, or with what
    // opening the client said.
    Result<std::shared_ptr<Client>> Get(const std::string& target);
    // The key streams of the same target share: the target as parsed ("" the default).
    static Result<std::string> Key(const std::string& target);
    size_t Count() const;

private:
    struct Entry {
        std::string key;
        std::shared_ptr<Client> client;
    };
    const int32_t timeoutMs_;
    const size_t max_;
    mutable std::mutex mutex_;
    std::mutex opening_;        // one open at a time, so a target is opened once
    std::list<Entry> entries_;  // most recently used first
};

}  // namespace oxqel::web
