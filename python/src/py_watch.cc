/*
 * Carries the items of a watch from the library's thread to Python, either through a queue that
 * Python iterates or by calling a Python function. WatchCore::Start registers the watch with a
 * callback that holds the WatchChannel, the state both threads share. In the iterator form that
 * callback pushes WatchItem copies, Next takes them in batches and Convert builds one Sample or
 * Event at a time; in the callback form Convert runs on the library's thread. The queue has its
 * own lock, so the library's thread can fill it without the GIL. Close ends either form.
 */
#include "py_watch.h"

#include <pybind11/stl.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "py_errors.h"
#include "py_time.h"
#include "py_values.h"

namespace oxqel::python {

namespace {

// Items queued for an iteration that has not taken them, at most; about 40 MB of small values.
constexpr size_t kMaxQueued = size_t{1} << 18;
// How long a blocking iteration waits before it lets Python look at its signals.
constexpr auto kSignalLook = std::chrono::milliseconds(50);

}  // namespace

// What the library's thread tells, kept without the GIL.
struct WatchItem {
    WatchEvent::Kind kind = WatchEvent::Kind::kValue;
    WatchEvent::Cause cause = WatchEvent::Cause::kNone;
    size_t index = 0;
    int64_t stamp = 0;
    Value value;
    Status status;
    uint64_t count = 0;

    explicit WatchItem(const WatchEvent& e)
        : kind(e.kind),
          cause(e.cause),
          index(e.index),
          stamp(e.timeStamp),
          value(e.value),
          status(e.status),
          count(e.count) {}
    WatchItem(uint64_t lost, int64_t now)
        : kind(WatchEvent::Kind::kLost), stamp(now), count(lost) {}
};

// Between the library's thread and Python; it may outlive the WatchCore (an item in flight holds
// the watch's callback), so its Python objects are dropped, with the GIL, when the watch closes.
struct WatchChannel {
    // Set in Start before the library gets the callback and not changed after, so both threads
    // read it without the lock.
    bool events = false;

    // The iterator form.
    std::mutex lock;
    std::condition_variable ready;
    std::deque<WatchItem> items;
    uint64_t dropped = 0;
    bool closed = false;

    void Push(const WatchEvent& e) {
        {
            std::lock_guard<std::mutex> g(lock);
            if (closed) return;
            // A full queue refuses the newest item and keeps the old ones. No wake-up is needed,
            // since a waiting Take already has items to return.
            if (items.size() >= kMaxQueued) {
                ++dropped;
                return;
            }
            items.emplace_back(e);
        }
        ready.notify_one();
    }
    // Everything queued, appended to out; waits at most wait for the first item.
    void Take(std::deque<WatchItem>* out, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> g(lock);
        ready.wait_for(g, wait, [&] { return closed || !items.empty() || dropped != 0; });
        // Swapping holds the lock only for a moment, however many items wait, so the library's
        // thread is hardly delayed.
        if (out->empty()) {
            out->swap(items);
        } else {
            for (WatchItem& item : items) out->push_back(std::move(item));
            items.clear();
        }
        // A full queue takes nothing more until this call empties it, so the refused items came
        // after the queued ones and the lost item belongs at the end. With 262144 queued and 5
        // refused, an empty out gets 262145 items, the last with count 5.
        if (dropped != 0 && events) out->emplace_back(dropped, NowStamp());
        dropped = 0;
    }
    void Shut() {
        {
            std::lock_guard<std::mutex> g(lock);
            // From here Push discards what it gets, and a waiting Take returns without using up
            // its wait.
            closed = true;
            items.clear();
        }
        ready.notify_all();
    }

