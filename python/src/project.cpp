// A project of pictures for Python: the parts of zembrik.extract and
// zembrik.build (zembrik/__init__.py reads and writes the files).
#include "python/src/binding.h"

#include <optional>
#include <string_view>

#include "python/src/pictures.h"
#include "rom/project.h"

namespace zembrik::python {
namespace {

// _extract(image, image_path, palette, palette_file, palette_offset,
// per_row, sprite) -> (manifest text, [(name, png bytes)], skipped): the
// project of an image (rom/project.h), for zembrik.extract to write.
PyObject* Extract(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[7];
  // Only image and image_path are required. The others may be null or None, and each use below
  // allows for both.
  if (!ParseArguments("extract", args, nargs, kwnames,
                      {"image", "image_path", "palette", "palette_file", "palette_offset", "per_row", "sprite"}, 7, 2,
                      slots)) {
    return nullptr;
  }
  Buffer image;
  zembrik::project::ExtractOptions options;
  // options.Colours holds the colours themselves. palette_file and palette_offset, read further
  // down, only say where they lie: this function opens no file and does not compare the two.
  if (!image.Take(slots[0], "image") || !PaletteArgument(s, slots[2], &options.Colours) ||
      !LayoutArguments(s, slots[5], slots[6], &options.Layout)) {
    return nullptr;
  }
  // Returns null with an exception set when the argument is no str, so the error only has to be
  // passed on.
  const char* path = PyUnicode_AsUTF8(slots[1]);
  if (!path) return nullptr;
  options.ImagePath = path;
  if (slots[3] && slots[3] != Py_None) {
    const char* file = PyUnicode_AsUTF8(slots[3]);
    if (!file) return nullptr;
    options.Palette.File = file;
    // An offset counts only together with a file. Given without palette_file, it is ignored and
    // not even checked.
    if (slots[4] && slots[4] != Py_None) {
      std::uint64_t offset = 0;
      if (!OffsetArgument(s, slots[4], &offset)) return nullptr;
      options.Palette.Offset = offset;
    }
  }
  zembrik::project::Extraction extraction;
  std::string manifest;
  Bytes imageBytes;
  if (!image.Steady(&imageBytes)) return nullptr;
  // The manifest's text is made in the same stretch without the GIL, since it needs only the C++
  // extraction.
  if (!WithoutGilOrNoMemory([&] {
        extraction = zembrik::project::ExtractProject(imageBytes, options);
        manifest = zembrik::project::WriteManifest(extraction.Project);
      })) {
    return nullptr;
  }
  PyObject* pictures = PyList_New(0);
  if (!pictures) return nullptr;
  for (const zembrik::project::ExtractedPicture& picture : extraction.Pictures) {
    PyObject* item =
        Py_BuildValue("(sy#)", picture.Name.c_str(), picture.Png.data(), static_cast<Py_ssize_t>(picture.Png.size()));
    // A null item stops before PyList_Append, and Py_XDECREF accepts null, so one branch cleans up
    // after either failure.
    if (!item || PyList_Append(pictures, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(pictures);
      return nullptr;
    }
    // PyList_Append took its own reference, so the one from Py_BuildValue must be given up or each
    // picture would leak.
    Py_DECREF(item);
  }
  // "N" hands our reference to `pictures` to the tuple, so there is no Py_DECREF after it.
  // `skipped` is returned as a count, not as a list.
  return Py_BuildValue("(s#Nn)", manifest.data(), static_cast<Py_ssize_t>(manifest.size()), pictures,
                       static_cast<Py_ssize_t>(extraction.Skipped.size()));
}

// A manifest's text read; ProjectError with the line otherwise.
std::optional<zembrik::project::Manifest> ManifestArgument(const State& s, PyObject* object) {
  Py_ssize_t size = 0;
  // The size is taken along so that the whole text reaches the parser, even past a zero character.
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (!text) return std::nullopt;
  zembrik::project::ManifestError bad;
  std::optional<zembrik::project::Manifest> manifest =
      zembrik::project::ParseManifest(std::string_view(text, static_cast<std::size_t>(size)), &bad);
  if (!manifest) Raise(s.ProjectError, "zembrik.toml line " + Dec(bad.Line) + ": " + bad.What);
  return manifest;
}

// _manifest(text) -> (original path, [(picture, palette file or None,
// palette offset or None)]): what zembrik.build reads.
PyObject* ManifestFiles(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[1];
  // Errors carry the name "build" because zembrik.build is what the user called.
  if (!ParseArguments("build", args, nargs, kwnames, {"text"}, 1, 1, slots)) return nullptr;
  const std::optional<zembrik::project::Manifest> manifest = ManifestArgument(s, slots[0]);
  if (!manifest) return nullptr;
  PyObject* runs = PyList_New(0);
  if (!runs) return nullptr;
  // Each item has four parts: the picture, its line in the manifest, the palette file and the
  // palette offset. The order of the runs is kept, because _build matches its lists to the runs by
  // position.
  for (const zembrik::project::RunEntry& run : manifest->Runs) {
    PyObject* file = run.Palette.File.empty() ? Py_NewRef(Py_None) : PyUnicode_FromString(run.Palette.File.c_str());
    // The flag is passed apart from the value, so an offset of 0 stays 0 and only a missing one
    // becomes None.
    PyObject* offset = UnsignedOrNone(run.Palette.Offset.has_value(), run.Palette.Offset.value_or(0));
    // "NN" hands over the references to `file` and `offset`, so the tuple owns them and they are
    // not released here.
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
PyObject* Build(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[4];
  if (!ParseArguments("build", args, nargs, kwnames, {"text", "original", "pictures", "palettes"}, 4, 4, slots)) {
    return nullptr;
  }
  // The text is parsed again, as nothing is kept from the _manifest call. Pictures and palettes
  // match their runs only if both calls get the same text.
  const std::optional<zembrik::project::Manifest> manifest = ManifestArgument(s, slots[0]);
  if (!manifest) return nullptr;
  Buffer original;
  if (!original.Take(slots[1], "original")) return nullptr;
  const std::size_t runs = manifest->Runs.size();
  // Types and lengths are checked before the loop because PyList_GET_ITEM checks neither. Three
  // runs need exactly three pictures and three palettes, with None for a run in the greys.
  if (!PyList_Check(slots[2]) || !PyList_Check(slots[3]) ||
      static_cast<std::size_t>(PyList_GET_SIZE(slots[2])) != runs ||
      static_cast<std::size_t>(PyList_GET_SIZE(slots[3])) != runs) {
    PyErr_SetString(PyExc_TypeError, "pictures and palettes must be lists with one item a run");
    return nullptr;
  }
  std::vector<std::vector<std::uint8_t>> tiles(runs);
  // From here on the function owns this list, so each early return must release it, until the
  // final Py_BuildValue takes it over.
  PyObject* warnings = PyList_New(0);
  if (!warnings) return nullptr;
  for (std::size_t i = 0; i < runs; ++i) {
    const zembrik::project::RunEntry& run = manifest->Runs[i];
    zembrik::tiles::Palette colours;
    Buffer file;
    if (!PaletteArgument(s, PyList_GET_ITEM(slots[3], static_cast<Py_ssize_t>(i)), &colours) ||
        !file.Take(PyList_GET_ITEM(slots[2], static_cast<Py_ssize_t>(i)), "picture")) {
      Py_DECREF(warnings);
      return nullptr;
    }
    // Decoding goes on with the GIL held, one picture at a time, and `file` is let go at the end
    // of each round.
    zembrik::project::PictureTiles read = zembrik::project::ReadPictureTiles(file.View(), run, colours);
    // The first picture that cannot be read ends the build, and the warnings gathered so far are
    // dropped with it.
    if (!read.Tiles) {
      Py_DECREF(warnings);
      return Raise(s.ProjectError, "zembrik.toml line " + Dec(run.Line) + ": " + run.Picture + ": " + read.Error +
                                       "; save it in the entry's layout and palette, or correct the entry's layout "
                                       "and palette");
    }
    // A warning does not stop the build. It is kept with the picture's name in front and returned
    // beside the image.
    if (!read.Warning.empty()) {
      PyObject* text = PyUnicode_FromString((run.Picture + ": " + read.Warning).c_str());
      if (!text || PyList_Append(warnings, text) != 0) {
        Py_XDECREF(text);
        Py_DECREF(warnings);
        return nullptr;
      }
      Py_DECREF(text);
    }
    // tiles[i] belongs to manifest->Runs[i], which is how BuildProject receives them. The vector
    // is moved because `read` is not used again.
    tiles[i] = std::move(*read.Tiles);
  }
  zembrik::project::BuildResult result;
  Bytes originalBytes;
  if (!original.Steady(&originalBytes) ||
      !WithoutGilOrNoMemory([&] { result = zembrik::project::BuildProject(originalBytes, *manifest, tiles); })) {
    Py_DECREF(warnings);
    return nullptr;
  }
  if (result.Failure != zembrik::project::BuildFailure::None) {
    Py_DECREF(warnings);
    return Raise(s.ProjectError,
                 (result.Line != 0 ? "zembrik.toml line " + Dec(result.Line) + ": " : std::string()) + result.Message);
  }
  PyObject* lines = StringList(result.Lines);
  if (!lines) {
    Py_DECREF(warnings);
    return nullptr;
  }
  // The image is copied into a bytes object, while "NN" hands over `lines` and `warnings`, which
  // must not be released afterwards.
  return Py_BuildValue("(y#NN)", result.Image.data(), static_cast<Py_ssize_t>(result.Image.size()), lines, warnings);
}

}  // namespace

// In a full build _manifest comes first, to learn which files to read, and _build then gets their
// contents.
PyMethodDef ProjectMethods[] = {
    {"_extract", AsFunction(Extract), FastCall, "The manifest and pictures of an image's project (for extract)."},
    {"_manifest", AsFunction(ManifestFiles), FastCall, "The files a project's manifest names (for build)."},
    {"_build", AsFunction(Build), FastCall, "A project's image built from its original (for build)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zembrik::python
