// A game image for Python: scan, refs, map, insert and find.
#include "python/src/binding.h"

#include <optional>
#include <utility>

#include "python/src/pictures.h"
#include "rom/find.h"
#include "rom/insert.h"
#include "rom/map.h"
#include "rom/references.h"
#include "rom/scan.h"
#include "text/number_text.h"

namespace zembrik::python {
namespace {

// The search runs with the GIL released and leaves plain C++ data: the hits and, at the same
// index, the line and evidence text of each. The Python records are built afterwards with the GIL
// held, because creating objects without it is not allowed. An argument that is refused ends the
// call with null before the search starts.
PyObject* Scan(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[1];
  if (!ParseArguments("scan", args, nargs, kwnames, {"image"}, 1, 1, slots)) return nullptr;
  Buffer image;
  Bytes bytes;
  if (!image.Take(slots[0], "image") || !image.Steady(&bytes)) return nullptr;
  std::vector<zembrik::ScanHit> hits;
  std::vector<std::string> lines, evidence;
  // The lambda touches no Python object, which is the condition for running it without the GIL. It
  // pushes one line and one evidence text per hit, so the three vectors end up the same length;
  // the loop below relies on that when it reads them with one index.
  if (!WithoutGilOrNoMemory([&] {
        hits = zembrik::ScanImage(bytes);
        lines.reserve(hits.size());
        evidence.reserve(hits.size());
        for (const zembrik::ScanHit& hit : hits) {
          lines.push_back(zembrik::ScanLine(hit));
          evidence.push_back(zembrik::ScanEvidence(hit));
        }
      })) {
    return nullptr;
  }
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(hits.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const zembrik::ScanHit& hit = hits[i];
    // The values go in by position, so their order must stay that of ScanHit's field string in
    // AddRecords (module.cpp). The run is a pair counted from 1: the second block of a run of
    // three gives (2, 3), a block on its own (1, 1).
    PyObject* record = MakeRecord(
        s.ScanHitType,
        {PyLong_FromUnsignedLongLong(hit.Offset), PyLong_FromSize_t(hit.Packed), PyLong_FromSize_t(hit.Decoded),
         Py_BuildValue("(nn)", static_cast<Py_ssize_t>(hit.RunIndex), static_cast<Py_ssize_t>(hit.RunLength)),
         Text(evidence[i]), PyBool_FromLong(hit.Greedy), PyBool_FromLong(hit.Smallest),
         PyBool_FromLong(hit.ExactLength), PyBool_FromLong(hit.ShortCopies), Text(lines[i])});
    // Entries not filled yet are null, which a list accepts when it is freed, so dropping the list
    // also releases the records already stored in it.
    if (!record) {
      Py_DECREF(list);
      return nullptr;
    }
    // PyList_SET_ITEM takes over the record's reference, so there is no Py_DECREF after it. It
    // does not release an old entry, which fits here because entry i of the new list is still
    // empty.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), record);
  }
  return list;
}

PyObject* Refs(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[2];
  if (!ParseArguments("refs", args, nargs, kwnames, {"image", "offset"}, 2, 2, slots)) return nullptr;
  Buffer image;
  std::uint64_t offset = 0;
  Bytes bytes;
  // The conditions run from left to right and the first failure ends the call, so Steady is
  // reached once both arguments have been accepted.
  if (!image.Take(slots[0], "image") || !OffsetArgument(s, slots[1], &offset) || !image.Steady(&bytes)) {
    return nullptr;
  }
  std::vector<std::uint64_t> found;
  // The lambda works on `bytes` and a plain integer and needs nothing from Python. By the rule in
  // the docstring, offset 0x12340 is matched by the bytes 00 01 23 40 at an even place. No match
  // leaves `found` empty, which is a result and not an error.
  if (!WithoutGilOrNoMemory([&] { found = zembrik::FindReferences(bytes, offset); })) return nullptr;
  return UnsignedList(found);
}

// BuildMap does the analysis without the GIL; the rest, with the GIL held, flattens each region
// into one record. The lists of a record are parallel: `blocks` with `reached`, and `references`
// with `targets`, so an index into one is valid in its partner.
PyObject* Map(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[1];
  if (!ParseArguments("map", args, nargs, kwnames, {"image"}, 1, 1, slots)) return nullptr;
  Buffer image;
  if (!image.Take(slots[0], "image")) return nullptr;
  zembrik::ImageMap map;
  Bytes imageBytes;
  if (!image.Steady(&imageBytes)) return nullptr;
  if (!WithoutGilOrNoMemory([&] { map = zembrik::BuildMap(imageBytes); })) return nullptr;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(map.Regions.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < map.Regions.size(); ++i) {
    const zembrik::Region& r = map.Regions[i];
    std::vector<std::uint64_t> blocks;
    std::vector<std::uint64_t> references;
    std::vector<std::uint64_t> targets;
    std::size_t packed = 0;
    std::size_t decoded = 0;
    // The two sizes of a region are sums over its blocks: packed sizes of 100 and 60 with decoded
    // sizes of 2048 and 512 give 160 and 2560. A region without blocks reports 0 and 0 and an
    // empty block list.
    for (const zembrik::ScanHit& h : r.Blocks) {
      blocks.push_back(h.Offset);
      packed += h.Packed;
      decoded += h.Decoded;
    }
    // Both vectors grow together, so targets[n] is the block offset held by the reference at
    // references[n]. Several references may name the same target, and nothing here merges them.
    for (const zembrik::MapReference& ref : r.References) {
      references.push_back(ref.At);
      targets.push_back(ref.Target);
    }
    // One flag per block, in the order of `blocks`. The null test is needed because
    // PyList_SET_ITEM writes into the list without checking it.
    PyObject* reached = PyList_New(static_cast<Py_ssize_t>(r.Blocks.size()));
    if (reached) {
      for (std::size_t k = 0; k < r.Blocks.size(); ++k) {
        PyList_SET_ITEM(reached, static_cast<Py_ssize_t>(k), PyBool_FromLong(zembrik::BlockReachable(r, k)));
      }
    }
    // The order must match MapRegion's field string in AddRecords. `End` is the region's last
    // byte, not the one after it, so a region from 0 to 511 is 512 bytes long.
    PyObject* record =
        MakeRecord(s.MapRegionType, {PyLong_FromUnsignedLongLong(r.Start), PyLong_FromUnsignedLongLong(r.End),
                                     PyUnicode_FromString(zembrik::RegionKindName(r.Kind)), UnsignedList(blocks),
                                     PyLong_FromSize_t(packed), PyLong_FromSize_t(decoded), UnsignedList(references),
                                     UnsignedList(targets), reached, Text(zembrik::RegionLine(r))});
    if (!record) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), record);
  }
  return list;
}

