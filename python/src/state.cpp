// Emulator save states for Python: the State type (the video state of one
// moment: registers, palettes, VRAM, the sprites, the screen drawn from it),
// _state (a state read from bytes) and find's answer for a state (where
// each VRAM tile came from).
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

// A State object: the video state, and its VRAM as a bytes object once asked.
struct StateObject {
  PyObject ob_base;  // PyObject_HEAD
  st::VideoState Video;
  PyObject* Vram;
};

StateObject* AsState(PyObject* object) { return reinterpret_cast<StateObject*>(object); }

// The words for bytes that are no state ReadState reads: what `name` is
// not, which formats are read, and what is wrong where it begins like one.
std::string StateProblem(const std::string& name, const st::ReadResult& read) {
  const std::string format(st::FormatName(read.Kind));
  std::string head = name + " is no save state zembrik reads: it reads GST, BlastEm and Genesis Plus GX states";
  const std::string tag = read.Tag.empty() ? std::string("a tag that is not text") : "the tag \"" + read.Tag + "\"";
  switch (read.Why) {
    case st::Failure::None:
    case st::Failure::NotAState:
      break;
    case st::Failure::Truncated:
      return head + "; it begins as a" + (read.Kind == st::Format::Gst ? " " : "n ") + format + " state but ends at " +
             Dec(read.Have) + " bytes, before its video memory ends at " + Dec(read.Need) + " (cut short?)";
    case st::Failure::NoVdp:
      return head + "; it is a BlastEm state without a VDP section";
    case st::Failure::VdpShort:
      return head + "; it is a BlastEm state whose VDP section holds " + Dec(read.Have) + " bytes, not the " +
             Dec(read.Need) + " it takes";
    case st::Failure::VramSize:
      return head + "; it is a BlastEm state of " + Dec(read.Have) +
             " KiB of video memory, not a Mega Drive's 64 (a Master System's or Game Gear's?)";
    case st::Failure::OtherTag:
      return head + " (Genesis Plus GX's of its version 1.7.6, tagged \"GENPLUS-GX 1.7.6\"); this one has " + tag +
             ", whose layout zembrik does not know";
    case st::Failure::OtherCore:
      return head + "; it is a RetroArch state of another core than Genesis Plus GX (its state begins with " + tag +
             ")";
    case st::Failure::NoCoreState:
      return head + "; it is a RetroArch state that holds no core state (no \"MEM \" block)";
    case st::Failure::BadContainer:
      return head + "; it is a RetroArch state whose blocks run past its end (to " + Dec(read.Need) + " of " +
             Dec(read.Have) + " bytes; cut short?)";
    case st::Failure::OtherContainer:
      return head + "; it is a RetroArch state of container version " + Dec(read.Have) + ", where 1 is read";
    case st::Failure::NotMegaDrive:
      return head +
             "; it is a Genesis Plus GX state, but its colours are not a Mega Drive's (a Master System's or "
             "Game Gear's state?)";
  }
  return head;
}

// The 16 colour words of palette line `line`, as the console keeps them.
PyObject* PaletteLine(const st::VideoState& video, std::size_t line) {
  return TupleOf(16, [&](std::size_t i) { return PyLong_FromLong(video.Cram[line * 16 + i] & 0x0EEE); });
}

