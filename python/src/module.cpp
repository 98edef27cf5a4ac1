// zembrik._zembrik: the codec, the scan, the insert and the tile pictures
// for Python. Every function takes any object with a C-contiguous buffer
// (bytes, bytearray, memoryview, mmap); the work runs with the GIL
// released, in the library's memory kept per thread, so calls from several
// threads run at once. The caller's objects are never changed.
//
// Another thread may write a bytearray, a writable memoryview or an mmap
// while a call runs without the GIL, and the library's readers look at a
// byte more than once (the decoder its size word, the insert its block
// and references): so the bytes of any buffer but a bytes object (or a
// memoryview of one) are copied, with the GIL held, before the GIL is
// released, and the library reads only bytes nobody changes. A copy costs
// one pass over memory at most as large as the image (4 MiB), against
// work that reads it many times over (bench/python_bench.py measures it).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/length_encoder.h"
#include "codec/optimal_encoder.h"
#include "codec/token_reader.h"
#include "gfx/palettes.h"
#include "gfx/png.h"
#include "gfx/tiles.h"
#include "rom/find.h"
#include "rom/insert.h"
#include "rom/map.h"
#include "rom/patch.h"
#include "rom/project.h"
#include "rom/references.h"
#include "rom/scan.h"
#include "text/number_text.h"

#ifndef ZEMBRIK_VERSION
#error "ZEMBRIK_VERSION must give the version (setup.py sets it)"
#endif

namespace {

using Bytes = std::span<const std::uint8_t>;

// The exception classes and record types, made once when the module loads
// and never changed after.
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
PyObject* BlockInfoType;
PyObject* TileMatchType;
PyObject* ScanHitType;
PyObject* InsertFactsType;
PyObject* PaletteType;
PyObject* MapRegionType;

std::string Dec(std::uint64_t value) { return zembrik::DecString(static_cast<std::int64_t>(value)); }

PyObject* Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  return nullptr;
}

// A buffer held for the length of a call.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (held_) PyBuffer_Release(&view_);
  }
  // Takes `object`'s buffer; false, with a TypeError or BufferError set,
  // when it has none or not a contiguous one.
  bool Take(PyObject* object, const char* what) {
    if (!PyObject_CheckBuffer(object)) {
      PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object (bytes, bytearray, memoryview, mmap), not %.100s",
                   what, Py_TYPE(object)->tp_name);
      return false;
    }
    if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) != 0) return false;
    held_ = true;
    // Only a bytes object never changes; a read-only memoryview may show a
    // bytearray's bytes.
    PyObject* base = PyMemoryView_Check(object) ? PyMemoryView_GET_BUFFER(object)->obj : object;
    fixed_ = base != nullptr && PyBytes_Check(base);
    return true;
  }
  // The bytes as they are now: for sizes and reads with the GIL held.
  Bytes View() const { return Bytes(static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)); }
  // The bytes [from, from + count) of View() (cut to its end) for reading
  // without the GIL: in place when they never change, else a copy made now
  // (call with the GIL held); false with MemoryError set when the copy
  // cannot be made.
  bool Steady(Bytes* bytes, std::size_t from = 0, std::size_t count = SIZE_MAX) {
    const Bytes all = View();
    const Bytes part =
        all.subspan(std::min(from, all.size()), std::min(count, all.size() - std::min(from, all.size())));
    if (fixed_) {
      *bytes = part;
      return true;
    }
    try {
      copy_.assign(part.begin(), part.end());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return false;
    }
    *bytes = Bytes(copy_.data(), copy_.size());
    return true;
  }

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

// Turns a C++ exception into a Python one; call from a catch block.
PyObject* RaiseCurrent() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return Raise(PyExc_RuntimeError, e.what());
  }
}

// The arguments of a fast call in `slots`, by the order of `names`: the
// first `positional` may come by position, the rest by keyword only; the
// first `required` must be given. Unset slots stay null. False, with a
// TypeError set, when the arguments do not fit.
bool ParseArguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> names, std::size_t positional, std::size_t required,
                    PyObject** slots) {
  const std::size_t count = names.size();
  for (std::size_t i = 0; i < count; ++i) slots[i] = nullptr;
  if (static_cast<std::size_t>(nargs) > positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional arguments (%zd given)", function, positional,
                 nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    std::size_t i = 0;
    for (const char* name : names) {
      if (PyUnicode_CompareWithASCIIString(key, name) == 0) break;
      ++i;
    }
    if (i == count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
      return false;
    }
    if (slots[i]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", function, key);
      return false;
    }
    slots[i] = args[nargs + k];
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (!slots[i]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", function, names.begin()[i]);
      return false;
    }
  }
  return true;
}

