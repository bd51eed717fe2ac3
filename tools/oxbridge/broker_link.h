// The bridge's connection to the MQTT broker, on a network thread of its own: TLS, user name and
// password, the last will, reconnection with back-off (1 s, doubling up to 30 s, whatever ended
// the connection or kept it from coming up), the
// subscriptions taken again on every connection, and a window of messages handed to the library
// and not yet written (or, above QoS 0, acknowledged), so that a slow broker holds the bridge's
// queue back instead of growing the library's.
//
// Publish may be called from any thread; the callbacks run on the network thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_config.h"

struct mosquitto;
struct mosquitto_message;

namespace oxqel::bridge {

struct LinkCallbacks {
    // A connection was made (the first or a new one); runs before any message is taken.
    std::function<void()> connected;
    // The connection is gone (the broker closed it, or it broke).
    std::function<void()> disconnected;
    // A message on a subscribed topic; retained tells a message the broker kept from before.
    std::function<void(std::string_view topic, std::string_view payload, int qos, bool retained)>
        message;
};

class BrokerLink {
public:
    // password: the one read from the broker's password file (empty: none); it is handed to the
    // library and not kept here. willTopic and willPayload: the last will, retained at QoS 1.
    BrokerLink(const BrokerConfig& config, std::string password, std::string willTopic,
               std::string willPayload, LinkCallbacks callbacks);
    ~BrokerLink();
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    // Sets the library up and starts connecting (in the background); false, with the reason in
    // *why, only for what no retry mends (a TLS file the library refuses, no memory).
    bool Start(std::string* why);
    // Publishes last (retained, QoS 1) and waits for it at most timeoutMs, then disconnects
    // cleanly (so the will is not sent) and ends the network thread.
    void Stop(const std::string& lastTopic, const std::string& lastPayload, int timeoutMs);

    // Topics subscribed to on every connection, at QoS 1. Set before Start.
    void SetSubscriptions(std::vector<std::string> topics) { subscriptions_ = std::move(topics); }

    // Waits until connected and the window has room, at most limit ms; whether it is so.
    bool WaitReady(int limitMs);
    // Hands a message to the library: false when there is no connection (the message is not
    // sent).
    bool Publish(const std::string& topic, std::string_view payload, int qos, bool retain);

    bool Connected() const;
    // How many messages the library may hold unwritten at once.
    static constexpr int kWindow = 1024;

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto*, void* self, int level, const char* text);
    std::string Where() const;
    void Run();
    void EndThread();
    // Says a problem of the connection, unless it was the last said; under lock_.
    void Tell(const std::string& problem);
    static constexpr std::chrono::milliseconds kFirstDelay{1000};
    static constexpr std::chrono::milliseconds kLastDelay{30000};

    const BrokerConfig config_;
    std::string password_;
    const std::string willTopic_, willPayload_;
    const LinkCallbacks callbacks_;
    std::vector<std::string> subscriptions_;
    mosquitto* mosq_ = nullptr;
    std::thread thread_;
    std::atomic<bool> ending_{false};

    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::condition_variable wake_;  // the network thread, waiting to try again
    bool connected_ = false;
    bool everConnected_ = false;
    bool stopping_ = false;
    bool cameUp_ = false;                // the connection being tried was up at some point
    bool said_ = false;                  // why it failed was said (by the library, or a refusal)
    std::atomic<int64_t> unwritten_{0};  // handed over and not yet written (acknowledged)
    std::atomic<int> awaitedMid_{-1};    // Stop's last message
    bool awaitedDone_ = false;
    std::string lastProblem_;  // said once until it changes
};

}  // namespace oxqel::bridge
