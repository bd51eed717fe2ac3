/*
 * Runs the bridge as a child process and watches what it publishes through a libmosquitto client.
 * The client's callbacks, on the library's network thread, store messages and count confirmed
 * subscriptions under a lock; the test thread polls or copies them under the same lock. The
 * bridge's own state is read from its output file, searched for expected lines. SetUp starts the
 * router, then the soft PLC that registers with it, and leaves broker, bridge and subscriber to
 * each test.
 */
#include "bridge_fixture.h"

#include <mosquitto.h>
#include <oxqel/config.h>
#include <signal.h>

#include <fstream>

namespace oxqel::bridge::test {

Subscriber::Subscriber() {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_subscribe_callback_set(mosq_, OnSubscribe);
}

Subscriber::~Subscriber() {
    // The callbacks use this object, so the network thread must have ended before the client is
    // destroyed and the members go.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

bool Subscriber::Connect(int port, const std::vector<std::string>& topics) {
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
    for (const std::string& t : topics) {
        if (mosquitto_subscribe(mosq_, nullptr, t.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
    }
    // The broker confirms each subscription separately. The count is not reset, so a Subscriber is
    // meant to be connected once.
    return WaitUntil([&] {
        std::lock_guard<std::mutex> lock(lock_);
        return subscribed_ == static_cast<int>(topics.size());
    });
}

bool Subscriber::Publish(const std::string& topic, const std::string& payload, bool retain) {
    // True means that the library took the message, not that the broker has it.
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

std::vector<Message> Subscriber::Messages() const {
    std::lock_guard<std::mutex> lock(lock_);
    return messages_;
}

size_t Subscriber::Count() const {
    std::lock_guard<std::mutex> lock(lock_);
    return messages_.size();
}

void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard<std::mutex> lock(s->lock_);
    // The library frees the message after the callback, so it is copied; the payload has a length
    // and no closing null.
    s->messages_.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
}

void Subscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard<std::mutex> lock(s->lock_);
    ++s->subscribed_;
}

bool BridgeProcess::Start(const Json& config, const std::string& waitFor) {
    // Counted across all fixtures of the test program, so each start gets its own configuration
    // and output file.
    static int starts = 0;
    const std::string stem = folder_ + "/oxbridge" + std::to_string(++starts);
    config_ = stem + ".json";
    std::ofstream(config_) << config.dump(2);
    out_ = stem + ".out";
    // The shell joins standard error to standard output, and exec then puts the bridge in the
    // shell's place, so the SIGTERM of Stop reaches the bridge itself. The word sh fills $0; the
    // program and its configuration become $@.
    if (!process_.Start("/bin/sh", {"-c", "exec \"$@\" 2>&1", "sh", OXBRIDGE_PATH, config_}, out_))
        return false;
    return waitFor.empty() || WaitForLine(waitFor);
}

bool BridgeProcess::WaitForLine(const std::string& text) {
    return WaitUntil([&] { return Output().find(text) != std::string::npos; });
}

int BridgeProcess::Stop() {
    process_.Signal(SIGTERM);
    return process_.Wait(static_cast<int>(kGenerousMs));
}

int RunBridge(const std::string& folder, const std::vector<std::string>& args, std::string* out,
              std::string* err) {
    return RunToEnd(folder, OXBRIDGE_PATH, args, out, err);
}

void BridgeTest::SetUp() {
    ASSERT_FALSE(folder_.Path().empty());
    router_ = std::make_unique<RouterProcess>(folder_.Path());
    ASSERT_TRUE(OrxRegWriteLocalMachineId(kPlcNode));
    ASSERT_TRUE(router_->Start());
    ASSERT_TRUE(plc_.Start(folder_.Path())) << plc_.Output();
}

Json BridgeTest::Config(const Json& variables, const Json& writable) const {
    // The port is known before the broker runs, so a test can start the bridge first.
    return Json{
        {"broker", {{"host", "127.0.0.1"}, {"port", broker_.Port()}, {"client_id", "test-bridge"}}},
        {"targets",
         Json::array({{{"target", "851"}, {"variables", variables}, {"writable", writable}}})}};
}

}  // namespace oxqel::bridge::test
