// Watches: the owner object, and the client's call that makes one.
#include <oxqel/client.h>
#include <oxqel/error_codes.h>

#include "client/client_core.h"
#include "client/watch_hub.h"

namespace oxqel {

Watch::Watch(std::shared_ptr<ClientCore> core, std::shared_ptr<State> state)
    : core_(std::move(core)), state_(std::move(state)) {}

// The hub is copied out under hubLock but stopped outside it, because Stop may wait for a running
// callback and would otherwise hold hubLock for all that time.
Watch::~Watch() {
    std::shared_ptr<WatchHub> hub;
    {
        std::lock_guard<std::mutex> lock(core_->hubLock);
        hub = core_->hub;
    }
    if (hub) hub->Stop(*state_);
}

const std::vector<std::string>& Watch::Names() const { return state_->names; }

const std::vector<Status>& Watch::Results() const { return state_->results; }

Result<std::unique_ptr<oxqel::Watch>> Client::Watch(const std::vector<std::string>& names,
                                                    const WatchOptions& options,
                                                    WatchCallback callback) {
    if (names.empty()) return Status(kQelErrInvalidParamAtServiceCall, "no names to watch");
    if (!callback) return Status(kQelErrInvalidParamAtServiceCall, "a watch needs a callback");
    auto state = std::make_shared<Watch::State>();
    state->names = names;
    state->options = options;
    state->callback = std::move(callback);
    // One entry for each name, so an index into names is also an index into watched; Register and
    // Dispatch rely on this.
    state->watched.resize(names.size());
    std::shared_ptr<WatchHub> hub;
    {
        std::lock_guard<std::mutex> lock(core_->hubLock);
        if (!core_->hub) core_->hub = std::make_shared<WatchHub>(*core_);
        hub = core_->hub;
    }
    hub->Start(state);
    // One registered name is enough. With results {error, ok} the caller gets the watch and finds
    // the error in Results(); if all failed, the hub drops the state and the first name's status
    // is returned.
    for (const Status& s : state->results) {
        if (s.ok()) return std::unique_ptr<oxqel::Watch>(new oxqel::Watch(core_, state));
    }
    hub->Stop(*state);
    return state->results.front();
}

}  // namespace oxqel
