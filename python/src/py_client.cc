/*
 * Binds the typed client to Python. A request converts its arguments while holding the GIL, runs
 * the C++ call on its own copy of the shared client pointer with the GIL released, then builds the
 * Python result or raises with the GIL held again. The GIL is also what guards client_, the list
 * of watches and the process-wide list of clients, so they are touched only while it is held.
 * Closing empties client_: later calls raise ValueError, while calls under way finish on their
 * copies.
 */
#include "py_client.h"

#include <oxqel/error_codes.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "py_errors.h"
#include "py_values.h"

namespace oxqel::python {

namespace {

// Every client not yet closed; touched with the GIL only.
std::vector<PyClient*>& OpenClients() {
    // Allocated once and never freed, so that no static destructor takes the list away from a
    // client destroyed late in the process.
    static auto* clients = new std::vector<PyClient*>();
    return *clients;
}

// Runs f on the client with the GIL released; the client's copy goes before the GIL is taken
// back, so that a client closed meanwhile ends on this thread without holding the GIL.
template <typename F>
auto Unlocked(std::shared_ptr<oxqel::Client> client, F f) {
    // The arguments, Live() among them, are evaluated before this line, so client_ is still read
    // under the GIL. From here to the return f must touch no Python object.
    py::gil_scoped_release nogil;
    auto result = f(*client);
    // A parameter may outlive the function's locals, and nogil takes the GIL back when it is
    // destroyed. Without this reset the last reference could go after that, with the GIL held.
    client.reset();
    return result;
}

// Rounds to whole milliseconds: 5.0 gives 5000, 0.0126 gives 13, and 0.0004 gives 0 and is
// refused.
int32_t Milliseconds(double seconds, const char* what) {
    const double ms = std::round(seconds * 1000.0);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. The upper bound is the largest int32_t, which keeps the cast below defined.
    if (!(ms >= 1.0 && ms <= 2147483647.0)) {
        throw py::value_error(std::string(what) + " is in seconds, at least 0.001");
    }
    return static_cast<int32_t>(ms);
}

// None gives the caller's default; a number must keep its count of 100 ns units within 32 bits.
// 429496 ms is 4294960000 units and fits below 4294967296, while 429497 ms would be 4294970000.
uint32_t WatchMilliseconds(const py::object& ms, uint32_t otherwise, const char* what) {
    if (ms.is_none()) return otherwise;
    const long long v = ms.cast<long long>();
    // The server counts in 100 ns in 32 bits.
    if (v < 0 || v > 429496)
        throw py::value_error(std::string(what) + " is from 0 to 429496 milliseconds");
    return static_cast<uint32_t>(v);
}

std::vector<std::string> NameList(const py::object& names, const char* what) {
    // A str is itself iterable, so without this test "MAIN.X" would become six names of one
    // character each.
    if (py::isinstance<py::str>(names)) return {names.cast<std::string>()};
    std::vector<std::string> list;
    for (py::handle n : py::iter(names)) {
        if (!py::isinstance<py::str>(n))
            throw py::type_error(std::string(what) + " takes names as str");
        // Order and duplicates are kept, and an empty iterable gives an empty list; the caller
        // decides whether that is acceptable.
        list.push_back(n.cast<std::string>());
    }
    return list;
}

py::object SymbolOf(const SymbolInfo& s) {
    // Passed by keyword, so the names here must match the parameters of the Python class, while
    // their order does not matter.
    return Classes().symbol(py::arg("name") = s.name, py::arg("type") = s.type,
                            py::arg("size") = s.size, py::arg("index_group") = s.indexGroup,
                            py::arg("index_offset") = s.indexOffset, py::arg("comment") = s.comment,
                            py::arg("flags") = s.flags, py::arg("data_type") = s.dataType);
}

py::object DatatypeOf(const Datatype& t) {
    py::tuple dimensions(t.dimensions.size());
    for (size_t i = 0; i < t.dimensions.size(); ++i) {
        dimensions[i] = Classes().dimension(t.dimensions[i].lowerBound, t.dimensions[i].elements);
    }
    py::tuple members(t.members.size());
    // Recurses into each member, so the whole tree of nested types is built at once. A type
    // without members ends the recursion with an empty tuple.
    for (size_t i = 0; i < t.members.size(); ++i) members[i] = DatatypeOf(t.members[i]);
    return Classes().datatype(py::arg("name") = t.name, py::arg("type") = t.type,
                              py::arg("size") = t.size, py::arg("comment") = t.comment,
                              py::arg("offset") = t.offset, py::arg("flags") = t.flags,
                              py::arg("data_type") = t.dataType, py::arg("type_tag") = t.typeTag,
                              py::arg("dimensions") = dimensions, py::arg("members") = members);
}

}  // namespace

PyClient::PyClient(const py::object& target, double timeout) {
    ClientOptions options;
    // Python's bool is a subclass of int, so this test must come before the one for int; otherwise
    // True would be taken as port 1.
    if (py::isinstance<py::bool_>(target))
        throw py::type_error("target is \"NETID:PORT\", a port or None");
    if (py::isinstance<py::int_>(target)) {
        // A port number travels as text, 851 as "851". For None the target keeps the default of
        // ClientOptions.
        options.target = std::to_string(target.cast<long long>());
    } else if (py::isinstance<py::str>(target)) {
        options.target = target.cast<std::string>();
    } else if (!target.is_none()) {
        throw py::type_error("target is \"NETID:PORT\", a port or None");
    }
    options.timeoutMs = Milliseconds(timeout, "timeout");
    // The lambda bounds the time without the GIL: it is held again before Raise builds a Python
    // object.
    Result<std::unique_ptr<oxqel::Client>> opened = [&] {
        py::gil_scoped_release nogil;
        return oxqel::Client::Open(options);
    }();
    if (!opened.ok()) Raise(opened.status(), "");
    client_ = std::move(*opened);
    // Listed last, because the destructor does not run when a constructor throws: an entry made
    // before a failed Open would be left pointing at nothing.
    OpenClients().push_back(this);
}

PyClient::~PyClient() {
    // Close does not take the entry out of the list, so a closed client stays listed until it is
    // destroyed here; closing it once more returns at once.
    Close();
    auto& open = OpenClients();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

void PyClient::CloseAll() {
    const std::vector<PyClient*> open = OpenClients();
    for (PyClient* c : open) c->Close();
}

void PyClient::Close() {
    if (!client_) return;
    for (auto& w : watches_) {
        // The watches are closed while the client still exists. A watch whose last owner has
        // already gone cannot be locked and is passed over.
        if (auto watch = w.lock()) watch->Close();
    }
    watches_.clear();
    // The move leaves client_ empty while the GIL is still held, so other threads find the client
    // closed before the GIL is released. A request already running holds its own copy, and
    // whichever copy goes last ends the client, which may be after this method has returned.
    std::shared_ptr<oxqel::Client> client = std::move(client_);
    py::gil_scoped_release nogil;
    client.reset();
}

std::shared_ptr<oxqel::Client> PyClient::Live() const {
    if (!client_) throw py::value_error("the client is closed");
    return client_;
}

py::object PyClient::Read(const std::string& name, bool numpy) {
    // Comes before the request, so that whatever it raises costs no exchange with the server.
    if (numpy) RequireNumpy();
    Result<Value> r = Unlocked(Live(), [&](oxqel::Client& c) { return c.Read(name); });
    // Raise does not return, so the value below is reached only when the result holds one.
    if (!r.ok()) Raise(r.status(), "read " + name);
    return ToPython(*r, numpy);
}

py::dict PyClient::ReadMany(const py::object& names, bool numpy) {
    // Refused here because NameList would accept a single str as a list of one.
    if (py::isinstance<py::str>(names))
        throw py::type_error("read_many takes a list of names; read takes one");
    const std::vector<std::string> list = NameList(names, "read_many");
    if (numpy) RequireNumpy();
    std::vector<ReadResult> results =
        Unlocked(Live(), [&](oxqel::Client& c) { return c.Read(list); });
    py::dict values;
    for (const ReadResult& r : results) {
        // A failure is stored, not raised, so callers must look at the type of each value. A dict
        // holds a key once: if results come back for A, B and A, it has two entries, and A has the
        // later result.
        values[py::str(r.name)] =
            r.ok() ? ToPython(r.value, numpy) : MakeError(r.status, "read " + r.name);
    }
    return values;
}

void PyClient::Write(const std::string& name, const py::object& value) {
    // Converted before the GIL is released, since FromPython reads the Python object; the request
    // itself then works on the C++ value alone.
    const Value v = FromPython(value, "write " + name);
    const Status s = Unlocked(Live(), [&](oxqel::Client& c) { return c.Write(name, v); });
    if (!s.ok()) Raise(s, "write " + name);
}

void PyClient::WriteMany(const py::object& mapping) {
    if (!py::hasattr(mapping, "items"))
        throw py::type_error("write_many takes a mapping of names to values");
    std::vector<std::pair<std::string, Value>> pairs;
    // All pairs are converted before anything is sent, so a name that is not a str, or a value
    // FromPython refuses, leaves the whole mapping unwritten.
    for (py::handle item : py::iter(mapping.attr("items")())) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (!py::isinstance<py::str>(pair[0]))
            throw py::type_error("write_many takes names as str");
        const std::string name = pair[0].cast<std::string>();
        pairs.emplace_back(name, FromPython(pair[1], "write " + name));
    }
    const std::vector<Status> results =
        Unlocked(Live(), [&](oxqel::Client& c) { return c.Write(pairs); });
    py::dict errors;
    py::object first;
    for (size_t i = 0; i < results.size() && i < pairs.size(); ++i) {
        if (results[i].ok()) continue;
        py::object e = MakeError(results[i], "write " + pairs[i].first);
        // A default-constructed object is null and tests false, so this keeps the earliest
        // failure. If B and C fail out of A, B and C, the error of B is raised, and its errors
        // attribute holds both B, the very same object, and C.
        if (!first) first = e;
        errors[py::str(pairs[i].first)] = e;
    }
    if (!first) return;
    first.attr("errors") = errors;
    // Raise would build a new error without the errors attribute, so the prepared one is set
    // directly.
    PyErr_SetObject(Classes().error.ptr(), first.ptr());
    throw py::error_already_set();
}

py::list PyClient::Symbols(const std::string& pattern) {
    Result<std::vector<SymbolInfo>> r =
        Unlocked(Live(), [&](oxqel::Client& c) { return c.Symbols(pattern); });
    if (!r.ok()) Raise(r.status(), "symbols");
    py::list list;
    // The whole table has been fetched by now; the Python objects are built from it with the GIL
    // held.
    for (const SymbolInfo& s : *r) list.append(SymbolOf(s));
    return list;
}

py::object PyClient::Type(const std::string& name) {
    Result<Datatype> r = Unlocked(Live(), [&](oxqel::Client& c) { return c.Type(name); });
    if (!r.ok()) Raise(r.status(), "type " + name);
    return DatatypeOf(*r);
}

std::shared_ptr<WatchCore> PyClient::Watch(const py::object& names, const py::object& cycleMs,
                                           bool onChange, const py::object& maxDelayMs, bool events,
                                           bool numpy, const py::object& callback) {
    WatchCore::Request request;
    request.names = NameList(names, "watch");
    if (request.names.empty()) throw py::value_error("watch takes at least one name");
    const uint32_t maxDelay = WatchMilliseconds(maxDelayMs, 0, "max_delay_ms");
    // The two factories take their arguments in opposite order. An absent cycle_ms becomes 0 for
    // on-change watches and 1000 for cyclic ones; an absent max_delay_ms is 0 for both.
    request.options =
        onChange ? WatchOptions::OnChange(maxDelay, WatchMilliseconds(cycleMs, 0, "cycle_ms"))
                 : WatchOptions::Cycle(WatchMilliseconds(cycleMs, 1000, "cycle_ms"), maxDelay);
    request.events = events;
    request.numpy = numpy;
    if (numpy) RequireNumpy();
    if (!callback.is_none()) {
        if (!PyCallable_Check(callback.ptr())) throw py::type_error("callback must be callable");
        request.callback = callback;
    }
    // This copy keeps the client alive during Start even if another thread closes it; the test of
    // client_ afterwards tells whether that happened.
    std::shared_ptr<oxqel::Client> client = Live();
    std::shared_ptr<WatchCore> watch = WatchCore::Start(*client, std::move(request));
    if (!client_) {  // closed by another thread while the watch registered
        watch->Close();
        throw py::value_error("the client is closed");
    }
    // The list holds weak pointers, so it does not keep a watch alive. Sweeping the expired ones
    // on each new watch keeps it from growing with every watch ever made.
    std::erase_if(watches_, [](const std::weak_ptr<WatchCore>& w) { return w.expired(); });
    watches_.push_back(watch);
    return watch;
}

double PyClient::Timeout() { return Live()->Timeout() / 1000.0; }

void PyClient::SetTimeout(double seconds) {
    // The value is rounded to whole milliseconds, so reading it back may differ slightly: 0.0126
    // is read as 0.013.
    const Status s = Live()->SetTimeout(Milliseconds(seconds, "timeout"));
    if (!s.ok()) Raise(s, "set the timeout");
}

std::string PyClient::Target() {
    const RovAddr_ a = Live()->TargetAddress();
    // Six octets of up to 255 and a port of up to 65535 make at most 29 characters and the
    // terminator.
    char text[40];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u.%u.%u:%u", a.netId.octets[0], a.netId.octets[1],
                  a.netId.octets[2], a.netId.octets[3], a.netId.octets[4], a.netId.octets[5],
                  a.port);
    return text;
}

