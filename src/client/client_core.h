// The inside of a Client: its port, the server it talks to, what it keeps of the server's table,
// and the watches. Shared by the Client and its Watches, so that either may go first.
#pragma once

#include <oxqel/client.h>
#include <oxqel/watch.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/client_port.h"
#include "client/name_cache.h"
#include "client/type_table.h"

namespace oxqel {

class WatchHub;

struct ClientCore {
    explicit ClientCore(ClientOptions options);
    ~ClientCore();

    // Handles and what they stand for, for every name: known ones from the cache, the others in
    // one combined request (two for members and elements, whose type the handle answer does
    // not tell). A result per name, in their order.
    std::vector<Result<std::shared_ptr<const NameInfo>>> Resolve(
        const std::vector<std::string>& names);
    // The same as an info per name (none for a name that failed) and a status per name; with
    // withInfos false, the infos of the names taken now are left out (when only the statuses are
    // wanted).
    struct Resolved {
        std::vector<std::shared_ptr<const NameInfo>> infos;
        std::vector<Status> statuses;
    };
    Resolved ResolveAll(const std::vector<std::string>& names, bool withInfos = true);
    // Whether a code says that a handle the client kept is no longer the server's (another
    // symbol version, a symbol gone in an online change, a handle the server does not know).
    static bool IsStale(uint32_t code);
    // Forgets a name whose handle came back stale; a new symbol version forgets every name.
    void ForgetStale(const std::string& name, const NameInfo& info, uint32_t code);
    // Forgets every name and table (the server is not the one they came from); releases the
    // handles first when they may still be the server's.
    void ForgetAll(bool release);
    // A server whose port is gone may come back as another process, whose handles are not the
    // ones kept: everything kept is forgotten when a result says so.
    void NoteServerGone(uint32_t code);
    // Releases handles at the server, all in one combined write.
    void Release(const std::vector<uint32_t>& handles);

    // The table's datatypes for decoding names of the given symbol version: kept, else uploaded.
    Result<std::shared_ptr<const TypeTable>> TypesFor(uint8_t version);
    // The table as it is now: checked against the server's symbol version and sizes, uploaded
    // again when they changed.
    Result<std::shared_ptr<const std::vector<SymbolInfo>>> CurrentSymbols();
    Result<std::shared_ptr<const TypeTable>> CurrentTypes();

    // Reads and writes by name (client_reads.cc, client_writes.cc).
    std::vector<ReadResult> ReadValues(const std::vector<std::string>& names, bool retried = false);
    // One name: a kept one of a base type straight by its handle, any other as ReadValues does.
    Result<Value> ReadValue(const std::string& name);
    // A list of names read before, all of base types and none a property, with what each stands
    // for: read again without looking a name up, as long as no name was forgotten since.
    struct ReadPlan {
        std::vector<std::string> names;
        uint64_t epoch = 0;
        std::vector<std::shared_ptr<const NameInfo>> infos;
    };
    std::shared_ptr<const ReadPlan> PlanFor(const std::vector<std::string>& names);
    void KeepPlan(std::shared_ptr<const ReadPlan> plan);
    // The read of a plan's names: one sum-up, each value decoded into its result.
    std::vector<ReadResult> ReadPlanned(const ReadPlan& plan, bool retried);
    std::vector<Status> WriteValues(const std::vector<std::pair<std::string, Value>>& values,
                                    std::vector<Value>* written, bool retried = false);

    ClientOptions options;
    std::unique_ptr<ClientPort> port;
    RovAddr_ target;
    NameCache names;

    std::mutex hubLock;             // held by every delivery to the hub
    std::shared_ptr<WatchHub> hub;  // made with the first watch

private:
    // One uploaded part of the table with what it was uploaded under.
    template <typename T>
    struct Kept {
        bool valid = false;
        uint8_t version = 0;
        QelSymbolUpAndDownloadHeader2 header{};
        std::shared_ptr<const T> value;
    };
    Status ReadTableState(uint8_t* version, QelSymbolUpAndDownloadHeader2* header);
    Status Upload(uint32_t group, uint32_t size, std::vector<uint8_t>* bytes);
    Result<std::shared_ptr<const TypeTable>> UploadTypes(
        uint8_t version, const QelSymbolUpAndDownloadHeader2& header);

    static constexpr size_t kPlans = 4;
    std::mutex planLock_;
    std::shared_ptr<const ReadPlan> plans_[kPlans];
    size_t nextPlan_ = 0;

    std::mutex tableLock_;
    Kept<TypeTable> types_;
    Kept<std::vector<SymbolInfo>> symbols_;
};

}  // namespace oxqel
