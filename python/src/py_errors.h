// oxqel.Error from a client's Status, and the plain classes of oxqel/_types.py that the binding
// fills (Sample, Event, Symbol, Datatype, Dimension).
#pragma once

#include <oxqel/result.h>
#include <pybind11/pybind11.h>

#include <string>

namespace oxqel::python {

namespace py = pybind11;

struct PlainClasses {
    py::object error, sample, event, symbol, datatype, dimension;
};
// Loads them from oxqel._types; called once when the module is imported.
void LoadPlainClasses();
// Kept for the life of the process (they must outlive every watch's thread).
const PlainClasses& Classes();

// An oxqel.Error for a failure: "WHAT: detail (text)". Needs the GIL.
py::object MakeError(const Status& status, const std::string& what);
// Raises it (as a C++ exception pybind11 hands to Python).
[[noreturn]] void Raise(const Status& status, const std::string& what);

}  // namespace oxqel::python
