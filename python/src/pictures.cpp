// Tiles as pictures for Python: to_png, the picture of to_picture, the
// tiles of from_picture, and the palettes an image holds.
#include "python/src/pictures.h"

#include <array>
#include <optional>
#include <string>

#include "gfx/palettes.h"
#include "gfx/picture.h"
#include "gfx/png.h"
#include "python/src/state.h"

namespace zembrik::python {

namespace {

// A palette given as 16 colour words (a state's palettes[n], a Palette
// record's words): each an int from 0 to 0xFFFF.
bool ColourWords(const State& s, PyObject* object, zembrik::tiles::Palette* palette) {
  // The PySequence_Fast macros check nothing, so `object` must already be a list or a tuple.
  // PaletteArgument tests that before it calls.
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(object);
  if (count != 16) {
    Raise(s.PictureError, "the palette holds " + Dec(static_cast<std::uint64_t>(count)) +
                              " colour words; a palette is 16 Mega Drive colour words");
    return false;
  }
  // The words are laid out as the console stores them, high byte first, so that PaletteFromWords
  // serves this form and the raw 32 bytes alike.
  std::array<std::uint8_t, zembrik::tiles::PaletteBytes> bytes{};
  for (Py_ssize_t i = 0; i < count; ++i) {
    const long word = PyLong_AsLong(PySequence_Fast_GET_ITEM(object, i));
    // PyLong_AsLong returns -1 both for an error and for the number -1. Only a pending exception
    // (no int, or too large for a long) returns here; a real -1 goes on to the range check and
    // gets PictureError.
    if (word == -1 && PyErr_Occurred()) return false;
    if (word < 0 || word > 0xFFFF) {
      Raise(s.PictureError, "the palette's colour word " + std::to_string(word) + " is no 16-bit word");
      return false;
    }
    // Word i fills bytes 2i and 2i + 1. For i = 3 and the word 0x0EEE, byte 6 becomes 0x0E and
    // byte 7 becomes 0xEE.
    bytes[2 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(word >> 8);
    bytes[2 * static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(word);
  }
  *palette = zembrik::tiles::PaletteFromWords(bytes);
  // `*palette` is written only once all 16 words have passed, so a refused list leaves it as it
  // was.
  return true;
}

}  // namespace

// Besides None and 32 raw bytes this takes a state object and a list or tuple of 16 words. The
// forms are tried in that order, and what matches none of the earlier ones must offer a buffer.
bool PaletteArgument(const State& s, PyObject* object, zembrik::tiles::Palette* palette) {
  // Null is an argument that was not given. Both it and None succeed with the greys, so a caller
  // that must know whether a palette was given has to look at the slot itself, as FromPng does.
  if (!object || object == Py_None) {
    *palette = zembrik::tiles::GreyPalette();
    return true;
  }
  // A state stands for its palette 0. To use another one, the caller passes that palette's 16
  // words.
  if (IsStateObject(s, object)) {
    const auto words = StatePaletteWords(object, 0);
    if (!words) return false;
    *palette = zembrik::tiles::PaletteFromWords(*words);
    return true;
  }
  // A list or tuple counts words, while the buffer below counts bytes: 16 items are right here,
  // but a bytes object of length 16 is refused.
  if (PyTuple_Check(object) || PyList_Check(object)) return ColourWords(s, object, palette);
  Buffer words;
  if (!words.Take(object, "palette")) return false;
  if (words.View().size() != zembrik::tiles::PaletteBytes) {
    Raise(s.PictureError, "the palette holds " + Dec(words.View().size()) +
                              " bytes; a palette is the 32 bytes of 16 Mega Drive colour words");
    return false;
  }
  *palette = zembrik::tiles::PaletteFromWords(words.View());
  return true;
}

// Puts a layout fault in terms of the Python arguments. `layout` supplies the numbers quoted, so
// it must be the layout that was refused.
std::string LayoutWords(zembrik::tiles::LayoutFault fault, const zembrik::tiles::Layout& layout) {
  using zembrik::tiles::LayoutFault;
  switch (fault) {
    case LayoutFault::PerRow:
      return "per_row takes 1 to " + Dec(zembrik::tiles::MaxTiles) + " tiles a row";
    case LayoutFault::SpriteSides:
      return "sprite takes (width, height), a sprite's width and height in tiles, each 1 to 4 (as (2, 4))";
    case LayoutFault::NotMultiple:
      return "per_row " + Dec(layout.PerRow) + " is not a multiple of the sprite's width (" + Dec(layout.SpriteWidth) +
             " tiles)";
    // Worded as advice because Arranged adds it after the library's own reason, joined with "; ".
    case LayoutFault::TooManyCells:
      return "give a per_row that wastes fewer cells";
    // None gives an empty string. With no default in the switch, a compiler can warn when a new
    // fault has no words here.
    case LayoutFault::None:
      break;
  }
  return {};
}

// `*layout` is reset first, so whatever is not given keeps the library's default. `reads` picks
// the check: per_row 5 with sprite (2, 4) is refused for writing, since 5 is no multiple of 2, but
// not for that reason when a picture is read.
bool LayoutArguments(const State& s, PyObject* perRow, PyObject* sprite, zembrik::tiles::Layout* layout, bool reads) {
  *layout = zembrik::tiles::Layout{};
  // Returns false only when Python has set an error, such as TypeError for a str. A plain -1 is no
  // error: it is stored as 0, as any out of range number is.
  const auto side = [](PyObject* object, std::uint32_t* value) {
    const long number = PyLong_AsLong(object);
    if (number == -1 && PyErr_Occurred()) return false;
    // Out of range values become 0, which the layout check refuses.
    *value = number >= 0 && number <= 0xFFFFFFFFL ? static_cast<std::uint32_t>(number) : 0;
    return true;
  };
  if (perRow && perRow != Py_None && !side(perRow, &layout->PerRow)) return false;
  if (sprite && sprite != Py_None) {
    // Only a tuple of exactly two items passes. A list such as [2, 4] raises TypeError, and the
    // unchecked PyTuple_GET_ITEM below relies on this test.
    if (!PyTuple_Check(sprite) || PyTuple_GET_SIZE(sprite) != 2) {
      PyErr_SetString(PyExc_TypeError, "sprite must be None or a (width, height) tuple, in tiles");
      return false;
    }
    if (!side(PyTuple_GET_ITEM(sprite, 0), &layout->SpriteWidth) ||
        !side(PyTuple_GET_ITEM(sprite, 1), &layout->SpriteHeight)) {
      return false;
    }
    // An explicit sprite with a zero side, such as (0, 4) or a (-1, 4) that `side` turned into 0,
    // is refused here before the library's check sees the layout.
    if (layout->SpriteWidth == 0 || layout->SpriteHeight == 0) {
      Raise(s.PictureError, LayoutWords(zembrik::tiles::LayoutFault::SpriteSides, *layout));
      return false;
    }
  }
  const zembrik::tiles::LayoutFault fault =
      reads ? zembrik::tiles::ReadLayoutFaultOf(*layout) : zembrik::tiles::LayoutFaultOf(*layout);
  if (fault != zembrik::tiles::LayoutFault::None) {
    Raise(s.PictureError, LayoutWords(fault, *layout));
    return false;
  }
  return true;
}

// Judges only the byte count, not the contents. For 70 bytes the message reports 6 more than whole
// tiles, since 70 % 32 is 6.
bool WholeTiles(const State& s, Bytes tiles) {
  switch (zembrik::tiles::CountTiles(tiles.size())) {
    case zembrik::tiles::TileCount::Empty:
      Raise(s.PictureError, "the tiles are empty; they hold no tile");
      return false;
    case zembrik::tiles::TileCount::PartTile:
      Raise(s.PictureError, "the tiles hold " + Dec(tiles.size()) + " bytes, " +
                                Dec(tiles.size() % zembrik::tiles::TileBytes) +
                                " more than a whole number of 32-byte tiles; cut them to whole tiles");
      return false;
    case zembrik::tiles::TileCount::TooMany:
    case zembrik::tiles::TileCount::Whole:
      // More than MaxTiles: ArrangeTiles words it.
      return true;
  }
  // Each enumerator returns above. This line gives the function a result on the path a compiler
  // may still assume after the switch.
  return true;
}

namespace {

// The arguments of to_png and to_picture.
struct PictureOf {
  // The source of TileBytes, so the struct has to live until the work done without the GIL has
  // finished. ToPng and Arrange keep it on their stack for the whole call.
  Buffer Tiles;
  Bytes TileBytes;  // Tiles' bytes, steady
  zembrik::tiles::Palette Colours;
  zembrik::tiles::Layout Layout;
};

// `function` is the name shown in argument errors, which lets _arrange report as to_picture. The
// checks are chained with &&, so the first that fails leaves its exception set and the later ones
// do not run. The steady bytes are taken last, when everything else has been accepted.
bool PictureArguments(const State& s, const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      PictureOf* of) {
  PyObject* slots[4];
  return ParseArguments(function, args, nargs, kwnames, {"tiles", "palette", "per_row", "sprite"}, 4, 1, slots) &&
         of->Tiles.Take(slots[0], "tiles") && PaletteArgument(s, slots[1], &of->Colours) &&
         LayoutArguments(s, slots[2], slots[3], &of->Layout) && WholeTiles(s, of->Tiles.View()) &&
         of->Tiles.Steady(&of->TileBytes);
}

// The picture of to_png and to_picture laid out, with the GIL released;
// nothing with PictureError (the layout's fault in Python's words) or
// MemoryError set otherwise.
std::optional<zembrik::tiles::Arranged> Arranged(const State& s, const PictureOf& of) {
  // An empty result has two causes: the call ran out of memory, or ArrangeTiles refused the layout
  // and filled `why` and perhaps `fault`. These are plain C++ values because no Python exception
  // can be raised until the GIL is held again.
  std::optional<zembrik::tiles::Arranged> picture;
  std::string why;
  zembrik::tiles::LayoutFault fault = zembrik::tiles::LayoutFault::None;
  if (!WithoutGilOrNoMemory([&] { picture = zembrik::tiles::ArrangeTiles(of.TileBytes, of.Layout, &why, &fault); })) {
    return std::nullopt;
  }
  if (!picture) {
    // The library's reason comes first, then the Python wording if a fault was named. For
    // TooManyCells the text ends in "; give a per_row that wastes fewer cells".
    if (fault != zembrik::tiles::LayoutFault::None) why += "; " + LayoutWords(fault, of.Layout);
    Raise(s.PictureError, why);
  }
  // Still empty after the Raise above, so callers need only test the optional and return nullptr.
  return picture;
}

// Arranges the tiles and then encodes the PNG, releasing the GIL for each step. It shares the
// arguments and the arranging with Arrange, so both show the same picture.
PyObject* ToPng(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PictureOf of;
  if (!PictureArguments(s, "to_png", args, nargs, kwnames, &of)) return nullptr;
  const std::optional<zembrik::tiles::Arranged> picture = Arranged(s, of);
  if (!picture) return nullptr;
  std::vector<std::uint8_t> file;
  // The number of tiles is passed beside the picture: 640 bytes give 20. At 16 a row these need
  // two rows of 32 cells, so the count does not follow from the picture's size.
  if (!WithoutGilOrNoMemory([&] {
        file = zembrik::tiles::ArrangedToPng(*picture, of.TileBytes.size() / zembrik::tiles::TileBytes, of.Colours);
      })) {
    return nullptr;
  }
  return BlockBytes(file.data(), file.size());
}

// _arrange(tiles, palette, per_row, sprite) -> (width, height, indices,
// colours): the picture to_png writes, as one palette index a pixel and
// the palette's colours (RGB, the filler's after the 16).
PyObject* Arrange(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PictureOf of;
  if (!PictureArguments(s, "to_picture", args, nargs, kwnames, &of)) return nullptr;
  const std::optional<zembrik::tiles::Arranged> picture = Arranged(s, of);
  if (!picture) return nullptr;
  // Three bytes a colour in the order R, G, B: 48 bytes for the 16 colours, then 3 for the filler,
  // 51 in all.
  std::string colours;
  for (const zembrik::png::Rgb& c : of.Colours) {
    colours += {static_cast<char>(c.R), static_cast<char>(c.G), static_cast<char>(c.B)};
  }
  const zembrik::png::Rgb filler = zembrik::tiles::FillerColour(of.Colours);
  colours += {static_cast<char>(filler.R), static_cast<char>(filler.G), static_cast<char>(filler.B)};
  // "y#" copies the bytes by length, so zero bytes are kept and the local buffers may go when the
  // function returns. The lengths must be Py_ssize_t, hence the casts.
  return Py_BuildValue("(IIy#y#)", picture->Width, picture->Height, picture->Indices.data(),
                       static_cast<Py_ssize_t>(picture->Indices.size()), colours.data(),
                       static_cast<Py_ssize_t>(colours.size()));
}

// _from_png(picture, palette, per_row, sprite) -> tiles: the tiles of a PNG
// file's bytes as --from-png reads them (gfx/picture.h): in `palette` and
// the layout when given (a layout is given by per_row or sprite), else the
// picture's own record's, else the greys and plain rows.
PyObject* FromPng(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[4];
  if (!ParseArguments("from_picture", args, nargs, kwnames, {"picture", "palette", "per_row", "sprite"}, 4, 1, slots)) {
    return nullptr;
  }
  Buffer file;
  zembrik::tiles::Palette palette;
  zembrik::tiles::Layout layout;
  Bytes bytes;
  // The final `true` selects the check for reading, where the picture sets the tiles a row.
  if (!file.Take(slots[0], "picture") || !PaletteArgument(s, slots[1], &palette) ||
      !LayoutArguments(s, slots[2], slots[3], &layout, true) || !file.Steady(&bytes)) {
    return nullptr;
  }
  // PaletteArgument and LayoutArguments fill in defaults even for missing arguments, so the slots
  // decide what was given. If the default greys were passed on as given, they would override the
  // palette recorded in the picture.
  const auto given = [](PyObject* slot) { return slot && slot != Py_None; };
  zembrik::tiles::PictureGiven wanted;
  if (given(slots[1])) wanted.Colours = palette;
  // The shape is passed as a whole. A lone per_row=8 replaces the recorded layout entirely, its
  // sprite size included, and a lone sprite brings the default tiles a row with it.
  if (given(slots[2]) || given(slots[3])) wanted.Shape = layout;
  zembrik::tiles::PictureRead read;
  if (!WithoutGilOrNoMemory([&] { read = zembrik::tiles::ReadPicture(bytes, wanted); })) return nullptr;
  if (!read.Tiles) {
    std::string advice;
    // Only a palette mismatch gets advice; for other failures `advice` stays empty and the
    // library's message stands alone. `whose` names the palette the pixels were compared with, in
    // the order the reader chose it: given, recorded, greys.
    if (read.Pixels.PaletteDiffers) {
      // Recoloured, drawn in another palette, or antialiased.
      const char* whose = wanted.Colours           ? "the palette given"
                          : read.ColoursFromRecord ? "its record's"
                                                   : "the 16 greys";
      advice = "; " + zembrik::tiles::PaletteDiffersText(read.Pixels, read.Colours, whose) +
               ": give the palette it is drawn in (palette=...), or draw in that palette's 16 colours only (no "
               "antialiasing)";
    }
    return Raise(s.PictureError, read.Message + advice);
  }
  return BlockBytes(read.Tiles->data(), read.Tiles->size());
}

// The search runs without the GIL and gathers plain C++ values. The Python records are built from
// them afterwards, with the GIL held.
PyObject* Palettes(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[1];
  if (!ParseArguments("palettes", args, nargs, kwnames, {"image"}, 1, 1, slots)) return nullptr;
  Buffer image;
  if (!image.Take(slots[0], "image")) return nullptr;
  std::vector<zembrik::tiles::PaletteCandidate> found;
  Bytes imageBytes;
  if (!image.Steady(&imageBytes)) return nullptr;
  if (!WithoutGilOrNoMemory([&] { found = zembrik::tiles::FindPalettes(imageBytes); })) return nullptr;
  // An image without palettes gives an empty list, not an error.
  return ListOf(found.size(), [&](std::size_t i) {
    const zembrik::tiles::PaletteCandidate& candidate = found[i];
    PyObject* words =
        TupleOf(candidate.Words.size(), [&](std::size_t k) { return PyLong_FromLong(candidate.Words[k]); });
    // The place in the run and the run's length: the second of three palettes has (2, 3).
    PyObject* run = Py_BuildValue("(nn)", static_cast<Py_ssize_t>(candidate.RunIndex),
                                  static_cast<Py_ssize_t>(candidate.RunLength));
    // The values must keep the record's order of fields: offset, words, run, game_run.
    return MakeRecord(s.PaletteType, {PyLong_FromUnsignedLongLong(candidate.Offset), words, run,
                                      PyBool_FromLong(zembrik::tiles::InPaletteRun(candidate))});
  });
}

}  // namespace

// The names with an underscore are helpers for the package's Python code, which makes to_picture
// and from_picture of them.
PyMethodDef PictureMethods[] = {
    {"palettes", AsFunction(Palettes), FastCall,
     "palettes(image)\n--\n\n"
     "The places of `image` where 16 Mega Drive colour words lie, as `zembrik --palettes` lists\n"
     "them: even offsets, only the bits 0x0EEE set, not all alike. Each has its offset, its 16\n"
     "words, run: (index from 1, palettes one after the other there) and game_run: whether that\n"
     "run holds 2 to 4 palettes, as the game loads them. Releases the GIL."},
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

}  // namespace zembrik::python
