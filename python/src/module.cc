// The extension module oxqel._oxqel; the package oxqel (oxqel/__init__.py) is what users import.
#include <oxqel/version.h>

#include <pybind11/pybind11.h>

#include "py_client.h"
#include "py_errors.h"
#include "py_time.h"
#include "py_watch.h"

PYBIND11_MODULE(_oxqel, m) {
    namespace py = pybind11;
    using namespace oxqel::python;
    m.doc() = "The typed client of liboxqel, bound for Python; import oxqel instead.";
    m.attr("__version__") = OXQEL_VERSION_STRING;
    LoadDateTime();
    LoadPlainClasses();
    BindWatch(m);
    BindClient(m);
    for (const char* name : {"Client", "Watch"}) m.attr(name).attr("__module__") = "oxqel";
    // Before Python winds down: no watch's thread may wait for the GIL then.
    py::module_::import("atexit").attr("register")(py::cpp_function(&PyClient::CloseAll));
}
