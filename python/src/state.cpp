// Emulator save states for Python: _state (a state read from bytes, its
// video state in a capsule), what the State class of zembrik/__init__.py
// asks of it (registers, palettes, VRAM, the sprites, the screen drawn from
// it) and find's answer for a state (where each VRAM tile came from).
#include "python/src/state.h"

#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "state/save_state.h"
#include "state/screen.h"
#include "state/trace.h"

namespace zembrik::python {
namespace {

namespace st = zembrik::state;

// A state's video state travels in a capsule of this name: the State
// class (zembrik/__init__.py) holds it as `_video`, and the functions here
// take it back.
constexpr const char* VideoCapsule = "zembrik.video_state";

void DeleteVideo(PyObject* capsule) {
  delete static_cast<st::VideoState*>(PyCapsule_GetPointer(capsule, VideoCapsule));
}

// The video state in `capsule`; null with TypeError set for anything else.
const st::VideoState* VideoIn(PyObject* capsule) {
  return static_cast<const st::VideoState*>(PyCapsule_GetPointer(capsule, VideoCapsule));
}

// The video state of the State `object`; null with an error set.
const st::VideoState* VideoOfState(PyObject* object) {
  PyObject* capsule = PyObject_GetAttrString(object, "_video");
  if (!capsule) return nullptr;
  const st::VideoState* video = VideoIn(capsule);
  Py_DECREF(capsule);  // the State holds it
  return video;
}

// The 16 colour words of palette line `line`, as the console keeps them.
PyObject* PaletteLine(const st::VideoState& video, std::size_t line) {
  return TupleOf(16, [&](std::size_t i) { return PyLong_FromLong(video.Cram[line * 16 + i] & 0x0EEE); });
}

// _state_facts(video) -> (format, registers, palettes, vram, width, height):
// what a State shows of its video state, made once when it is read.
PyObject* StateFacts(PyObject*, PyObject* capsule) {
  const st::VideoState* video = VideoIn(capsule);
  if (!video) return nullptr;
  const std::string_view format = st::FormatName(video->Kind);
  const st::Display display = st::DisplayOf(*video);
  return Py_BuildValue(
      "(s#NNNkk)", format.data(), static_cast<Py_ssize_t>(format.size()),
      TupleOf(video->Registers.size(), [&](std::size_t i) { return PyLong_FromLong(video->Registers[i]); }),
      TupleOf(4, [&](std::size_t line) { return PaletteLine(*video, line); }),
      BlockBytes(video->Vram.data(), video->Vram.size()), static_cast<unsigned long>(display.Width),
      static_cast<unsigned long>(display.Height));
}

// _state_sprites(video) -> list[Sprite]: the sprite list in link order.
PyObject* StateSprites(PyObject* module, PyObject* capsule) {
  const State& s = StateOf(module);
  const st::VideoState* video = VideoIn(capsule);
  if (!video) return nullptr;
  std::vector<st::SpriteEntry> sprites;
  try {
    sprites = st::SpriteList(*video);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  return ListOf(sprites.size(), [&](std::size_t i) {
    const st::SpriteEntry& e = sprites[i];
    return MakeRecord(
        s.SpriteType,
        {PyLong_FromLong(e.X), PyLong_FromLong(e.Y),
         Py_BuildValue("(kk)", static_cast<unsigned long>(e.Width), static_cast<unsigned long>(e.Height)),
         PyLong_FromLong(e.Tile), Py_BuildValue("(NN)", PyBool_FromLong(e.HFlip), PyBool_FromLong(e.VFlip)),
         PyLong_FromLong(e.PaletteLine), PyBool_FromLong(e.Priority)});
  });
}

// _state_screen(video) -> (width, height, rgb), drawn with the GIL released.
PyObject* StateScreen(PyObject*, PyObject* capsule) {
  const st::VideoState* video = VideoIn(capsule);
  if (!video) return nullptr;
  st::Screen screen;
  if (!WithoutGilOrNoMemory([&] { screen = st::DrawScreen(*video); })) return nullptr;
  return Py_BuildValue("(kky#)", static_cast<unsigned long>(screen.Width), static_cast<unsigned long>(screen.Height),
                       screen.Rgb.data(), static_cast<Py_ssize_t>(screen.Rgb.size()));
}

// _state_png(video) -> bytes: the PNG file --screen writes.
PyObject* StatePng(PyObject*, PyObject* capsule) {
  const st::VideoState* video = VideoIn(capsule);
  if (!video) return nullptr;
  std::vector<std::uint8_t> png;
  if (!WithoutGilOrNoMemory([&] { png = st::ScreenPng(st::DrawScreen(*video)); })) return nullptr;
  return BlockBytes(png.data(), png.size());
}

// _set_state_type(cls): the State class the package made, which find and
// every palette argument take.
PyObject* SetStateType(PyObject* module, PyObject* type) {
  if (!PyType_Check(type)) {
    PyErr_SetString(PyExc_TypeError, "_set_state_type takes a class");
    return nullptr;
  }
  Py_XSETREF(StateOf(module).StateType, Py_NewRef(type));
  Py_RETURN_NONE;
}

// _state(data, name=None) -> the video state in `data` (a capsule, for
// the State class); StateError naming `name` (or "the data") otherwise.
PyObject* ReadVideoState(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[2];
  if (!ParseArguments("state", args, nargs, kwnames, {"data", "name"}, 2, 1, slots)) return nullptr;
  Buffer data;
  if (!data.Take(slots[0], "data")) return nullptr;
  std::string name = "the data";
  if (slots[1] && slots[1] != Py_None) {
    PyObject* shown = PyObject_Repr(slots[1]);
    if (!shown) return nullptr;
    const char* text = PyUnicode_AsUTF8(shown);
    if (text) name = text;
    Py_DECREF(shown);
    if (!text) return nullptr;
  }
  if (data.View().size() > st::MaxStateFile) {
    return Raise(s.StateError, name + " holds " + Dec(data.View().size()) +
                                   " bytes, which no save state does; zembrik reads GST, BlastEm and Genesis Plus "
                                   "GX states");
  }
  Bytes bytes;
  if (!data.Steady(&bytes)) return nullptr;
  st::ReadResult read;
  if (!WithoutGilOrNoMemory([&] { read = st::ReadState(bytes); })) return nullptr;
  if (!read.State) return Raise(s.StateError, name + " " + st::FailureText(read));
  st::VideoState* video = nullptr;
  try {
    video = new st::VideoState(std::move(*read.State));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  PyObject* capsule = PyCapsule_New(video, VideoCapsule, DeleteVideo);
  if (!capsule) delete video;
  return capsule;
}

// _is_state(data) -> bool: whether `data` begins as a save state does.
PyObject* IsState(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[1];
  if (!ParseArguments("_is_state", args, nargs, kwnames, {"data"}, 1, 1, slots)) return nullptr;
  Buffer data;
  if (!data.Take(slots[0], "data")) return nullptr;
  return PyBool_FromLong(st::HasStateSignature(data.View()));
}

const char* FlipName(st::Flip flip) {
  switch (flip) {
    case st::Flip::None:
      break;
    case st::Flip::Horizontal:
      return "horizontally";
    case st::Flip::Vertical:
      return "vertically";
    case st::Flip::Both:
      return "both";
  }
  return nullptr;
}

const char* SourceName(st::SourceKind kind) {
  switch (kind) {
    case st::SourceKind::Run:
      return "run";
    case st::SourceKind::Block:
      return "block";
    case st::SourceKind::Raw:
      return "raw";
    case st::SourceKind::NotFound:
    case st::SourceKind::Blank:
      break;
  }
  return "none";
}

}  // namespace

bool IsStateObject(const State& s, PyObject* object) {
  return s.StateType && PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(s.StateType)) != 0;
}

std::optional<std::array<std::uint8_t, 32>> StatePaletteWords(PyObject* object, unsigned line) {
  const st::VideoState* video = VideoOfState(object);
  if (!video) return std::nullopt;
  return st::PaletteLineWords(*video, line);
}

PyObject* FindInState(const State& s, Buffer& image, PyObject* object) {
  const st::VideoState* held = VideoOfState(object);
  if (!held) return nullptr;
  const st::VideoState& video = *held;
  Bytes imageBytes;
  if (!image.Steady(&imageBytes)) return nullptr;
  st::Trace trace;
  st::OnScreen counts;
  std::vector<std::string> lines;
  if (!WithoutGilOrNoMemory([&] {
        trace = st::TraceTiles(imageBytes, video.Vram);
        counts = st::CountOnScreen(trace, st::DrawScreen(video).TilesOnScreen);
        for (const st::Stretch& stretch : trace.Stretches) lines.push_back(st::StretchLine(stretch));
        lines.push_back(st::OnScreenLine(counts));
      })) {
    return nullptr;
  }
  PyObject* stretches = ListOf(trace.Stretches.size(), [&](std::size_t i) {
    const st::Stretch& t = trace.Stretches[i];
    const char* flip = FlipName(t.First.Flipped);
    return MakeRecord(s.StretchType,
                      {PyLong_FromUnsignedLong(t.FirstTile), PyLong_FromUnsignedLong(t.Count),
                       PyUnicode_FromString(SourceName(t.First.Kind)), PyLong_FromUnsignedLongLong(t.First.Offset),
                       PyLong_FromUnsignedLong(t.First.Tile), flip ? PyUnicode_FromString(flip) : Py_NewRef(Py_None),
                       Text(lines[i])});
  });
  PyObject* onScreen =
      MakeRecord(s.OnScreenType,
                 {PyLong_FromSize_t(counts.Tiles), PyLong_FromSize_t(counts.FromBlocks), PyLong_FromSize_t(counts.Raw),
                  PyLong_FromSize_t(counts.Blank), PyLong_FromSize_t(counts.NotFound)});
  return MakeRecord(s.StateTraceType, {stretches, onScreen, StringList(lines)});
}

bool AddStateConstants(PyObject* module) {
  return PyModule_AddIntConstant(module, "_MAX_STATE", static_cast<long>(st::MaxStateFile)) == 0;
}

PyMethodDef StateMethods[] = {
    {"_state", AsFunction(ReadVideoState), FastCall, "The video state of a save state's bytes (for state)."},
    {"_state_facts", StateFacts, METH_O, "A video state's format, registers, palettes, VRAM and display (for State)."},
    {"_state_sprites", StateSprites, METH_O, "A video state's sprites in link order (for State.sprites)."},
    {"_state_screen", StateScreen, METH_O, "A video state's screen as RGB (for State.screen)."},
    {"_state_png", StatePng, METH_O, "A video state's screen as a PNG file (for State.png)."},
    {"_set_state_type", SetStateType, METH_O, "The State class that find and the palette arguments take."},
    {"_is_state", AsFunction(IsState), FastCall, "Whether bytes begin as a save state does (for extract, build)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zembrik::python
