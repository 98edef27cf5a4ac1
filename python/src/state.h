// Save states (state.cpp), for the functions of other domains that take
// one: find, and every palette argument.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "python/src/binding.h"

namespace zembrik::python {

// Whether `object` is a zembrik.State (the class the package gave
// _set_state_type; false before it did).
bool IsStateObject(const State& s, PyObject* object);

// Palette line `line` (0 to 3) of the State `object` as the 32 bytes of
// its colour words; nullopt with an error set when it holds no video state.
std::optional<std::array<std::uint8_t, 32>> StatePaletteWords(PyObject* object, unsigned line);

// find(image, state): where each VRAM tile of the State `object` came from
// in `image`, as a StateTrace record.
PyObject* FindInState(const State& s, Buffer& image, PyObject* object);

// Adds the module's save-state constants (for its exec slot); false with
// an error set when it cannot.
bool AddStateConstants(PyObject* module);

}  // namespace zembrik::python
