// The bridge end to end: a real mosquitto broker on a free loopback port (a private
// configuration, no persistence), a real router with the soft PLC on it, the oxbridge program as
// a child process, and a subscriber of our own on libmosquitto that keeps every message with its
// retained flag.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "broker_process.h"
#include "oxqel/softplc_fixture.h"

struct mosquitto;
struct mosquitto_message;

namespace oxqel::bridge::test {

using namespace oxqel::test;
using Json = nlohmann::ordered_json;

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
    Json Document() const { return Json::parse(payload, nullptr, false); }
};

// A subscriber (and publisher of writes) on its own libmosquitto network thread.
class Subscriber {
public:
    Subscriber();
    ~Subscriber();
    // Connects and subscribes to the topics; waits until the broker confirmed them.
    bool Connect(int port, const std::vector<std::string>& topics);
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false);
    std::vector<Message> Messages() const;
    // Waits (at most 30 s) for a message on topic after the first `after` messages whose
    // document satisfies what; the message, or nothing.
    template <typename What>
    std::optional<Message> WaitFor(const std::string& topic, What what, size_t after = 0) {
        std::optional<Message> found;
        WaitUntil([&] {
            const std::vector<Message> all = Messages();
            for (size_t i = after; i < all.size() && !found; ++i) {
                if (all[i].topic == topic && what(all[i].Document())) found = all[i];
            }
            return found.has_value();
        });
        return found;
    }
    std::optional<Message> WaitFor(const std::string& topic, size_t after = 0) {
        return WaitFor(
            topic, [](const Json&) { return true; }, after);
    }
    size_t Count() const;

private:
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* m);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);
    mosquitto* mosq_ = nullptr;
    mutable std::mutex lock_;
    std::vector<Message> messages_;
    int subscribed_ = 0;
};

// The oxbridge program with a configuration file.
class BridgeProcess {
public:
    explicit BridgeProcess(std::string folder) : folder_(std::move(folder)) {}
    ~BridgeProcess() {
        if (process_.Running()) Stop();
    }
    // Writes config to a file and starts the bridge on it; waits (at most 30 s) for its line
    // `waitFor` (nothing when empty).
    bool Start(const Json& config, const std::string& waitFor = "connected to the broker");
    bool WaitForLine(const std::string& text);
    std::string Output() const { return ReadFile(out_); }
    const std::string& ConfigPath() const { return config_; }
    // SIGTERM; the exit code.
    int Stop();

private:
    std::string folder_;
    std::string out_, config_;
    ChildProcess process_;
};

// Runs oxbridge with args to its end: the exit code, standard output and error.
int RunBridge(const std::string& folder, const std::vector<std::string>& args, std::string* out,
              std::string* err);

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override;

    // A configuration of the bridge with one target, the soft PLC on port 851, and the broker.
    Json Config(const Json& variables, const Json& writable = Json::array()) const;
    // The topic of a name of the soft PLC, with the default form and prefix.
    static std::string Topic(const std::string& name) { return "oxqel/10.1.2.3.1.1/851/" + name; }

    TempFolder folder_;
    std::unique_ptr<RouterProcess> router_;
    SoftPlcProcess plc_;
    Broker broker_{folder_.Path()};
    BridgeProcess bridge_{folder_.Path()};
    Subscriber sub_;
};

}  // namespace oxqel::bridge::test
