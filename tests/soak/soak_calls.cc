#include "soak_calls.h"

#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "oxqel/internal/router_wire.h"
#include "platform/wait_until.h"

namespace oxqel::soak {

namespace {

using oxqel::test::WaitUntil;

constexpr uint32_t kMagic = 0x4B414F53;
constexpr uint32_t kIgCombinedReadWrite = 0xF082;
constexpr uint32_t kValuesPerCall = 3;
// The stalling client's requests: ids far above the blocking calls' own, answers far larger
// than its mailbox holds of them, at memory no other client uses.
constexpr uint32_t kFloodFirstId = 0x80000000;
constexpr uint32_t kStallOffset = 0x8000;
constexpr uint32_t kStallAnswer = 4000;
constexpr uint64_t kStallBurst = 1000;
// Attempts of the closing call while the router may be stopped.
constexpr int kClosingAttempts = 10000;
// Room in the router's list of ports that the stalling client reads.
constexpr size_t kListedPorts = 4096;

// The 16 bytes a call writes, naming its caller and itself.
void Stamp(uint8_t out[16], uint32_t id, uint32_t thread, uint32_t call) {
    le::Store32(out, kMagic);
    le::Store32(out + 4, id);
    le::Store32(out + 8, thread);
    le::Store32(out + 12, call);
}

uint32_t EchoOffset(uint32_t id, uint32_t thread) { return (id * kMaxThreads + thread) * 16; }

int32_t CallEcho(CQelSync& client, RovAddr_ addr, uint32_t id, uint32_t thread, uint32_t call,
                 bool* right) {
    uint8_t out[16], back[16] = {};
    Stamp(out, id, thread, call);
    uint32_t n = 0;
    const int32_t r = client.QelSyncReadWriteReq(addr, kIgMemory, EchoOffset(id, thread),
                                                 sizeof back, back, sizeof out, out, n);
    *right = n == sizeof back && std::memcmp(back, out, sizeof out) == 0;
    return r;
}

int32_t CallValues(CQelSync& client, RovAddr_ addr, uint32_t id, uint32_t thread, uint32_t call,
                   bool* right) {
    // A combined read-write of values by name: the entries, then the names back to back.
    uint8_t request[kValuesPerCall * (16 + kValueNameLength)];
    uint32_t wanted[kValuesPerCall];
    for (uint32_t k = 0; k < kValuesPerCall; ++k) {
        wanted[k] = (id * 31 + thread * 7 + call * 3 + k) % kValues;
        uint8_t* entry = request + 16 * k;
        le::Store32(entry, kIgValueByName);
        le::Store32(entry + 4, 0);
        le::Store32(entry + 8, 4);
        le::Store32(entry + 12, kValueNameLength);
        ValueName(wanted[k],
                  reinterpret_cast<char*>(request + 16 * kValuesPerCall + kValueNameLength * k));
    }
    uint8_t back[kValuesPerCall * 12] = {};
    uint32_t n = 0;
    const int32_t r = client.QelSyncReadWriteReq(addr, kIgCombinedReadWrite, kValuesPerCall,
                                                 sizeof back, back, sizeof request, request, n);
    *right = n == sizeof back;
    for (uint32_t k = 0; k < kValuesPerCall && *right; ++k) {
        *right = le::Load32(back + 8 * k) == 0 && le::Load32(back + 8 * k + 4) == 4 &&
                 le::Load32(back + 8 * kValuesPerCall + 4 * k) == kFirstValue + wanted[k];
    }
    return r;
}

// A client whose receive thread waits while it is held: the port stops reading.
class StallingClient final : public CQelSync {
public:
    explicit StallingClient(uint32_t id) : CQelSync(0, 0, "soak-stall"), id_(id) {
        ConnectAsConstructed(1);
    }
    ~StallingClient() override {
        Release();
        (void)RovDisconnect();
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    uint64_t Received() const { return received_; }
    uint64_t Wrong() const { return wrong_; }

    void QelReadWriteCon(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                         void* data) override {
        if (id < kFloodFirstId) return CQelSync::QelReadWriteCon(addr, id, result, len, data);
        ++received_;
        uint8_t stamp[16];
        Stamp(stamp, id_, 0xFFFFFFFF, id - kFloodFirstId);
        if (result == 0 && (len != kStallAnswer || std::memcmp(data, stamp, sizeof stamp) != 0))
            ++wrong_;
    }

protected:
    void RovReceive(RovCmd* cmd) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait(lock, [this] { return !held_; });
        }
        CQelSync::RovReceive(cmd);
    }

private:
    const uint32_t id_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> wrong_{0};
};

// Messages the router holds for port, from its list of ports; -1 when it cannot tell.
int64_t QueuedFor(uint16_t port) {
    CDrvControl router;
    if (router.OpenRouter(0) != 0) return -1;
    std::vector<uint8_t> list(4 + wire::kCtlPortEntrySize * kListedPorts);
    uint32_t done = 0;
    if (router.IoControl(static_cast<int>(wire::kIoCtlPorts), nullptr, 0, list.data(),
                         static_cast<unsigned>(list.size()), &done, nullptr) != 0 ||
        done < 4) {
        return -1;
    }
    const uint32_t count = le::Load32(list.data());
    for (uint32_t i = 0; i < count && 4 + (i + 1) * wire::kCtlPortEntrySize <= done; ++i) {
        const uint8_t* entry = list.data() + 4 + i * wire::kCtlPortEntrySize;
        if (le::Load16(entry) == port) return le::Load32(entry + 16);
    }
    return -1;
}

// One call to each target that is answered after everything sent to it before.
void AwaitAnswers(CQelSync& client, uint32_t id, const std::vector<Target>& targets) {
    for (const Target& target : targets) {
        RovAddr_ addr = target.addr;
        uint8_t out[16], back[16];
        Stamp(out, id, 0xFFFFFFFE, 0);
        for (int attempt = 0; attempt < kClosingAttempts; ++attempt) {
            const int32_t r = client.QelSyncReadWriteReq(addr, kIgMemory, kStallOffset, sizeof back,
                                                         back, sizeof out, out);
            if (r != kRovErrPortDisabled && r != kRovErrRouterNotActivated) break;
        }
    }
}

}  // namespace

