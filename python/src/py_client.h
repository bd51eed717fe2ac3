// oxqel.Client: the typed client for Python, a context manager like sqlite3's connections.
//
// Every call releases the GIL while it waits for the server, so other Python threads run, and any
// number of threads may use one client at once. Failures raise oxqel.Error.
#pragma once

#include <oxqel/client.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "py_watch.h"

namespace oxqel::python {

namespace py = pybind11;

class PyClient {
public:
    PyClient(const py::object& target, double timeout);
    ~PyClient();
    PyClient(const PyClient&) = delete;
    PyClient& operator=(const PyClient&) = delete;

    py::object Read(const std::string& name, bool numpy);
    py::dict ReadMany(const py::object& names, bool numpy);
    void Write(const std::string& name, const py::object& value);
    void WriteMany(const py::object& mapping);
    py::list Symbols(const std::string& pattern);
    py::object Type(const std::string& name);
    std::shared_ptr<WatchCore> Watch(const py::object& names, const py::object& cycleMs,
                                     bool onChange, const py::object& maxDelayMs, bool events,
                                     bool numpy, const py::object& callback);

    double Timeout();
    void SetTimeout(double seconds);
    std::string Target();
    bool Closed() const { return !client_; }
    // Closes the client's watches, then releases its port; again does nothing.
    void Close();

    // Every client not yet closed, for the module's exit.
    static void CloseAll();

private:
    // The client, or ValueError once closed. The copy keeps it while the GIL is released.
    std::shared_ptr<oxqel::Client> Live() const;

    std::shared_ptr<oxqel::Client> client_;
    std::vector<std::weak_ptr<WatchCore>> watches_;
};

void BindClient(py::module_& m);

}  // namespace oxqel::python
