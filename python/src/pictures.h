// The pictures' arguments (pictures.cpp), which the project's functions
// and find take too.
#pragma once

#include "gfx/tiles.h"
#include "python/src/binding.h"

namespace zembrik::python {

// A palette argument: None (or not given) for the greys, else the 32 bytes
// of 16 Mega Drive colour words; false with PictureError (or TypeError) set
// otherwise.
bool PaletteArgument(const State& s, PyObject* object, zembrik::tiles::Palette* palette);

// The layout arguments: `per_row` tiles a row (None: 16), `sprite` None or
// (width, height) in tiles for the console's sprite order. A call that
// `reads` a picture takes the tiles a row from it (per_row is not checked
// against the sprite's width). False with PictureError (or TypeError) set
// when the library refuses the layout.
bool LayoutArguments(const State& s, PyObject* perRow, PyObject* sprite, zembrik::tiles::Layout* layout,
                     bool reads = false);

// Checks that `tiles` is a whole number of tiles, at least one;
// PictureError otherwise.
bool WholeTiles(const State& s, Bytes tiles);

}  // namespace zembrik::python
