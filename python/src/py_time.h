// Time stamps of the server (100-nanosecond intervals since 1 January 1601 UTC) as Python's
// timezone-aware datetime in UTC.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace oxqel::python {

namespace py = pybind11;

// Imports the datetime C interface; called once when the module is imported.
void LoadDateTime();
// The stamp to the microsecond; a stamp outside datetime's years (1 to 9999), which a server may
// send, reads as datetime.min or datetime.max (in UTC). Needs the GIL.
py::object DateTimeOf(int64_t stamp);
// The system clock now, in the same units.
int64_t NowStamp();

}  // namespace oxqel::python
