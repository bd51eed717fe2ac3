// The typed client: opening it, the device services, and the calls by name.
#include <oxqel/client.h>
#include <oxqel/error_codes.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "client/client_connect.h"
#include "client/client_core.h"
#include "client/value_codec.h"
#include "client/watch_hub.h"
#include "oxqel/internal/base_types.h"
#include "oxqel/internal/net_id_text.h"
#include "server/symbol_table.h"

namespace oxqel {

namespace {

std::optional<uint32_t> WholeNumber(std::string_view text) {
    uint32_t v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return v;
}

}  // namespace

std::optional<Target> ParseTarget(std::string_view text) {
    Target t;
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        t.netId = ParseNetId(text.substr(0, colon));
        if (!t.netId) return std::nullopt;
        text = text.substr(colon + 1);
    }
    auto port = WholeNumber(text);
    if (!port || *port == 0 || *port > 65535) return std::nullopt;
    t.port = static_cast<uint16_t>(*port);
    return t;
}

ClientCore::ClientCore(ClientOptions o) : options(std::move(o)) {}

ClientCore::~ClientCore() {
    // The watches' threads end before the port they use; handles go back while it is there.
    std::shared_ptr<WatchHub> last;
    {
        std::lock_guard<std::mutex> lock(hubLock);
        last = std::move(hub);
    }
    last.reset();
    if (port && port->RovPortConnected() == 1) Release(names.Clear());
    port.reset();
}

Client::Client(std::shared_ptr<ClientCore> core) : core_(std::move(core)) {}

// A watch that outlives its client keeps the core: the port and the handles go with the last.
Client::~Client() = default;

Result<std::unique_ptr<Client>> Client::Open(const ClientOptions& options) {
    std::string text = options.target;
    const char* fromEnvironment = std::getenv("OX_TARGET");
    if (text.empty() && fromEnvironment && *fromEnvironment) text = fromEnvironment;
    std::optional<Target> target = text.empty() ? Target{} : ParseTarget(text);
    if (!target) {
        return Status(kQelErrInvalidParamAtServiceCall,
                      "the target '" + text + "'" +
                          (options.target.empty() ? " of OX_TARGET" : "") +
                          " is not NETID:PORT or a port, e.g. 192.168.1.10.1.1:851 or 851");
    }
    if (options.timeoutMs < 1)
        return Status(kQelErrInvalidTimeout, "a time-out takes at least 1 ms");

    auto core = std::make_shared<ClientCore>(options);
    ClientCore* raw = core.get();
    core->port = std::make_unique<ClientPort>(
        options.name.empty() ? nullptr : options.name.c_str(),
        [raw](const RovAddr_& from, const uint8_t* stream, uint32_t length) {
            // Under the lock, so that the hub is never destroyed on the receive thread.
            std::lock_guard<std::mutex> lock(raw->hubLock);
            if (raw->hub) raw->hub->Received(from, stream, length);
        });
    ClientPort& port = *core->port;
    // A node whose store holds no net id (or that has no store) is told its net id by its router.
    if (!port.RovGetNetId().IsValid()) {
        RovNetId_ id{};
        if (AskRouterNetId(&id) != 0)
            return Status(kRovErrSystemError, ConnectFailureText(kRovErrSystemError));
        port.addr.netId = id;
    }
    if (port.RovConnect(0xFFFF, 4096, 80) != 1) {
        const uint32_t error = port.RovGetLastError();
        return Status(error, ConnectFailureText(error));
    }
    port.RovSetReconnect(1);
    (void)port.QelSyncSetTimeout(options.timeoutMs);
    core->target = RovAddr_(target->netId ? *target->netId : port.RovGetNetId(), target->port);
    return std::unique_ptr<Client>(new Client(std::move(core)));
}

RovAddr_ Client::TargetAddress() const { return core_->target; }

Status Client::SetTimeout(int32_t ms) {
    return Status(static_cast<uint32_t>(core_->port->QelSyncSetTimeout(ms)));
}

int32_t Client::Timeout() const { return core_->port->QelSyncGetTimeout(); }

