// The typed client: values by name, decoded and encoded by their type, and watches of them that
// outlive a restart of the server or the router. It is the layer under every outward face of the
// library (the oxqel tool, the Python module, the web panel, the broker bridge), built on the
// blocking client CQelSync (<oxqel/sync.h>), which stays there for index-group work.
//
//   auto client = oxqel::Client::Open();            // $OX_TARGET, else port 851 of this node
//   if (!client.ok()) return fail(client.status());
//   oxqel::Result<oxqel::Value> counter = (*client)->Read("MAIN.COUNTER");
//   (*client)->Write("MAIN.AXIS", oxqel::Value::Struct({{"VELO", 25.0}}));   // VELO alone
//   auto watch = (*client)->Watch({"MAIN.COUNTER"}, oxqel::WatchOptions::Cycle(100),
//                                 [](const oxqel::WatchEvent& e) { ... });
//
// Names are the server's (letter case aside): a symbol, and inside it members, elements and
// dereferences (MAIN.AXIS.POS, MAIN.MATRIX[2,3], MAIN.P_COUNTER^). The client takes a handle for a
// name once, in one combined request for many names, keeps it, and takes it again on its own when
// the server's table changed (0x711, or the notification of a new symbol version); it releases
// what it holds when it goes.
//
// Failures are results, never exceptions: every call returns a Status or a Result with the code
// and its text (QelGetResultText), and a detail in words where the code alone does not say it.
//
// Threading: a Client is safe for concurrent use by many threads without external locking; each
// call blocks its thread until its answers came or the client's time-out passed. Watch callbacks
// run on a thread of the client's own, one at a time, never on the thread that receives from
// the router, so a callback may call the client (Read, Write, even Watch). A Watch and its Client
// may be destroyed in either order, from any thread, also from inside a callback.
#pragma once

#include <oxqel/export.h>
#include <oxqel/result.h>
#include <oxqel/transport.h>
#include <oxqel/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxqel {

// A server as a client names it: a port on a node.
struct Target {
    std::optional<RovNetId_> netId;  // none: the local node
    uint16_t port = 851;
};
// "NETID:PORT" (192.168.1.10.1.1:851) or "PORT" (851, on the local node); nullopt for anything
// else, also for port 0.
OXQEL_API std::optional<Target> ParseTarget(std::string_view text);

struct ClientOptions {
    // "NETID:PORT" or a port of the local node; empty: $OX_TARGET in either form, else port 851
    // of the local node.
    std::string target;
    // How long each answer is waited for, in milliseconds (at least 1).
    int32_t timeoutMs = 5000;
    // The name of the client's router port, "<name>.QelSync"; empty: the program's name.
    std::string name;
};

struct DeviceInfo {
    std::string name;  // as the server sent it, at most 15 bytes
    uint8_t version = 0;
    uint8_t revision = 0;
    uint16_t build = 0;
    // "0.1.0".
    std::string VersionText() const {
        return std::to_string(version) + "." + std::to_string(revision) + "." +
               std::to_string(build);
    }
};

struct DeviceState {
    uint16_t state = 0;  // nQelState: 5 RUN, 6 STOP, ...
    uint16_t deviceState = 0;
};

// The outcome of reading one name of many.
struct ReadResult {
    std::string name;
    Status status;  // why this name has no value; ok otherwise
    Value value;
    std::string type;   // the value's type, as the server names it
    uint32_t size = 0;  // its bytes
    bool ok() const { return status.ok(); }
};

struct WatchOptions {
    enum class Mode {
        kCycle,     // the server samples and sends every cycle
        kOnChange,  // the server sends a value when it changed
    };
    Mode mode = Mode::kCycle;
    // kCycle: the period; kOnChange: how often the server looks for a change (0: at every cycle
    // of its task). Milliseconds.
    uint32_t cycleMs = 1000;
    // The longest a sample may wait at the server before it is sent, milliseconds.
    uint32_t maxDelayMs = 0;

    static WatchOptions Cycle(uint32_t ms, uint32_t maxDelayMs = 0) {
        return {Mode::kCycle, ms, maxDelayMs};
    }
    static WatchOptions OnChange(uint32_t maxDelayMs = 0, uint32_t sampleMs = 0) {
        return {Mode::kOnChange, sampleMs, maxDelayMs};
    }
};

// What a watch's callback is told, in the order it happened.
struct WatchEvent {
    enum class Kind {
        kValue,  // a sample of one name
        kGone,   // the server (or the router) went away: no samples come until kBack
        kBack,   // the watch is registered again and samples come again
        kEnded,  // one name is watched no more (status says why), the others go on
        kLost,   // count samples were dropped: the callbacks did not keep up
    };
    enum class Cause { kNone, kServer, kRouter };

    Kind kind = Kind::kValue;
    Cause cause = Cause::kNone;  // kGone, kBack: what went away (and came back)
    size_t index = 0;            // kValue, kEnded: the name's place in the watch's list
    std::string_view name;       // kValue, kEnded: the name as given, valid during the call
    // kValue: the server's time stamp of the sample; the others: when the client saw it. In
    // 100-nanosecond intervals since 1 January 1601 UTC.
    int64_t timeStamp = 0;
    Value value;         // kValue
    Status status;       // kEnded
    uint64_t count = 0;  // kLost
};
using WatchCallback = std::function<void(const WatchEvent&)>;

