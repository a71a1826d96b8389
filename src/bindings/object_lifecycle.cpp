// Every object of the module is what its class says: created whole or not at
// all, and never turned into or read as another class.
//
// pybind11 lets `Class.__new__(Class)` allocate an instance without running
// a constructor; its C++ value is then raw memory that every method, property
// and function taking the object would read, and a second `__init__` on a
// built object is silently ignored. Once the body has registered everything,
// each class gets:
// - a `__new__` attribute that refuses, while the type's creation slot (what
//   `Class(...)` uses) stays pybind11's own behind a forwarder of ours, so
//   `object.__new__(Class)` and the base type's `__new__` refuse it too
//   (Python calls them unsafe for a type whose creation slot is not theirs);
// - an `__init__` (and for enumerations a `__setstate__`, pybind11's other
//   constructor) that refuses an object that is already built and otherwise
//   hands the call to the registered constructor, docstring unchanged;
// - a `__reduce__` that every pickle protocol and copy use: enumerations
//   pickle through the constructor with the value, since the default route
//   for pybind11 enumerations goes through `__new__`; every other class
//   refuses, since protocols 0 and 1 would call pybind11's base type;
// - no Python subclasses: a subclass's `__init__` could use `self` before the
//   value exists;
// - a fixed type, which also makes Python refuse `__class__` assignment to or
//   from it, so no object is read as the C++ value of another class.
// Each bound function checks that a method's `self` belongs to its class
// before pybind11 converts it: a C++ `this` taken by pointer would be null for
// None, and pybind11's own check of other objects raises RuntimeError. The
// same entry gives a refused integer or a container that changed while it was
// read (argument_fault.h) the name of the call, which only it knows.
//
// The module has binding internals of its own (conversions.h sets the
// internals kind), so the base type and metaclass below belong to it alone:
// other pybind11 modules of the interpreter keep theirs untouched. They refuse
// creation in their own slots (the base type has no bound C++ class; no class
// is made by the metaclass once the module is built) and are fixed as well, so
// none of these guards can be undone from Python.

#include <deque>
#include <string>
#include <unordered_map>

#include "bindings/common.h"
#include "bindings/registration.h"

namespace tovrin::bindings {

namespace {

using py::detail::function_call;
using py::detail::function_record;

newfunc pybind11_new = nullptr;
ternaryfunc pybind11_call = nullptr;

// The class whose call is about to reach its creation slot. Other callers of
// the slot (the unpickler's NEWOBJ, `type.__call__`) would get an object whose
// value no constructor ever builds.
thread_local PyTypeObject* calling = nullptr;

PyObject* forward_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (calling != type) {
        PyErr_Format(PyExc_TypeError, "%s objects are created by calling %s(...)", type->tp_name, type->tp_name);
        return nullptr;
    }
    calling = nullptr;
    return pybind11_new(type, args, kwargs);
}

PyObject* metaclass_call(PyObject* type, PyObject* args, PyObject* kwargs) {
    calling = reinterpret_cast<PyTypeObject*>(type);
    PyObject* object = pybind11_call(type, args, kwargs);
    calling = nullptr;
    return object;
}

// The creation slot of the base type, which has no C++ value to build.
PyObject* refuse_base_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances: the type has no bound C++ class", type->tp_name);
    return nullptr;
}

// The creation slot of the metaclass once every class of the module exists.
PyObject* refuse_new_class(PyTypeObject* metaclass, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "cannot create new classes of type '%s'", metaclass->tp_name);
    return nullptr;
}

std::string class_name(py::handle cls) {
    return py::str(cls.attr("__qualname__")).cast<std::string>();
}

bool is_built(PyObject* self) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    for (auto vh : py::detail::values_and_holders(inst)) {
        if (!vh.instance_registered()) return false;
    }
    return true;
}

// The registered constructor of one class, kept with the method record that
// gives the guard the constructor's name and docstring.
struct InitGuard {
    PyTypeObject* cls = nullptr;
    std::string name;  // "__init__" or "__setstate__"
    py::object constructor;
    std::string doc;
    PyMethodDef def{};
};

