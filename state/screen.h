// The screen as the Mega Drive's VDP draws it from a video state: the
// backdrop, planes B and A with their scrolling, the window, the sprites and
// shadow/highlight, composed line by line as the console does; with, on
// request, where each pixel came from (its layer, VRAM tile, palette line,
// flips), so that a front end can say which tile lies under a pointer.
//
// What is drawn, register by register:
// - 1 bit 3: V30, 240 lines (else 224); 12 bit 0: H40, 320 pixels (else
//   256); the interlace bits are not looked at: an interlaced screen is
//   drawn as its non-interlaced frame (the front ends say so).
// - Planes: the name tables of registers 2 and 4, the size of register 16
//   (32, 64 or 128 cells; the prohibited value 2 read as a width of 32
//   cells with no bytes between rows and a height mask of 0x2FF lines); a
//   table's rows wrap inside its 8 KiB, and every address inside VRAM's
//   64 KiB.
// - Horizontal scroll (register 13's table, register 11 bits 0-1): the
//   whole screen, per 8-line cell, per line, and the prohibited mode 1 as
//   the console has it (the first eight lines' values repeated). Vertical
//   scroll (VSRAM, register 11 bit 2): the whole screen or per 2-cell
//   column, the columns following the plane's horizontal scroll; the
//   partial column at the left edge takes, in H40, the last column's plane
//   B value (VSRAM's word 39) for both planes and, in H32, none.
// - The window (registers 3, 17, 18) in place of plane A on its lines and
//   columns, unscrolled.
// - Sprites (register 5's table): the list from sprite 0 by its links, at
//   most 80 (64 in H32; a loop stops there, and so does a link past the
//   table); on each line at most 20 sprites (16 in H32) and 40 cells of
//   them (32), the rest dropped; the first sprite in the list in front; a
//   sprite at x = 0 hides the sprites after it on its lines once a sprite
//   at another x came before it on that line, or when the line before ran
//   out of sprite cells.
// - Priorities: backdrop, plane B low, plane A or window low, sprites low,
//   plane B high, plane A or window high, sprites high; colour 0
//   transparent.
// - Shadow/highlight (register 12 bit 3): a pixel where neither plane's
//   tile has priority is shadowed; a sprite pixel of palette line 3's
//   colour 14 highlights and colour 15 shadows what lies under it, not
//   drawn itself (when in front of it by the priorities); a sprite pixel of
//   high priority, or of colour 14 of lines 0 to 2, is never shadowed.
// - Register 0 bit 5: the leftmost 8 pixels show the backdrop. The display
//   bit of register 1 is not looked at: a state saved while a game turned
//   the display off (for a transfer, in the blanking time) is drawn as if
//   on.
// A channel of level v (0 to 7) is round(v * 255 / 7); shadowed,
// round(v * 255 / 14); highlighted, round((v + 7) * 255 / 14).
// Memory in, memory out; never reads outside the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state/save_state.h"

