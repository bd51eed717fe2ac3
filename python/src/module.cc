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
    // The classes are oxqel.Client and oxqel.Watch, in their signatures too: pybind11 names a
    // class after its module's __name__ when it binds it.
    m.attr("__name__") = "oxqel";
    BindWatch(m);
    BindClient(m);
    m.attr("__name__") = "oxqel._oxqel";
    // Before Python winds down: no watch's thread may wait for the GIL then.
    py::module_::import("atexit").attr("register")(py::cpp_function(&PyClient::CloseAll));
}
