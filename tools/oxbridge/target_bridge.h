// One target of the bridge: a typed client to its server, a watch per group of variables, and
// what they publish: each value on its topic (newest first in the publish queue), stale when the
// server or the router went and good again when it is back, and the target's status. Writes that
// came on the target's set topics are checked against its writable patterns and go to the server
// one after another on a thread of their own.
//
// Start and Stop are called by one thread; Owns and Write by the broker's network thread.
#pragma once

#include <oxqel/client.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bridge_config.h"
#include "publish_queue.h"
#include "topics.h"

namespace oxqel::bridge {

class BrokerLink;

// What every target adds to the bridge's status.
struct TargetCounters {
    std::atomic<uint64_t> lost{0};  // samples the client dropped: the bridge did not keep up
};

class TargetBridge {
public:
    TargetBridge(const TargetConfig& config, const BridgeConfig& bridge, PublishQueue& queue,
                 BrokerLink& link, TargetCounters& counters);
    ~TargetBridge();
    TargetBridge(const TargetBridge&) = delete;
    TargetBridge& operator=(const TargetBridge&) = delete;

    void Start();
    void Stop();

    // The set topic PREFIX/.../NAME/set of one of this target's names: the level of the name.
    bool Owns(std::string_view topic, std::string_view* level) const;
    // A message on a set topic of this target; its result goes to TOPIC/result. An empty one
    // (which clears a retained message) is no write and has no result.
    void Write(std::string_view topic, std::string_view level, std::string_view payload,
               bool retained);

    // The longest payload a write may have.
    static constexpr size_t kMaxWriteBytes = 1 << 20;
    // Writes waiting at most; beyond, a write is refused as busy.
    static constexpr size_t kMaxWaitingWrites = 256;

private:
    struct Variable {
        std::string name;
        uint32_t slot = 0;
        const VariableGroup* group = nullptr;
        std::string json;  // the last value's JSON; empty: none yet
        int64_t stamp = 0;
        bool good = false;
        std::vector<Variable*>
            leaves;  // split: one per leaf, in the value's order (null: left out)
        std::vector<std::string> leafPaths;
    };
    // The variables of one watch, by the watch's index.
    struct Binding {
        std::vector<Variable*> variables;
    };
    struct Group {
        const VariableGroup* config = nullptr;
        std::vector<std::string> names;
        std::shared_ptr<Binding> binding;
        std::unique_ptr<oxqel::Watch> watch;
        bool tried = false;  // a watch was asked for, whatever came of it
    };
    struct PendingWrite {
        std::string name, payload, resultTopic;
    };

    void Supervise();
    bool Connect();
    bool KnowBase(const std::string& node);
    // Watches a group's names, found anew; false when the server could not be reached.
    bool WatchGroup(Group& g);
    bool Expand(const Group& g, std::vector<std::string>* names);
    Variable* VariableFor(const std::string& name, const VariableGroup* group);
    void OnEvent(const Binding& b, const WatchEvent& e);
    void Publish(Variable& v, const Value& value, int64_t stamp);
    void Offer(Variable& v, std::string json, int64_t stamp);
    void MarkStale(Variable& v);
    void SetStatus(const std::string& status);
    void Pause(std::chrono::milliseconds limit);
    void WriteLoop();
    void Answer(const std::string& topic, const Status& status, const std::string& name);
    bool MayWrite(std::string_view name) const;
    std::string What() const;

    const TargetConfig& config_;
    const std::string prefix_;
    const TopicForm form_;
    PublishQueue& queue_;
    BrokerLink& link_;
    TargetCounters& counters_;

    mutable std::mutex lock_;  // the client, the base, the variables' list, the status, stopping
    std::condition_variable wake_;
    std::shared_ptr<Client> client_;
    std::string base_;
    uint32_t statusSlot_ = 0;
    std::string status_;
    std::deque<Variable> variables_;
    std::unordered_map<std::string, Variable*> byName_;  // by the name in upper case
    std::vector<Group> groups_;                          // the supervisor's alone
    bool stopping_ = false;
    bool expandAgain_ = false;
    std::string lastProblem_;
    bool saidLost_ = false;

    std::mutex writeLock_;
    std::condition_variable writeWake_;
    std::deque<PendingWrite> writes_;
    bool writesEnd_ = false;

    std::thread supervisor_;
    std::thread writer_;
};

}  // namespace oxqel::bridge
