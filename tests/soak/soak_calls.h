// The calls a soak client makes, shared by the client process and the in-process soak.
//
// A client calls its servers in turn from one or more threads of one CQelSync. An echo server
// (the test device) answers a read-write with the memory it has just written: each thread writes
// 16 bytes of its own (magic, client, thread, call) and must read them back. A values server (the
// test server process) holds MAIN.V000 to MAIN.V099 = 1000 + i: a combined read-write of three
// of them by name, chosen by the call, must bring those three. An answer that is not the caller's
// shows as wrong. Every call's result is counted by server and code.
//
// The client that stops reading its port holds its receive thread while it sends read-writes
// without waiting, whose answers are larger than the router keeps for it; then it reads again,
// and one blocking call per server tells when every answer the router kept for it has come.
#pragma once

#include <oxqel/sync.h>
#include <oxqel/transport.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace oxqel::soak {

inline constexpr uint32_t kIgMemory = 0x4020;
inline constexpr uint32_t kMaxThreads = 8;
inline constexpr uint32_t kMaxClients = 256;
// Progress is told once per this many calls of a thread.
inline constexpr uint32_t kProgressStep = 100;
// The values server's variables: MAIN.V000 to MAIN.V099, 1000 + i, read by name.
inline constexpr uint32_t kIgValueByName = 0xF004;
inline constexpr uint32_t kValues = 100;
inline constexpr uint32_t kFirstValue = 1000;
inline constexpr uint32_t kValueNameLength = 9;
// The name of value i, kValueNameLength characters without a terminator.
inline void ValueName(uint32_t i, char* out) {
    const char name[] = {'M',
                         'A',
                         'I',
                         'N',
                         '.',
                         'V',
                         char('0' + i / 100 % 10),
                         char('0' + i / 10 % 10),
                         char('0' + i % 10)};
    for (uint32_t k = 0; k < kValueNameLength; ++k) out[k] = name[k];
}

struct Target {
    RovAddr_ addr;
    bool values = false;  // a values server, else an echo server
};

struct CallStats {
    uint64_t calls = 0;
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> results;  // (target index, code): calls
    uint64_t wrong = 0;  // answers with result 0 that were not the caller's
    uint64_t slowestMs = 0;

    void Merge(const CallStats& other);
    uint64_t Count(uint32_t code) const;
    uint64_t Count(uint32_t target, uint32_t code) const;
};

struct StallStats {
    uint64_t sent = 0;      // requests the router took
    uint64_t notSent = 0;   // requests the port could not send (the router stopped)
    uint64_t received = 0;  // answers and refusals that came back
    uint64_t wrong = 0;     // answers that were not for the request they came for
};

// Calls from threads threads of client, calls in all: call j of thread t goes to target
// (t + j) % targets. A thread whose call could not go out for the router's stop (18) or loss
// (13) waits for the port to be connected and enabled again, at most the client's time-out.
// progress is called after every kProgressStep calls of a thread, from it.
CallStats RunCalls(CQelSync& client, const std::vector<Target>& targets, uint32_t id,
                   uint32_t threads, uint64_t calls, const std::function<void()>& progress);

// The client that stops reading: requests read-writes, in turn to each of targets (echo servers
// only), with answers of 4000 bytes.
StallStats RunStall(uint32_t id, const std::vector<Target>& targets, uint64_t requests);

// Text forms between a client process and the soak: one line per figure.
std::string Report(const CallStats& calls, const StallStats* stall);
bool ParseReport(const std::string& text, CallStats* calls, StallStats* stall);

}  // namespace oxqel::soak
