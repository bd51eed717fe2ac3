/*
 * Keeps one libmosquitto client connected to an MQTT broker from a thread of its own. Start sets
 * the client up and launches Run, which connects, drives the library's loop and tries again after
 * a failure. The library's callbacks get the BrokerLink as self, update the connection state under
 * lock_ and wake waiters through ready_. A publishing thread calls WaitReady and then Publish,
 * with unwritten_ limiting how much is under way. Stop sends a last message before it disconnects
 * and joins the thread.
 */
#include "broker_link.h"

#include <mosquitto.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "bridge_log.h"

namespace oxqel::bridge {

namespace {

// An encrypted key is refused rather than asked for on a terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

}  // namespace

BrokerLink::BrokerLink(const BrokerConfig& config, std::string password, std::string willTopic,
                       std::string willPayload, LinkCallbacks callbacks)
    : config_(config),
      password_(std::move(password)),
      willTopic_(std::move(willTopic)),
      willPayload_(std::move(willPayload)),
      callbacks_(std::move(callbacks)) {}

// The thread uses mosq_, so it is joined before the client is destroyed. The password is wiped
// here for the case that Start did not get as far as doing so.
BrokerLink::~BrokerLink() {
    EndThread();
    if (mosq_) mosquitto_destroy(mosq_);
    explicit_bzero(password_.data(), password_.size());
}

std::string BrokerLink::Where() const { return config_.host + ":" + std::to_string(config_.port); }

bool BrokerLink::Start(std::string* why) {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    // true asks for a clean session: the broker forgets the subscriptions when the connection
    // ends, so OnConnect makes them anew each time.
    mosq_ = mosquitto_new(config_.clientId.c_str(), true, this);
    if (!mosq_) {
        *why = std::string("cannot make the broker's client: ") + strerror(errno);
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
    mosquitto_publish_callback_set(mosq_, OnPublish);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_log_callback_set(mosq_, OnLog);
    int rc = MOSQ_ERR_SUCCESS;
    if (config_.tls) {
        const TlsConfig& t = *config_.tls;
        // libmosquitto wants the certificate and key both or neither, with null for one not given;
        // ReadBroker checks the pair.
        rc = mosquitto_tls_set(mosq_, t.caFile.c_str(), nullptr,
                               t.certFile.empty() ? nullptr : t.certFile.c_str(),
                               t.keyFile.empty() ? nullptr : t.keyFile.c_str(), NoPassphrase);
        if (rc != MOSQ_ERR_SUCCESS) {
            *why = std::string("the TLS files: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    if (!config_.username.empty()) {
        rc = mosquitto_username_pw_set(mosq_, config_.username.c_str(),
                                       password_.empty() ? nullptr : password_.c_str());
        // The library has its own copy by now. Wiped before rc is looked at, so a failure leaves
        // no password behind either.
        explicit_bzero(password_.data(), password_.size());
        password_.clear();
        if (rc != MOSQ_ERR_SUCCESS) {
            *why = std::string("the user name: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    // The will travels in the connect request, so it has to be set before the thread connects.
    rc = mosquitto_will_set(mosq_, willTopic_.c_str(), static_cast<int>(willPayload_.size()),
                            willPayload_.data(), 1, true);
    // Tells the library that several threads use the client, which it cannot know as its own loop
    // thread is not started. Without this, Publish would race with Run.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_threaded_set(mosq_, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        *why = std::string("the broker's client: ") + mosquitto_strerror(rc);
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

// The network thread. libmosquitto's own loop ends for good on a TLS or name-lookup failure;
// this one tries again after each, with its back-off.
void BrokerLink::Run() {
    auto delay = kFirstDelay;
    bool first = true;
    while (!ending_) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            cameUp_ = false;
            said_ = false;
        }
        // The first call gives the address; a reconnect uses what the library remembers from it.
        int rc = first ? mosquitto_connect_async(mosq_, config_.host.c_str(), config_.port,
                                                 config_.keepAliveS)
                       : mosquitto_reconnect_async(mosq_);
        first = false;
        // Each pass waits at most 100 ms for traffic, so ending_ is noticed soon. The first error
        // leaves the loop for the back-off below.
        if (rc == MOSQ_ERR_SUCCESS) {
            while (!ending_ && rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop(mosq_, 100, 1);
        }
        if (ending_) break;
        std::unique_lock<std::mutex> lock(lock_);
        if (cameUp_) delay = kFirstDelay;  // a connection that was up starts the back-off anew
        if (!cameUp_ && !said_) {          // nothing said yet of why this try failed
            Tell("cannot reach the broker at " + Where() + ": " +
                 (rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc)) +
                 "; trying again");
        }
        // The wait ends early when EndThread sets ending_; otherwise the delay doubles up to
        // kLastDelay.
        wake_.wait_for(lock, delay, [&] { return ending_.load(); });
        delay = std::min(delay * 2, kLastDelay);
    }
}

// Call with lock_ held. A problem equal to the last one is not printed again, yet it sets said_,
// so Run adds no general line to it. OnConnect clears lastProblem_, after which the same words are
// printed once more.
void BrokerLink::Tell(const std::string& problem) {
    said_ = true;
    if (problem != lastProblem_) Say(problem);
    lastProblem_ = problem;
}

void BrokerLink::EndThread() {
    {
        // Set under the lock so that Run cannot test ending_ and then fall asleep past the
        // notification.
        std::lock_guard<std::mutex> lock(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BrokerLink::Stop(const std::string& lastTopic, const std::string& lastPayload, int timeoutMs) {
    if (!thread_.joinable()) return;
    {
        // Set before the disconnect so that OnDisconnect prints no loss for an end that was asked
        // for.
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    // After an orderly disconnect the broker does not send the will, so the last message has to be
    // published here. At QoS 1 OnPublish reports it once the broker has acknowledged it; a lost
    // connection or the timeout also ends the wait.
    int mid = 0;
    if (Connected() &&
        mosquitto_publish(mosq_, &mid, lastTopic.c_str(), static_cast<int>(lastPayload.size()),
                          lastPayload.data(), 1, true) == MOSQ_ERR_SUCCESS) {
        std::unique_lock<std::mutex> lock(lock_);
        awaitedMid_ = mid;
        ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return awaitedDone_ || !connected_; });
    }
    mosquitto_disconnect(mosq_);
    EndThread();
}

bool BrokerLink::WaitReady(int limitMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return ready_.wait_for(lock, std::chrono::milliseconds(limitMs),
                           [&] { return connected_ && unwritten_.load() < kWindow; });
}

bool BrokerLink::Publish(const std::string& topic, std::string_view payload, int qos, bool retain) {
    // Counted before the call because OnPublish may run on the network thread before
    // mosquitto_publish returns; a refused message is taken off again.
    unwritten_.fetch_add(1);
    if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), qos, retain) != MOSQ_ERR_SUCCESS) {
        unwritten_.fetch_sub(1);
        return false;
    }
    return true;
}

bool BrokerLink::Connected() const {
    std::lock_guard<std::mutex> lock(lock_);
    return connected_;
}

void BrokerLink::OnConnect(mosquitto* mosq, void* self, int rc) {
    auto* link = static_cast<BrokerLink*>(self);
    if (rc != 0) {
        std::lock_guard<std::mutex> lock(link->lock_);
        link->Tell("the broker at " + link->Where() +
                   " refused the connection: " + mosquitto_connack_string(rc) + "; trying again");
        return;
    }
    // Read without lock_, so the list must be settled before Start.
    for (const std::string& topic : link->subscriptions_) {
        const int s = mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
        if (s != MOSQ_ERR_SUCCESS)
            Say("cannot subscribe to " + topic + ": " + mosquitto_strerror(s));
    }
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(link->lock_);
        link->connected_ = true;
        link->cameUp_ = true;
        // Messages of the previous connection no longer count against the window.
        link->unwritten_ = 0;
        again = link->everConnected_;
        link->everConnected_ = true;
        link->lastProblem_.clear();
    }
    Say("connected to the broker at " + link->Where() + " as " + link->config_.clientId +
        (again ? " again" : ""));
    // Called without lock_, which is not recursive: a callback that asks Connected() would
    // otherwise block itself. Waiters are notified after it has run.
    if (link->callbacks_.connected) link->callbacks_.connected();
    link->ready_.notify_all();
}

void BrokerLink::OnDisconnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<BrokerLink*>(self);
    if (link->callbacks_.disconnected) link->callbacks_.disconnected();
    std::lock_guard<std::mutex> lock(link->lock_);
    const bool was = link->connected_;
    link->connected_ = false;
    // Wakes Stop too, which gives up waiting once the connection is gone.
    link->ready_.notify_all();
    if (rc == 0 || !was || link->stopping_)
        return;  // asked for, or a connection that never came up
    link->Tell("lost the broker at " + link->Where() + " (" + mosquitto_strerror(rc) +
               "); connecting again");
}

void BrokerLink::OnPublish(mosquitto*, void* self, int mid) {
    auto* link = static_cast<BrokerLink*>(self);
    const int64_t before = link->unwritten_.fetch_sub(1);
    // With the count at 0, a late report would leave -1 and widen the window, so it is put back to
    // 0.
    if (before <= 0) link->unwritten_.fetch_add(1);  // one of a connection that broke
    if (before == kWindow || link->awaitedMid_.load() == mid) {
        {
            // The lock is taken even when there is nothing to set: a waiter in WaitReady that has
            // just found the window full is then asleep before the notification comes.
            std::lock_guard<std::mutex> lock(link->lock_);
            if (link->awaitedMid_.load() == mid) link->awaitedDone_ = true;
        }
        link->ready_.notify_all();
    }
}

void BrokerLink::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* link = static_cast<BrokerLink*>(self);
    if (!link->callbacks_.message || !m->topic) return;
    const std::string_view payload(static_cast<const char*>(m->payload),
                                   m->payload ? static_cast<size_t>(m->payloadlen) : 0);
    // topic and payload point into the library's message, which is freed after the callback;
    // whoever needs them longer must copy them.
    link->callbacks_.message(m->topic, payload, m->qos, m->retain);
}

void BrokerLink::OnLog(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || !text) return;
    auto* link = static_cast<BrokerLink*>(self);
    // The library may log from inside its own calls, so no mosquitto call that can log may be made
    // while holding lock_.
    std::lock_guard<std::mutex> lock(link->lock_);
    link->Tell(std::string("broker connection: ") + text);
}

}  // namespace oxqel::bridge
