// The buffer of an argument, the parsing of arguments and the making of
// results, for every domain of the module (binding.h).
#include "python/src/binding.h"

#include <algorithm>
#include <cstring>

#include "text/number_text.h"

namespace zembrik::python {

std::string Dec(std::uint64_t value) { return zembrik::DecString(static_cast<std::int64_t>(value)); }

PyObject* Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  return nullptr;
}

Buffer::~Buffer() {
  // A failed Take leaves held_ false, so no view that was never filled gets released.
  // PyBuffer_Release touches Python objects, so a Buffer must be destroyed with the GIL held,
  // after any WithoutGil block that reads its bytes.
  if (held_) PyBuffer_Release(&view_);
}

bool Buffer::Take(PyObject* object, const char* what) {
  // Checked ahead of PyObject_GetBuffer so that the TypeError can name the argument and the type
  // that was passed.
  if (!PyObject_CheckBuffer(object)) {
    PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object (bytes, bytearray, memoryview, mmap), not %.100s",
                 what, Py_TYPE(object)->tp_name);
    return false;
  }
  // PyBUF_SIMPLE asks for plain contiguous bytes with no write access. On failure the exporter's
  // own exception stands. Call Take once per Buffer, because the destructor releases just the one
  // view held.
  if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) != 0) return false;
  held_ = true;
  // Only a bytes object never changes; a read-only memoryview may show a
  // bytearray's bytes.
  PyObject* base = PyMemoryView_Check(object) ? PyMemoryView_GET_BUFFER(object)->obj : object;
  fixed_ = base != nullptr && PyBytes_Check(base);
  return true;
}

bool Buffer::Steady(Bytes* bytes, std::size_t from, std::size_t count) {
  const Bytes all = View();
  // Both ends are clamped so that subspan stays in range and from + count is never summed. With
  // 100 bytes, from 90 and count 20 give the last 10, and from 120 gives an empty span.
  const Bytes part = all.subspan(std::min(from, all.size()), std::min(count, all.size() - std::min(from, all.size())));
  if (fixed_) {
    *bytes = part;
    return true;
  }
  try {
    // Overwrites copy_ and may move its storage, so a span from an earlier Steady on the same
    // Buffer must no longer be in use.
    copy_.assign(part.begin(), part.end());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  *bytes = Bytes(copy_.data(), copy_.size());
  return true;
}

bool ParseArguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> names, std::size_t positional, std::size_t required,
                    PyObject** slots) {
  const std::size_t count = names.size();
  // The slots hold borrowed references: callers neither release them nor use them after the call.
  for (std::size_t i = 0; i < count; ++i) slots[i] = nullptr;
  if (static_cast<std::size_t>(nargs) > positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional arguments (%zd given)", function, positional,
                 nargs);
    return false;
  }
  // The check above keeps this inside slots, provided that positional is no larger than the number
  // of names.
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    std::size_t i = 0;
    for (const char* name : names) {
      if (PyUnicode_CompareWithASCIIString(key, name) == 0) break;
      ++i;
    }
    // The loop over names ended without a match, so the keyword is unknown.
    if (i == count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
      return false;
    }
    // The slot was already filled, as in decode(d, 5, offset=6), where position 1 and the keyword
    // both mean offset.
    if (slots[i]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", function, key);
      return false;
    }
    // A fast call puts keyword values after the positional ones, in the order of kwnames. For
    // decode(d, strict=False), nargs is 1 and k is 0, so args[1] goes to slots[2].
    slots[i] = args[nargs + k];
  }
  // Checked last, since a required argument may also come by keyword.
  for (std::size_t i = 0; i < required; ++i) {
    if (!slots[i]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", function, names.begin()[i]);
      return false;
    }
  }
  return true;
}

