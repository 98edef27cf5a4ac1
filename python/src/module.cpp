// zembrik._zembrik: the codec, the scan, the insert and the tile pictures
// for Python. Every function takes any object with a C-contiguous buffer
// (bytes, bytearray, memoryview, mmap) and reads it in place; the work runs
// with the GIL released, in the library's memory kept per thread, so calls
// from several threads run at once. The caller's objects are never changed.
// A caller must not resize or rewrite a buffer while a call reads it (a
// bytearray cannot be resized then; Python refuses it).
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
#include "gfx/png.h"
#include "gfx/tiles.h"
#include "rom/insert.h"
#include "rom/map.h"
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
PyObject* BlockInfoType;
PyObject* ScanHitType;
PyObject* InsertFactsType;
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
    return true;
  }
  Bytes View() const { return Bytes(static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)); }

 private:
  Py_buffer view_{};
  bool held_ = false;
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
// when it is no int or negative.
bool OffsetArgument(PyObject* object, std::uint64_t* offset) {
  *offset = 0;
  if (!object) return true;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (value == -1 && PyErr_Occurred()) return false;
  if (overflow > 0) {
    *offset = UINT64_MAX;  // outside any data
    return true;
  }
  if (value < 0 || overflow < 0) {
    Raise(OffsetError, "the offset is negative; give an offset from 0");
    return false;
  }
  *offset = static_cast<std::uint64_t>(value);
  return true;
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

bool DecodeAt(Bytes data, std::uint64_t offset, BlockAt* at) {
  if (!OffsetInside(offset, data.size(), "the data")) return false;
  const auto start = static_cast<std::size_t>(offset);
  at->From = zembrik::BlockBytesAt(data, start);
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
  if (!DecodeAt(data.View(), offset, &at)) return nullptr;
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
  if (!DecodeAt(data.View(), offset, &at)) return nullptr;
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
    WithoutGil([&] {
      std::array<std::uint8_t, zembrik::BlockSize> piece;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = (first + i) * zembrik::BlockSize;
        const std::size_t size = std::min(zembrik::BlockSize, all.size() - at);
        if (size != 0) std::memcpy(piece.data(), all.data() + at, size);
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
  if (!image.Take(slots[0], "image")) return nullptr;
  std::vector<zembrik::ScanHit> hits;
  std::vector<std::string> lines, evidence;
  bool failed = false;
  WithoutGil([&] {
    try {
      hits = zembrik::ScanImage(image.View());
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
  if (!image.Take(slots[0], "image") || !OffsetArgument(slots[1], &offset)) return nullptr;
  std::vector<std::uint64_t> found;
  bool failed = false;
  WithoutGil([&] {
    try {
      found = zembrik::FindReferences(image.View(), offset);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  return UnsignedList(found);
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
    case InsertReason::PointersOverlap:
    case InsertReason::PointerElsewhere:
      before = "pointers: ";
      break;
    case InsertReason::NoSizeWordEnd:
    case InsertReason::PastImageEnd:
    case InsertReason::InHeader:
    case InsertReason::InsideBlock:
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
  WithoutGil([&] {
    try {
      map = zembrik::BuildMap(image.View());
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

// The offsets of a pointers argument (any iterable of ints).
bool PointersArgument(PyObject* object, std::vector<std::uint64_t>* pointers) {
  if (!object || object == Py_None) return true;
  PyObject* items = PySequence_Fast(object, "pointers must be a sequence of offsets");
  if (!items) return false;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items);
  bool ok = true;
  for (Py_ssize_t i = 0; i < count && ok; ++i) {
    std::uint64_t offset = 0;
    ok = OffsetArgument(PySequence_Fast_GET_ITEM(items, i), &offset);
    if (ok) pointers->push_back(offset);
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
      !PointersArgument(slots[6], &options.Pointers) || !FlagArgument(slots[7], &options.KeepOld)) {
    return nullptr;
  }
  if (slots[4] && slots[4] != Py_None) {
    std::uint64_t at = 0;
    if (!OffsetArgument(slots[4], &at)) return nullptr;
    options.At = at;
  }
  zembrik::InsertResult result;
  bool failed = false;
  WithoutGil([&] {
    try {
      // The piece is copied, so that the encoders read bytes nobody changes meanwhile.
      const std::vector<std::uint8_t> copy(piece.View().begin(), piece.View().end());
      result = zembrik::InsertPiece(image.View(), offset, copy, options);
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
// (width, height) in tiles for the console's sprite order.
bool LayoutArguments(PyObject* perRow, PyObject* sprite, zembrik::tiles::Layout* layout) {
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
  if (!zembrik::tiles::CheckLayout(*layout, &why)) {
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
  zembrik::tiles::Palette Colours;
  zembrik::tiles::Layout Layout;
};

bool PictureArguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PictureOf* of) {
  PyObject* slots[4];
  return ParseArguments(function, args, nargs, kwnames, {"tiles", "palette", "per_row", "sprite"}, 4, 1, slots) &&
         of->Tiles.Take(slots[0], "tiles") && PaletteArgument(slots[1], &of->Colours) &&
         LayoutArguments(slots[2], slots[3], &of->Layout) && WholeTiles(of->Tiles.View());
}

PyObject* ToPng(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PictureOf of;
  if (!PictureArguments("to_png", args, nargs, kwnames, &of)) return nullptr;
  std::vector<std::uint8_t> file;
  std::string why;
  bool failed = false;
  WithoutGil([&] {
    try {
      file = zembrik::tiles::TilesToPng(of.Tiles.View(), of.Colours, of.Layout, &why);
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
      picture = zembrik::tiles::ArrangeTiles(of.Tiles.View(), of.Layout, &why);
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
  if (!file.Take(slots[0], "picture") || !PaletteArgument(slots[1], &palette) ||
      !LayoutArguments(slots[2], slots[3], &layout)) {
    return nullptr;
  }
  std::optional<std::vector<std::uint8_t>> tiles;
  std::string why;
  bool failed = false;
  WithoutGil([&] {
    try {
      const std::optional<zembrik::png::Picture> picture = zembrik::png::Read(file.View(), &why);
      if (picture) tiles = zembrik::tiles::TilesFromPicture(*picture, palette, paletteGiven, layout, &why);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return PyErr_NoMemory();
  if (!tiles) return Raise(PictureError, why);
  return BlockBytes(tiles->data(), tiles->size());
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
     "(bytes, bytearray, memoryview, mmap), read in place. A block that runs past the end of\n"
     "`data` raises PastEndError, unless strict=False, which gives the decode mode's bytes (a\n"
     "zero for every missing byte). An offset outside `data` raises OffsetError."},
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
    {"map", AsFunction(Map), FastCall,
     "map(image)\n--\n\n"
     "The map of `image`, as `zembrik --map` prints it: its regions in order, as MapRegion\n"
     "records (start, end inclusive, kind: header, run, block, free or data; a run's or\n"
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
    {"_arrange", AsFunction(Arrange), FastCall, "The pixels and colours of to_png's picture (for to_picture)."},
    {"_from_png", AsFunction(FromPng), FastCall, "The tiles of a PNG file's bytes (for from_picture)."},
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
  };
  for (const Kind& kind : kinds) {
    if (!(*kind.Slot = AddError(module, kind.Name, kind.Doc, kind.Value ? valueBases : Error))) {
      Py_DECREF(valueBases);
      return fail();
    }
  }
  Py_DECREF(valueBases);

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
                            "A region of an image's map: first and last byte, kind (header, run, block, free, data), "
                            "a run's or block's block offsets and sizes, the references to them (offsets) with the "
                            "block each holds (targets), whether each block is reached, and the --map line.");
  Py_DECREF(namedtuple);
  if (!BlockInfoType || !ScanHitType || !InsertFactsType || !MapRegionType) return fail();
  if (PyModule_AddStringConstant(module, "__version__", ZEMBRIK_VERSION) != 0 ||
      PyModule_AddIntConstant(module, "PIECE_SIZE", zembrik::BlockSize) != 0 ||
      PyModule_AddIntConstant(module, "ENCODE_BOUND", zembrik::MaxEncodedBlockSize) != 0) {
    return fail();
  }
  return module;
}