PyObject* GetFormat(PyObject* self, void*) {
  const std::string_view name = st::FormatName(AsState(self)->Video.Kind);
  return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

PyObject* GetRegisters(PyObject* self, void*) {
  const auto& registers = AsState(self)->Video.Registers;
  return TupleOf(registers.size(), [&](std::size_t i) { return PyLong_FromLong(registers[i]); });
}

PyObject* GetPalettes(PyObject* self, void*) {
  const st::VideoState& video = AsState(self)->Video;
  return TupleOf(4, [&](std::size_t line) { return PaletteLine(video, line); });
}

PyObject* GetVram(PyObject* self, void*) {
  StateObject* state = AsState(self);
  if (!state->Vram) {
    state->Vram = BlockBytes(state->Video.Vram.data(), state->Video.Vram.size());
    if (!state->Vram) return nullptr;
  }
  return Py_NewRef(state->Vram);
}

PyObject* GetSprites(PyObject* self, void*) {
  PyObject* module = PyType_GetModule(Py_TYPE(self));
  if (!module) return nullptr;
  const State& s = StateOf(module);
  std::vector<st::SpriteEntry> sprites;
  try {
    sprites = st::SpriteList(AsState(self)->Video);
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

// The screen drawn with the GIL released; false with MemoryError set.
bool Drawn(PyObject* self, st::Screen* screen) {
  const st::VideoState& video = AsState(self)->Video;
  return WithoutGilOrNoMemory([&] { *screen = st::DrawScreen(video); });
}

PyObject* ScreenOf(PyObject* self, PyObject*) {
  st::Screen screen;
  if (!Drawn(self, &screen)) return nullptr;
  return Py_BuildValue("(kky#)", static_cast<unsigned long>(screen.Width), static_cast<unsigned long>(screen.Height),
                       screen.Rgb.data(), static_cast<Py_ssize_t>(screen.Rgb.size()));
}

PyObject* PngOf(PyObject* self, PyObject*) {
  std::vector<std::uint8_t> png;
  const st::VideoState& video = AsState(self)->Video;
  if (!WithoutGilOrNoMemory([&] { png = st::ScreenPng(st::DrawScreen(video)); })) return nullptr;
  return BlockBytes(png.data(), png.size());
}

PyObject* Repr(PyObject* self) {
  const st::VideoState& video = AsState(self)->Video;
  const st::Display display = st::DisplayOf(video);
  return Text("<zembrik.State " + std::string(st::FormatName(video.Kind)) + " " + std::to_string(display.Width) + "x" +
              std::to_string(display.Height) + ">");
}

void Dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  StateObject* state = AsState(self);
  state->Video.~VideoState();
  Py_XDECREF(state->Vram);
  type->tp_free(self);
  Py_DECREF(type);
}

PyGetSetDef Fields[] = {
    {"format", GetFormat, nullptr, "The state's format: \"GST\", \"BlastEm\" or \"Genesis Plus GX 1.7.6\".", nullptr},
    {"registers", GetRegisters, nullptr, "The VDP's 24 registers, as ints.", nullptr},
    {"palettes", GetPalettes, nullptr,
     "The four palette lines (CRAM) as 4 tuples of 16 Mega Drive colour words; each one is a palette\n"
     "argument to to_png, to_picture and from_picture.",
     nullptr},
    {"vram", GetVram, nullptr, "VRAM's 65536 bytes, tile n at n * 32.", nullptr},
    {"sprites", GetSprites, nullptr,
     "The sprites of the list, in link order from sprite 0 (as --screen draws them: at most 80, 64 in\n"
     "H32): Sprite records of x and y (the screen's pixel of its top left corner), size ((width,\n"
     "height) in tiles), tile (its first VRAM tile), flips ((horizontal, vertical)), palette (its\n"
     "line, 0 to 3) and priority.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef Methods[] = {
    {"screen", ScreenOf, METH_NOARGS,
     "screen()\n--\n\n"
     "The screen as `zembrik --screen` draws it from the state: (width, height, rgb), rgb 3 bytes a\n"
     "pixel, row by row. Releases the GIL."},
    {"png", PngOf, METH_NOARGS,
     "png()\n--\n\n"
     "The PNG file `zembrik --screen` writes for the state (indexed). Releases the GIL."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot Slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {Py_tp_getset, Fields},
    {Py_tp_methods, Methods},
    {Py_tp_doc,
     const_cast<char*>("The video state of an emulator's save state (zembrik.state reads one): its format, the VDP's\n"
                       "registers, the palettes, VRAM and the sprites, and the screen drawn from them.")},
    {0, nullptr},
};

PyType_Spec Spec = {
    "zembrik.State",
    sizeof(StateObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    Slots,
};

// _state(data, name=None) -> State: the state in `data`; StateError naming
// `name` (or "the data") otherwise.
PyObject* ReadStateObject(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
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
  if (!read.State) return Raise(s.StateError, StateProblem(name, read));
  auto* type = reinterpret_cast<PyTypeObject*>(s.StateType);
  PyObject* object = type->tp_alloc(type, 0);
  if (!object) return nullptr;
  StateObject* state = AsState(object);
  new (&state->Video) st::VideoState(std::move(*read.State));
  state->Vram = nullptr;
  return object;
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
  return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(s.StateType)) != 0;
}

std::array<std::uint8_t, 32> StatePaletteWords(PyObject* object, unsigned line) {
  return st::PaletteLineWords(AsState(object)->Video, line);
}

PyObject* FindInState(const State& s, Buffer& image, PyObject* object) {
  const st::VideoState& video = AsState(object)->Video;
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

bool AddStateTypes(PyObject* module, State& s) {
  s.StateType = PyType_FromModuleAndSpec(module, &Spec, nullptr);
  return s.StateType && PyModule_AddObjectRef(module, "State", s.StateType) == 0 &&
         PyModule_AddIntConstant(module, "_MAX_STATE", static_cast<long>(st::MaxStateFile)) == 0;
}

PyMethodDef StateMethods[] = {
    {"_state", AsFunction(ReadStateObject), FastCall, "The State of a save state's bytes (for state)."},
    {"_is_state", AsFunction(IsState), FastCall, "Whether bytes begin as a save state does (for extract, build)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zembrik::python
