/*
 * Starts a mosquitto broker as a child process and runs both ends of a request and answer exchange
 * through it. The broker counts as up once a TCP connection to its port succeeds. The answerer
 * publishes from inside its message callback and pushes the bytes out in its own loop. The
 * requester's callbacks only move atomic counters, and its waits watch for a counter to leave a
 * known value. Either the calling thread drives the socket, or it sleeps on a futex while the
 * library's thread does. Connect must have succeeded before RoundTrip is used.
 */
#include "mqtt_peers.h"

#include <arpa/inet.h>
#include <linux/futex.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace oxqel::bench {

namespace {

// Each requester has topics of its own: "bench/read/request/<mode>" and ".../answer/<mode>".
constexpr const char* kRequestTopics = "bench/read/request/+";
constexpr const char* kRequestPrefix = "bench/read/request/";
constexpr const char* kAnswerPrefix = "bench/read/answer/";
constexpr int kKeepAliveS = 60;

// A port no one listens on now; the broker takes it a moment later.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = -1;
    // Port 0, left by the zeroed address, lets the kernel pick a free port; getsockname then reads
    // back which one.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The library's state is set up once per process and kept.
void InitLibrary() {
    // A function-local static is initialized once even when several threads arrive together.
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    (void)done;
}

// Returns a client the caller must destroy, or null with nothing left to free. The callbacks get
// self back as their user pointer.
mosquitto* NewClient(void* self, int port) {
    InitLibrary();
    mosquitto* client = mosquitto_new(nullptr, true, self);
    if (client == nullptr) return nullptr;
    (void)mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    if (mosquitto_connect(client, "127.0.0.1", port, kKeepAliveS) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(client);
        return nullptr;
    }
    return client;
}

// A hang-up or socket error also makes poll return 1, so the read that follows discovers a closed
// connection. Timeout and poll failure both give false.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// The kernel sleeps only if word still equals expected, so a change made just before the call is
// not slept through. It can also return on timeout or a signal, so callers must check the word
// again.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, int ms) {
    // 100 ms becomes 0 s and 100000000 ns; the remainder keeps the nanoseconds below one second.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &ts,
            nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

struct Answerer {
    mosquitto* client = nullptr;
    std::vector<uint8_t> answer = std::vector<uint8_t>(kReadAnswerBytes);
};

void Answer(mosquitto* client, void* self, const mosquitto_message* message) {
    auto* a = static_cast<Answerer*>(self);
    const std::string topic = message->topic;
    const std::string prefix = kRequestPrefix;
    if (topic.rfind(prefix, 0) != 0) return;
    // The suffix carries over: a request on "bench/read/request/1" is answered on
    // "bench/read/answer/1".
    const std::string answerTopic = kAnswerPrefix + topic.substr(prefix.size());
    // Queued inside the callback; the loop below writes it once the read returns.
    (void)mosquitto_publish(client, nullptr, answerTopic.c_str(),
                            static_cast<int>(a->answer.size()), a->answer.data(), 0, false);
}

}  // namespace