// Records live as long as the module: their functions sit in class dicts.
std::deque<InitGuard>& init_guards() {
    static auto* guards = new std::deque<InitGuard>();
    return *guards;
}

PyObject* guarded_init(PyObject* data, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto* guard = static_cast<const InitGuard*>(PyCapsule_GetPointer(data, nullptr));
    if (guard == nullptr) return nullptr;
    if (nargs == 0 || !PyObject_TypeCheck(args[0], guard->cls)) {
        const std::string name = class_name(py::handle(reinterpret_cast<PyObject*>(guard->cls)));
        PyErr_Format(PyExc_TypeError, "%s.%s: self must be a %s, not %s", name.c_str(), guard->name.c_str(),
                     name.c_str(), nargs == 0 ? "nothing" : Py_TYPE(args[0])->tp_name);
        return nullptr;
    }
    if (is_built(args[0])) {
        const std::string name = class_name(py::handle(reinterpret_cast<PyObject*>(Py_TYPE(args[0]))));
        PyErr_Format(PyExc_TypeError, "%s.%s() called on a %s that is already initialised", name.c_str(),
                     guard->name.c_str(), name.c_str());
        return nullptr;
    }
    return PyObject_Vectorcall(guard->constructor.ptr(), args, static_cast<size_t>(nargs), kwnames);
}

void guard_init(py::handle cls, const char* name) {
    py::dict own = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
    if (!own.contains(name)) return;  // no constructor: pybind11's base refuses
    auto& guard = init_guards().emplace_back();
    guard.cls = reinterpret_cast<PyTypeObject*>(cls.ptr());
    guard.name = name;
    guard.constructor = cls.attr(name);
    py::object doc = guard.constructor.attr("__doc__");
    guard.doc = doc.is_none() ? std::string() : doc.cast<std::string>();
    guard.def.ml_name = guard.name.c_str();
    guard.def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded_init));
    guard.def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    guard.def.ml_doc = guard.doc.empty() ? nullptr : guard.doc.c_str();
    py::capsule data(static_cast<void*>(&guard));
    py::object function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&guard.def, data.ptr(), nullptr));
    if (!function) throw py::error_already_set();
    py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
    if (!method) throw py::error_already_set();
    py::setattr(cls, name, method);
}

py::object static_method(py::cpp_function f) {
    py::object m = py::reinterpret_steal<py::object>(PyStaticMethod_New(f.ptr()));
    if (!m) throw py::error_already_set();
    return m;
}

// Set last: Python routes a class's creation slot through an explicit
// `__new__` attribute set after it, and refuses attributes on a fixed type.
void fix_type(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    type->tp_new = &forward_new;
    type->tp_flags &= ~static_cast<unsigned long>(Py_TPFLAGS_BASETYPE);
    type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
    PyType_Modified(type);
}

// The base type and the metaclass of the module's own binding internals. The
// metaclass's call stays pybind11's behind a forwarder that lets the creation
// slot know the call came through the class (its slot and the `__call__`
// descriptor Python made from it). Both are fixed last, so neither the
// forwarder nor the refusals can be removed or bypassed by a subclass.
void guard_own_types() {
    auto& internals = py::detail::get_internals();
    auto* base = reinterpret_cast<PyTypeObject*>(internals.instance_base);
    PyTypeObject* metaclass = internals.default_metaclass;
    PyObject* call = PyDict_GetItemString(metaclass->tp_dict, "__call__");
    if (call == nullptr || Py_TYPE(call) != &PyWrapperDescr_Type) {
        throw std::logic_error("pybind11's metaclass has no call slot");
    }
    auto* descriptor = reinterpret_cast<PyWrapperDescrObject*>(call);
    pybind11_call = metaclass->tp_call;
    if (descriptor->d_wrapped != reinterpret_cast<void*>(pybind11_call)) {
        throw std::logic_error("pybind11's metaclass calls another function than its __call__");
    }
    metaclass->tp_call = &metaclass_call;
    descriptor->d_wrapped = reinterpret_cast<void*>(&metaclass_call);
    metaclass->tp_new = &refuse_new_class;
    base->tp_new = &refuse_base_new;
    for (PyTypeObject* type : {base, metaclass}) {
        type->tp_flags &= ~static_cast<unsigned long>(Py_TPFLAGS_BASETYPE);
        type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
        PyType_Modified(type);
    }
}