// An offset argument (an int, 0 when not given); false with an error set
// when it is no int, negative, or past 64 bits (an OffsetError naming
// the value as given: no other number stands in for it).
bool OffsetArgument(PyObject* object, std::uint64_t* offset, const char* what = "offset") {
  *offset = 0;
  if (!object) return true;
  PyObject* number = PyNumber_Index(object);
  if (!number) return false;
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(number, &overflow);
  bool ok = !(small == -1 && overflow == 0 && PyErr_Occurred());
  if (ok && (overflow < 0 || (overflow == 0 && small < 0))) {
    PyErr_Format(OffsetError, "%s %S is negative; give an offset from 0", what, number);
    ok = false;
  } else if (ok && overflow == 0) {
    *offset = static_cast<std::uint64_t>(small);
  } else if (ok) {
    // Above 2**63 - 1: 64 bits unsigned may still hold it.
    const unsigned long long large = PyLong_AsUnsignedLongLong(number);
    if (large == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      ok = false;
      if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        if (PyObject* hex = PyNumber_ToBase(number, 16)) {
          PyErr_Format(OffsetError, "%s %S (%U) is past 64 bits; an offset is at most 0xFFFFFFFFFFFFFFFF", what, number,
                       hex);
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

// The offset must lie inside data of `size` bytes; the command line's
// message otherwise.
bool OffsetInside(std::uint64_t offset, std::size_t size, const char* what) {
  if (offset < size) return true;
  Raise(OffsetError, "offset " + zembrik::HexNumber(offset) + " lies outside " + what + " (" + Dec(size) +
                         " bytes); give an offset below " + zembrik::HexNumber(size));
  return false;
}

// A flag argument: false when not given.
bool FlagArgument(PyObject* object, bool* flag) {
  *flag = false;
  if (!object) return true;
  const int truth = PyObject_IsTrue(object);
  if (truth < 0) return false;
  *flag = truth != 0;
  return true;
}

PyObject* UnsignedOrNone(bool present, std::uint64_t value) {
  if (!present) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(value);
}

// Calls a record type with the fields given (references to them are
// taken over, also on failure).
PyObject* MakeRecord(PyObject* type, std::initializer_list<PyObject*> fields) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(fields.size()));
  Py_ssize_t i = 0;
  bool ok = tuple != nullptr;
  for (PyObject* field : fields) {
    if (!field) ok = false;
    if (tuple && field) {
      PyTuple_SET_ITEM(tuple, i, field);
    } else {
      Py_XDECREF(field);
    }
    ++i;
  }
  if (!ok) {
    Py_XDECREF(tuple);
    return nullptr;
  }
  PyObject* record = PyObject_Call(type, tuple, nullptr);
  Py_DECREF(tuple);
  return record;
}

// The block at `offset` of `data`, decoded with the GIL released: the
// bytes a decoder may look at, and what it made of them.
struct BlockAt {
  Bytes From;
  zembrik::DecodedBlock Block;
};

bool DecodeAt(Buffer& data, std::uint64_t offset, BlockAt* at) {
  if (!OffsetInside(offset, data.View().size(), "the data")) return false;
  // The decoder reads the size word and at most 2 bytes past the n it
  // gives: a copy needs no more (read now, with the GIL held, so that the
  // copy's size word is this one).
  const auto start = static_cast<std::size_t>(offset);
  const std::size_t n = zembrik::BlockSizeWord(data.View().subspan(start));
  const std::size_t reach = std::min(zembrik::MaxBlockReach, zembrik::SizeWordBytes + n + 2);
  if (!data.Steady(&at->From, start, reach)) return false;
  bool failed = false;
  WithoutGil([&] {
    try {
      at->Block = zembrik::DecodeBlock(at->From);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) PyErr_NoMemory();
  return !failed;
}

PyObject* Decode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[3];
  if (!ParseArguments("decode", args, nargs, kwnames, {"data", "offset", "strict"}, 2, 1, slots)) return nullptr;
  Buffer data;
  std::uint64_t offset = 0;
  bool strict = true;
  if (!data.Take(slots[0], "data") || !OffsetArgument(slots[1], &offset)) return nullptr;
  if (slots[2] && !FlagArgument(slots[2], &strict)) return nullptr;
  BlockAt at;
  if (!DecodeAt(data, offset, &at)) return nullptr;
  if (strict && at.Block.Extent > at.From.size()) {
    return Raise(PastEndError, "the block at " + zembrik::HexNumber(offset) +
                                   " runs past the end of the data: it spans " + Dec(at.Block.Extent) +
                                   " bytes, size word included, of which " + Dec(at.From.size()) +
                                   " lie inside; pass strict=False for the decode mode's bytes (a zero for every "
                                   "missing byte)");
  }
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(at.Block.Bytes.data()),
                                   static_cast<Py_ssize_t>(at.Block.Bytes.size()));
}

PyObject* Info(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[2];
  if (!ParseArguments("info", args, nargs, kwnames, {"data", "offset"}, 2, 1, slots)) return nullptr;
  Buffer data;
  std::uint64_t offset = 0;
  if (!data.Take(slots[0], "data") || !OffsetArgument(slots[1], &offset)) return nullptr;
  BlockAt at;
  if (!DecodeAt(data, offset, &at)) return nullptr;
  const zembrik::DecodedBlock& block = at.Block;
  return MakeRecord(BlockInfoType, {PyLong_FromUnsignedLong(block.SizeWord), PyLong_FromSize_t(block.Consumed),
                                    PyLong_FromSize_t(block.Bytes.size()),
                                    PyBool_FromLong(block.Extent == zembrik::SizeWordBytes + block.SizeWord),
                                    PyBool_FromLong(block.Extent > at.From.size())});
}

// A piece argument: at most BlockSize bytes, copied into `copy` so that
// the encoder reads bytes nobody changes meanwhile.
bool PieceArgument(PyObject* object, std::array<std::uint8_t, zembrik::BlockSize>* copy, std::size_t* size) {
  Buffer piece;
  if (!piece.Take(object, "piece")) return false;
  const Bytes bytes = piece.View();
  if (bytes.size() > zembrik::BlockSize) {
    Raise(PieceTooLongError,
          "the piece holds " + Dec(bytes.size()) + " bytes; a block holds at most 2048; split it (encode_pieces does)");
    return false;
  }
  if (!bytes.empty()) std::memcpy(copy->data(), bytes.data(), bytes.size());
  *size = bytes.size();
  return true;
}

PyObject* BlockBytes(const std::uint8_t* block, std::size_t length) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(block), static_cast<Py_ssize_t>(length));
}

PyObject* Encode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[3];
  if (!ParseArguments("encode", args, nargs, kwnames, {"piece", "optimal", "length"}, 1, 1, slots)) return nullptr;
  std::array<std::uint8_t, zembrik::BlockSize> piece;
  std::size_t size = 0;
  bool optimal = false;
  if (!PieceArgument(slots[0], &piece, &size) || !FlagArgument(slots[1], &optimal)) return nullptr;
  const Bytes bytes(piece.data(), size);
  std::array<std::uint8_t, zembrik::MaxEncodedBlockSize> out;
  std::size_t length = 0;
  if (slots[2] && slots[2] != Py_None) {
    if (optimal) return Raise(PyExc_ValueError, "encode() takes optimal=True or a length, not both");
    const Py_ssize_t wanted = PyNumber_AsSsize_t(slots[2], PyExc_OverflowError);
    if (wanted == -1 && PyErr_Occurred()) return nullptr;
    if (wanted < 0) return Raise(PyExc_ValueError, "length " + std::to_string(wanted) + " is negative");
    const auto want = static_cast<std::size_t>(wanted);
    std::size_t longest = 0;
    WithoutGil([&] {
      if (want <= out.size()) length = zembrik::EncodeBlockToLength(bytes, want, out);
      if (length == 0) longest = zembrik::LongestReachableLength(bytes, want);
    });
    if (length == 0) {
      return Raise(LengthError, "no block of exactly " + Dec(want) + " bytes decodes to the piece; " +
                                    (longest == 0 ? std::string("its smallest block is longer")
                                                  : "the longest one up to that has " + Dec(longest) + " bytes"));
    }
    return BlockBytes(out.data(), length);
  }
  WithoutGil([&] { length = optimal ? zembrik::EncodeBlockOptimal(bytes, out) : zembrik::EncodeBlock(bytes, out); });
  return BlockBytes(out.data(), length);
}

PyObject* EncodePieces(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[2];
  if (!ParseArguments("encode_pieces", args, nargs, kwnames, {"data", "optimal"}, 1, 1, slots)) return nullptr;
  Buffer data;
  bool optimal = false;
  if (!data.Take(slots[0], "data") || !FlagArgument(slots[1], &optimal)) return nullptr;
  const Bytes all = data.View();
  // The encode mode's pieces: one per 2048 bytes and one more, so that a
  // size that is a multiple of 2048 ends in the empty block 00 00. It
  // writes nothing for an empty file.
  const std::size_t count = all.empty() ? 0 : all.size() / zembrik::BlockSize + 1;
  // Pieces go in batches through a buffer of the call's own (a finalizer
  // run while the bytes objects are made may call in again), each batch
  // encoded with the GIL released and then made bytes objects: memory stays
  // bounded, with no large zeroed allocation.
  constexpr std::size_t Batch = 64;
  const std::unique_ptr<std::uint8_t[]> blocks(new (std::nothrow) std::uint8_t[Batch * zembrik::MaxEncodedBlockSize]);
  if (!blocks) return PyErr_NoMemory();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
  if (!list) return nullptr;
  std::array<std::size_t, Batch> lengths{};
  for (std::size_t first = 0; first < count; first += Batch) {
    const std::size_t n = std::min(Batch, count - first);
    Bytes batch;
    if (!data.Steady(&batch, first * zembrik::BlockSize, n * zembrik::BlockSize)) {
      Py_DECREF(list);
      return nullptr;
    }
    WithoutGil([&] {
      std::array<std::uint8_t, zembrik::BlockSize> piece;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = i * zembrik::BlockSize;
        const std::size_t size = std::min(zembrik::BlockSize, batch.size() - at);
        if (size != 0) std::memcpy(piece.data(), batch.data() + at, size);
        const Bytes bytes(piece.data(), size);
        const std::span<std::uint8_t> out(blocks.get() + i * zembrik::MaxEncodedBlockSize,
                                          zembrik::MaxEncodedBlockSize);
        lengths[i] = optimal ? zembrik::EncodeBlockOptimal(bytes, out) : zembrik::EncodeBlock(bytes, out);
      }
    });
    for (std::size_t i = 0; i < n; ++i) {
      PyObject* block = BlockBytes(blocks.get() + i * zembrik::MaxEncodedBlockSize, lengths[i]);
      if (!block) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(first + i), block);
    }
  }
  return list;
}