// Each early return leaves port_ at -1, which is how ok() reports failure.
MqttBroker::MqttBroker(const std::string& brokerProgram, const std::string& folder) {
    const int port = FreeLoopbackPort();
    if (port <= 0) return;
    const std::string config = folder + "/mosquitto.conf";
    {
        // The block closes the stream, and so flushes the file, before the broker is started on
        // it.
        std::ofstream out(config);
        out << "listener " << port << " 127.0.0.1\n"
            << "allow_anonymous true\n"
            << "persistence false\n"
            << "set_tcp_nodelay true\n"
            << "log_dest none\n";
        if (!out) return;
    }
    if (!broker_.Start(brokerProgram, {"-c", config})) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port)) {
            port_ = port;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int RunMqttAnswerer(int port) {
    Answerer a;
    a.client = NewClient(&a, port);
    if (a.client == nullptr) return 1;
    mosquitto_message_callback_set(a.client, &Answer);
    if (mosquitto_subscribe(a.client, nullptr, kRequestTopics, 0) != MOSQ_ERR_SUCCESS) return 1;
    for (;;) {
        const int fd = mosquitto_socket(a.client);
        if (fd < 0) return 1;
        // The wait ends after a second at the latest, so the keep-alive work in
        // mosquitto_loop_misc still runs when no requests come.
        if (Readable(fd, 1000)) {
            if (mosquitto_loop_read(a.client, 1) != MOSQ_ERR_SUCCESS) return 0;
            if (mosquitto_want_write(a.client) &&
                mosquitto_loop_write(a.client, 1) != MOSQ_ERR_SUCCESS)
                return 0;
        }
        if (mosquitto_loop_misc(a.client) != MOSQ_ERR_SUCCESS) return 0;
    }
}

MqttRequester::MqttRequester(Mode mode)
    : mode_(mode),
      requestTopic_(kRequestPrefix + std::to_string(static_cast<int>(mode))),
      answerTopic_(kAnswerPrefix + std::to_string(static_cast<int>(mode))) {}

MqttRequester::~MqttRequester() {
    if (client_ == nullptr) return;
    (void)mosquitto_disconnect(client_);
    if (mode_ == Mode::kNetworkThread) (void)mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void MqttRequester::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* r = static_cast<MqttRequester*>(self);
    // Only a payload of 32 + 8 + 4 = 44 bytes counts as an answer.
    if (message->payloadlen != static_cast<int>(kReadAnswerBytes)) return;
    // The counter moves before the wake, so a woken waiter sees the new value. In caller-loop mode
    // this runs on the waiting thread itself, inside mosquitto_loop_read, and no wake is needed.
    r->answers_.fetch_add(1, std::memory_order_release);
    if (r->mode_ == Mode::kNetworkThread) FutexWake(r->answers_);
}

void MqttRequester::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* r = static_cast<MqttRequester*>(self);
    r->subscribed_.store(1, std::memory_order_release);
    if (r->mode_ == Mode::kNetworkThread) FutexWake(r->subscribed_);
}

// Until word moves past expected: the caller reads the socket itself, or sleeps on the word
// while the network thread does.
bool MqttRequester::WaitInCaller(const std::atomic<uint32_t>& word, uint32_t expected, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (word.load(std::memory_order_acquire) == expected) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (mode_ == Mode::kNetworkThread) {
            // Sleeping in slices of 100 ms brings the loop back to its deadline check.
            FutexWait(const_cast<std::atomic<uint32_t>&>(word), expected, 100);
            continue;
        }
        const int fd = mosquitto_socket(client_);
        if (fd < 0) return false;
        if (Readable(fd, 100) && mosquitto_loop_read(client_, 1) != MOSQ_ERR_SUCCESS) return false;
    }
    return true;
}

bool MqttRequester::Connect(int port) {
    client_ = NewClient(this, port);
    if (client_ == nullptr) return false;
    // Both callbacks are in place before the network thread starts, so it cannot receive a message
    // without them.
    mosquitto_message_callback_set(client_, &OnMessage);
    mosquitto_subscribe_callback_set(client_, &OnSubscribe);
    if (mode_ == Mode::kNetworkThread && mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_subscribe(client_, nullptr, answerTopic_.c_str(), 0) != MOSQ_ERR_SUCCESS)
        return false;
    // With no network thread, whatever is left of the subscribe request must be written here, or
    // the wait below could see no confirmation.
    if (mode_ == Mode::kCallerLoop && mosquitto_want_write(client_))
        (void)mosquitto_loop_write(client_, 1);
    if (!WaitInCaller(subscribed_, 0, kAnswerMs)) return false;
    // The answerer may still be subscribing: a request without an answer is sent again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // 100 attempts of 100 ms give the answerer about 10 s to appear.
        if (RoundTrip(100)) return true;
    }
    return false;
}

bool MqttRequester::RoundTrip(int ms) {
    // Taken before publishing: if the count is 7 and the answer arrives before the wait begins,
    // the word is already 8 and the wait returns at once. Answers are matched by count alone, so
    // calls on one object must not overlap.
    const uint32_t before = answers_.load(std::memory_order_acquire);
    if (mosquitto_publish(client_, nullptr, requestTopic_.c_str(),
                          static_cast<int>(request_.size()), request_.data(), 0,
                          false) != MOSQ_ERR_SUCCESS) {
        return false;
    }
    if (mode_ == Mode::kCallerLoop) {
        if (mosquitto_want_write(client_) && mosquitto_loop_write(client_, 1) != MOSQ_ERR_SUCCESS)
            return false;
        (void)mosquitto_loop_misc(client_);  // keep-alive
    }
    return WaitInCaller(answers_, before, ms);
}

}  // namespace oxqel::bench
