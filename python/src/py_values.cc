/*
 * Converts the client's Value trees to Python objects and back, both ways by recursion. ToPython
 * goes by the value's kind; for an array with numpy set it first tries NumpyArray, where GridOf
 * reads a shape off the first elements and Fill checks the elements against it while copying, and
 * it falls back to a list when that gives None. FromPython tests the object's type in a fixed
 * order, since some Python types pass more than one test. Both work on Python objects and so need
 * the GIL.
 */
#include "py_values.h"

#include <oxqel/error_codes.h>
#include <pybind11/numpy.h>

#include <cstdint>
#include <vector>

#include "py_errors.h"

namespace oxqel::python {

namespace {

// An array of numbers of one kind and width, rectangular in every dimension.
struct Grid {
    std::vector<py::ssize_t> shape;
    Value::Kind kind = Value::Kind::kNone;
    uint8_t width = 0;
};

bool IsNumber(Value::Kind k) {
    return k == Value::Kind::kBool || k == Value::Kind::kInt || k == Value::Kind::kUInt ||
           k == Value::Kind::kReal;
}

// The shape as the first element of each dimension gives it, and the kind of its numbers.
bool GridOf(const Value& array, Grid* g) {
    const Value* v = &array;
    // Goes down the first elements only: two rows of three INT values give shape {2, 3}, kInt and
    // width 2. Whether the other elements agree is left to Fill.
    while (v->kind() == Value::Kind::kArray) {
        g->shape.push_back(static_cast<py::ssize_t>(v->Elements().size()));
        // An empty array has no first element to take a kind from, so the whole array becomes a
        // list.
        if (v->Elements().empty()) return false;
        v = &v->Elements().front();
    }
    g->kind = v->kind();
    // Width 0 counts as 8 bytes here and in Fill; the two must agree, or such numbers would not
    // fit their own grid.
    g->width = v->Width() == 0 ? 8 : v->Width();
    return IsNumber(g->kind);
}

// Copies the numbers in index order; false when some array or number does not fit the grid.
template <typename T>
bool Fill(const Value& v, const Grid& g, size_t depth, T*& out) {
    // out refers to one pointer shared by the whole recursion, so each number lands right after
    // the one before. With shape {2, 3} the numbers sit at depth 2.
    if (depth == g.shape.size()) {
        if (v.kind() != g.kind || (v.Width() == 0 ? 8 : v.Width()) != g.width) return false;
        switch (v.kind()) {
            case Value::Kind::kBool:
                *out++ = static_cast<T>(v.AsBool());
                break;
            case Value::Kind::kInt:
                *out++ = static_cast<T>(v.AsInt());
                break;
            case Value::Kind::kUInt:
                *out++ = static_cast<T>(v.AsUInt());
                break;
            default:
                *out++ = static_cast<T>(v.AsReal());
                break;
        }
        return true;
    }
    // Rows of 2 and 1 numbers give shape {2, 2} and fail here at the second row. The check also
    // keeps the writes within the array, which has room for just that shape.
    if (v.kind() != Value::Kind::kArray ||
        static_cast<py::ssize_t>(v.Elements().size()) != g.shape[depth]) {
        return false;
    }
    for (const Value& e : v.Elements()) {
        if (!Fill(e, g, depth + 1, out)) return false;
    }
    return true;
}

template <typename T>
py::object Typed(const Value& v, const Grid& g) {
    // A new array_t is contiguous with the last index running fastest, the order in which Fill
    // writes. On a misfit the partly filled array is dropped.
    py::array_t<T> a(g.shape);
    T* out = a.mutable_data();
    if (!Fill(v, g, 0, out)) return py::none();
    return a;
}

// The array as a NumPy array, or None when it is no grid of numbers.
py::object NumpyArray(const Value& v) {
    Grid g;
    if (!GridOf(v, &g)) return py::none();
    switch (g.kind) {
        case Value::Kind::kBool:
            return Typed<bool>(v, g);
        case Value::Kind::kReal:
            return g.width == 4 ? Typed<float>(v, g) : Typed<double>(v, g);
        case Value::Kind::kInt:
            switch (g.width) {
                case 1:
                    return Typed<int8_t>(v, g);
                case 2:
                    return Typed<int16_t>(v, g);
                case 4:
                    return Typed<int32_t>(v, g);
                default:
                    return Typed<int64_t>(v, g);
            }
        default:
            switch (g.width) {
                case 1:
                    return Typed<uint8_t>(v, g);
                case 2:
                    return Typed<uint16_t>(v, g);
                case 4:
                    return Typed<uint32_t>(v, g);
                default:
                    return Typed<uint64_t>(v, g);
            }
    }
}

py::object Text(const std::string& utf8) {
    // A server's STRING is outside input: bytes that are not UTF-8 read as U+FFFD.
    PyObject* s =
        PyUnicode_DecodeUTF8(utf8.data(), static_cast<py::ssize_t>(utf8.size()), "replace");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

}  // namespace

void RequireNumpy() {
    try {
        py::module_::import("numpy");
    } catch (py::error_already_set&) {
        throw py::import_error("numpy=True needs NumPy (the Debian package python3-numpy)");
    }
}

py::object ToPython(const Value& v, bool numpy) {
    switch (v.kind()) {
        case Value::Kind::kNone:
            return py::none();
        case Value::Kind::kBool:
            return py::bool_(v.AsBool());
        case Value::Kind::kInt:
            return py::int_(v.AsInt());
        case Value::Kind::kUInt:
            return py::int_(v.AsUInt());
        case Value::Kind::kReal:
            return py::float_(v.AsReal());
        case Value::Kind::kString:
            return Text(v.AsString());
        case Value::Kind::kAddress:
            return py::int_(v.AsAddress());
        case Value::Kind::kBytes: {
            const auto& b = v.AsBytes();
            return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
        }
        case Value::Kind::kArray: {
            if (numpy) {
                py::object a = NumpyArray(v);
                if (!a.is_none()) return a;
            }
            // The list starts with empty slots, filled one by one below. Elements are converted
            // with the same flag, so the rows of an uneven array can still be NumPy arrays inside
            // the list.
            py::list list(v.Elements().size());
            size_t i = 0;
            for (const Value& e : v.Elements()) list[i++] = ToPython(e, numpy);
            return list;
        }
        case Value::Kind::kStruct: {
            py::dict dict;
            for (const Value::Member& m : v.Members())
                dict[Text(m.name)] = ToPython(m.value, numpy);
            return dict;
        }
    }
    return py::none();
}

Value FromPython(py::handle o, const std::string& what) {
    PyObject* p = o.ptr();
    // Must come before the int test: bool is a subclass of int, and True would become the number
    // 1.
    if (PyBool_Check(p)) return Value(p == Py_True);
    if (PyLong_Check(p)) {
        int overflow = 0;
        // Sets overflow to 1 or -1 instead of raising when the int does not fit. 2**63 gives 1 and
        // is tried as unsigned; an int below -2**63 gives -1 and is refused.
        const long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
        if (overflow == 0) {
            if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
            return Value::Int(v);
        }
        if (overflow > 0) {
            const unsigned long long u = PyLong_AsUnsignedLongLong(p);
            // 2**64 - 1 equals the error return, so only a pending exception tells the two apart;
            // 2**64 raises one.
            if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred()))
                return Value::UInt(u);
            // The message below is made by calling into Python again, which must not happen with
            // an exception pending.
            PyErr_Clear();
        }
        Raise(Status(kQelErrInvalidParamAtServiceCall,
                     py::str(o).cast<std::string>() + " does not fit in 64 bits"),
              what);
    }
    if (PyFloat_Check(p)) return Value::Real(PyFloat_AS_DOUBLE(p));
    if (PyUnicode_Check(p)) return Value(o.cast<std::string>());
    if (PyBytes_Check(p) || PyByteArray_Check(p) || PyMemoryView_Check(p)) {
        const std::string b = py::bytes(py::reinterpret_borrow<py::object>(o));
        return Value::Bytes(std::vector<uint8_t>(b.begin(), b.end()));
    }
    if (PyDict_Check(p)) {
        std::vector<Value::Member> members;
        for (auto [key, value] : py::reinterpret_borrow<py::dict>(o)) {
            if (!PyUnicode_Check(key.ptr())) {
                throw py::type_error(
                    what + ": a structure's member names are str, not " +
                    py::str(py::type::handle_of(key).attr("__name__")).cast<std::string>());
            }
            // Members keep the dict's insertion order. what is passed down unchanged, so an error
            // deep inside names the call and not the member.
            members.push_back({key.cast<std::string>(), FromPython(value, what)});
        }
        return Value::Struct(std::move(members));
    }
    if (PyList_Check(p) || PyTuple_Check(p)) {
        std::vector<Value> elements;
        for (py::handle e : py::reinterpret_borrow<py::sequence>(o))
            elements.push_back(FromPython(e, what));
        return Value::Array(std::move(elements));
    }
    // NumPy arrays and scalars, as the plain values they hold.
    if (py::hasattr(o, "tolist") && py::hasattr(o, "dtype"))
        return FromPython(o.attr("tolist")(), what);
    // Takes other objects with __index__. PyNumber_Index returns an int, so the call below ends in
    // the int branch; the temporary object owns the new reference until then.
    if (PyIndex_Check(p)) {
        PyObject* number = PyNumber_Index(p);
        if (number == nullptr) throw py::error_already_set();
        return FromPython(py::reinterpret_steal<py::object>(number), what);
    }
    throw py::type_error(
        what + ": a " + py::str(py::type::handle_of(o).attr("__name__")).cast<std::string>() +
        " cannot be written; give a bool, int, float, str, bytes, a list or a dict");
}

}  // namespace oxqel::python