bool OffsetArgument(const State& s, PyObject* object, std::uint64_t* offset, const char* what) {
  *offset = 0;
  if (!object) return true;
  // Accepts ints and objects with __index__; a float, a string or an explicit None fails here with
  // a TypeError. The result is a new reference, released at the end on every path.
  PyObject* number = PyNumber_Index(object);
  if (!number) return false;
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(number, &overflow);
  // -1 is also a legal result, so it counts as a failure only with an exception set. A real -1
  // passes here and is refused as negative below.
  bool ok = !(small == -1 && overflow == 0 && PyErr_Occurred());
  if (ok && (overflow < 0 || (overflow == 0 && small < 0))) {
    PyErr_Format(s.OffsetError, "%s %S is negative; give an offset from 0", what, number);
    ok = false;
  } else if (ok && overflow == 0) {
    *offset = static_cast<std::uint64_t>(small);
  } else if (ok) {
    // Above 2**63 - 1: 64 bits unsigned may still hold it.
    const unsigned long long large = PyLong_AsUnsignedLongLong(number);
    // 2**64 - 1 has the same bit pattern as the error value, so only a pending exception tells
    // them apart: that offset is accepted, while 2**64 raises OverflowError.
    if (large == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      ok = false;
      if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        // The OverflowError is cleared before more Python calls are made. If making the hex text
        // fails, the exception from that call is what the caller sees.
        PyErr_Clear();
        if (PyObject* hex = PyNumber_ToBase(number, 16)) {
          PyErr_Format(s.OffsetError, "%s %S (%U) is past 64 bits; an offset is at most 0xFFFFFFFFFFFFFFFF", what,
                       number, hex);
          Py_DECREF(hex);
        }
      }
    } else {
      *offset = large;
    }
  }
  Py_DECREF(number);
  return ok;
}

bool OffsetInside(const State& s, std::uint64_t offset, std::size_t size, const char* what) {
  // For empty data no offset passes, not even 0.
  if (offset < size) return true;
  Raise(s.OffsetError, "offset " + zembrik::HexNumber(offset) + " lies outside " + what + " (" + Dec(size) +
                           " bytes); give an offset below " + zembrik::HexNumber(size));
  return false;
}

bool FlagArgument(PyObject* object, bool* flag) {
  *flag = false;
  if (!object) return true;
  // Any object's truth value counts, so None, 0 and an empty string give false; a negative result
  // means that its __bool__ or __len__ raised.
  const int truth = PyObject_IsTrue(object);
  if (truth < 0) return false;
  *flag = truth != 0;
  return true;
}

PyObject* UnsignedOrNone(bool present, std::uint64_t value) {
  if (!present) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(value);
}

PyObject* MakeRecord(PyObject* type, std::initializer_list<PyObject*> fields) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(fields.size()));
  Py_ssize_t i = 0;
  bool ok = tuple != nullptr;
  for (PyObject* field : fields) {
    // A null field means the call that made it failed and set an exception. The loop goes on so
    // that each remaining reference is still taken over or dropped.
    if (!field) ok = false;
    if (tuple && field) {
      PyTuple_SET_ITEM(tuple, i, field);
    } else {
      Py_XDECREF(field);
    }
    ++i;
  }
  if (!ok) {
    // The tuple may have unfilled slots; its deallocation skips them and releases the fields
    // already stored.
    Py_XDECREF(tuple);
    return nullptr;
  }
  PyObject* record = PyObject_Call(type, tuple, nullptr);
  Py_DECREF(tuple);
  return record;
}

PyObject* BlockBytes(const std::uint8_t* block, std::size_t length) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(block), static_cast<Py_ssize_t>(length));
}

PyObject* Text(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* UnsignedList(const std::vector<std::uint64_t>& values) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* value = PyLong_FromUnsignedLongLong(values[i]);
    if (!value) {
      Py_DECREF(list);
      return nullptr;
    }
    // The list takes over the reference, so value is not released here, and dropping the list on a
    // later failure frees it too.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
  }
  return list;
}

PyObject* StringList(const std::vector<std::string>& values) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* value = Text(values[i]);
    if (!value) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
  }
  return list;
}

}  // namespace zembrik::python