namespace zembrik::state {

enum class HScrollMode { Whole, FirstLines, Cell, Line };  // register 11 bits 0-1: 0, 1, 2, 3
enum class VScrollMode { Whole, TwoCell };

// The registers' meaning, as DrawScreen reads them.
struct Display {
  std::uint32_t Width = 320;   // 320 (H40) or 256 (H32)
  std::uint32_t Height = 224;  // 224 (V28) or 240 (V30)
  bool H40 = true;
  bool V30 = false;
  unsigned Interlace = 0;  // register 12 bits 1-2 (0: none; 1: interlaced; 3: double resolution)
  bool DisplayOn = true;   // register 1 bit 6
  bool LeftColumnBlank = false;
  // The tables' addresses in VRAM.
  std::uint32_t PlaneA = 0, PlaneB = 0, WindowTable = 0, SpriteTable = 0, HScrollTable = 0;
  std::uint32_t PlaneWidth = 32, PlaneHeight = 32;  // cells
  HScrollMode HScroll = HScrollMode::Whole;
  VScrollMode VScroll = VScrollMode::Whole;
  bool ShadowHighlight = false;
  std::uint8_t Backdrop = 0;  // its CRAM index: line * 16 + colour
  // The window: on the columns left (or right) of WindowX and on the lines
  // above (or below) WindowY, each in pixels clipped to the screen; a side
  // whose edge leaves it no pixel is none.
  bool WindowRight = false, WindowDown = false;
  std::uint32_t WindowX = 0, WindowY = 0;
  std::uint32_t WindowColumns = 0;  // the pixels of every line that the window holds (0 to Width)
  std::uint32_t WindowLines = 0;    // the lines that are the window's whole width (0 to Height)
  std::uint32_t MaxSprites = 80;    // sprites in the list at most (80; 64 in H32)
};

Display DisplayOf(const VideoState& state);

// Where a pixel of the screen came from.
enum class Layer : std::uint8_t { Backdrop, PlaneB, PlaneA, Window, Sprite };
enum class Intensity : std::uint8_t { Normal, Shadow, Highlight };

struct PixelOrigin {
  Layer From = Layer::Backdrop;
  std::uint8_t Sprite = 0;       // the sprite's number in the table (Layer::Sprite)
  std::uint16_t Tile = 0;        // the VRAM tile (0 to 2047), not for the backdrop
  std::uint8_t PaletteLine = 0;  // 0 to 3 (the backdrop's line for the backdrop)
  std::uint8_t Colour = 0;       // the colour's index in its line
  std::uint8_t TileX = 0;        // the pixel's place in the tile's data (after the flips)
  std::uint8_t TileY = 0;
  bool HFlip = false;
  bool VFlip = false;
  bool Priority = false;
  Intensity Shade = Intensity::Normal;
};

struct Screen {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::vector<std::uint8_t> Rgb;      // 3 bytes a pixel, row by row
  std::vector<PixelOrigin> Origins;   // one a pixel, row by row, when asked for; else empty
  std::vector<bool> TilesOnScreen;    // VramTiles: the tiles some layer places on the screen's area
  std::uint32_t SpritesOnScreen = 0;  // sprites of the list with a pixel inside the screen
};

struct DrawOptions {
  bool Origins = false;
  // VRAM to draw from in place of the state's (VramBytes bytes; empty: the
  // state's): to draw the screen again with edited tiles.
  std::span<const std::uint8_t> Vram;
};

// The screen of `state` by the rules above. A Vram of another size than
// VramBytes is taken as none.
Screen DrawScreen(const VideoState& state, const DrawOptions& options = {});

// A sprite of the list, as DrawScreen reads it.
struct SpriteEntry {
  std::uint8_t Number = 0;              // its place in the table (0 to 79)
  int X = 0, Y = 0;                     // the screen position of its top left pixel (the table's x and y - 128)
  std::uint32_t Width = 1, Height = 1;  // in cells (1 to 4 each); its tiles run down the columns first
  std::uint16_t Tile = 0;               // its first tile
  std::uint8_t PaletteLine = 0;
  bool HFlip = false, VFlip = false, Priority = false;
  std::uint16_t Attributes = 0;  // the attribute word as it lies (priority, line, flips, tile)
  std::uint16_t RawX = 0;        // the table's x (0 hides the later sprites on its lines)
};

// The sprite list from sprite 0 by its links, in that order, as DrawScreen
// reads it (at most Display::MaxSprites; a link of 0 or past the table ends
// it), from `vram` (VramBytes; otherwise the state's).
std::vector<SpriteEntry> SpriteList(const VideoState& state, std::span<const std::uint8_t> vram = {});

// The number of VRAM's tiles that are not blank (all 64 pixels one colour).
std::size_t CountNotBlankTiles(std::span<const std::uint8_t> vram);

// The lines --state prints (no line ends): format, display, the tables,
// the scroll modes, shadow/highlight, the four palettes and the tiles that
// are not blank.
std::vector<std::string> StateFactLines(const VideoState& state);

// The screen as an indexed PNG (a screen has at most 192 colours: 64 in
// three intensities).
std::vector<std::uint8_t> ScreenPng(const Screen& screen);

}  // namespace zembrik::state
