#include "bridge_fixture.h"

#include <oxqel/config.h>

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace oxqel::bridge::test {

namespace {

bool Accepting(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string UserName() {
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "root";
}

}  // namespace

int FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

bool Broker::Start(const std::string& extra, int waitPort) {
    const std::string config = folder_ + "/mosquitto.conf";
    // As this user: a broker started as root would read its files as another.
    std::ofstream(config) << "user " << UserName() << "\n"
                          << "persistence false\n"
                          << "log_dest file " << folder_ << "/mosquitto.log\n"
                          << "per_listener_settings true\n"
                          << "listener " << port_ << " 127.0.0.1\n"
                          << "allow_anonymous true\n"
                          << extra;
    if (!process_.Start("/usr/sbin/mosquitto", {"-c", config}, folder_ + "/mosquitto.out", folder_ + "/mosquitto.out")) {
        return false;
    }
    return WaitUntil([&] { return Accepting(port_) && (waitPort == 0 || Accepting(waitPort)); });
}

void Broker::Kill() {
    process_.Signal(SIGKILL);
    process_.Wait(static_cast<int>(kGenerousMs));
}

Subscriber::Subscriber() {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_subscribe_callback_set(mosq_, OnSubscribe);
}

Subscriber::~Subscriber() {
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
    return WaitUntil([&] {
        std::lock_guard<std::mutex> lock(lock_);
        return subscribed_ == static_cast<int>(topics.size());
    });
}

bool Subscriber::Publish(const std::string& topic, const std::string& payload, bool retain) {
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) ==
           MOSQ_ERR_SUCCESS;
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
    s->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
}

void Subscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard<std::mutex> lock(s->lock_);
    ++s->subscribed_;
}

bool BridgeProcess::Start(const Json& config, const std::string& waitFor) {
    static int starts = 0;
    const std::string stem = folder_ + "/oxbridge" + std::to_string(++starts);
    config_ = stem + ".json";
    std::ofstream(config_) << config.dump(2);
    out_ = stem + ".out";
    if (!process_.Start("/bin/sh", {"-c", "exec \"$@\" 2>&1", "sh", OXBRIDGE_PATH, config_}, out_)) return false;
    return waitFor.empty() || WaitForLine(waitFor);
}

bool BridgeProcess::WaitForLine(const std::string& text) {
    return WaitUntil([&] { return Output().find(text) != std::string::npos; });
}

int BridgeProcess::Stop() {
    process_.Signal(SIGTERM);
    return process_.Wait(static_cast<int>(kGenerousMs));
}

int RunBridge(const std::string& folder, const std::vector<std::string>& args, std::string* out, std::string* err) {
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
    return Json{{"broker", {{"host", "127.0.0.1"}, {"port", broker_.Port()}, {"client_id", "test-bridge"}}},
                {"targets", Json::array({{{"target", "851"}, {"variables", variables}, {"writable", writable}}})}};
}

}  // namespace oxqel::bridge::test