struct ClientCore;

// A watch of names: its notifications live as long as this object. Destroying it deletes them
// at the server; once the destructor returns no callback of the watch runs any more (when it
// runs inside one of them, after that callback).
class OXQEL_API Watch {
public:
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // The names as given.
    const std::vector<std::string>& Names() const;
    // For each name, how its registration went when the watch began: a name that failed (an
    // unknown name, a server that refused) is not watched; the others are.
    const std::vector<Status>& Results() const;

    struct State;

private:
    friend class Client;
    Watch(std::shared_ptr<ClientCore> core, std::shared_ptr<State> state);
    std::shared_ptr<ClientCore> core_;  // the client's inside lives while a watch does
    std::shared_ptr<State> state_;
};

class OXQEL_API Client {
public:
    // Opens a port on the local router for the target. The node's net id comes from the
    // configuration store, or, when the store holds none (or there is none: nothing is created
    // for a client), from the router. Fails with the target's problem (0x741, a wrong target),
    // or with the router's (the port's error, 0x50B when this user may not reach the router),
    // the detail saying in words which step failed and why ("connect to the router: no router at
    // PATH: No such file or directory"). Automatic reconnection is on: the port registers
    // again when the router comes back.
    static Result<std::unique_ptr<Client>> Open(const ClientOptions& options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The server this client talks to.
    RovAddr_ TargetAddress() const;
    // The time-out of each answer: 0x747 for ms below 1.
    Status SetTimeout(int32_t ms);
    int32_t Timeout() const;

    // The device services themselves.
    Result<DeviceInfo> ReadDeviceInfo();
    Result<DeviceState> ReadState();
    Status WriteControl(uint16_t state, uint16_t deviceState = 0,
                        const std::vector<uint8_t>& data = {});
    // Up to length bytes at an index group and offset; the bytes that came (maybe fewer).
    Result<std::vector<uint8_t>> ReadRaw(uint32_t indexGroup, uint32_t indexOffset,
                                         uint32_t length);
    Status WriteRaw(uint32_t indexGroup, uint32_t indexOffset, const std::vector<uint8_t>& data);

    // The value of a name, decoded by its type.
    Result<Value> Read(const std::string& name);
    // The values of names, one result per name in their order, so that one name that fails
    // loses no other: handles for the names not yet known in one combined request, then the
    // values in one sum-up read, and on their own only what the sum-up does not serve
    // (properties, which the server computes when one is read by its handle).
    std::vector<ReadResult> Read(const std::vector<std::string>& names);
    // Writes a value by name, encoded by its type. An array or structure given in part writes
    // only the elements and members given, each on its own within one combined write, never the
    // others (which the server's task may be changing meanwhile); given whole it is one write.
    // A value that does not fit the type is refused with 0x741 (invalid parameter at service call)
    // and a detail saying why, before anything is sent; what the server refuses keeps its code (a
    // part written on its own that fails says which in the detail: "writing NAME.PATH").
    // written, when given, receives what was written as the type reads it.
    Status Write(const std::string& name, const Value& value, Value* written = nullptr);
    // Writes every pair in one combined write; a result per pair, in their order.
    std::vector<Status> Write(const std::vector<std::pair<std::string, Value>>& values);

    // Takes the handles of names ahead, all in one combined request, so that the first Read,
    // Write or Watch of them asks nothing more; a result per name, in their order.
    std::vector<Status> Prepare(const std::vector<std::string>& names);
    // What the server says a name stands for: its type and size.
    Result<SymbolInfo> Describe(const std::string& name);
    // The server's symbols whose names match the pattern (NameMatches), in the table's order; the
    // table is uploaded once per symbol version and kept.
    Result<std::vector<SymbolInfo>> Symbols(std::string_view pattern = {});
    // The server's datatypes whose names match the pattern; kept the same way.
    Result<std::vector<Datatype>> Types(std::string_view pattern = {});
    // A datatype by name: one of the table's, or a base type (BOOL, DINT, STRING(20), ...) as an
    // entry without members; 0x710 for any other name.
    Result<Datatype> Type(const std::string& name);

    // Watches names: callback receives each sample, and the server's or router's going away and
    // coming back, on the client's own thread. Any number of names (beyond the 1024 records of
    // one CQelSync); each name's registration result is in Results(). A watch goes on through a
    // restart of the server or the router: the client notices a server that went within 2 s,
    // even when no sample would come (it asks the server whether it still holds the
    // registrations while nothing arrives), and registers again once the server answers. Fails
    // only when no name could be watched (the first name's status).
    Result<std::unique_ptr<oxqel::Watch>> Watch(const std::vector<std::string>& names,
                                                const WatchOptions& options,
                                                WatchCallback callback);

private:
    explicit Client(std::shared_ptr<ClientCore> core);
    std::shared_ptr<ClientCore> core_;
};

}  // namespace oxqel