// Runs after BindWatch, so that the type watch returns is already registered when pybind11 writes
// its signature. The methods release the GIL themselves around the waiting part, as their
// conversions need it.
void BindClient(py::module_& m) {
    py::class_<PyClient>(
        m, "Client",
        R"(A client of one server (a PLC runtime, the soft PLC, any server port), through the
local router.

    with oxqel.Client() as plc:
        plc.read("MAIN.COUNTER")
        plc.write("MAIN.MESSAGE", "hello")
        for sample in plc.watch(["MAIN.SINE"], cycle_ms=100):
            print(sample.timestamp, sample.value)

target is "NETID:PORT" ("192.168.1.10.1.1:851"), a port of this node (851), or None: then the
environment's OX_TARGET in either form, else port 851 of this node. timeout is how long each
answer is waited for, in seconds. The router is found as every program of the library finds it
($OX_DEVICE_DIR, $OX_REGISTRY_FILE).

Values are Python's own: BOOL bool, integers int, REAL and LREAL float, STRING and WSTRING
str, arrays lists (nested per dimension, counted from 0), structures dicts with their members
in declared order, pointers int; NumPy arrays for arrays of numbers with numpy=True.

Failures raise oxqel.Error with the code and its text. Every call releases the GIL while it
waits, and one client may be used by many threads at once. close(), or leaving the with block,
closes the client's watches and releases its port.)")
        .def(py::init<const py::object&, double>(), py::arg("target") = py::none(),
             py::arg("timeout") = 5.0)
        .def("read", &PyClient::Read, py::arg("name"), py::kw_only(), py::arg("numpy") = false,
             R"(The value of a name, decoded by its type.

Names reach inside values: MAIN.AXIS.POS, MAIN.MATRIX[2,3], MAIN.P_COUNTER^. numpy=True gives
arrays of numbers as NumPy arrays of the type's width. Raises oxqel.Error (0x710 for a name the
server does not know).)")
        .def("read_many", &PyClient::ReadMany, py::arg("names"), py::kw_only(),
             py::arg("numpy") = false,
             R"(The values of names, in one sum-up request: a dict of name to value, in the names'
order. A name that failed has its oxqel.Error as its value instead, so that one bad name loses
no other.)")
        .def("write", &PyClient::Write, py::arg("name"), py::arg("value"),
             R"(Writes a value by name, encoded by its type.

A list or dict given in part (fewer elements, some members) writes only what it gives. A value
that does not fit the type raises oxqel.Error 0x741 before anything is sent, with what the type
takes; what the server refuses keeps its code.)")
        .def("write_many", &PyClient::WriteMany, py::arg("values"),
             R"(Writes a mapping of names to values in one combined write.

When some fail, raises the oxqel.Error of the first, whose errors attribute maps every name that
failed to its own oxqel.Error; the others were written.)")
        .def("symbols", &PyClient::Symbols, py::arg("pattern") = "",
             R"(The server's symbols whose names match pattern, as oxqel.Symbol objects in the
table's order.

pattern is a glob (*, ?, [...]) over the whole name, or without any of these a part of the name;
letter case aside. "" gives every symbol.)")
        .def("type", &PyClient::Type, py::arg("name"),
             R"(A datatype by name as an oxqel.Datatype: one of the server's (ST_AXIS, with its
members) or a base type (BOOL, DINT, STRING(20)). Raises oxqel.Error 0x710 for any other name.)")
        .def("watch", &PyClient::Watch, py::arg("names"), py::arg("cycle_ms") = py::none(),
             py::arg("on_change") = false, py::arg("max_delay_ms") = py::none(),
             py::arg("events") = false, py::kw_only(), py::arg("numpy") = false,
             py::arg("callback") = py::none(), py::keep_alive<0, 1>(),
             R"(Watches names (a list, or one name): an oxqel.Watch that gives each value the server
sends as an oxqel.Sample(name, timestamp, value).

The server samples and sends every cycle_ms milliseconds (1000), or with on_change=True only
when a value changed (looked at every cycle_ms, by default every cycle of its task).
max_delay_ms is the longest a sample may wait at the server before it is sent. events=True
gives oxqel.Event items too: "gone" and "back" as the server or the router goes away and comes
back (the watch goes on by itself), "ended" for a name watched no more, "lost" for samples
dropped. numpy as for read().

With callback, the library's thread calls callback(item) for each item instead, holding the GIL
only while it runs; the watch is then not iterated.

A name that cannot be watched is in the watch's errors, the others are watched; raises
oxqel.Error when none can be. Close the watch (or use it in a with block) to delete its
notifications at the server.)")
        .def_property("timeout", &PyClient::Timeout, &PyClient::SetTimeout,
                      "How long each answer is waited for, in seconds.")
        .def_property_readonly("target", &PyClient::Target, "The server's address, \"NETID:PORT\".")
        .def_property_readonly("closed", &PyClient::Closed, "Whether the client was closed.")
        .def("close", &PyClient::Close,
             "Closes the client's watches and releases its port; again does nothing.")
        .def(
            "__enter__", [](py::object self) { return self; },
            "The client itself, for a with block.")
        .def(
            "__exit__",
            [](PyClient& self, py::args) {
                self.Close();
                return false;
            },
            "Closes the client; exceptions go on.")
        .def("__repr__", [](PyClient& self) {
            // Closed is tested first because Target raises on a closed client, and repr should
            // work on one.
            return self.Closed() ? std::string("<oxqel.Client, closed>")
                                 : "<oxqel.Client of " + self.Target() + ">";
        });
}

}  // namespace oxqel::python