void CallStats::Merge(const CallStats& other) {
    calls += other.calls;
    for (const auto& [key, n] : other.results) results[key] += n;
    wrong += other.wrong;
    slowestMs = std::max(slowestMs, other.slowestMs);
}

uint64_t CallStats::Count(uint32_t code) const {
    uint64_t n = 0;
    for (const auto& [key, count] : results) {
        if (key.second == code) n += count;
    }
    return n;
}

uint64_t CallStats::Count(uint32_t target, uint32_t code) const {
    const auto it = results.find({target, code});
    return it == results.end() ? 0 : it->second;
}

CallStats RunCalls(CQelSync& client, const std::vector<Target>& targets, uint32_t id,
                   uint32_t threads, uint64_t calls, const std::function<void()>& progress) {
    std::vector<CallStats> each(threads);
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            CallStats& s = each[t];
            const uint64_t mine = calls / threads + (t < calls % threads ? 1 : 0);
            for (uint64_t j = 0; j < mine; ++j) {
                const uint32_t which = static_cast<uint32_t>((t + j) % targets.size());
                const Target& target = targets[which];
                const auto start = std::chrono::steady_clock::now();
                bool right = false;
                const uint32_t call = static_cast<uint32_t>(j);
                const int32_t r = target.values
                                      ? CallValues(client, target.addr, id, t, call, &right)
                                      : CallEcho(client, target.addr, id, t, call, &right);
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                s.slowestMs = std::max<uint64_t>(s.slowestMs, static_cast<uint64_t>(ms.count()));
                ++s.results[{which, static_cast<uint32_t>(r)}];
                ++s.calls;
                if (r == 0 && !right) ++s.wrong;
                // As an application would: calls that cannot go out wait for the router to start,
                // or for the port to have registered again.
                if (r == static_cast<int32_t>(kRovErrPortDisabled) ||
                    r == static_cast<int32_t>(kRovErrNotConnected)) {
                    (void)WaitUntil(
                        [&] {
                            return client.RovPortConnected() == 1 && client.RovPortEnabled() == 1;
                        },
                        std::chrono::milliseconds(client.QelSyncGetTimeout()));
                }
                if ((j + 1) % kProgressStep == 0 && progress) progress();
            }
        });
    }
    CallStats all;
    for (uint32_t t = 0; t < threads; ++t) {
        workers[t].join();
        all.Merge(each[t]);
    }
    return all;
}

StallStats RunStall(uint32_t id, const std::vector<Target>& targets, uint64_t requests) {
    StallStats s;
    StallingClient client(id);
    if (!client.RovPortConnected()) {
        s.notSent = requests;
        return s;
    }
    // Each server answers in order, and the router passes on what a server sends in order: once
    // a later call has been answered, every earlier answer has been queued for the client or
    // dropped. While the client is held, that later call goes from another port, after each
    // burst, so that no server is sent more than its own mailbox holds.
    CQelSync witness(0, 1, "soak-witness");
    client.Hold();
    for (uint64_t j = 0; j < requests; ++j) {
        RovAddr_ addr = targets[j % targets.size()].addr;
        uint8_t out[16];
        Stamp(out, id, 0xFFFFFFFF, static_cast<uint32_t>(j));
        const int r =
            client.QelReadWriteReq(addr, kFloodFirstId + static_cast<uint32_t>(j), kIgMemory,
                                   kStallOffset, kStallAnswer, sizeof out, out);
        ++(r == 0 ? s.sent : s.notSent);
        if ((j + 1) % kStallBurst == 0 || j + 1 == requests) AwaitAnswers(witness, id, targets);
    }
    client.Release();
    // The client's own last call can be queued only once its mailbox has room again.
    const bool drained = WaitUntil([&] { return QueuedFor(client.RovGetPort()) == 0; });
    AwaitAnswers(client, id, targets);
    s.received = client.Received();
    s.wrong = client.Wrong() + (drained ? 0 : requests);
    return s;
}

std::string Report(const CallStats& calls, const StallStats* stall) {
    std::ostringstream out;
    out << "calls " << calls.calls << "\n";
    for (const auto& [key, n] : calls.results)
        out << "result " << key.first << " " << key.second << " " << n << "\n";
    out << "wrong " << calls.wrong << "\nslowest-ms " << calls.slowestMs << "\n";
    if (stall) {
        out << "stall " << stall->sent << " " << stall->notSent << " " << stall->received << " "
            << stall->wrong << "\n";
    }
    return out.str();
}

bool ParseReport(const std::string& text, CallStats* calls, StallStats* stall) {
    std::istringstream in(text);
    bool complete = false;
    for (std::string word; in >> word;) {
        if (word == "calls") {
            in >> calls->calls;
        } else if (word == "result") {
            uint32_t target = 0, code = 0;
            uint64_t n = 0;
            in >> target >> code >> n;
            calls->results[{target, code}] += n;
        } else if (word == "wrong") {
            in >> calls->wrong;
        } else if (word == "slowest-ms") {
            in >> calls->slowestMs;
            complete = true;
        } else if (word == "stall") {
            in >> stall->sent >> stall->notSent >> stall->received >> stall->wrong;
        } else {
            return false;
        }
        if (!in) return false;
    }
    return complete;
}

}  // namespace oxqel::soak
