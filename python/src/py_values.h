// Values of the typed client as Python objects and back, as the module's users see them:
// BOOL bool, integers int, REAL and LREAL float, strings str, pointers int (the address), types
// without a text form bytes, arrays list (nested per dimension, counted from 0 whatever the
// type's lower bound), structures dict in declared member order; no value None.
#pragma once

#include <oxqel/value.h>
#include <pybind11/pybind11.h>

#include <string>

namespace oxqel::python {

namespace py = pybind11;

// numpy: every array of numbers (or BOOLs) of one kind, of any dimensions, becomes a NumPy array
// of the type's width (int16 for INT, float32 for REAL, ...); other arrays stay lists. Needs the
// GIL, and NumPy for numpy (ImportError without it).
py::object ToPython(const Value& value, bool numpy);

// A Python value to write: bool, int, float, str, bytes, a sequence (list, tuple, NumPy array)
// or a mapping with str keys, nested. Raises TypeError for anything else and oxqel.Error (0x741)
// for an int beyond 64 bits; what names the call in the message.
Value FromPython(py::handle object, const std::string& what);

// Makes sure NumPy can be imported, with a message that says how to get it.
void RequireNumpy();

}  // namespace oxqel::python
