// zembrik._zembrik: the codec, the image's scan, map and insert, the tile
// pictures, the patches, the projects and the save states for Python, one
// source file a domain (binding.h says what they share). This file is the module itself:
// its initialisation in phases (PyInit__zembrik gives the definition,
// Python makes the module object, Exec fills it), so that each module
// object holds its own exception classes and record types in its state
// and a second one made from the same file (a subinterpreter's, or
// importlib's) shares nothing with the first.
#include "python/src/binding.h"

#include <string>

#include "codec/format.h"
#include "python/src/state.h"

#ifndef ZEMBRIK_VERSION
#error "ZEMBRIK_VERSION must give the version (setup.py sets it)"
#endif

namespace zembrik::python {
namespace {

// Every object slot of the state, for the collector and for clearing.
template <class Each>
void EachHeld(State& s, Each each) {
  // Traverse and Clear both go through this list, so an object field added to State must be added
  // here too; otherwise the collector does not see its reference and Clear does not release it.
  // The callback gets the slot's address, not its value, because Clear has to set it to null.
  for (PyObject** slot :
       {&s.Error,         &s.PastEndError,   &s.OffsetError,       &s.PieceTooLongError, &s.LengthError,
        &s.PictureError,  &s.NotABlockError, &s.SizeMismatchError, &s.DoesNotFitError,   &s.NoReferenceError,
        &s.NoRoomError,   &s.ArgumentError,  &s.PatchError,        &s.WrongSourceError,  &s.ProjectError,
        &s.BlockInfoType, &s.TileMatchType,  &s.ScanHitType,       &s.InsertFactsType,   &s.PaletteType,
        &s.MapRegionType, &s.StateError,     &s.StateType,         &s.SpriteType,        &s.StretchType,
        &s.OnScreenType,  &s.StateTraceType}) {
    each(slot);
  }
}

// Adds an exception class named zembrik.`name` to the module; a new
// reference to it, for the state, or null.
PyObject* AddError(PyObject* module, const char* name, const char* doc, PyObject* bases) {
  // The class is named after the public package, not after zembrik._zembrik, so a traceback shows
  // zembrik.OffsetError. PyErr_NewExceptionWithDoc requires a name with a dot and takes the part
  // before the last one as the class's module.
  const std::string full = std::string("zembrik.") + name;
  // `bases` may be one class, a tuple of classes, or null, which gives Exception as the base.
  PyObject* type = PyErr_NewExceptionWithDoc(full.c_str(), doc, bases, nullptr);
  if (!type) return nullptr;
  // PyModule_AddObjectRef takes a reference of its own and leaves this one to the caller. A class
  // thus has two owners, the module's dictionary and the state, and deleting the name from the
  // module does not invalidate the state's pointer.
  if (PyModule_AddObjectRef(module, name, type) != 0) {
    Py_DECREF(type);
    return nullptr;
  }
  return type;
}

// Sets a string attribute. The object takes its own reference to the string, so the local one is
// released before the status is looked at, on success and failure alike. False means that a Python
// exception is set.
bool SetText(PyObject* object, const char* name, const char* text) {
  PyObject* value = PyUnicode_FromString(text);
  if (!value) return false;
  const int status = PyObject_SetAttrString(object, name, value);
  Py_DECREF(value);
  return status == 0;
}

// Adds a named tuple type zembrik.`name` with `fields` to the module; a
// new reference to it, for the state, or null.
PyObject* AddRecord(PyObject* module, PyObject* namedtuple, const char* name, const char* fields, const char* doc) {
  // This is the call namedtuple(name, fields), where `fields` is one string of names separated by
  // spaces. Their order fixes the positions of the values in a record.
  PyObject* type = PyObject_CallFunction(namedtuple, "ss", name, fields);
  if (!type) return nullptr;
  // namedtuple derives __module__ from the frame that called it, which here is not Python code of
  // the package. Setting it gives the type its public name, and pickle looks a type up by that
  // module and name.
  if (!SetText(type, "__module__", "zembrik") || !SetText(type, "__doc__", doc) ||
      PyModule_AddObjectRef(module, name, type) != 0) {
    Py_DECREF(type);
    return nullptr;
  }
  return type;
}

// The order of creation follows inheritance: Error first, then the classes of the table that
// derive from it, and last WrongSourceError, which needs PatchError. If a step fails, the classes
// made so far stay in the state for Clear to release.
bool AddErrors(PyObject* module, State& s) {
  // With null for its bases, Error derives from Exception. It has to be there before the tuple
  // below, which contains it.
  if (!(s.Error = AddError(module, "Error", "Something zembrik cannot do with the data given; the message says why.",
                           nullptr))) {
    return false;
  }
  // The bases for errors that are also bad arguments. A class with both is caught by `except
  // zembrik.Error` and by a plain `except ValueError`.
  PyObject* valueBases = PyTuple_Pack(2, s.Error, PyExc_ValueError);
  if (!valueBases) return false;
  // One row per class: where its reference goes in the state, its name, its docstring and whether
  // it is a ValueError too. Slot is an address because the class does not exist yet when the table
  // is built.
  struct Kind {
    PyObject** Slot;
    const char* Name;
    const char* Doc;
    bool Value;
  };
  const Kind kinds[] = {
      {&s.PastEndError, "PastEndError", "The block runs past the end of the data (decode with strict=True).", false},
      {&s.OffsetError, "OffsetError", "The offset lies outside the data (also a ValueError).", true},
      {&s.PieceTooLongError, "PieceTooLongError", "The piece holds more than 2048 bytes (also a ValueError).", true},
      {&s.LengthError, "LengthError", "No block of exactly the length asked decodes to the piece.", false},
      {&s.PictureError, "PictureError",
       "The tiles, the palette or the picture do not make a picture of tiles (also a ValueError).", true},
      {&s.NotABlockError, "NotABlockError",
       "insert: the bytes at the offset are no block (it does not end at its size word or runs past the image).",
       false},
      {&s.SizeMismatchError, "SizeMismatchError",
       "insert: the old block decodes to another number of bytes than the piece holds (force=True lifts it).", false},
      {&s.DoesNotFitError, "DoesNotFitError",
       "insert: even the smallest block of the piece is longer than the old block (move=True moves it).", false},
      {&s.NoReferenceError, "NoReferenceError", "insert: nothing that would move is referenced.", false},
      {&s.NoRoomError, "NoRoomError", "insert: the place given is no free space, or the image would grow past 4 MiB.",
       false},
      {&s.ArgumentError, "ArgumentError",
       "insert: an argument the rules do not allow: an odd place to move to, a pointer outside the image or not at a "
       "block that moves (also a ValueError).",
       true},
      {&s.PatchError, "PatchError",
       "make_patch: IPS cannot hold the change; apply_patch: the patch is cut short, damaged or of another format.",
       false},
      {&s.ProjectError, "ProjectError",
       "extract or build: the manifest, a picture or the original image does not allow the job; the message names "
       "the manifest's line.",
       false},
      {&s.StateError, "StateError",
       "state: the data is no save state zembrik reads (GST, BlastEm, Genesis Plus GX 1.7.6); the message says "
       "why.",
       false},
  };
  // `Value` picks the bases: OffsetError (true) derives from Error and ValueError, LengthError
  // (false) from Error alone. The result is stored through Slot before it is tested, so a failure
  // leaves null there.
  for (const Kind& kind : kinds) {
    if (!(*kind.Slot = AddError(module, kind.Name, kind.Doc, kind.Value ? valueBases : s.Error))) {
      Py_DECREF(valueBases);
      return false;
    }
  }
  Py_DECREF(valueBases);
  // Kept out of the table because its base is PatchError, whose slot is filled by the loop above;
  // the table's flag can choose only between Error and the pair with ValueError. Code that catches
  // PatchError catches this one as well.
  s.WrongSourceError = AddError(module, "WrongSourceError",
                                "apply_patch: the data is not the one the BPS patch was made from (its size or "
                                "CRC32 differs).",
                                s.PatchError);
  return s.WrongSourceError != nullptr;
}

// The types are made by Python's own collections.namedtuple, so a record can be unpacked and
// indexed like a tuple and also read by field name. The field strings below are a contract with
// the code that fills the records by position: adding, removing or moving a name means the same
// change there.
bool AddRecords(PyObject* module, State& s) {
  PyObject* collections = PyImport_ImportModule("collections");
  if (!collections) return false;
  PyObject* namedtuple = PyObject_GetAttrString(collections, "namedtuple");
  // The attribute was fetched with a reference of its own, so the module `collections` can be
  // released before the result is tested.
  Py_DECREF(collections);
  if (!namedtuple) return false;
  s.BlockInfoType =
      AddRecord(module, namedtuple, "BlockInfo", "size_word packed_size decoded_size ends_at_size_word runs_past_end",
                "The facts of a block, as `zembrik --info` prints them.");
  // Filled by Scan in image.cpp with ten values in this order. `length` is a flag here, from
  // ExactLength, and not a number of bytes.
  s.ScanHitType = AddRecord(module, namedtuple, "ScanHit",
                            "offset packed_size decoded_size run evidence greedy smallest length short_copies line",
                            "A place where a block plausibly starts: its offset, sizes, its place in its run "
                            "(run: (index from 1, blocks in the run); (1, 1) alone), the evidence as --scan words it, "
                            "which encoders reproduce its bytes (greedy, "
                            "smallest, length: the exact-length encoder at its packed size), whether it holds a copy "
                            "shorter than 3 bytes, and the line `zembrik --scan` prints for it.");
  // Filled by Insert in image.cpp with twelve values. `length` and `packed_size` both receive
  // PackedSize, so removing either name means removing one of the two equal values there.
  s.InsertFactsType =
      AddRecord(module, namedtuple, "InsertFacts",
                "encoder length packed_size space bytes_left moved_to references checksum image_size lines "
                "unreached freed",
                "What `zembrik --insert` did: the encoder (greedy, optimal: the smallest block, or length), the new "
                "block's length, size word included (length and packed_size alike), the old block's space and the "
                "bytes left of it, the offset it "
                "moved to (or None), the rewritten references, the new header checksum (or None), "
                "the new image size when it grew (or None), the lines --insert prints, whether nothing reaches the "
                "block changed in place, and the old spaces a move freed as (first, last) pairs.");
  // Filled by Map in image.cpp. `blocks` and `reached` run in parallel, as do `references` and
  // `targets`; `packed_size` and `decoded_size` are totals over the region's blocks.
  s.MapRegionType = AddRecord(module, namedtuple, "MapRegion",
                              "start end kind blocks packed_size decoded_size references targets reached line",
                              "A region of an image's map: first and last byte, kind (header, run, block, free, "
                              "fill, data), a run's or block's block offsets and sizes, the references to them "
                              "(offsets) with the block each holds (targets), whether each block is reached, and "
                              "the --map line.");
  // Filled by Find in image.cpp. `held` counts the wanted tiles in this place and `wanted` is the
  // total for the call, so held 7 of wanted 9 means that two are not there.
  s.TileMatchType = AddRecord(module, namedtuple, "TileMatch", "offset blocks first_tile held wanted line",
                              "A run or block holding tiles looked for, or a raw place of the image holding them "
                              "unpacked: its first block's offset (raw: its first tile's), its blocks (raw: 0), the "
                              "index of its first decoded tile that matches (raw: 0), how many of the wanted tiles it "
                              "holds, how many were wanted (those not of one colour), and the line `zembrik --find` "
                              "prints.");
  s.PaletteType = AddRecord(module, namedtuple, "Palette", "offset words run game_run",
                            "A place where 16 colour words lie: its offset, the words, its place among the palettes "
                            "one after the other there (run: (index from 1, palettes)) and whether that run holds 2 "
                            "to 4 of them.");
  s.SpriteType = AddRecord(module, namedtuple, "Sprite", "x y size tile flips palette priority",
                           "A sprite of a state's list: the screen's pixel of its top left corner (x, y), its size "
                           "((width, height) in tiles), its first VRAM tile, its flips ((horizontal, vertical)), its "
                           "palette line (0 to 3) and its priority.");
  s.StretchType = AddRecord(module, namedtuple, "VramStretch", "first_tile count kind offset tile flipped line",
                            "Consecutive VRAM tiles that come from consecutive tiles of one place: the first VRAM "
                            "tile and how many, the place (kind: run, block or raw; offset: the first block's, or "
                            "the raw bytes'), the index of the first one's tile there (0 for raw), how they are "
                            "flipped (None, horizontally, vertically or both), and the line `zembrik --find IMAGE "
                            "STATE` prints.");
  s.OnScreenType = AddRecord(module, namedtuple, "OnScreen", "tiles from_blocks raw blank not_found",
                             "The VRAM tiles a state's screen shows, by where they came from: in all, from runs "
                             "and blocks, only raw, blank, and found nowhere.");
  s.StateTraceType = AddRecord(module, namedtuple, "StateTrace", "stretches on_screen lines",
                               "Where a state's VRAM tiles came from in an image: the VramStretch records in "
                               "VRAM's order, the OnScreen counts, and the lines `zembrik --find IMAGE STATE` "
                               "prints.");
  Py_DECREF(namedtuple);
  return s.BlockInfoType && s.ScanHitType && s.InsertFactsType && s.MapRegionType && s.TileMatchType && s.PaletteType &&
         s.SpriteType && s.StretchType && s.OnScreenType && s.StateTraceType;
}

// The module's exec slot: fills a new module object and its state. On
// failure the module object is dropped, and Clear gives back what the state
// took.
int Exec(PyObject* module) {
  // Python hands over the state's memory zeroed, so a slot not reached yet is null. Traverse and
  // Clear depend on that when Exec stops halfway or a collection runs in the middle of it.
  State& s = StateOf(module);
  // PyModule_AddFunctions does not copy the entries: the function objects keep pointing into these
  // tables, which must therefore live as long as the process, as the static ones do.
  for (PyMethodDef* methods :
       {CodecMethods, ImageMethods, PictureMethods, PatchMethods, ProjectMethods, StateMethods}) {
    if (PyModule_AddFunctions(module, methods) != 0) return -1;
  }
  // The chain stops at the first step that fails, with that step's exception still set, and -1
  // tells Python that the import failed.
  if (!AddErrors(module, s) || !AddRecords(module, s) || !AddStateConstants(module) ||
      PyModule_AddStringConstant(module, "__version__", ZEMBRIK_VERSION) != 0 ||
      PyModule_AddIntConstant(module, "PIECE_SIZE", zembrik::BlockSize) != 0 ||
      PyModule_AddIntConstant(module, "ENCODE_BOUND", zembrik::MaxEncodedBlockSize) != 0) {
    return -1;
  }
  return 0;
}

// Reports the state's references to the garbage collector, which needs them to recognise cycles
// running through the module and its classes. A nonzero answer from `visit` must be returned as it
// is; EachHeld cannot stop early, so the remaining slots are passed over by the status test. Null
// slots are skipped because `visit` needs an object.
int Traverse(PyObject* module, visitproc visit, void* arg) {
  int status = 0;
  EachHeld(StateOf(module), [&](PyObject** slot) {
    if (status == 0 && *slot) status = visit(*slot, arg);
  });
  return status;
}

// Py_CLEAR sets the slot to null before it gives up the reference, so code run by that release
// does not meet a dying object in the state. It also makes a second call harmless, which matters
// because the collector may call Clear and Free calls it again.
int Clear(PyObject* module) {
  EachHeld(StateOf(module), [](PyObject** slot) { Py_CLEAR(*slot); });
  return 0;
}

// Runs when the module object is deallocated, which can happen without the collector having called
// Clear; the references are then given back here. The memory of the state itself belongs to Python
// and is not freed.
void Free(void* module) { Clear(static_cast<PyObject*>(module)); }

// Having a slot table is what selects initialisation in phases. The entry with 0 ends it.
PyModuleDef_Slot Slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(Exec)},
    {0, nullptr},
};

// The size sizeof(State) gives each module object its own block of state, which StateOf finds
// again from the module. The method table is null because the functions come from six tables,
// which Exec adds one after the other.
PyModuleDef Module = {
    PyModuleDef_HEAD_INIT,
    "zembrik._zembrik",
    "The compiled part of zembrik; use the zembrik package.",
    sizeof(State),
    nullptr,
    Slots,
    Traverse,
    Clear,
    Free,
};

}  // namespace
}  // namespace zembrik::python

// The name Python looks for: PyInit_ and the module's name. It gives the
// definition only; Python makes the module and runs its exec slot.
PyMODINIT_FUNC PyInit__zembrik() {  // NOLINT(bugprone-reserved-identifier)
  // No module object exists at this point, so nothing here may touch a State. PyModuleDef_Init
  // prepares the static definition as a Python object and returns it.
  return PyModuleDef_Init(&zembrik::python::Module);
}