// The exception of an insert failure.
PyObject* InsertFailureType(const State& s, const zembrik::InsertResult& result) {
  using zembrik::InsertFailure;
  // These two reasons are tested before the broader Failure, so they decide the class whatever
  // Failure holds. The function hands out pointers borrowed from the state, which keeps the
  // reference; the caller must not release them.
  if (result.Reason == zembrik::InsertReason::PieceTooLong) return s.PieceTooLongError;
  if (result.Reason == zembrik::InsertReason::OffsetOutside) return s.OffsetError;
  switch (result.Failure) {
    case InsertFailure::NotABlock:
    case InsertFailure::InsideLive:
      return s.NotABlockError;
    case InsertFailure::SizeMismatch:
      return s.SizeMismatchError;
    case InsertFailure::DoesNotFit:
      return s.DoesNotFitError;
    case InsertFailure::NoReference:
    case InsertFailure::Unreachable:
      return s.NoReferenceError;
    case InsertFailure::NoRoom:
      return s.NoRoomError;
    case InsertFailure::BadArgument:
      return s.ArgumentError;
    // AddErrors makes Error the base of the other classes returned here, so a failure without a
    // case of its own is still caught by `except zembrik.Error`.
    default:
      return s.Error;
  }
}

// The library's refusal in Python's words: the argument a figure came from
// in front, what to do after.
std::string InsertWorded(const zembrik::InsertResult& r) {
  using zembrik::InsertReason;
  std::string before;
  std::string after;
  // A reason can put the argument's name in front of the library's message, add advice after it,
  // or, in the two cases that return at once, replace it. A reason handled by `default` leaves
  // both parts empty, so its message goes out unchanged.
  switch (r.Reason) {
    case InsertReason::PieceTooLong:
      after = "; split it (encode_pieces does)";
      break;
    // These two cases return a whole sentence because the mistake is in the combination of Python
    // arguments; the text names them as the caller spelled them, and r.Message is not used.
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

// Old spaces freed by a move: (first, last) pairs.
PyObject* FreedList(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(spans.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // "K" reads an unsigned long long from the variable arguments, where no conversion to the
    // expected type takes place. The casts are therefore needed: std::uint64_t may be a different
    // type, such as unsigned long.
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

// The references named by insert's pointers argument (any iterable of ints).
bool ReferencesArgument(const State& s, PyObject* object, std::vector<std::uint64_t>* references) {
  // An argument left out arrives as null and counts the same as None: success, with the vector
  // left as it was.
  if (!object || object == Py_None) return true;
  // PySequence_Fast gives back a list or tuple as it is and collects another iterable into a new
  // list; something not iterable raises TypeError with this text. The entries read below are
  // borrowed from `items`, so it is released after the loop.
  PyObject* items = PySequence_Fast(object, "pointers must be a sequence of offsets");
  if (!items) return false;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items);
  bool ok = true;
  for (Py_ssize_t i = 0; i < count && ok; ++i) {
    std::uint64_t offset = 0;
    // The first entry that is refused ends the loop through `ok`. Offsets converted before it stay
    // in the vector, which does no harm because Insert gives up on false.
    ok = OffsetArgument(s, PySequence_Fast_GET_ITEM(items, i), &offset, "pointer");
    if (ok) references->push_back(offset);
  }
  Py_DECREF(items);
  return ok;
}

// Arguments become an InsertOptions, InsertPiece works on it without the GIL, and the outcome is
// either an exception or the pair (new image, facts). The input image is only read; the changed
// bytes come from result.Image.
PyObject* Insert(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[8];
  // The first three names are required; the others are keyword-only, as the docstring's signature
  // shows. The slots follow the order of the names, so the numbers 3 to 7 used below must change
  // with this list.
  if (!ParseArguments("insert", args, nargs, kwnames,
                      {"image", "offset", "piece", "move", "at", "force", "pointers", "keep_old"}, 3, 3, slots)) {
    return nullptr;
  }
  Buffer image;
  Buffer piece;
  std::uint64_t offset = 0;
  zembrik::InsertOptions options;
  if (!image.Take(slots[0], "image") || !OffsetArgument(s, slots[1], &offset) || !piece.Take(slots[2], "piece") ||
      !FlagArgument(slots[3], &options.Move) || !FlagArgument(slots[5], &options.Force) ||
      !ReferencesArgument(s, slots[6], &options.Pointers) || !FlagArgument(slots[7], &options.KeepOld)) {
    return nullptr;
  }
  // `At` is set only when a value was given. That keeps at=0, which is an offset, apart from
  // at=None, which leaves the choice of place to InsertPiece.
  if (slots[4] && slots[4] != Py_None) {
    std::uint64_t at = 0;
    if (!OffsetArgument(s, slots[4], &at, "at")) return nullptr;
    options.At = at;
  }
  Bytes imageBytes, pieceBytes;
  if (!image.Steady(&imageBytes) || !piece.Steady(&pieceBytes)) return nullptr;
  zembrik::InsertResult result;
  if (!WithoutGilOrNoMemory([&] { result = zembrik::InsertPiece(imageBytes, offset, pieceBytes, options); })) {
    return nullptr;
  }
  // InsertPiece reports a refusal in its result, so the exception can be raised here, where the
  // GIL is held again. Nothing of the result is turned into facts in that case.
  if (result.Failure != zembrik::InsertFailure::None) {
    return Raise(InsertFailureType(s, result), InsertWorded(result));
  }
  // The order must match InsertFacts' field string. PackedSize stands twice because the fields
  // `length` and `packed_size` carry the same number. For the optional values, has_value() decides
  // between number and None; the 0 in value_or is a filler, so a checksum that really is 0 can
  // still be told from no checksum.
  PyObject* facts = MakeRecord(
      s.InsertFactsType,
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
  // PyTuple_Pack takes its own references, so both objects are released whether or not it
  // succeeds. If it fails, `pair` is null and is returned with the exception set.
  PyObject* pair = PyTuple_Pack(2, bytes, facts);
  Py_DECREF(bytes);
  Py_DECREF(facts);
  return pair;
}

// find(image, tiles) -> list[TileMatch]
PyObject* Find(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[2];
  if (!ParseArguments("find", args, nargs, kwnames, {"image", "tiles"}, 2, 2, slots)) return nullptr;
  Buffer image, tiles;
  if (!image.Take(slots[0], "image") || !tiles.Take(slots[1], "tiles") || !WholeTiles(s, tiles.View())) {
    return nullptr;
  }
  // Counted before the search because the number serves twice: 0 stops the call with an
  // explanation, and otherwise it becomes the `wanted` field and part of each line. With 12 tiles
  // of which 3 are of one colour, `wanted` is 9.
  const std::size_t evident = zembrik::CountEvidentTiles(tiles.View());
  if (evident == 0) {
    return Raise(s.PictureError,
                 "the tiles are all of one colour, which are everywhere and tell nothing; give tiles "
                 "with a drawing");
  }
  std::vector<zembrik::TileMatch> matches;
  Bytes imageBytes, tilesBytes;
  if (!image.Steady(&imageBytes) || !tiles.Steady(&tilesBytes)) return nullptr;
  if (!WithoutGilOrNoMemory([&] { matches = zembrik::FindTiles(imageBytes, tilesBytes); })) return nullptr;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(matches.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const zembrik::TileMatch& m = matches[i];
    // The order must match TileMatch's field string. `Held` is to be read against `evident`, which
    // is the same in each record of one call.
    PyObject* record =
        MakeRecord(s.TileMatchType,
                   {PyLong_FromUnsignedLongLong(m.Offset), PyLong_FromSize_t(m.Blocks), PyLong_FromSize_t(m.FirstTile),
                    PyLong_FromSize_t(m.Held), PyLong_FromSize_t(evident), Text(zembrik::TileMatchLine(m, evident))});
    if (!record) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), record);
  }
  return list;
}

}  // namespace

// The table lies outside the unnamed namespace so that Exec in module.cpp can add it to the
// module. The part of each docstring before "--" is the signature that Python's inspect and help
// show, so it must be kept in step with the names given to ParseArguments. The null entry marks
// the end.
PyMethodDef ImageMethods[] = {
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
    {"find", AsFunction(Find), FastCall,
     "find(image, tiles)\n--\n\n"
     "The runs and blocks of `image` whose decoded tiles hold tiles of `tiles` (whole 32-byte\n"
     "4bpp tiles; from_picture reads a picture's), best first, as `zembrik --find` lists\n"
     "them: TileMatch records. Tiles of one colour count for nothing. Releases the GIL."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zembrik::python
