// The round trip a user would otherwise pick for one value: a local mosquitto broker, started by
// the benchmark on a free loopback port with a private configuration (no persistence), and two
// libmosquitto clients at QoS 0, one sending a request, the other (in a child process) answering
// it, with the request and the answer of the same sizes as a 4-byte read's messages. Both clients
// set TCP_NODELAY, as does the broker for its connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "relay_peers.h"

struct mosquitto;
struct mosquitto_message;

namespace oxqel::bench {

// Bytes of a 4-byte read's request and of its answer, header included.
inline constexpr uint32_t kReadRequestBytes = 32 + 12;
inline constexpr uint32_t kReadAnswerBytes = 32 + 8 + 4;

// The broker, running while this object lives.
class MqttBroker {
public:
    // Starts the broker on a free loopback port, its configuration in folder; ok() tells.
    MqttBroker(const std::string& brokerProgram, const std::string& folder);
    bool ok() const { return port_ > 0; }
    int Port() const { return port_; }

private:
    Child broker_;
    int port_ = -1;
};

// The answering client: subscribes to the request topic and answers every request with a
// message of kReadAnswerBytes on the answer topic, from a loop of its own that writes the answer
// as soon as the request has been read. Returns when the connection ends; 1 when it failed.
int RunMqttAnswerer(int port);

// The requesting client.
class MqttRequester {
public:
    // kCallerLoop: the caller polls the client's socket and reads the answer itself.
    // kNetworkThread: the library's own network thread reads it and hands it to the caller.
    enum class Mode { kCallerLoop, kNetworkThread };
    explicit MqttRequester(Mode mode);
    ~MqttRequester();
    MqttRequester(const MqttRequester&) = delete;
    MqttRequester& operator=(const MqttRequester&) = delete;

    // Connects and subscribes to the answer topic; true once the subscription is confirmed and an
    // answerer answers.
    bool Connect(int port);
    // One request out and its answer back, waited for at most ms.
    bool RoundTrip(int ms = kAnswerMs);
    static constexpr int kAnswerMs = 5000;

private:
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);
    bool WaitInCaller(const std::atomic<uint32_t>& word, uint32_t expected, int ms);

    Mode mode_;
    std::string requestTopic_, answerTopic_;
    mosquitto* client_ = nullptr;
    std::vector<uint8_t> request_ = std::vector<uint8_t>(kReadRequestBytes);
    std::atomic<uint32_t> answers_{0};  // the futex word of the network-thread mode
    std::atomic<uint32_t> subscribed_{0};
};

}  // namespace oxqel::bench