    // The callback form; touched with the GIL only.
    struct Callback {
        py::object function;
        std::vector<py::object> names;
        bool numpy = false;
    };
    std::shared_ptr<const Callback> callback;
};

namespace {

py::object KindText(WatchEvent::Kind kind) {
    switch (kind) {
        case WatchEvent::Kind::kGone:
            return py::str("gone");
        case WatchEvent::Kind::kBack:
            return py::str("back");
        case WatchEvent::Kind::kEnded:
            return py::str("ended");
        case WatchEvent::Kind::kLost:
            return py::str("lost");
        case WatchEvent::Kind::kValue:
            break;
    }
    return py::str("value");
}

py::object CauseText(WatchEvent::Cause cause) {
    switch (cause) {
        case WatchEvent::Cause::kServer:
            return py::str("server");
        case WatchEvent::Cause::kRouter:
            return py::str("router");
        case WatchEvent::Cause::kNone:
            break;
    }
    return py::none();
}

// A Sample or an Event. Needs the GIL.
py::object Convert(const WatchItem& item, const std::vector<py::object>& names, bool numpy) {
    const PlainClasses& c = Classes();
    const bool named = item.index < names.size();
    if (item.kind == WatchEvent::Kind::kValue) {
        return c.sample(named ? names[item.index] : py::none(), DateTimeOf(item.stamp),
                        ToPython(item.value, numpy));
    }
    // Only an ended event is given a name. A lost item, for one, has index 0 by default, which
    // would wrongly point at the first name.
    py::object name =
        item.kind == WatchEvent::Kind::kEnded && named ? names[item.index] : py::none();
    py::object error = item.kind == WatchEvent::Kind::kEnded
                           ? MakeError(item.status, "watch " + py::str(name).cast<std::string>())
                           : py::none();
    return c.event(KindText(item.kind), DateTimeOf(item.stamp), CauseText(item.cause), name, error,
                   item.count);
}

}  // namespace

std::shared_ptr<WatchCore> WatchCore::Start(oxqel::Client& client, Request request) {
    std::shared_ptr<WatchCore> core(new WatchCore());
    // The callbacks below capture the channel and not the core: the core owns the watch, so a
    // callback holding the core would keep it alive and its destructor would not run.
    auto channel = std::make_shared<WatchChannel>();
    channel->events = request.events;
    core->numpy_ = request.numpy;
    core->hasCallback_ = request.callback.has_value();
    for (const std::string& name : request.names) core->names_.push_back(py::str(name));
    WatchCallback callback;
    if (request.callback) {
        channel->callback = std::make_shared<const WatchChannel::Callback>(
            WatchChannel::Callback{std::move(*request.callback), core->names_, request.numpy});
        callback = [channel](const WatchEvent& e) {
            // Tested before the GIL is taken, so that an unwanted event does not wait for Python.
            if (!channel->events && e.kind != WatchEvent::Kind::kValue) return;
            // Python may be winding down when its atexit handlers did not close the watch.
            if (_Py_IsFinalizing()) return;
            py::gil_scoped_acquire gil;
            // Kept through a close from inside the callback, which drops the channel's.
            std::shared_ptr<const WatchChannel::Callback> c = channel->callback;
            if (!c) return;  // closed meanwhile
            try {
                c->function(Convert(WatchItem(e), c->names, c->numpy));
            } catch (py::error_already_set& error) {
                error.discard_as_unraisable("oxqel watch callback");
            }
        };
    } else {
        callback = [channel](const WatchEvent& e) {
            if (channel->events || e.kind == WatchEvent::Kind::kValue) channel->Push(e);
        };
    }
    core->channel_ = channel;
    Result<std::unique_ptr<oxqel::Watch>> watch = [&] {
        // If the library's thread calls the Python function before Watch returns, it needs the
        // GIL; holding it here could block both.
        py::gil_scoped_release nogil;
        return client.Watch(request.names, request.options, std::move(callback));
    }();
    if (!watch.ok()) {
        // Close does nothing for a core without a watch, so the Python function is let go here,
        // with the GIL held, even if something still holds the channel.
        core->channel_->callback.reset();
        Raise(watch.status(), "watch " + request.names.front());
    }
    core->watch_ = std::move(*watch);
    const std::vector<Status>& results = core->watch_->Results();
    for (size_t i = 0; i < results.size() && i < request.names.size(); ++i) {
        // Results are matched to names by index. A name given twice has one entry, in which the
        // later error stays.
        if (!results[i].ok())
            core->errors_[core->names_[i]] = MakeError(results[i], "watch " + request.names[i]);
    }
    return core;
}

// Needs the GIL, as Close releases and retakes it and the members drop Python references.
WatchCore::~WatchCore() { Close(); }

void WatchCore::Close() {
    if (!watch_) return;
    // Moved out before the GIL is released, so that Closed() is true at once and a second Close
    // from another thread returns instead of destroying the watch again.
    std::unique_ptr<oxqel::Watch> watch = std::move(watch_);
    channel_->Shut();
    {
        // A callback waiting for the GIL ends before the watch's destructor returns.
        py::gil_scoped_release nogil;
        watch.reset();
    }
    channel_->callback.reset();
    // Items taken but not yet given are dropped too, so iteration does not go on with them.
    batch_.clear();
}

py::object WatchCore::Next() {
    if (hasCallback_)
        throw py::type_error(
            "a watch with a callback delivers to its callback; it is not iterated");
    for (;;) {
        if (!batch_.empty()) {
            WatchItem item = std::move(batch_.front());
            // Removed before the conversion, so an item whose conversion raises is not tried a
            // second time.
            batch_.pop_front();
            return Convert(item, names_, numpy_);
        }
        if (!watch_) throw py::stop_iteration();
        // Take runs without the GIL, so it fills a local queue, and batch_ changes only once the
        // GIL is back. Appending rather than replacing keeps what another iterating thread put
        // there meanwhile.
        std::deque<WatchItem> taken;
        {
            py::gil_scoped_release nogil;
            channel_->Take(&taken, kSignalLook);
        }
        for (WatchItem& item : taken) batch_.push_back(std::move(item));
        // Python runs its signal handlers in the main thread only; on another thread this returns
        // 0 and the wait goes on.
        if (PyErr_CheckSignals() != 0) {
            py::error_already_set interrupted;  // takes the exception, so that closing runs clean
            Close();
            throw interrupted;
        }
    }
}

// Builds a new list each time, so a caller that changes it leaves names_, from which items are
// named, as it was.
py::list WatchCore::Names() const {
    py::list names;
    for (const py::object& n : names_) names.append(n);
    return names;
}

void BindWatch(py::module_& m) {
    // Without a py::init, Python code cannot construct a Watch; Start makes them. The shared_ptr
    // holder lets __iter__ and __enter__ hand back the same object.
    py::class_<WatchCore, std::shared_ptr<WatchCore>>(m, "Watch",
                                                      R"(A watch of names, made by Client.watch().

Iterated, it gives an oxqel.Sample(name, timestamp, value) for each value the server sends, in
the order they came, and with events=True an oxqel.Event between them when the server or the
router went away ("gone") and came back ("back"), a name was watched no more ("ended"), or
samples were dropped because they were not taken in time ("lost"; more than 262144 waiting).
A blocking iteration waits with the GIL released; Ctrl-C raises KeyboardInterrupt out of it
once the notifications are deleted at the server.

With a callback, the library's thread calls it with each item instead (holding the GIL only
while it runs), and the watch is not iterated.

close() deletes the notifications; so does leaving a with block, closing the client, and the
watch's end. Iteration stops once the watch is closed.)")
        .def(
            "__iter__", [](std::shared_ptr<WatchCore> self) { return self; }, "The watch itself.")
        .def("__next__", &WatchCore::Next, "The next Sample (or Event); waits until one comes.")
        .def("close", &WatchCore::Close,
             "Deletes the notifications at the server; no item comes after it.")
        .def(
            "__enter__", [](std::shared_ptr<WatchCore> self) { return self; },
            "The watch itself, for a with block.")
        .def(
            "__exit__",
            [](WatchCore& self, py::args) {
                self.Close();
                return false;
            },
            "Closes the watch; exceptions go on.")
        .def_property_readonly("closed", &WatchCore::Closed, "Whether the watch was closed.")
        .def_property_readonly("names", &WatchCore::Names, "The names as given, in their order.")
        .def_property_readonly(
            "errors", &WatchCore::Errors,
            "The names that could not be watched, each with its oxqel.Error; the others are.")
        .def("__repr__", [](const WatchCore& self) {
            return "<oxqel.Watch of " + std::to_string(py::len(self.Names())) + " names" +
                   (self.Closed() ? ", closed>" : ">");
        });
}

}  // namespace oxqel::python
