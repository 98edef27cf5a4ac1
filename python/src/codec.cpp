// The codec for Python: decode, info, encode, encode_pieces.
#include "python/src/binding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/length_encoder.h"
#include "codec/optimal_encoder.h"
#include "codec/token_reader.h"
#include "text/number_text.h"

namespace zembrik::python {
namespace {

// The block at `offset` of `data`, decoded with the GIL released: the
// bytes a decoder may look at, and what it made of them.
struct BlockAt {
  // Points into the caller's bytes object or into the Buffer's copy, so the Buffer given to
  // DecodeAt must outlive this. Its size is how many bytes were really there, which callers
  // compare with Block.Extent.
  Bytes From;
  zembrik::DecodedBlock Block;
};

bool DecodeAt(const State& s, Buffer& data, std::uint64_t offset, BlockAt* at) {
  // Comes first because the subspan and the size word read below need a start inside the data.
  if (!OffsetInside(s, offset, data.View().size(), "the data")) return false;
  // The decoder reads the size word and at most 2 bytes past the n it
  // gives: a copy needs no more (read now, with the GIL held, so that the
  // copy's size word is this one).
  const auto start = static_cast<std::size_t>(offset);
  const std::size_t n = zembrik::BlockSizeWord(data.View().subspan(start));
  // Steady cuts this further when the data ends sooner, so From can be shorter than reach; that is
  // how a block running past the end shows up.
  const std::size_t reach = std::min(zembrik::MaxBlockReach, zembrik::SizeWordBytes + n + 2);
  if (!data.Steady(&at->From, start, reach)) return false;
  // The work touches no Python object, as it must without the GIL. Running out of memory comes
  // back as false with MemoryError set.
  return WithoutGilOrNoMemory([&] { at->Block = zembrik::DecodeBlock(at->From); });
}

PyObject* Decode(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[3];
  if (!ParseArguments("decode", args, nargs, kwnames, {"data", "offset", "strict"}, 2, 1, slots)) return nullptr;
  Buffer data;
  std::uint64_t offset = 0;
  bool strict = true;
  if (!data.Take(slots[0], "data") || !OffsetArgument(s, slots[1], &offset)) return nullptr;
  // FlagArgument sets its target to false when the argument is missing, so it is called only for a
  // given one; otherwise the default of true would be lost.
  if (slots[2] && !FlagArgument(slots[2], &strict)) return nullptr;
  BlockAt at;
  if (!DecodeAt(s, data, offset, &at)) return nullptr;
  // The block has already been decoded here; strict only decides whether a result that needed
  // bytes beyond the data is handed out or refused.
  if (strict && at.Block.Extent > at.From.size()) {
    return Raise(s.PastEndError, "the block at " + zembrik::HexNumber(offset) +
                                     " runs past the end of the data: it spans " + Dec(at.Block.Extent) +
                                     " bytes, size word included, of which " + Dec(at.From.size()) +
                                     " lie inside; pass strict=False for the decode mode's bytes (a zero for every "
                                     "missing byte)");
  }
  // Copies the decoded bytes into a new bytes object, so the result does not depend on at.
  return BlockBytes(at.Block.Bytes.data(), at.Block.Bytes.size());
}

PyObject* Info(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[2];
  if (!ParseArguments("info", args, nargs, kwnames, {"data", "offset"}, 2, 1, slots)) return nullptr;
  Buffer data;
  std::uint64_t offset = 0;
  if (!data.Take(slots[0], "data") || !OffsetArgument(s, slots[1], &offset)) return nullptr;
  BlockAt at;
  if (!DecodeAt(s, data, offset, &at)) return nullptr;
  const zembrik::DecodedBlock& block = at.Block;
  // The order of the values is the order of the record's fields: size word, packed size, decoded
  // size, ends at its size word, runs past the end. MakeRecord takes over these new references,
  // and if one could not be made it drops the others and returns null.
  return MakeRecord(s.BlockInfoType, {PyLong_FromUnsignedLong(block.SizeWord), PyLong_FromSize_t(block.Consumed),
                                      PyLong_FromSize_t(block.Bytes.size()),
                                      PyBool_FromLong(block.Extent == zembrik::SizeWordBytes + block.SizeWord),
                                      PyBool_FromLong(block.Extent > at.From.size())});
}

// A piece argument: at most BlockSize bytes, copied into `copy` so that
// the encoder reads bytes nobody changes meanwhile.
bool PieceArgument(const State& s, PyObject* object, std::array<std::uint8_t, zembrik::BlockSize>* copy,
                   std::size_t* size) {
  // The view is released on return, which is why the caller gets a copy rather than a span.
  Buffer piece;
  if (!piece.Take(object, "piece")) return false;
  const Bytes bytes = piece.View();
  // Checked before the copy, since the array has room for exactly BlockSize bytes: 2048 pass, 2049
  // raise.
  if (bytes.size() > zembrik::BlockSize) {
    Raise(s.PieceTooLongError,
          "the piece holds " + Dec(bytes.size()) + " bytes; a block holds at most 2048; split it (encode_pieces does)");
    return false;
  }
  // An empty buffer may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(copy->data(), bytes.data(), bytes.size());
  *size = bytes.size();
  return true;
}

PyObject* Encode(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[3];
  if (!ParseArguments("encode", args, nargs, kwnames, {"piece", "optimal", "length"}, 1, 1, slots)) return nullptr;
  // Left uninitialised; only the first size bytes are filled, and the encoders see only those
  // through the span below.
  std::array<std::uint8_t, zembrik::BlockSize> piece;
  std::size_t size = 0;
  bool optimal = false;
  if (!PieceArgument(s, slots[0], &piece, &size) || !FlagArgument(slots[1], &optimal)) return nullptr;
  const Bytes bytes(piece.data(), size);
  std::array<std::uint8_t, zembrik::MaxEncodedBlockSize> out;
  std::size_t length = 0;
  // An explicit length=None means the same as leaving it out.
  if (slots[2] && slots[2] != Py_None) {
    if (optimal) return Raise(PyExc_ValueError, "encode() takes optimal=True or a length, not both");
    // With an exception type given, a value too large for Py_ssize_t raises instead of being
    // clipped. As -1 is also a possible value, the next line looks for a pending exception, and a
    // real -1 gets the ValueError after it.
    const Py_ssize_t wanted = PyNumber_AsSsize_t(slots[2], PyExc_OverflowError);
    if (wanted == -1 && PyErr_Occurred()) return nullptr;
    if (wanted < 0) return Raise(PyExc_ValueError, "length " + std::to_string(wanted) + " is negative");
    const auto want = static_cast<std::size_t>(wanted);
    std::size_t longest = 0;
    WithoutGil([&] {
      // A length beyond the output buffer is not tried at all. length then stays 0, the mark for
      // no block found, and leads to the same LengthError.
      if (want <= out.size()) length = zembrik::EncodeBlockToLength(bytes, want, out);
      // Searched only after a failure, to tell the caller which length would work; 0 here means
      // that even the smallest block is longer than want.
      if (length == 0) longest = zembrik::LongestReachableLength(bytes, want);
    });
    if (length == 0) {
      return Raise(s.LengthError, "no block of exactly " + Dec(want) + " bytes decodes to the piece; " +
                                      (longest == 0 ? std::string("its smallest block is longer")
                                                    : "the longest one up to that has " + Dec(longest) + " bytes"));
    }
    return BlockBytes(out.data(), length);
  }
  // out is sized for the largest encoded block, so either encoder's result fits; only the first
  // length bytes are returned.
  WithoutGil([&] { length = optimal ? zembrik::EncodeBlockOptimal(bytes, out) : zembrik::EncodeBlock(bytes, out); });
  return BlockBytes(out.data(), length);
}

PyObject* EncodePieces(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[2];
  if (!ParseArguments("encode_pieces", args, nargs, kwnames, {"data", "optimal"}, 1, 1, slots)) return nullptr;
  Buffer data;
  bool optimal = false;
  if (!data.Take(slots[0], "data") || !FlagArgument(slots[1], &optimal)) return nullptr;
  // Used only for its size, which sets the number of pieces. A bytearray cannot be resized while
  // its buffer is held, so the count stays right for the whole call, though its contents may
  // change between batches.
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
  // The nothrow form gives null instead of an exception, which must not escape into Python. The
  // unique_ptr frees the memory on every return.
  const std::unique_ptr<std::uint8_t[]> blocks(new (std::nothrow) std::uint8_t[Batch * zembrik::MaxEncodedBlockSize]);
  if (!blocks) return PyErr_NoMemory();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
  if (!list) return nullptr;
  std::array<std::size_t, Batch> lengths{};
  for (std::size_t first = 0; first < count; first += Batch) {
    // The last batch may be short: 130 pieces go as 64, 64 and 2.
    const std::size_t n = std::min(Batch, count - first);
    Bytes batch;
    // Each batch replaces the copy of the one before, whose blocks are already bytes objects by
    // then. For 131072 bytes there are 65 pieces, so the second batch starts right at the end of
    // the data and gets an empty span for its one empty piece.
    if (!data.Steady(&batch, first * zembrik::BlockSize, n * zembrik::BlockSize)) {
      Py_DECREF(list);
      return nullptr;
    }
    WithoutGil([&] {
      std::array<std::uint8_t, zembrik::BlockSize> piece;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = i * zembrik::BlockSize;
        // The subtraction cannot wrap, because no piece starts past the end of the data. For 5000
        // bytes the three pieces have 2048, 2048 and 904 bytes; for 4096 the third has 0.
        const std::size_t size = std::min(zembrik::BlockSize, batch.size() - at);
        if (size != 0) std::memcpy(piece.data(), batch.data() + at, size);
        const Bytes bytes(piece.data(), size);
        // Each piece of the batch has its own fixed stretch of blocks, so the results stay apart
        // until they are copied out below.
        const std::span<std::uint8_t> out(blocks.get() + i * zembrik::MaxEncodedBlockSize,
                                          zembrik::MaxEncodedBlockSize);
        lengths[i] = optimal ? zembrik::EncodeBlockOptimal(bytes, out) : zembrik::EncodeBlock(bytes, out);
      }
    });
    // The GIL is held again here, as making bytes objects needs it.
    for (std::size_t i = 0; i < n; ++i) {
      PyObject* block = BlockBytes(blocks.get() + i * zembrik::MaxEncodedBlockSize, lengths[i]);
      if (!block) {
        // Dropping the list also frees the blocks stored so far; slots not yet filled are null and
        // are skipped.
        Py_DECREF(list);
        return nullptr;
      }
      // The list takes over the reference. first + i runs through every index below count once, so
      // no slot is left null in the list returned.
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(first + i), block);
    }
  }
  return list;
}

}  // namespace

// Python reads the text before the "--" line as the function's signature for help() and inspect.
// Names, defaults and the place of the * there must be kept in step with the ParseArguments call
// and the starting values in each function. The null row ends the table.
PyMethodDef CodecMethods[] = {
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
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zembrik::python