bool is_module_class(py::handle obj) {
    return PyType_Check(obj.ptr()) && Py_TYPE(obj.ptr()) == py::detail::get_internals().default_metaclass;
}

// The classes of a scope and the classes nested in them, each once.
void collect_classes(py::handle scope, py::list& classes) {
    py::dict items = py::reinterpret_borrow<py::dict>(
        PyModule_Check(scope.ptr()) ? PyModule_GetDict(scope.ptr())
                                    : reinterpret_cast<PyTypeObject*>(scope.ptr())->tp_dict);
    for (auto item : items) {
        if (!is_module_class(item.second) || classes.contains(item.second)) continue;
        classes.append(item.second);
        collect_classes(item.second, classes);
    }
}

// ---- The door of every bound function ----

using Impl = py::handle (*)(function_call&);

struct Door {
    Impl impl = nullptr;
    PyTypeObject* self_type = nullptr;  // a method's class; null for functions and static members
    PyTypeObject* class_type = nullptr; // the class a class-level property's accessor is given
    std::string who;                    // "Class.method", "function" or "Class.property"
    std::string owner;                  // a property setter's class, which its messages name
    std::string property;               // a property setter's name: the argument its messages name
};

// Filled once while the module is built, read-only afterwards.
std::unordered_map<const function_record*, Door>& doors() {
    static auto* all = new std::unordered_map<const function_record*, Door>();
    return *all;
}

py::handle enter(function_call& call) {
    const Door& door = doors().at(&call.func);
    if (door.self_type != nullptr) {
        PyObject* self = call.args.empty() ? nullptr : call.args[0].ptr();
        if (self == nullptr || !PyObject_TypeCheck(self, door.self_type)) {
            throw py::type_error(door.who + ": self must be a " +
                                 class_name(py::handle(reinterpret_cast<PyObject*>(door.self_type))) + ", not " +
                                 (self == nullptr ? std::string("nothing") : std::string(Py_TYPE(self)->tp_name)));
        }
    }
    if (door.class_type != nullptr) {
        // pybind11's enumerations read this argument as a type object unchecked.
        PyObject* cls = call.args.empty() ? nullptr : call.args[0].ptr();
        if (cls == nullptr || !PyType_Check(cls) ||
            !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls), door.class_type)) {
            throw py::type_error(door.who + ": needs the class " +
                                 class_name(py::handle(reinterpret_cast<PyObject*>(door.class_type))) + ", not " +
                                 (cls == nullptr ? std::string("nothing") : shown_value(cls)));
        }
    }
    try {
        return door.impl(call);
    } catch (const ArgumentFault& fault) {
        refuse_argument(fault, call, door.owner.empty() ? door.who : door.owner, door.property);
    }
}

// How a record is reached from its class, which decides what its first
// argument must be.
enum class Role { method, getter, setter, static_member, class_level };

// The pybind11 function records behind a callable found in a module or class
// dict: a function, an (instance or static) method, a property's accessors.
void records_of(py::handle value, std::vector<std::pair<function_record*, Role>>& out, Role role) {
    PyObject* o = value.ptr();
    if (o == nullptr || o == Py_None) return;
    if (PyInstanceMethod_Check(o)) return records_of(PyInstanceMethod_GET_FUNCTION(o), out, role);
    if (Py_IS_TYPE(o, &PyStaticMethod_Type)) return records_of(value.attr("__func__"), out, Role::static_member);
    if (PyObject_TypeCheck(o, &PyProperty_Type)) {
        const bool is_static = !Py_IS_TYPE(o, &PyProperty_Type);  // pybind11's class-level properties
        records_of(value.attr("fget"), out, is_static ? Role::class_level : Role::getter);
        records_of(value.attr("fset"), out, is_static ? Role::class_level : Role::setter);
        return;
    }
    if (!PyCFunction_Check(o)) return;
    PyObject* self = PyCFunction_GET_SELF(o);
    if (self == nullptr || !PyCapsule_CheckExact(self)) return;
    const py::capsule capsule = py::reinterpret_borrow<py::capsule>(self);
    if (!py::detail::is_function_record_capsule(capsule)) return;
    for (auto* rec = capsule.get_pointer<function_record>(); rec != nullptr; rec = rec->next) out.emplace_back(rec, role);
}

