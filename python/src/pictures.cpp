// Tiles as pictures for Python: to_png, the picture of to_picture, the
// tiles of from_picture, and the palettes an image holds.
#include "python/src/pictures.h"

#include <optional>

#include "gfx/palettes.h"
#include "gfx/png.h"

namespace zembrik::python {

bool PaletteArgument(const State& s, PyObject* object, zembrik::tiles::Palette* palette) {
  if (!object || object == Py_None) {
    *palette = zembrik::tiles::GreyPalette();
    return true;
  }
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

bool LayoutArguments(const State& s, PyObject* perRow, PyObject* sprite, zembrik::tiles::Layout* layout, bool reads) {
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
      Raise(s.PictureError, "a sprite is 1 to 4 tiles wide and 1 to 4 tiles high");
      return false;
    }
  }
  std::string why;
  if (!(reads ? zembrik::tiles::CheckReadLayout(*layout, &why) : zembrik::tiles::CheckLayout(*layout, &why))) {
    Raise(s.PictureError, why);
    return false;
  }
  return true;
}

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
  return true;
}

namespace {

// The arguments of to_png and to_picture.
struct PictureOf {
  Buffer Tiles;
  Bytes TileBytes;  // Tiles' bytes, steady
  zembrik::tiles::Palette Colours;
  zembrik::tiles::Layout Layout;
};

bool PictureArguments(const State& s, const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      PictureOf* of) {
  PyObject* slots[4];
  return ParseArguments(function, args, nargs, kwnames, {"tiles", "palette", "per_row", "sprite"}, 4, 1, slots) &&
         of->Tiles.Take(slots[0], "tiles") && PaletteArgument(s, slots[1], &of->Colours) &&
         LayoutArguments(s, slots[2], slots[3], &of->Layout) && WholeTiles(s, of->Tiles.View()) &&
         of->Tiles.Steady(&of->TileBytes);
}

PyObject* ToPng(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PictureOf of;
  if (!PictureArguments(s, "to_png", args, nargs, kwnames, &of)) return nullptr;
  std::vector<std::uint8_t> file;
  std::string why;
  if (!WithoutGilOrNoMemory([&] { file = zembrik::tiles::TilesToPng(of.TileBytes, of.Colours, of.Layout, &why); })) {
    return nullptr;
  }
  if (file.empty()) return Raise(s.PictureError, why);
  return BlockBytes(file.data(), file.size());
}

// _arrange(tiles, palette, per_row, sprite) -> (width, height, indices,
// colours): the picture to_png writes, as one palette index a pixel and
// the palette's colours (RGB, the filler's after the 16).
PyObject* Arrange(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PictureOf of;
  if (!PictureArguments(s, "to_picture", args, nargs, kwnames, &of)) return nullptr;
  std::optional<zembrik::tiles::Arranged> picture;
  std::string why;
  if (!WithoutGilOrNoMemory([&] { picture = zembrik::tiles::ArrangeTiles(of.TileBytes, of.Layout, &why); })) {
    return nullptr;
  }
  if (!picture) return Raise(s.PictureError, why);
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
  if (!file.Take(slots[0], "picture") || !PaletteArgument(s, slots[1], &palette) ||
      !LayoutArguments(s, slots[2], slots[3], &layout, true) || !file.Steady(&bytes)) {
    return nullptr;
  }
  std::optional<std::vector<std::uint8_t>> tiles;
  std::string why;
  if (!WithoutGilOrNoMemory([&] {
        const std::optional<zembrik::png::Picture> picture = zembrik::png::Read(bytes, &why);
        if (picture) tiles = zembrik::tiles::TilesFromPicture(*picture, palette, layout, &why);
      })) {
    return nullptr;
  }
  if (!tiles) return Raise(s.PictureError, why);
  return BlockBytes(tiles->data(), tiles->size());
}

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
    PyObject* record = MakeRecord(s.PaletteType, {PyLong_FromUnsignedLongLong(candidate.Offset), words,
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

}  // namespace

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
