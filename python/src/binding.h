// What every domain of zembrik._zembrik shares: the module's state (its
// exception classes and record types, one set for each module object), the
// buffer an argument is read through, the parsing of arguments and the
// making of results. Each domain (codec.cpp, image.cpp, pictures.cpp,
// patches.cpp, project.cpp, state.cpp) converts and words; the rules are the
// library's. module.cpp puts the domains' functions into the module.
//
// Every function takes any object with a C-contiguous buffer (bytes,
// bytearray, memoryview, mmap); the work runs with the GIL released, in the
// library's memory kept per thread, so calls from several threads run at
// once. The caller's objects are never changed.
//
// Another thread may write a bytearray, a writable memoryview or an mmap
// while a call runs without the GIL, and the library's readers look at a
// byte more than once (the decoder its size word, the insert its block
// and references): so the bytes of any buffer but a bytes object (or a
// memoryview of one) are copied, with the GIL held, before the GIL is
// released, and the library reads only bytes nobody changes. A copy costs
// one pass over memory at most as large as the image (4 MiB), against
// work that reads it many times over (bench/python_bench.py measures it).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zembrik::python {

using Bytes = std::span<const std::uint8_t>;

// The module's state: its exception classes and record types, made by the
// module's exec slot for each module object and never changed after.
// Functions reach it through the module they are called on (StateOf).
struct State {
  PyObject* Error;
  PyObject* PastEndError;
  PyObject* OffsetError;
  PyObject* PieceTooLongError;
  PyObject* LengthError;
  PyObject* PictureError;
  PyObject* NotABlockError;
  PyObject* SizeMismatchError;
  PyObject* DoesNotFitError;
  PyObject* NoReferenceError;
  PyObject* NoRoomError;
  PyObject* ArgumentError;
  PyObject* PatchError;
  PyObject* WrongSourceError;
  PyObject* ProjectError;
  PyObject* StateError;
  PyObject* BlockInfoType;
  PyObject* TileMatchType;
  PyObject* ScanHitType;
  PyObject* InsertFactsType;
  PyObject* PaletteType;
  PyObject* MapRegionType;
  PyObject* StateType;  // zembrik.State, the package's class (state.cpp; null until it is given)
  PyObject* SpriteType;
  PyObject* StretchType;
  PyObject* OnScreenType;
  PyObject* StateTraceType;
};

// The state of `module`, the object a module function is called on.
inline State& StateOf(PyObject* module) { return *static_cast<State*>(PyModule_GetState(module)); }

// Each domain's functions, null-terminated, for the module to add.
extern PyMethodDef CodecMethods[];
extern PyMethodDef ImageMethods[];
extern PyMethodDef PictureMethods[];
extern PyMethodDef PatchMethods[];
extern PyMethodDef ProjectMethods[];
extern PyMethodDef StateMethods[];

// The flags of every function here: a fast call with keywords.
constexpr int FastCall = METH_FASTCALL | METH_KEYWORDS;

// A fast call with keywords as the PyCFunction a PyMethodDef holds.
template <class F>
PyCFunction AsFunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

std::string Dec(std::uint64_t value);

// Sets `type` with `message`; returns null, for `return Raise(...)`.
PyObject* Raise(PyObject* type, const std::string& message);

// A buffer held for the length of a call.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();
  // Takes `object`'s buffer; false, with a TypeError or BufferError set,
  // when it has none or not a contiguous one.
  bool Take(PyObject* object, const char* what);
  // The bytes as they are now: for sizes and reads with the GIL held.
  Bytes View() const { return Bytes(static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)); }
  // The bytes [from, from + count) of View() (cut to its end) for reading
  // without the GIL: in place when they never change, else a copy made now
  // (call with the GIL held); false with MemoryError set when the copy
  // cannot be made.
  bool Steady(Bytes* bytes, std::size_t from = 0, std::size_t count = SIZE_MAX);

 private:
  Py_buffer view_{};
  bool held_ = false;
  bool fixed_ = false;
  std::vector<std::uint8_t> copy_;
};

// Runs `work` with the GIL released.
template <class Work>
void WithoutGil(Work&& work) {
  Py_BEGIN_ALLOW_THREADS work();
  Py_END_ALLOW_THREADS
}

// Runs `work` with the GIL released; false, with MemoryError set, when it
// ran out of memory (std::bad_alloc).
template <class Work>
bool WithoutGilOrNoMemory(Work&& work) {
  bool failed = false;
  WithoutGil([&] {
    try {
      work();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) PyErr_NoMemory();
  return !failed;
}

// The arguments of a fast call in `slots`, by the order of `names`: the
// first `positional` may come by position, the rest by keyword only; the
// first `required` must be given. Unset slots stay null. False, with a
// TypeError set, when the arguments do not fit.
bool ParseArguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> names, std::size_t positional, std::size_t required,
                    PyObject** slots);

// An offset argument (an int, 0 when not given); false with an error set
// when it is no int, negative, or past 64 bits (an OffsetError naming
// the value as given: no other number stands in for it).
bool OffsetArgument(const State& s, PyObject* object, std::uint64_t* offset, const char* what = "offset");

// The offset must lie inside data of `size` bytes; the command line's
// message otherwise.
bool OffsetInside(const State& s, std::uint64_t offset, std::size_t size, const char* what);

// A flag argument: false when not given.
bool FlagArgument(PyObject* object, bool* flag);

// A new reference to an int, or to None when not `present`.
PyObject* UnsignedOrNone(bool present, std::uint64_t value);

// Calls a record type with the fields given (references to them are
// taken over, also on failure).
PyObject* MakeRecord(PyObject* type, std::initializer_list<PyObject*> fields);

// A list of `count` items, item i the new reference `make(i)` gives;
// null, the list dropped, when one is null.
template <class Make>
PyObject* ListOf(std::size_t count, Make&& make) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* item = make(i);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

// The same as a tuple.
template <class Make>
PyObject* TupleOf(std::size_t count, Make&& make) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(count));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* item = make(i);
    if (!item) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
  }
  return tuple;
}

PyObject* BlockBytes(const std::uint8_t* block, std::size_t length);
PyObject* Text(const std::string& text);
PyObject* UnsignedList(const std::vector<std::uint64_t>& values);
PyObject* StringList(const std::vector<std::string>& values);

}  // namespace zembrik::python