void add_door(function_record* rec, Role role, py::handle cls, const std::string& name) {
    if (doors().count(rec) != 0) return;
    Door door;
    door.impl = rec->impl;
    if (cls) {
        const std::string owner = class_name(cls);
        door.who = rec->is_constructor ? owner : owner + "." + name;
        // Constructors are checked by pybind11 itself, and their first
        // argument is not the Python object.
        if (role == Role::class_level) {
            door.class_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
        } else if (rec->is_method && !rec->is_constructor && role != Role::static_member) {
            door.self_type = reinterpret_cast<PyTypeObject*>(rec->scope.ptr());
        }
        if (role == Role::setter) {
            door.owner = owner;
            door.property = name;
        }
    } else {
        door.who = rec->name != nullptr && *rec->name != '\0' ? rec->name : name;
    }
    if (door.self_type != nullptr && !PyType_Check(reinterpret_cast<PyObject*>(door.self_type)))
        throw std::logic_error("method " + door.who + " has no class");
    doors().emplace(rec, std::move(door));
    rec->impl = &enter;
}

void add_doors(py::handle scope, py::handle cls) {
    py::dict items = py::reinterpret_borrow<py::dict>(
        cls ? reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict : PyModule_GetDict(scope.ptr()));
    for (auto item : items) {
        std::vector<std::pair<function_record*, Role>> records;
        records_of(item.second, records, Role::method);
        const std::string name = py::str(item.first);
        for (auto& [rec, role] : records) add_door(rec, role, cls, name);
    }
}

}  // namespace

void guard_object_lifecycle(py::module_& m) {
    py::list classes;
    collect_classes(m, classes);
    for (py::handle cls : classes) {
        auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
        if (pybind11_new == nullptr) pybind11_new = type->tp_new;
        if (type->tp_new != pybind11_new) {
            throw std::logic_error("class " + class_name(cls) + " has a creation slot of its own");
        }
        // Unpickling state goes through __new__, which refuses; enumerations
        // pickle through their constructor instead.
        if (PyDict_GetItemString(type->tp_dict, "__setstate__") != nullptr && !py::hasattr(cls, "__members__")) {
            throw std::logic_error("class " + class_name(cls) + " restores pickled state through __new__");
        }
    }
    py::object refuse_new = static_method(py::cpp_function(
        [](py::handle cls, const py::args&, const py::kwargs&) -> py::object {
            if (!PyType_Check(cls.ptr())) throw py::type_error("__new__() needs a class as its first argument");
            const std::string name = class_name(cls);
            throw py::type_error(name + ".__new__() alone would leave the object uninitialised: create it with " +
                                 name + "(...) or take it from a function that returns one");
        },
        py::name("__new__")));
    for (py::handle cls : classes) {
        if (py::hasattr(cls, "__members__")) {
            py::setattr(cls, "__reduce__", py::cpp_function([](py::handle self) -> py::tuple {
                            return py::make_tuple(py::type::handle_of(self),
                                                  py::make_tuple(py::int_(py::reinterpret_borrow<py::object>(self))));
                        }, py::name("__reduce__"), py::is_method(cls)));
        } else {
            // The text protocols 2 and later give for a type without pickling.
            py::setattr(cls, "__reduce__", py::cpp_function([](py::handle self) -> py::tuple {
                            throw py::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name +
                                                 "' object");
                        }, py::name("__reduce__"), py::is_method(cls)));
        }
        // Doors go on the registered functions before __init__ is wrapped,
        // while the constructors still sit in the class dicts.
        add_doors(m, cls);
        guard_init(cls, "__init__");
        if (py::hasattr(cls, "__members__")) guard_init(cls, "__setstate__");
        py::setattr(cls, "__new__", refuse_new);
    }
    add_doors(m, py::handle());
    guard_own_types();
    for (py::handle cls : classes) fix_type(cls);
}

}  // namespace tovrin::bindings
