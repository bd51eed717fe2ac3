// oxqel.Watch: a watch of the typed client as a Python iterator of Sample (and Event) items, or
// with a callback that the library's thread calls.
//
// Iterator: the library's thread queues each item without the GIL (at most kMaxQueued; beyond,
// items are dropped and counted, an Event "lost" with events=True); the iterating thread takes
// them all at once with the GIL released and builds the Python objects with it held. A blocking
// iteration wakes every 50 ms to let Python run its signal handlers; one that raises (Ctrl-C:
// KeyboardInterrupt) first closes the watch, so its notifications are deleted at the server
// before the exception leaves.
//
// Callback: the library's thread takes the GIL for each item and holds it only while the
// callback runs; an exception raised by the callback is reported as unraisable (sys.unraisablehook)
// and the watch goes on.
//
// Closing deletes the notifications with the GIL released; no callback runs once it returned.
#pragma once

#include <oxqel/client.h>
#include <pybind11/pybind11.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxqel::python {

namespace py = pybind11;

struct WatchChannel;
struct WatchItem;

class WatchCore {
public:
    struct Request {
        std::vector<std::string> names;
        WatchOptions options;
        bool events = false;
        bool numpy = false;
        std::optional<py::object> callback;  // none: the iterator form
    };
    // Registers the watch (the GIL released meanwhile); raises oxqel.Error when no name could be
    // watched. Needs the GIL.
    static std::shared_ptr<WatchCore> Start(oxqel::Client& client, Request request);
    ~WatchCore();
    WatchCore(const WatchCore&) = delete;
    WatchCore& operator=(const WatchCore&) = delete;

    // The next item of the iterator form; py::stop_iteration once closed.
    py::object Next();
    // Deletes the notifications; again does nothing.
    void Close();
    bool Closed() const { return !watch_; }
    bool IsIterator() const { return !hasCallback_; }

    py::list Names() const;
    // The names that could not be watched, each with its oxqel.Error.
    py::dict Errors() const { return errors_; }

private:
    WatchCore() = default;

    std::shared_ptr<WatchChannel> channel_;
    std::unique_ptr<oxqel::Watch> watch_;
    std::vector<py::object> names_;  // str, by the name's index
    py::dict errors_;
    std::deque<WatchItem> batch_;  // taken, not yet given; touched with the GIL
    bool hasCallback_ = false;
    bool numpy_ = false;
};

void BindWatch(py::module_& m);

}  // namespace oxqel::python
