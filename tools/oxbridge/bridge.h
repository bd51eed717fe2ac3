// The whole bridge: the broker link, the publish queue with the thread that empties it into the
// link, the bridge's own status (online with its counters, offline as its last will) and one
// TargetBridge per target; messages on set topics go to the target whose topics they are under.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_config.h"
#include "broker_link.h"
#include "payloads.h"
#include "publish_queue.h"
#include "target_bridge.h"

namespace oxqel::bridge {

class Bridge {
public:
    // password: read from the broker's password file (empty: none).
    Bridge(BridgeConfig config, std::string password);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Starts connecting to the broker and to every target; false, with the reason in *why, when
    // the broker's client cannot be set up at all.
    bool Start(std::string* why);
    // Sends what is waiting (at most a second), says offline, disconnects and ends every target.
    void Stop();

    // The topics a write of a target is taken on: BASE/+/set, the node as a wildcard where it is
    // known only once the target answers.
    static std::vector<std::string> SetSubscriptions(const BridgeConfig& config);

private:
    void PublishLoop();
    void OnConnected();
    void OnMessage(std::string_view topic, std::string_view payload, bool retained);
    BridgeCounters Counters() const;

    const BridgeConfig config_;
    const std::string statusTopic_;
    PublishQueue queue_;
    std::unique_ptr<BrokerLink> link_;
    TargetCounters counters_;
    std::vector<std::unique_ptr<TargetBridge>> targets_;
    uint32_t statusSlot_ = 0;
    std::atomic<uint64_t> published_{0};
    std::atomic<bool> stopping_{false};
    std::thread publisher_;
};

}  // namespace oxqel::bridge