PyObject* Scan(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[1];
  if (!ParseArguments("scan", args, nargs, kwnames, {"image"}, 1, 1, slots)) return nullptr;
  Buffer image;
  Bytes bytes;
  if (!image.Take(slots[0], "image") || !image.Steady(&bytes)) return nullptr;
  std::vector<zembrik::ScanHit> hits;
  std::vector<std::string> lines, evidence;
  bool failed = false;
  WithoutGil([&] {
    try {
      hits = zembrik::ScanImage(bytes);
      lines.reserve(hits.size());
      evidence.reserve(hits.size());
      for (const zembrik::ScanHit& hit : hits) {
        lines.push_back(zembrik::ScanLine(hit));
        evidence.push_back(zembrik::ScanEvidence(hit));
      }
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(hits.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const zembrik::ScanHit& hit = hits[i];
    PyObject* record = MakeRecord(
        ScanHitType,
        {PyLong_FromUnsignedLongLong(hit.Offset), PyLong_FromSize_t(hit.Packed), PyLong_FromSize_t(hit.Decoded),
         Py_BuildValue("(nn)", static_cast<Py_ssize_t>(hit.RunIndex), static_cast<Py_ssize_t>(hit.RunLength)),
         PyUnicode_FromStringAndSize(evidence[i].data(), static_cast<Py_ssize_t>(evidence[i].size())),
         PyBool_FromLong(hit.Greedy), PyBool_FromLong(hit.Smallest), PyBool_FromLong(hit.ExactLength),
         PyBool_FromLong(hit.ShortCopies),
         PyUnicode_FromStringAndSize(lines[i].data(), static_cast<Py_ssize_t>(lines[i].size()))});
    if (!record) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), record);
  }
  return list;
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
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
  }
  return list;
}

PyObject* Refs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[2];
  if (!ParseArguments("refs", args, nargs, kwnames, {"image", "offset"}, 2, 2, slots)) return nullptr;
  Buffer image;
  std::uint64_t offset = 0;
  Bytes bytes;
  if (!image.Take(slots[0], "image") || !OffsetArgument(slots[1], &offset) || !image.Steady(&bytes)) return nullptr;
  std::vector<std::uint64_t> found;
  bool failed = false;
  WithoutGil([&] {
    try {
      found = zembrik::FindReferences(bytes, offset);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  return UnsignedList(found);
}

PyObject* Palettes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[1];
  if (!ParseArguments("palettes", args, nargs, kwnames, {"image"}, 1, 1, slots)) return nullptr;
  Buffer image;
  if (!image.Take(slots[0], "image")) return nullptr;
  std::vector<zembrik::tiles::PaletteCandidate> found;
  bool failed = false;
  Bytes imageBytes;
  if (!image.Steady(&imageBytes)) return nullptr;
  WithoutGil([&] {
    try {
      found = zembrik::tiles::FindPalettes(imageBytes);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(found.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const zembrik::tiles::PaletteCandidate& candidate = found[i];
    PyObject* words = PyTuple_New(static_cast<Py_ssize_t>(candidate.Words.size()));
    if (words) {
      for (std::size_t k = 0; k < candidate.Words.size(); ++k) {
        PyTuple_SET_ITEM(words, static_cast<Py_ssize_t>(k), PyLong_FromLong(candidate.Words[k]));
      }
    }
    PyObject* record = MakeRecord(PaletteType, {PyLong_FromUnsignedLongLong(candidate.Offset), words,
                                                Py_BuildValue("(nn)", static_cast<Py_ssize_t>(candidate.RunIndex),
                                                              static_cast<Py_ssize_t>(candidate.RunLength)),
                                                PyBool_FromLong(zembrik::tiles::InPaletteRun(candidate))});
    if (!record) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), record);
  }
  return list;
}

// The exception of an insert failure.
PyObject* InsertFailureType(const zembrik::InsertResult& result) {
  using zembrik::InsertFailure;
  if (result.Reason == zembrik::InsertReason::PieceTooLong) return PieceTooLongError;
  if (result.Reason == zembrik::InsertReason::OffsetOutside) return OffsetError;
  switch (result.Failure) {
    case InsertFailure::NotABlock:
    case InsertFailure::InsideLive:
      return NotABlockError;
    case InsertFailure::SizeMismatch:
      return SizeMismatchError;
    case InsertFailure::DoesNotFit:
      return DoesNotFitError;
    case InsertFailure::NoReference:
    case InsertFailure::Unreachable:
      return NoReferenceError;
    case InsertFailure::NoRoom:
      return NoRoomError;
    case InsertFailure::BadArgument:
      return ArgumentError;
    default:
      return Error;
  }
}

// The library's refusal in Python's words: the argument a figure came from
// in front, what to do after.
std::string InsertWorded(const zembrik::InsertResult& r) {
  using zembrik::InsertReason;
  std::string before;
  std::string after;
  switch (r.Reason) {
    case InsertReason::PieceTooLong:
      after = "; split it (encode_pieces does)";
      break;
    case InsertReason::AtWithoutMove:
      return "at names where a moved block goes, and needs move=True";
    case InsertReason::PointersWithoutMove:
      return "pointers names what refers to a moved block, and needs move=True";
    case InsertReason::AtOdd:
    case InsertReason::AtPastEnd:
    case InsertReason::AtNotFree:
      before = "at: ";
      break;
    case InsertReason::PointerOdd:
    case InsertReason::PointerOutside:
    case InsertReason::PointerInHeader:
    case InsertReason::PointerInBlock:
    case InsertReason::PointerInFree:
    case InsertReason::PointersOverlap:
    case InsertReason::PointerElsewhere:
      before = "pointers: ";
      break;
    case InsertReason::NoSizeWordEnd:
    case InsertReason::PastImageEnd:
    case InsertReason::InHeader:
    case InsertReason::InsideBlock:
    case InsertReason::HoldsLive:
      after = "; give the offset of a block's size word (map() lists them)";
      break;
    case InsertReason::DecodedSize:
      after = "; give the block's own piece, or force=True to change its size";
      break;
    case InsertReason::SmallestTooLong:
    case InsertReason::NoExactLength:
      after = "; move=True puts it elsewhere and rewrites the references to it";
      break;
    case InsertReason::NothingRefers:
    case InsertReason::BlockUnreached:
      after = "; name the references the game uses with pointers=[...]";
      break;
    case InsertReason::GrowsPastLimit:
      after = "; name free space inside the image with at=";
      break;
    case InsertReason::CheckBlock:
    case InsertReason::CheckReference:
    case InsertReason::CheckHeader:
    case InsertReason::CheckOther:
      after = "; please report it with the image and the call";
      break;
    default:
      break;
  }
  return before + r.Message + after;
}

PyObject* StringList(const std::vector<std::string>& values) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* value = PyUnicode_FromStringAndSize(values[i].data(), static_cast<Py_ssize_t>(values[i].size()));
    if (!value) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
  }
  return list;
}

