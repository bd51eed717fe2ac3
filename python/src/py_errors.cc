/*
 * Turns a failed Status into an oxqel.Error and raises it, using Python classes looked up once at
 * import. LoadPlainClasses must run before the other functions, as the pointer they go through is
 * null until then.
 */
#include "py_errors.h"

namespace oxqel::python {

namespace {
PlainClasses* classes = nullptr;
}  // namespace

void LoadPlainClasses() {
    py::module_ types = py::module_::import("oxqel._types");
    // Never freed: a watch's thread may still build a Sample while the interpreter winds down.
    classes =
        new PlainClasses{types.attr("Error"),  types.attr("Sample"),   types.attr("Event"),
                         types.attr("Symbol"), types.attr("Datatype"), types.attr("Dimension")};
}

const PlainClasses& Classes() { return *classes; }

py::object MakeError(const Status& status, const std::string& what) {
    const std::string message = what.empty() ? status.message() : what + ": " + status.message();
    return Classes().error(message, status.code(), status.text(), status.detail());
}

void Raise(const Status& status, const std::string& what) {
    py::object error = MakeError(status, what);
    // Sets Python's current error, which error_already_set then picks up, so the GIL must be held.
    PyErr_SetObject(Classes().error.ptr(), error.ptr());
    throw py::error_already_set();
}

}  // namespace oxqel::python