Result<DeviceInfo> Client::ReadDeviceInfo() {
    char name[16] = {};
    QelVersion version{};
    const auto r = static_cast<uint32_t>(
        core_->port->QelSyncReadDeviceInfoReq(core_->target, &name, &version));
    if (r != 0) return Status(r);
    DeviceInfo info;
    info.name.assign(name, strnlen(name, sizeof name));
    info.version = version.version;
    info.revision = version.revision;
    info.build = version.build;
    return info;
}

Result<DeviceState> Client::ReadState() {
    DeviceState s;
    const auto r = static_cast<uint32_t>(
        core_->port->QelSyncReadStateReq(core_->target, &s.state, &s.deviceState));
    if (r != 0) return Status(r);
    return s;
}

Status Client::WriteControl(uint16_t state, uint16_t deviceState,
                            const std::vector<uint8_t>& data) {
    return Status(static_cast<uint32_t>(core_->port->QelSyncWriteControlReq(
        core_->target, state, deviceState, static_cast<uint32_t>(data.size()), data.data())));
}

Result<std::vector<uint8_t>> Client::ReadRaw(uint32_t indexGroup, uint32_t indexOffset,
                                             uint32_t length) {
    if (length > (64u << 20)) return Status(kQelErrInvalidSize, "at most 64 MiB at once");
    std::vector<uint8_t> data(length);
    uint32_t got = 0;
    const auto r = static_cast<uint32_t>(core_->port->QelSyncReadReq(
        core_->target, indexGroup, indexOffset, length, data.data(), got));
    if (r != 0) return Status(r);
    data.resize(std::min<size_t>(got, length));
    return data;
}

Status Client::WriteRaw(uint32_t indexGroup, uint32_t indexOffset,
                        const std::vector<uint8_t>& data) {
    return Status(static_cast<uint32_t>(core_->port->QelSyncWriteReq(
        core_->target, indexGroup, indexOffset, static_cast<uint32_t>(data.size()), data.data())));
}

Result<Value> Client::Read(const std::string& name) { return core_->ReadValue(name); }

std::vector<ReadResult> Client::Read(const std::vector<std::string>& names) {
    return core_->ReadValues(names);
}

Status Client::Write(const std::string& name, const Value& value, Value* written) {
    std::vector<Value> out;
    std::vector<Status> r = core_->WriteValues({{name, value}}, written ? &out : nullptr);
    if (written) *written = std::move(out[0]);
    return r[0];
}

std::vector<Status> Client::Write(const std::vector<std::pair<std::string, Value>>& values) {
    return core_->WriteValues(values, nullptr);
}

std::vector<Status> Client::Prepare(const std::vector<std::string>& names) {
    return std::move(core_->ResolveAll(names, false).statuses);
}

Result<SymbolInfo> Client::Describe(const std::string& name) {
    auto info = core_->Resolve({name});
    if (!info[0].ok()) return info[0].status();
    const NameInfo& known = **info[0];
    SymbolInfo s;
    if (known.entry) s = *known.entry;
    s.name = name;
    s.type = known.type->name;
    s.size = known.size;
    return s;
}

Result<std::vector<SymbolInfo>> Client::Symbols(std::string_view pattern) {
    auto all = core_->CurrentSymbols();
    if (!all.ok()) return all.status();
    std::vector<SymbolInfo> out;
    for (const SymbolInfo& s : **all) {
        if (NameMatches(pattern, s.name)) out.push_back(s);
    }
    return out;
}

Result<std::vector<Datatype>> Client::Types(std::string_view pattern) {
    auto all = core_->CurrentTypes();
    if (!all.ok()) return all.status();
    std::vector<Datatype> out;
    for (const Datatype& t : (*all)->All()) {
        if (NameMatches(pattern, t.name)) out.push_back(t);
    }
    return out;
}

Result<Datatype> Client::Type(const std::string& name) {
    if (std::optional<BaseType> base = FindBaseType(name)) {
        Datatype t;
        t.name = name;
        t.size = BaseTypeBytes(*base);
        t.dataType = BaseTypeId(NameKey(name).c_str());
        return t;
    }
    auto all = core_->CurrentTypes();
    if (!all.ok()) return all.status();
    if (const Datatype* t = (*all)->Find(name)) return *t;
    return Status(kQelErrSymbolNotFound, "no datatype " + name);
}

}  // namespace oxqel