// Old spaces freed by a move: (first, last) pairs.
PyObject* FreedList(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(spans.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    PyObject* pair = Py_BuildValue("(KK)", static_cast<unsigned long long>(spans[i].first),
                                   static_cast<unsigned long long>(spans[i].second));
    if (!pair) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

PyObject* Map(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[1];
  if (!ParseArguments("map", args, nargs, kwnames, {"image"}, 1, 1, slots)) return nullptr;
  Buffer image;
  if (!image.Take(slots[0], "image")) return nullptr;
  zembrik::ImageMap map;
  bool failed = false;
  Bytes imageBytes;
  if (!image.Steady(&imageBytes)) return nullptr;
  WithoutGil([&] {
    try {
      map = zembrik::BuildMap(imageBytes);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(map.Regions.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < map.Regions.size(); ++i) {
    const zembrik::Region& r = map.Regions[i];
    std::vector<std::uint64_t> blocks;
    std::vector<std::uint64_t> references;
    std::vector<std::uint64_t> targets;
    std::size_t packed = 0;
    std::size_t decoded = 0;
    for (const zembrik::ScanHit& h : r.Blocks) {
      blocks.push_back(h.Offset);
      packed += h.Packed;
      decoded += h.Decoded;
    }
    for (const zembrik::MapReference& ref : r.References) {
      references.push_back(ref.At);
      targets.push_back(ref.Target);
    }
    PyObject* reached = PyList_New(static_cast<Py_ssize_t>(r.Blocks.size()));
    if (reached) {
      for (std::size_t k = 0; k < r.Blocks.size(); ++k) {
        PyList_SET_ITEM(reached, static_cast<Py_ssize_t>(k), PyBool_FromLong(zembrik::BlockReachable(r, k)));
      }
    }
    const std::string line = zembrik::RegionLine(r);
    PyObject* record =
        MakeRecord(MapRegionType, {PyLong_FromUnsignedLongLong(r.Start), PyLong_FromUnsignedLongLong(r.End),
                                   PyUnicode_FromString(zembrik::RegionKindName(r.Kind)), UnsignedList(blocks),
                                   PyLong_FromSize_t(packed), PyLong_FromSize_t(decoded), UnsignedList(references),
                                   UnsignedList(targets), reached,
                                   PyUnicode_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size()))});
    if (!record) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), record);
  }
  return list;
}

// The references named by insert's pointers argument (any iterable of ints).
bool ReferencesArgument(PyObject* object, std::vector<std::uint64_t>* references) {
  if (!object || object == Py_None) return true;
  PyObject* items = PySequence_Fast(object, "pointers must be a sequence of offsets");
  if (!items) return false;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items);
  bool ok = true;
  for (Py_ssize_t i = 0; i < count && ok; ++i) {
    std::uint64_t offset = 0;
    ok = OffsetArgument(PySequence_Fast_GET_ITEM(items, i), &offset, "pointer");
    if (ok) references->push_back(offset);
  }
  Py_DECREF(items);
  return ok;
}

PyObject* Insert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[8];
  if (!ParseArguments("insert", args, nargs, kwnames,
                      {"image", "offset", "piece", "move", "at", "force", "pointers", "keep_old"}, 3, 3, slots)) {
    return nullptr;
  }
  Buffer image;
  Buffer piece;
  std::uint64_t offset = 0;
  zembrik::InsertOptions options;
  if (!image.Take(slots[0], "image") || !OffsetArgument(slots[1], &offset) || !piece.Take(slots[2], "piece") ||
      !FlagArgument(slots[3], &options.Move) || !FlagArgument(slots[5], &options.Force) ||
      !ReferencesArgument(slots[6], &options.Pointers) || !FlagArgument(slots[7], &options.KeepOld)) {
    return nullptr;
  }
  if (slots[4] && slots[4] != Py_None) {
    std::uint64_t at = 0;
    if (!OffsetArgument(slots[4], &at, "at")) return nullptr;
    options.At = at;
  }
  Bytes imageBytes, pieceBytes;
  if (!image.Steady(&imageBytes) || !piece.Steady(&pieceBytes)) return nullptr;
  zembrik::InsertResult result;
  bool failed = false;
  WithoutGil([&] {
    try {
      result = zembrik::InsertPiece(imageBytes, offset, pieceBytes, options);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  if (result.Failure != zembrik::InsertFailure::None) {
    return Raise(InsertFailureType(result), InsertWorded(result));
  }
  PyObject* facts = MakeRecord(
      InsertFactsType,
      {PyUnicode_FromString(zembrik::InsertEncoderName(result.Encoder)), PyLong_FromSize_t(result.PackedSize),
       PyLong_FromSize_t(result.PackedSize), PyLong_FromSize_t(result.Space), PyLong_FromSize_t(result.BytesLeft),
       UnsignedOrNone(result.MovedTo.has_value(), result.MovedTo.value_or(0)), UnsignedList(result.References),
       UnsignedOrNone(result.Checksum.has_value(), result.Checksum.value_or(0)),
       UnsignedOrNone(result.ImageSize.has_value(), result.ImageSize.value_or(0)), StringList(result.Lines),
       PyBool_FromLong(result.Unreached), FreedList(result.Freed)});
  if (!facts) return nullptr;
  PyObject* bytes = BlockBytes(result.Image.data(), result.Image.size());
  if (!bytes) {
    Py_DECREF(facts);
    return nullptr;
  }
  PyObject* pair = PyTuple_Pack(2, bytes, facts);
  Py_DECREF(bytes);
  Py_DECREF(facts);
  return pair;
}

// A palette argument: None for the greys, else the 32 bytes of 16 Mega
// Drive colour words.
bool PaletteArgument(PyObject* object, zembrik::tiles::Palette* palette) {
  if (!object || object == Py_None) {
    *palette = zembrik::tiles::GreyPalette();
    return true;
  }
  Buffer words;
  if (!words.Take(object, "palette")) return false;
  if (words.View().size() != zembrik::tiles::PaletteBytes) {
    Raise(PictureError, "the palette holds " + Dec(words.View().size()) +
                            " bytes; a palette is the 32 bytes of 16 Mega Drive colour words");
    return false;
  }
  *palette = zembrik::tiles::PaletteFromWords(words.View());
  return true;
}

// The layout arguments: `per_row` tiles a row (None: 16), `sprite` None or
// (width, height) in tiles for the console's sprite order. A call that
// `reads` a picture takes the tiles a row from it (per_row is not checked
// against the sprite's width).
bool LayoutArguments(PyObject* perRow, PyObject* sprite, zembrik::tiles::Layout* layout, bool reads = false) {
  *layout = zembrik::tiles::Layout{};
  const auto side = [](PyObject* object, std::uint32_t* value) {
    const long number = PyLong_AsLong(object);
    if (number == -1 && PyErr_Occurred()) return false;
    // Out of range values become 0, which the layout check refuses.
    *value = number >= 0 && number <= 0xFFFFFFFFL ? static_cast<std::uint32_t>(number) : 0;
    return true;
  };
  if (perRow && perRow != Py_None && !side(perRow, &layout->PerRow)) return false;
  if (sprite && sprite != Py_None) {
    if (!PyTuple_Check(sprite) || PyTuple_GET_SIZE(sprite) != 2) {
      PyErr_SetString(PyExc_TypeError, "sprite must be None or a (width, height) tuple, in tiles");
      return false;
    }
    if (!side(PyTuple_GET_ITEM(sprite, 0), &layout->SpriteWidth) ||
        !side(PyTuple_GET_ITEM(sprite, 1), &layout->SpriteHeight)) {
      return false;
    }
    if (layout->SpriteWidth == 0 || layout->SpriteHeight == 0) {
      Raise(PictureError, "a sprite is 1 to 4 tiles wide and 1 to 4 tiles high");
      return false;
    }
  }
  std::string why;
  if (!(reads ? zembrik::tiles::CheckReadLayout(*layout, &why) : zembrik::tiles::CheckLayout(*layout, &why))) {
    Raise(PictureError, why);
    return false;
  }
  return true;
}

// Checks that `tiles` is a whole number of tiles, at least one.
bool WholeTiles(Bytes tiles) {
  switch (zembrik::tiles::CountTiles(tiles.size())) {
    case zembrik::tiles::TileCount::Empty:
      Raise(PictureError, "the tiles are empty; they hold no tile");
      return false;
    case zembrik::tiles::TileCount::PartTile:
      Raise(PictureError, "the tiles hold " + Dec(tiles.size()) + " bytes, " +
                              Dec(tiles.size() % zembrik::tiles::TileBytes) +
                              " more than a whole number of 32-byte tiles; cut them to whole tiles");
      return false;
    case zembrik::tiles::TileCount::TooMany:
    case zembrik::tiles::TileCount::Whole:
      // More than MaxTiles: ArrangeTiles words it.
      return true;
  }
  return true;
}

// The arguments of to_png and to_picture.
struct PictureOf {
  Buffer Tiles;
  Bytes TileBytes;  // Tiles' bytes, steady
  zembrik::tiles::Palette Colours;
  zembrik::tiles::Layout Layout;
};

bool PictureArguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PictureOf* of) {
  PyObject* slots[4];
  return ParseArguments(function, args, nargs, kwnames, {"tiles", "palette", "per_row", "sprite"}, 4, 1, slots) &&
         of->Tiles.Take(slots[0], "tiles") && PaletteArgument(slots[1], &of->Colours) &&
         LayoutArguments(slots[2], slots[3], &of->Layout) && WholeTiles(of->Tiles.View()) &&
         of->Tiles.Steady(&of->TileBytes);
}

PyObject* ToPng(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PictureOf of;
  if (!PictureArguments("to_png", args, nargs, kwnames, &of)) return nullptr;
  std::vector<std::uint8_t> file;
  std::string why;
  bool failed = false;
  WithoutGil([&] {
    try {
      file = zembrik::tiles::TilesToPng(of.TileBytes, of.Colours, of.Layout, &why);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  if (file.empty()) return Raise(PictureError, why);
  return BlockBytes(file.data(), file.size());
}

// _arrange(tiles, palette, per_row, sprite) -> (width, height, indices,
// colours): the picture to_png writes, as one palette index a pixel and
// the palette's colours (RGB, the filler's after the 16).
PyObject* Arrange(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PictureOf of;
  if (!PictureArguments("to_picture", args, nargs, kwnames, &of)) return nullptr;
  std::optional<zembrik::tiles::Arranged> picture;
  std::string why;
  bool failed = false;
  WithoutGil([&] {
    try {
      picture = zembrik::tiles::ArrangeTiles(of.TileBytes, of.Layout, &why);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  if (!picture) return Raise(PictureError, why);
  std::string colours;
  for (const zembrik::png::Rgb& c : of.Colours) {
    colours += {static_cast<char>(c.R), static_cast<char>(c.G), static_cast<char>(c.B)};
  }
  const zembrik::png::Rgb filler = zembrik::tiles::FillerColour(of.Colours);
  colours += {static_cast<char>(filler.R), static_cast<char>(filler.G), static_cast<char>(filler.B)};
  return Py_BuildValue("(IIy#y#)", picture->Width, picture->Height, picture->Indices.data(),
                       static_cast<Py_ssize_t>(picture->Indices.size()), colours.data(),
                       static_cast<Py_ssize_t>(colours.size()));
}

PyObject* FromPng(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[4];
  if (!ParseArguments("from_picture", args, nargs, kwnames, {"picture", "palette", "per_row", "sprite"}, 4, 1, slots)) {
    return nullptr;
  }
  Buffer file;
  zembrik::tiles::Palette palette;
  zembrik::tiles::Layout layout;
  const bool paletteGiven = slots[1] && slots[1] != Py_None;
  Bytes bytes;
  if (!file.Take(slots[0], "picture") || !PaletteArgument(slots[1], &palette) ||
      !LayoutArguments(slots[2], slots[3], &layout, true) || !file.Steady(&bytes)) {
    return nullptr;
  }
  std::optional<std::vector<std::uint8_t>> tiles;
  std::string why;
  bool failed = false;
  WithoutGil([&] {
    try {
      const std::optional<zembrik::png::Picture> picture = zembrik::png::Read(bytes, &why);
      if (picture) tiles = zembrik::tiles::TilesFromPicture(*picture, palette, paletteGiven, layout, &why);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  if (!tiles) return Raise(PictureError, why);
  return BlockBytes(tiles->data(), tiles->size());
}

std::string Crc(std::uint32_t value) { return zembrik::HexDigits(value, 8); }

// make_patch(original, changed, kind="bps") -> bytes
PyObject* MakePatch(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[3];
  if (!ParseArguments("make_patch", args, nargs, kwnames, {"original", "changed", "kind"}, 3, 2, slots)) return nullptr;
  Buffer original, changed;
  if (!original.Take(slots[0], "original") || !changed.Take(slots[1], "changed")) return nullptr;
  zembrik::patch::PatchKind kind = zembrik::patch::PatchKind::Bps;
  if (slots[2]) {
    if (!PyUnicode_Check(slots[2])) return Raise(PyExc_TypeError, "kind must be \"bps\" or \"ips\"");
    if (PyUnicode_CompareWithASCIIString(slots[2], "ips") == 0) {
      kind = zembrik::patch::PatchKind::Ips;
    } else if (PyUnicode_CompareWithASCIIString(slots[2], "bps") != 0) {
      return Raise(PyExc_ValueError, "kind must be \"bps\" or \"ips\"");
    }
  }
  zembrik::patch::PatchResult made;
  bool failed = false;
  Bytes originalBytes, changedBytes;
  if (!original.Steady(&originalBytes) || !changed.Steady(&changedBytes)) return nullptr;
  WithoutGil([&] {
    try {
      made = zembrik::patch::MakePatch(kind, originalBytes, changedBytes);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  if (made.Failure != zembrik::patch::PatchFailure::None) {
    if (changed.View().size() < original.View().size() && made.Offset == changed.View().size()) {
      return Raise(PatchError, "changed is " + Dec(changed.View().size()) +
                                   " bytes, shorter than original, and an IPS patch can cut a file only to fewer than "
                                   "16 MiB; use kind=\"bps\"");
    }
    return Raise(PatchError, "changed differs from original at " + zembrik::HexNumber(made.Offset) +
                                 ", at 16 MiB or beyond, where an IPS patch cannot reach; use kind=\"bps\"");
  }
  return BlockBytes(made.Bytes.data(), made.Bytes.size());
}

// apply_patch(patch, data) -> bytes
PyObject* ApplyPatch(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[2];
  if (!ParseArguments("apply_patch", args, nargs, kwnames, {"patch", "data"}, 2, 2, slots)) return nullptr;
  Buffer patch, data;
  if (!patch.Take(slots[0], "patch") || !data.Take(slots[1], "data")) return nullptr;
  zembrik::patch::PatchResult applied;
  bool failed = false;
  Bytes patchBytes, dataBytes;
  if (!patch.Steady(&patchBytes) || !data.Steady(&dataBytes)) return nullptr;
  WithoutGil([&] {
    try {
      applied = zembrik::patch::ApplyPatch(patchBytes, dataBytes);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  using zembrik::patch::PatchFailure;
  switch (applied.Failure) {
    case PatchFailure::None:
      return BlockBytes(applied.Bytes.data(), applied.Bytes.size());
    case PatchFailure::NotAPatch:
      return Raise(PatchError, "patch is no BPS or IPS patch (it starts neither with b\"BPS1\" nor with b\"PATCH\")");
    case PatchFailure::Truncated:
      return Raise(PatchError, "patch ends before the patch does (it was cut short)");
    case PatchFailure::PatchCrc:
      return Raise(PatchError, "patch is damaged: its bytes give CRC32 " + Crc(applied.FoundCrc) + " where it says " +
                                   Crc(applied.PatchCrc));
    case PatchFailure::SourceSize:
      return Raise(WrongSourceError, "data holds " + Dec(applied.FoundSize) + " bytes, but the patch is for " +
                                         Dec(applied.SourceSize) + " bytes; apply it to the data it was made from");
    case PatchFailure::SourceCrc:
      return Raise(WrongSourceError, "data has CRC32 " + Crc(applied.FoundCrc) + ", but the patch is for CRC32 " +
                                         Crc(applied.SourceCrc) +
                                         "; apply it to the data it was made from (not data already patched)");
    case PatchFailure::TargetCrc:
      return Raise(PatchError, "the patch gives data with CRC32 " + Crc(applied.FoundCrc) + " where it promises " +
                                   Crc(applied.TargetCrc) + "; the patch is damaged");
    default:
      return Raise(
          PatchError,
          "patch is damaged: it reads outside its data, claims data over 256 MiB or holds bytes after its end");
  }
}

// find(image, tiles) -> list[TileMatch]
PyObject* Find(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[2];
  if (!ParseArguments("find", args, nargs, kwnames, {"image", "tiles"}, 2, 2, slots)) return nullptr;
  Buffer image, tiles;
  if (!image.Take(slots[0], "image") || !tiles.Take(slots[1], "tiles") || !WholeTiles(tiles.View())) return nullptr;
  const std::size_t evident = zembrik::CountEvidentTiles(tiles.View());
  if (evident == 0) {
    return Raise(PictureError,
                 "the tiles are all of one colour, which are everywhere and tell nothing; give tiles "
                 "with a drawing");
  }
  std::vector<zembrik::TileMatch> matches;
  bool failed = false;
  Bytes imageBytes, tilesBytes;
  if (!image.Steady(&imageBytes) || !tiles.Steady(&tilesBytes)) return nullptr;
  WithoutGil([&] {
    try {
      matches = zembrik::FindTiles(imageBytes, tilesBytes);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(matches.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const zembrik::TileMatch& m = matches[i];
    const std::string line = zembrik::TileMatchLine(m, evident);
    PyObject* record = MakeRecord(
        TileMatchType, {PyLong_FromUnsignedLongLong(m.Offset), PyLong_FromSize_t(m.Blocks),
                        PyLong_FromSize_t(m.FirstTile), PyLong_FromSize_t(m.Held), PyLong_FromSize_t(evident),
                        PyUnicode_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size()))});
    if (!record) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), record);
  }
  return list;
}

// _extract(image, image_path, palette, palette_file, palette_offset,
// per_row, sprite) -> (manifest text, [(name, png bytes)], skipped): the
// project of an image (rom/project.h), for zembrik.extract to write.
PyObject* Extract(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[7];
  if (!ParseArguments("extract", args, nargs, kwnames,
                      {"image", "image_path", "palette", "palette_file", "palette_offset", "per_row", "sprite"}, 7, 2,
                      slots)) {
    return nullptr;
  }
  Buffer image;
  zembrik::project::ExtractOptions options;
  if (!image.Take(slots[0], "image") || !PaletteArgument(slots[2], &options.Colours) ||
      !LayoutArguments(slots[5], slots[6], &options.Layout)) {
    return nullptr;
  }
  const char* path = PyUnicode_AsUTF8(slots[1]);
  if (!path) return nullptr;
  options.ImagePath = path;
  if (slots[3] && slots[3] != Py_None) {
    const char* file = PyUnicode_AsUTF8(slots[3]);
    if (!file) return nullptr;
    options.Palette.File = file;
    if (slots[4] && slots[4] != Py_None) {
      std::uint64_t offset = 0;
      if (!OffsetArgument(slots[4], &offset)) return nullptr;
      options.Palette.Offset = offset;
    }
  }
  zembrik::project::Extraction extraction;
  std::string manifest;
  bool failed = false;
  Bytes imageBytes;
  if (!image.Steady(&imageBytes)) return nullptr;
  WithoutGil([&] {
    try {
      extraction = zembrik::project::ExtractProject(imageBytes, options);
      manifest = zembrik::project::WriteManifest(extraction.Project);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  PyObject* pictures = PyList_New(0);
  if (!pictures) return nullptr;
  for (const zembrik::project::ExtractedPicture& picture : extraction.Pictures) {
    PyObject* item =
        Py_BuildValue("(sy#)", picture.Name.c_str(), picture.Png.data(), static_cast<Py_ssize_t>(picture.Png.size()));
    if (!item || PyList_Append(pictures, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(pictures);
      return nullptr;
    }
    Py_DECREF(item);
  }
  return Py_BuildValue("(s#Nn)", manifest.data(), static_cast<Py_ssize_t>(manifest.size()), pictures,
                       static_cast<Py_ssize_t>(extraction.Skipped));
}

// A manifest's text read; ProjectError with the line otherwise.
std::optional<zembrik::project::Manifest> ManifestArgument(PyObject* object) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (!text) return std::nullopt;
  zembrik::project::ManifestError bad;
  std::optional<zembrik::project::Manifest> manifest =
      zembrik::project::ParseManifest(std::string_view(text, static_cast<std::size_t>(size)), &bad);
  if (!manifest) Raise(ProjectError, "zembrik.toml line " + Dec(bad.Line) + ": " + bad.What);
  return manifest;
}

// _manifest(text) -> (original path, [(picture, palette file or None,
// palette offset or None)]): what zembrik.build reads.
PyObject* ManifestFiles(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[1];
  if (!ParseArguments("build", args, nargs, kwnames, {"text"}, 1, 1, slots)) return nullptr;
  const std::optional<zembrik::project::Manifest> manifest = ManifestArgument(slots[0]);
  if (!manifest) return nullptr;
  PyObject* runs = PyList_New(0);
  if (!runs) return nullptr;
  for (const zembrik::project::RunEntry& run : manifest->Runs) {
    PyObject* file = run.Palette.File.empty() ? Py_NewRef(Py_None) : PyUnicode_FromString(run.Palette.File.c_str());
    PyObject* offset = UnsignedOrNone(run.Palette.Offset.has_value(), run.Palette.Offset.value_or(0));
    PyObject* item = file && offset
                         ? Py_BuildValue("(snNN)", run.Picture.c_str(), static_cast<Py_ssize_t>(run.Line), file, offset)
                         : nullptr;
    if (!item || PyList_Append(runs, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(runs);
      return nullptr;
    }
    Py_DECREF(item);
  }
  return Py_BuildValue("(sN)", manifest->Original.Path.c_str(), runs);
}

// _build(text, original, pictures, palettes) -> (image, lines, warnings):
// the project built (each picture's PNG bytes and each run's palette words
// or None for the greys, in the manifest's order of runs).
PyObject* Build(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[4];
  if (!ParseArguments("build", args, nargs, kwnames, {"text", "original", "pictures", "palettes"}, 4, 4, slots)) {
    return nullptr;
  }
  const std::optional<zembrik::project::Manifest> manifest = ManifestArgument(slots[0]);
  if (!manifest) return nullptr;
  Buffer original;
  if (!original.Take(slots[1], "original")) return nullptr;
  const std::size_t runs = manifest->Runs.size();
  if (!PyList_Check(slots[2]) || !PyList_Check(slots[3]) ||
      static_cast<std::size_t>(PyList_GET_SIZE(slots[2])) != runs ||
      static_cast<std::size_t>(PyList_GET_SIZE(slots[3])) != runs) {
    PyErr_SetString(PyExc_TypeError, "pictures and palettes must be lists with one item a run");
    return nullptr;
  }
  std::vector<std::vector<std::uint8_t>> tiles(runs);
  PyObject* warnings = PyList_New(0);
  if (!warnings) return nullptr;
  for (std::size_t i = 0; i < runs; ++i) {
    const zembrik::project::RunEntry& run = manifest->Runs[i];
    zembrik::tiles::Palette colours;
    Buffer file;
    if (!PaletteArgument(PyList_GET_ITEM(slots[3], static_cast<Py_ssize_t>(i)), &colours) ||
        !file.Take(PyList_GET_ITEM(slots[2], static_cast<Py_ssize_t>(i)), "picture")) {
      Py_DECREF(warnings);
      return nullptr;
    }
    zembrik::project::PictureTiles read = zembrik::project::ReadPictureTiles(file.View(), run, colours);
    if (!read.Tiles) {
      Py_DECREF(warnings);
      return Raise(ProjectError, "zembrik.toml line " + Dec(run.Line) + ": " + run.Picture + ": " + read.Error +
                                     "; save it in the entry's layout and palette, or correct the entry's layout "
                                     "and palette");
    }
    if (!read.Warning.empty()) {
      PyObject* text = PyUnicode_FromString((run.Picture + ": " + read.Warning).c_str());
      if (!text || PyList_Append(warnings, text) != 0) {
        Py_XDECREF(text);
        Py_DECREF(warnings);
        return nullptr;
      }
      Py_DECREF(text);
    }
    tiles[i] = std::move(*read.Tiles);
  }
  zembrik::project::BuildResult result;
  bool failed = false;
  Bytes originalBytes;
  if (!original.Steady(&originalBytes)) return nullptr;
  WithoutGil([&] {
    try {
      result = zembrik::project::BuildProject(originalBytes, *manifest, tiles);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) {
    Py_DECREF(warnings);
    return PyErr_NoMemory();
  }
  if (result.Failure != zembrik::project::BuildFailure::None) {
    Py_DECREF(warnings);
    return Raise(ProjectError,
                 (result.Line != 0 ? "zembrik.toml line " + Dec(result.Line) + ": " : std::string()) + result.Message);
  }
  PyObject* lines = StringList(result.Lines);
  if (!lines) {
    Py_DECREF(warnings);
    return nullptr;
  }
  return Py_BuildValue("(y#NN)", result.Image.data(), static_cast<Py_ssize_t>(result.Image.size()), lines, warnings);
}

constexpr int FastCall = METH_FASTCALL | METH_KEYWORDS;

template <class F>
PyCFunction AsFunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef Methods[] = {
    {"decode", AsFunction(Decode), FastCall,
     "decode(data, offset=0, *, strict=True)\n--\n\n"
     "The bytes the block at `offset` of `data` decodes to. `data` is any bytes-like object\n"
     "(bytes, bytearray, memoryview, mmap; bytes are read in place, others copied). A block\n"
     "that runs past the end of `data` raises PastEndError, unless strict=False, which gives\n"
     "the decode mode's bytes (a zero for every missing byte). An offset outside `data` raises\n"
     "OffsetError."},
    {"info", AsFunction(Info), FastCall,
     "info(data, offset=0)\n--\n\n"
     "The facts `zembrik --info` prints of the block at `offset` of `data`: size word, packed\n"
     "size (bytes read, size word included), decoded size, whether it ends at its size word\n"
     "and whether it runs past the end of `data`. An offset outside `data` raises OffsetError."},
    {"encode", AsFunction(Encode), FastCall,
     "encode(piece, *, optimal=False, length=None)\n--\n\n"
     "One block (size word included) that decodes to `piece` (at most 2048 bytes, else\n"
     "PieceTooLongError): the greedy block the encode mode writes; with optimal=True the\n"
     "smallest block; with length=N exactly N bytes (LengthError when no such block exists).\n"
     "optimal=True with a length is a ValueError. An empty piece gives b'\\x00\\x00'."},
    {"encode_pieces", AsFunction(EncodePieces), FastCall,
     "encode_pieces(data, *, optimal=False)\n--\n\n"
     "The blocks the encode mode writes for `data`: one per 2048-byte piece, in order, and the\n"
     "empty block b'\\x00\\x00' last when the size is a multiple of 2048; none for empty data.\n"
     "optimal=True gives the smallest blocks (as `zembrik --optimal`). Releases the GIL."},
    {"scan", AsFunction(Scan), FastCall,
     "scan(image)\n--\n\n"
     "What `zembrik --scan` finds in `image`: the offsets where a block plausibly starts, in\n"
     "order, each with its sizes, its run and the evidence; `line` is the exact line --scan\n"
     "prints. Releases the GIL."},
    {"refs", AsFunction(Refs), FastCall,
     "refs(image, offset)\n--\n\n"
     "Every even offset of `image` whose 4 bytes, big-endian, equal `offset` (the pointers a\n"
     "68000 program may hold to the block there), in order; as `zembrik --refs`."},
    {"palettes", AsFunction(Palettes), FastCall,
     "palettes(image)\n--\n\n"
     "The places of `image` where 16 Mega Drive colour words lie, as `zembrik --palettes` lists\n"
     "them: even offsets, only the bits 0x0EEE set, not all alike. Each has its offset, its 16\n"
     "words, run: (index from 1, palettes one after the other there) and game_run: whether that\n"
     "run holds 2 to 4 palettes, as the game loads them. Releases the GIL."},
    {"map", AsFunction(Map), FastCall,
     "map(image)\n--\n\n"
     "The map of `image`, as `zembrik --map` prints it: its regions in order, as MapRegion\n"
     "records (start, end inclusive, kind: header, run, block, free, fill or data; a run's or\n"
     "block's block offsets, sizes, the references to them and whether each block is\n"
     "reached). Releases the GIL."},
    {"insert", AsFunction(Insert), FastCall,
     "insert(image, offset, piece, *, move=False, at=None, force=False, pointers=None, keep_old=False)\n--\n\n"
     "The new image with `piece` packed into the block at `offset`, by the rules of\n"
     "`zembrik --insert`, every write checked against the image's map (move: the block may\n"
     "move when it does not fit; at: where it goes; pointers: the references to rewrite;\n"
     "keep_old: its old space keeps its bytes), and the facts. `image` is never changed.\n"
     "Raises the Error subclass of the case (NotABlockError, SizeMismatchError,\n"
     "DoesNotFitError, NoReferenceError, NoRoomError, ArgumentError, PieceTooLongError).\n"
     "Releases the GIL."},
    {"to_png", AsFunction(ToPng), FastCall,
     "to_png(tiles, palette=None, per_row=16, sprite=None)\n--\n\n"
     "The PNG file `zembrik --png` writes for `tiles` (whole 32-byte 4bpp tiles): indexed, in\n"
     "the colours of `palette` (32 bytes: 16 Mega Drive colour words) or 16 greys, `per_row`\n"
     "tiles a row (--width) or, with `sprite` = (width, height) in tiles, in the console's\n"
     "sprite order (--sprite). Raises PictureError with --png's reason."},
    {"make_patch", AsFunction(MakePatch), FastCall,
     "make_patch(original, changed, kind='bps')\n--\n\n"
     "The patch that turns `original` into `changed`, as `zembrik --patch` writes it: BPS\n"
     "(kind=\"bps\": the source, target and patch CRC32s; moved data copied from the original)\n"
     "or IPS (kind=\"ips\"; PatchError for a change at 16 MiB or beyond). Releases the GIL."},
    {"apply_patch", AsFunction(ApplyPatch), FastCall,
     "apply_patch(patch, data)\n--\n\n"
     "`data` with the BPS or IPS `patch` applied, as `zembrik --apply` saves it. A BPS patch\n"
     "is checked against data's size and CRC32 (WrongSourceError) and the result against its\n"
     "target CRC32; a cut, damaged or unknown patch raises PatchError. Releases the GIL."},
    {"find", AsFunction(Find), FastCall,
     "find(image, tiles)\n--\n\n"
     "The runs and blocks of `image` whose decoded tiles hold tiles of `tiles` (whole 32-byte\n"
     "4bpp tiles; from_picture reads a picture's), best first, as `zembrik --find` lists\n"
     "them: TileMatch records. Tiles of one colour count for nothing. Releases the GIL."},
    {"_arrange", AsFunction(Arrange), FastCall, "The pixels and colours of to_png's picture (for to_picture)."},
    {"_from_png", AsFunction(FromPng), FastCall, "The tiles of a PNG file's bytes (for from_picture)."},
    {"_extract", AsFunction(Extract), FastCall, "The manifest and pictures of an image's project (for extract)."},
    {"_manifest", AsFunction(ManifestFiles), FastCall, "The files a project's manifest names (for build)."},
    {"_build", AsFunction(Build), FastCall, "A project's image built from its original (for build)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef Module = {
    PyModuleDef_HEAD_INIT,
    "zembrik._zembrik",
    "The compiled part of zembrik; use the zembrik package.",
    -1,
    Methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Adds an exception class named zembrik.`name` to the module.
PyObject* AddError(PyObject* module, const char* name, const char* doc, PyObject* bases) {
  const std::string full = std::string("zembrik.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(full.c_str(), doc, bases, nullptr);
  if (!type) return nullptr;
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, type) != 0) {
    Py_DECREF(type);
    Py_DECREF(type);
    return nullptr;
  }
  return type;
}

bool SetText(PyObject* object, const char* name, const char* text) {
  PyObject* value = PyUnicode_FromString(text);
  if (!value) return false;
  const int status = PyObject_SetAttrString(object, name, value);
  Py_DECREF(value);
  return status == 0;
}

// Adds a named tuple type zembrik.`name` with `fields` to the module.
PyObject* AddRecord(PyObject* module, PyObject* namedtuple, const char* name, const char* fields, const char* doc) {
  PyObject* type = PyObject_CallFunction(namedtuple, "ss", name, fields);
  if (!type) return nullptr;
  if (!SetText(type, "__module__", "zembrik") || !SetText(type, "__doc__", doc)) {
    Py_DECREF(type);
    return nullptr;
  }
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, type) != 0) {
    Py_DECREF(type);
    Py_DECREF(type);
    return nullptr;
  }
  return type;
}

PyObject* Pair(PyObject* a, PyObject* b) { return PyTuple_Pack(2, a, b); }

}  // namespace

// The name Python looks for: PyInit_ and the module's name.
PyMODINIT_FUNC PyInit__zembrik() {  // NOLINT(bugprone-reserved-identifier)
  PyObject* module = PyModule_Create(&Module);
  if (!module) return nullptr;
  const auto fail = [&]() -> PyObject* {
    Py_DECREF(module);
    return nullptr;
  };
  if (!(Error = AddError(module, "Error", "Something zembrik cannot do with the data given; the message says why.",
                         nullptr))) {
    return fail();
  }
  PyObject* valueBases = Pair(Error, PyExc_ValueError);
  if (!valueBases) return fail();
  struct Kind {
    PyObject** Slot;
    const char* Name;
    const char* Doc;
    bool Value;
  };
  const Kind kinds[] = {
      {&PastEndError, "PastEndError", "The block runs past the end of the data (decode with strict=True).", false},
      {&OffsetError, "OffsetError", "The offset lies outside the data (also a ValueError).", true},
      {&PieceTooLongError, "PieceTooLongError", "The piece holds more than 2048 bytes (also a ValueError).", true},
      {&LengthError, "LengthError", "No block of exactly the length asked decodes to the piece.", false},
      {&PictureError, "PictureError",
       "The tiles, the palette or the picture do not make a picture of tiles (also a ValueError).", true},
      {&NotABlockError, "NotABlockError",
       "insert: the bytes at the offset are no block (it does not end at its size word or runs past the image).",
       false},
      {&SizeMismatchError, "SizeMismatchError",
       "insert: the old block decodes to another number of bytes than the piece holds (force=True lifts it).", false},
      {&DoesNotFitError, "DoesNotFitError",
       "insert: even the smallest block of the piece is longer than the old block (move=True moves it).", false},
      {&NoReferenceError, "NoReferenceError", "insert: nothing that would move is referenced.", false},
      {&NoRoomError, "NoRoomError", "insert: the place given is no free space, or the image would grow past 4 MiB.",
       false},
      {&ArgumentError, "ArgumentError",
       "insert: an argument the rules do not allow: an odd place to move to, a pointer outside the image or not at a "
       "block that moves (also a ValueError).",
       true},
      {&PatchError, "PatchError",
       "make_patch: IPS cannot hold the change; apply_patch: the patch is cut short, damaged or of another format.",
       false},
      {&ProjectError, "ProjectError",
       "extract or build: the manifest, a picture or the original image does not allow the job; the message names "
       "the manifest's line.",
       false},
  };
  for (const Kind& kind : kinds) {
    if (!(*kind.Slot = AddError(module, kind.Name, kind.Doc, kind.Value ? valueBases : Error))) {
      Py_DECREF(valueBases);
      return fail();
    }
  }
  Py_DECREF(valueBases);
  if (!(WrongSourceError = AddError(module, "WrongSourceError",
                                    "apply_patch: the data is not the one the BPS patch was made from (its size or "
                                    "CRC32 differs).",
                                    PatchError))) {
    return fail();
  }

  PyObject* collections = PyImport_ImportModule("collections");
  if (!collections) return fail();
  PyObject* namedtuple = PyObject_GetAttrString(collections, "namedtuple");
  Py_DECREF(collections);
  if (!namedtuple) return fail();
  BlockInfoType =
      AddRecord(module, namedtuple, "BlockInfo", "size_word packed_size decoded_size ends_at_size_word runs_past_end",
                "The facts of a block, as `zembrik --info` prints them.");
  ScanHitType = AddRecord(module, namedtuple, "ScanHit",
                          "offset packed_size decoded_size run evidence greedy smallest length short_copies line",
                          "A place where a block plausibly starts: its offset, sizes, its place in its run "
                          "(run: (index from 1, blocks in the run); (1, 1) alone), the evidence as --scan words it, "
                          "which encoders reproduce its bytes (greedy, "
                          "smallest, length: the exact-length encoder at its packed size), whether it holds a copy "
                          "shorter than 3 bytes, and the line `zembrik --scan` prints for it.");
  InsertFactsType =
      AddRecord(module, namedtuple, "InsertFacts",
                "encoder length packed_size space bytes_left moved_to references checksum image_size lines "
                "unreached freed",
                "What `zembrik --insert` did: the encoder (greedy, optimal: the smallest block, or length), the new "
                "block's length, size word included (length and packed_size alike), the old block's space and the "
                "bytes left of it, the offset it "
                "moved to (or None), the rewritten references, the new header checksum (or None), "
                "the new image size when it grew (or None), the lines --insert prints, whether nothing reaches the "
                "block changed in place, and the old spaces a move freed as (first, last) pairs.");
  MapRegionType = AddRecord(module, namedtuple, "MapRegion",
                            "start end kind blocks packed_size decoded_size references targets reached line",
                            "A region of an image's map: first and last byte, kind (header, run, block, free, fill, data), "
                            "a run's or block's block offsets and sizes, the references to them (offsets) with the "
                            "block each holds (targets), whether each block is reached, and the --map line.");
  TileMatchType = AddRecord(module, namedtuple, "TileMatch", "offset blocks first_tile held wanted line",
                            "A run or block holding tiles looked for: its first block's offset, its blocks, the index "
                            "of its first decoded tile that matches, how many of the wanted tiles it holds, how many "
                            "were wanted (those not of one colour), and the line `zembrik --find` prints.");
  PaletteType = AddRecord(module, namedtuple, "Palette", "offset words run game_run",
                          "A place where 16 colour words lie: its offset, the words, its place among the palettes "
                          "one after the other there (run: (index from 1, palettes)) and whether that run holds 2 "
                          "to 4 of them.");
  Py_DECREF(namedtuple);
  if (!BlockInfoType || !ScanHitType || !InsertFactsType || !MapRegionType || !TileMatchType || !PaletteType) {
    return fail();
  }
  if (PyModule_AddStringConstant(module, "__version__", ZEMBRIK_VERSION) != 0 ||
      PyModule_AddIntConstant(module, "PIECE_SIZE", zembrik::BlockSize) != 0 ||
      PyModule_AddIntConstant(module, "ENCODE_BOUND", zembrik::MaxEncodedBlockSize) != 0) {
    return fail();
  }
  return module;
}
