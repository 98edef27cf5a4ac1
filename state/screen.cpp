/*
 * Draws the picture a VideoState stands for, and puts it into text lines or a PNG. DisplayOf turns
 * the registers into a Display, and DrawScreen chooses the VRAM and gives both to a Drawer. For
 * each line the Drawer fills one buffer with plane B, one with plane A and the window, and one
 * with the sprites, and Compose then picks a pixel by priority and colours it from CRAM. The
 * buffers hold packed pixels that carry their tile and flips along, so origins need no second
 * pass. Sprite overflow on one line affects the next, so lines must be drawn from the top down.
 */
#include "state/screen.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

#include "gfx/png.h"
#include "text/hex_text.h"

namespace zembrik::state {
namespace {

constexpr std::uint32_t AddressMask = 0xFFFF;    // VRAM's addressing: every address wraps inside its 64 KiB
constexpr std::uint32_t NameTableMask = 0x1FC0;  // a name table's rows wrap inside its 8 KiB
constexpr std::uint32_t ScrollMask = 0x3FF;      // scroll values: 10 bits
constexpr std::uint32_t TileIndexMask = 0x7FF;

// A layer's pixel on a line, packed: the colour (line * 16 + index; 0 is
// transparent whatever the line), the priority, the flips, the tile and
// the pixel's place in the tile's data.
using Packed = std::uint32_t;
constexpr Packed ColourBits = 0x3F;
constexpr Packed PriorityBit = 1U << 6;
constexpr Packed HFlipBit = 1U << 7;
constexpr Packed VFlipBit = 1U << 8;
// The fields lie side by side: the tile's 11 bits in 9 to 19, the column in 20 to 22, the row in
// 23 to 25. A wider tile number would run into the column.
constexpr unsigned TileShift = 9;
constexpr unsigned TileXShift = 20;
constexpr unsigned TileYShift = 23;

// Plane sizes by register 16's codes: cells across, the row's bytes as a
// shift (the prohibited 2 reads every row as the first), lines' mask.
constexpr std::array<std::uint32_t, 4> PlaneCells = {32, 64, 32, 128};
// A name entry is 2 bytes, so a row of 64 cells takes 128 bytes, a shift of 7.
constexpr std::array<unsigned, 4> RowShift = {6, 7, 0, 8};
constexpr std::array<std::uint32_t, 4> LineMask = {0xFF, 0x1FF, 0x2FF, 0x3FF};

// Channel levels 0 to 7: normal, shadowed and highlighted.
constexpr std::uint8_t Level(unsigned v, Intensity shade) {
  // Shadow covers the lower half of the range and highlight the upper half, in fourteenths: shadow
  // 7 is (1785 + 7) / 14 = 128, highlight 0 is 128 as well, and highlight 7 is 255. The added 7,
  // and the 3 in the normal case, round to the nearest value.
  switch (shade) {
    case Intensity::Shadow:
      return static_cast<std::uint8_t>((v * 255 + 7) / 14);
    case Intensity::Highlight:
      return static_cast<std::uint8_t>(((v + 7) * 255 + 7) / 14);
    case Intensity::Normal:
      break;
  }
  return static_cast<std::uint8_t>((v * 255 + 3) / 7);
}

// Each byte's address wraps by itself, so a word at 0xFFFF takes its low byte from address 0.
// `vram` must hold the full 64 KiB.
std::uint16_t WordAt(std::span<const std::uint8_t> vram, std::uint32_t at) {
  return static_cast<std::uint16_t>(vram[at & AddressMask] << 8 | vram[(at + 1) & AddressMask]);
}

// The sprite list of `vram` from sprite 0 by its links, as `d` has it read.
std::vector<SpriteEntry> ReadSpriteList(std::span<const std::uint8_t> vram, const Display& d) {
  std::vector<SpriteEntry> list;
  std::uint32_t index = 0;
  // The count bounds the walk, not just the links: a sprite that links to itself would otherwise
  // never end the list. Such a sprite is listed again until MaxSprites is reached.
  for (std::uint32_t n = 0; n < d.MaxSprites; ++n) {
    const std::uint32_t at = d.SpriteTable + index * 8;
    SpriteEntry sprite;
    sprite.Number = static_cast<std::uint8_t>(index);
    sprite.Y = static_cast<int>(WordAt(vram, at) & 0x1FF) - 128;
    const std::uint8_t size = vram[(at + 2) & AddressMask];
    // Both sizes are stored as one less than the number of cells: 0x0D gives width 3 + 1 = 4 and
    // height 1 + 1 = 2.
    sprite.Width = ((size >> 2) & 3) + 1;
    sprite.Height = (size & 3) + 1;
    sprite.Attributes = WordAt(vram, at + 4);
    sprite.Tile = sprite.Attributes & TileIndexMask;
    sprite.PaletteLine = static_cast<std::uint8_t>((sprite.Attributes >> 13) & 3);
    sprite.HFlip = (sprite.Attributes & 0x0800) != 0;
    sprite.VFlip = (sprite.Attributes & 0x1000) != 0;
    sprite.Priority = (sprite.Attributes & 0x8000) != 0;
    // Kept beside X because DrawSprites gives a stored 0 a meaning of its own.
    sprite.RawX = WordAt(vram, at + 6) & 0x1FF;
    sprite.X = static_cast<int>(sprite.RawX) - 128;
    list.push_back(sprite);
    // Link 0 ends the list, and so does a link past the table of the current mode, such as 70 in
    // H32 with its 64 sprites.
    const std::uint32_t link = vram[(at + 3) & AddressMask] & 0x7FU;
    if (link == 0 || link >= d.MaxSprites) break;
    index = link;
  }
  return list;
}

// Keeps references to the state and the display and a view of the VRAM, so all three must outlive
// it.
class Drawer {
 public:
  Drawer(const VideoState& state, std::span<const std::uint8_t> vram, const Display& display)
      : State(state), Vram(vram), D(display) {
    const std::uint8_t size = state.Registers[16];
    WidthCode = size & 3;
    HeightCode = (size >> 4) & 3;
  }

  Screen Draw(bool origins) {
    Screen screen;
    screen.Width = D.Width;
    screen.Height = D.Height;
    screen.Rgb.resize(std::size_t{D.Width} * D.Height * 3);
    if (origins) screen.Origins.resize(std::size_t{D.Width} * D.Height);
    screen.TilesOnScreen.assign(VramTiles, false);
    // Points into the local `screen`, so it may be used only while this call runs. Through it the
    // const drawing methods can still mark tiles.
    Tiles = &screen.TilesOnScreen;
    ReadSprites(screen);
    bool overflowBefore = false;
    for (std::uint32_t y = 0; y < D.Height; ++y) {
      // The buffers must start at zero on each line: zero is a transparent pixel, and DrawSprites
      // takes any other colour in its buffer for a sprite already drawn there.
      std::array<Packed, 320> b{};
      std::array<Packed, 320> a{};
      std::array<Packed, 320> s{};
      std::array<std::uint8_t, 320> number{};
      std::array<bool, 320> window{};
      const auto [scrollA, scrollB] = HScrollOf(y);
      DrawPlane(y, D.PlaneB, scrollB, 1, b.data(), nullptr);
      // The window takes plane A's place, so its pixels are worked out first: DrawPlane leaves
      // them out of the same buffer that DrawWindow then fills.
      for (std::uint32_t x = 0; x < D.Width; ++x) window[x] = InWindow(x, y);
      DrawPlane(y, D.PlaneA, scrollA, 0, a.data(), window.data());
      DrawWindow(y, a.data(), window.data());
      overflowBefore = DrawSprites(static_cast<int>(y), overflowBefore, s.data(), number.data());
      Compose(screen, y, b.data(), a.data(), s.data(), number.data(), window.data(), origins);
    }
    return screen;
  }

 private:
  const VideoState& State;
  std::span<const std::uint8_t> Vram;
  const Display& D;
  unsigned WidthCode = 0, HeightCode = 0;
  std::vector<SpriteEntry> List;
  std::vector<bool>* Tiles = nullptr;

  std::uint8_t Byte(std::uint32_t address) const { return Vram[address & AddressMask]; }
  std::uint16_t Word(std::uint32_t address) const {
    return static_cast<std::uint16_t>(Byte(address) << 8 | Byte(address + 1));
  }

  // The pixel (tx, ty) of the tile that name entry `entry` places, the
  // flips applied, packed; the tile marked as on the screen.
  Packed Pixel(std::uint16_t entry, std::uint32_t tx, std::uint32_t ty) const {
    const std::uint32_t tile = entry & TileIndexMask;
    (*Tiles)[tile] = true;
    if (entry & 0x0800) tx = 7 - tx;
    if (entry & 0x1000) ty = 7 - ty;
    // A tile is 32 bytes, 4 to a row, with two pixels in each byte, the left one in the high half.
    // Entry 0xA005 at column 3, row 2 reads byte 5 * 32 + 2 * 4 + 1 = 169, low half; an index of 9
    // there gives colour 0x19, as the entry's palette line is 1.
    const std::uint8_t byte = Byte(tile * 32 + ty * 4 + tx / 2);
    const std::uint32_t index = (tx & 1) ? byte & 0x0F : byte >> 4;
    Packed p = index == 0 ? 0 : (((entry >> 13) & 3U) << 4 | index);
    if (entry & 0x8000) p |= PriorityBit;
    if (entry & 0x0800) p |= HFlipBit;
    if (entry & 0x1000) p |= VFlipBit;
    // The column and row are stored with the flips already undone, so they name the place in the
    // tile's data, not the place on the screen.
    return p | tile << TileShift | tx << TileXShift | ty << TileYShift;
  }

  std::pair<std::uint32_t, std::uint32_t> HScrollOf(std::uint32_t y) const {
    std::uint32_t entry = 0;
    switch (D.HScroll) {
      case HScrollMode::Whole:
        break;
      case HScrollMode::FirstLines:
        entry = y & 7;
        break;
      case HScrollMode::Cell:
        entry = y & ~7U;
        break;
      case HScrollMode::Line:
        entry = y;
        break;
    }
    const std::uint32_t at = D.HScrollTable + entry * 4;
    return {Word(at) & ScrollMask, Word(at + 2) & ScrollMask};
  }

  // The vertical scroll of plane `plane` (0 A, 1 B) at screen x, whose
  // plane scrolls horizontally by `hscroll`.
  std::uint32_t VScrollAt(std::uint32_t x, std::uint32_t hscroll, unsigned plane) const {
    if (D.VScroll == VScrollMode::Whole) return State.Vsram[plane] & ScrollMask;
    const std::uint32_t fine = hscroll & 15;
    // The column the fine scroll shows in part at the left edge: in H40 the
    // last column's plane B value for both planes, in H32 none (as BlastEm
    // draws it).
    if (x < fine) return D.H40 ? State.Vsram[39] & ScrollMask : 0;
    // A pair of VSRAM words serves 16 pixels, shifted along with the fine scroll: x 40 with a
    // scroll of 5 is column 2, word 4 for plane A and 5 for B. At x 319 without fine scroll plane
    // B reads word 39, the last.
    const std::uint32_t column = (x - fine) >> 4;
    return State.Vsram[(2 * column + plane) % VsramWords] & ScrollMask;
  }

  // Plane A or B on line y, left out where `skip` says (the window's pixels).
  void DrawPlane(std::uint32_t y, std::uint32_t base, std::uint32_t hscroll, unsigned plane, Packed* out,
                 const bool* skip) const {
    const std::uint32_t widthMask = PlaneCells[WidthCode] * 8 - 1;
    const std::uint32_t lineMask = LineMask[HeightCode];
    const unsigned shift = RowShift[WidthCode];
    // A cell at a time: its entry, and the vertical scroll (which changes
    // only at a 2-cell column's edge, a cell's edge too), read once.
    for (std::uint32_t x = 0; x < D.Width;) {
      const std::uint32_t v = (y + VScrollAt(x, hscroll, plane)) & lineMask;
      // The subtraction may wrap below zero, and the mask brings it back into the plane: x 0 with
      // a scroll of 3 on a 256-pixel plane is pixel 253, column 5 of cell 31. That cell then
      // covers only the 3 pixels up to `end`.
      const std::uint32_t px = (x - hscroll) & widthMask;
      // The mask keeps large planes within 8 KiB: with 128 cells a row takes 256 bytes, so row 32
      // would start at 0x2000 and reads row 0 instead.
      const std::uint32_t at = base + (((v >> 3) << shift) & NameTableMask) + ((px >> 3) << 1);
      const std::uint32_t end = std::min(D.Width, x + 8 - (px & 7));
      CellRow(Word(at), px & 7, v & 7, x, end, out, skip);
      x = end;
    }
  }

  // Pixels from..end of a line from one cell's row `ty`, starting at the
  // cell's column `tx`, into out[from..end), left out where `skip` says.
  void CellRow(std::uint16_t entry, std::uint32_t tx, std::uint32_t ty, std::uint32_t from, std::uint32_t end,
               Packed* out, const bool* skip) const {
    // A cell that is skipped entirely returns before its tile is marked, so plane A tiles lying
    // wholly under the window do not count as on the screen.
    bool any = !skip;
    for (std::uint32_t x = from; x < end && !any; ++x) any = !skip[x];
    if (!any) return;
    const std::uint32_t tile = entry & TileIndexMask;
    (*Tiles)[tile] = true;
    const bool hflip = entry & 0x0800;
    const std::uint32_t row = (entry & 0x1000) ? 7 - ty : ty;
    const std::uint32_t at = tile * 32 + row * 4;
    const std::uint32_t bits = std::uint32_t{Byte(at)} << 24 | std::uint32_t{Byte(at + 1)} << 16 |
                               std::uint32_t{Byte(at + 2)} << 8 | Byte(at + 3);
    Packed common = ((entry >> 13) & 3U) << 4 | tile << TileShift | row << TileYShift;
    if (entry & 0x8000) common |= PriorityBit;
    if (hflip) common |= HFlipBit;
    if (entry & 0x1000) common |= VFlipBit;
    for (std::uint32_t x = from; x < end; ++x, ++tx) {
      // A skipped pixel still advances `tx`, which must stay in step with `x`.
      if (skip && skip[x]) continue;
      const std::uint32_t column = hflip ? 7 - tx : tx;
      // The row was read as one 32-bit number with its left pixel in the top four bits: for
      // 0x12345678, column 2 shifts by 20 and gives 3.
      const std::uint32_t index = (bits >> (28 - 4 * column)) & 0x0F;
      // A transparent pixel loses its palette line so that its colour is 0, but keeps its
      // priority, which Compose needs for shadowing.
      out[x] = (index == 0 ? common & ~ColourBits : common | index) | column << TileXShift;
    }
  }

  bool InWindow(std::uint32_t x, std::uint32_t y) const {
    const bool line = D.WindowDown ? y >= D.WindowY : y < D.WindowY;
    const bool column = D.WindowRight ? x >= D.WindowX : x < D.WindowX;
    // Either band is enough: the window is all of its lines together with all of its columns, not
    // just where they cross.
    return (line && D.WindowLines > 0) || (column && D.WindowColumns > 0);
  }

  void DrawWindow(std::uint32_t y, Packed* out, const bool* window) const {
    // The window's row length follows the display mode, not the plane size in register 16.
    const std::uint32_t stride = D.H40 ? 64 : 32;
    // CellRow takes the pixels to leave out, hence the inverse of `window`. The window does not
    // scroll, so its cells start at multiples of 8 and x + 8 never passes the display's width.
    std::array<bool, 320> outside{};
    for (std::uint32_t x = 0; x < D.Width; ++x) outside[x] = !window[x];
    for (std::uint32_t x = 0; x < D.Width; x += 8) {
      const std::uint32_t at = D.WindowTable + (((y >> 3) * stride + (x >> 3)) << 1);
      CellRow(Word(at), 0, y & 7, x, x + 8, out, outside.data());
    }
  }

  void ReadSprites(Screen& screen) {
    List = ReadSpriteList(Vram, D);
    for (const SpriteEntry& sprite : List) {
      // Tests the sprite's rectangle only: one that is transparent, masked or dropped by the line
      // limits still counts. A sprite whose right edge is at 0 does not.
      if (sprite.X < static_cast<int>(D.Width) && sprite.X + static_cast<int>(sprite.Width * 8) > 0 &&
          sprite.Y < static_cast<int>(D.Height) && sprite.Y + static_cast<int>(sprite.Height * 8) > 0) {
        ++screen.SpritesOnScreen;
      }
    }
  }

  // The sprites on line y into `out` (the first in the list in front);
  // returns whether the line ran out of sprite cells.
  bool DrawSprites(int y, bool overflowBefore, Packed* out, std::uint8_t* number) const {
    const std::uint32_t maxOnLine = D.H40 ? 20 : 16;
    const std::uint32_t maxCells = D.H40 ? 40 : 32;
    std::uint32_t onLine = 0;
    std::uint32_t cells = 0;
    // A sprite with a stored x of 0 hides those after it in the list only when a sprite with
    // another x came before it on this line, or when the line above ran out of cells.
    bool canMask = overflowBefore;
    bool masked = false;
    for (const SpriteEntry& sprite : List) {
      const int row = y - sprite.Y;
      if (row < 0 || row >= static_cast<int>(sprite.Height * 8)) continue;
      // Reaching the sprite limit ends the line but is not passed on as overflow; only running out
      // of cells returns true.
      if (onLine == maxOnLine) return false;
      ++onLine;
      if (sprite.RawX == 0) {
        if (canMask) masked = true;
      } else {
        canMask = true;
      }
      const bool vflip = sprite.Attributes & 0x1000;
      const bool hflip = sprite.Attributes & 0x0800;
      const std::uint32_t r =
          vflip ? sprite.Height * 8 - 1 - static_cast<std::uint32_t>(row) : static_cast<std::uint32_t>(row);
      for (std::uint32_t cx = 0; cx < sprite.Width; ++cx) {
        // A cell is counted before the tests for masking and for the screen's edges, so hidden
        // cells use up the line's allowance just as visible ones do.
        if (cells == maxCells) return true;
        ++cells;
        if (masked) continue;
        const int left = sprite.X + static_cast<int>(cx * 8);
        if (left >= static_cast<int>(D.Width) || left + 8 <= 0) continue;
        const std::uint32_t column = hflip ? sprite.Width - 1 - cx : cx;
        // A sprite's tiles run down each column first: with tile 100 and 3 cells of height, column
        // 1 at r = 10 is 100 + 3 + 1 = 104. The mask drops the attribute bits and wraps numbers
        // past 2047 to 0, so no carry reaches the flips.
        const std::uint16_t tile =
            static_cast<std::uint16_t>((sprite.Attributes + column * sprite.Height + (r >> 3)) & TileIndexMask);
        // The entry of this cell: the sprite's attributes with its tile;
        // Pixel flips the pixel within the tile.
        const std::uint16_t entry = static_cast<std::uint16_t>((sprite.Attributes & 0xF800) | tile);
        for (std::uint32_t px = 0; px < 8; ++px) {
          const int x = left + static_cast<int>(px);
          // The first sprite in the list to give this pixel a colour keeps it, whatever the
          // priority bits of later ones.
          if (x < 0 || x >= static_cast<int>(D.Width) || (out[x] & ColourBits) != 0) continue;
          const std::uint32_t tx = px;
          const std::uint32_t ty = vflip ? 7 - (r & 7) : r & 7;  // Pixel flips it back
          const Packed p = Pixel(entry, tx, ty);
          // A transparent pixel is not stored, so a later sprite can still show there; Pixel has
          // marked the tile all the same.
          if ((p & ColourBits) != 0) {
            out[x] = p;
            number[x] = sprite.Number;
          }
        }
      }
    }
    return false;
  }

  void Compose(Screen& screen, std::uint32_t y, const Packed* b, const Packed* a, const Packed* s,
               const std::uint8_t* number, const bool* window, bool origins) const {
    const bool sh = D.ShadowHighlight;
    for (std::uint32_t x = 0; x < D.Width; ++x) {
      Layer layer = Layer::Backdrop;
      Packed chosen = D.Backdrop;  // the backdrop: its colour, whatever its index
      Intensity shade = Intensity::Normal;
      // In the blanked left column the planes and sprites are ignored and the backdrop appears at
      // normal intensity.
      if (!(D.LeftColumnBlank && x < 8)) {
        const Layer planeA = window[x] ? Layer::Window : Layer::PlaneA;
        // What the planes show, without the sprites: the first of A high,
        // B high, A low, B low that is not transparent.
        const bool aShows = (a[x] & ColourBits) != 0;
        const bool bShows = (b[x] & ColourBits) != 0;
        const bool bHigh = bShows && (b[x] & PriorityBit);
        Layer under = Layer::Backdrop;
        Packed below = D.Backdrop;
        // A wins when it is high or when B is not both high and visible. If A is low and B high,
        // the test fails and B is taken below.
        if (aShows && ((a[x] & PriorityBit) || !bHigh)) {
          under = planeA, below = a[x];
        } else if (bShows) {
          under = Layer::PlaneB, below = b[x];
        }
        const bool underHigh = under != Layer::Backdrop && (below & PriorityBit);
        // A high priority bit on either plane lifts the shadow here, even when that plane's pixel
        // is transparent.
        const Intensity base =
            sh && !((a[x] & PriorityBit) || (b[x] & PriorityBit)) ? Intensity::Shadow : Intensity::Normal;
        const Packed sprite = s[x];
        const bool spriteInFront = (sprite & ColourBits) && ((sprite & PriorityBit) || !underHigh);
        layer = under;
        chosen = below;
        shade = base;
        if (spriteInFront) {
          const Packed colour = sprite & ColourBits;
          if (sh && (colour == 0x3E || colour == 0x3F)) {
            shade = colour == 0x3F ? Intensity::Shadow
                                   : (base == Intensity::Shadow ? Intensity::Normal : Intensity::Highlight);
          } else {
            layer = Layer::Sprite;
            chosen = sprite;
            shade = sh && !(sprite & PriorityBit) && (colour & 0x0F) != 14 ? base : Intensity::Normal;
          }
        }
      }
      const std::uint16_t word = State.Cram[chosen & ColourBits];
      std::uint8_t* rgb = screen.Rgb.data() + (std::size_t{y} * D.Width + x) * 3;
      // The channels' 3 bits start at bits 1, 5 and 9: 0x0E42 is red 1, green 2, blue 7.
      rgb[0] = Level((word >> 1) & 7, shade);
      rgb[1] = Level((word >> 5) & 7, shade);
      rgb[2] = Level((word >> 9) & 7, shade);
      if (!origins) continue;
      PixelOrigin& o = screen.Origins[std::size_t{y} * D.Width + x];
      o.From = layer;
      o.Shade = shade;
      o.PaletteLine = static_cast<std::uint8_t>((chosen >> 4) & 3);
      o.Colour = static_cast<std::uint8_t>(chosen & 0x0F);
      // The backdrop comes from no tile, so the fields below keep their defaults; its palette line
      // and colour are already set.
      if (layer == Layer::Backdrop) continue;
      o.Sprite = layer == Layer::Sprite ? number[x] : 0;
      o.Tile = static_cast<std::uint16_t>((chosen >> TileShift) & TileIndexMask);
      o.TileX = static_cast<std::uint8_t>((chosen >> TileXShift) & 7);
      o.TileY = static_cast<std::uint8_t>((chosen >> TileYShift) & 7);
      o.HFlip = chosen & HFlipBit;
      o.VFlip = chosen & VFlipBit;
      o.Priority = chosen & PriorityBit;
    }
  }
};

std::string Hex4(std::uint32_t value) { return HexNumber(value, 4); }

// The parts one after the other.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

}  // namespace

Display DisplayOf(const VideoState& state) {
  const std::array<std::uint8_t, RegisterCount>& r = state.Registers;
  Display d;
  d.H40 = (r[12] & 0x01) != 0;
  d.V30 = (r[1] & 0x08) != 0;
  d.Width = d.H40 ? 320 : 256;
  d.Height = d.V30 ? 240 : 224;
  d.Interlace = (r[12] >> 1) & 3;
  d.DisplayOn = (r[1] & 0x40) != 0;
  d.LeftColumnBlank = (r[0] & 0x20) != 0;
  d.PlaneA = std::uint32_t{r[2] & 0x38U} << 10;
  d.PlaneB = std::uint32_t{r[4] & 0x07U} << 13;
  // H40 drops one more address bit because its window table is twice as large: 64 x 32 entries of
  // 2 bytes need 4 KiB, against 2 KiB in H32. The sprite table's mask follows the same rule, with
  // 640 bytes for 80 sprites against 512 for 64.
  d.WindowTable = std::uint32_t{r[3] & (d.H40 ? 0x3CU : 0x3EU)} << 10;
  d.SpriteTable = std::uint32_t{r[5] & (d.H40 ? 0x7EU : 0x7FU)} << 9;
  d.HScrollTable = std::uint32_t{r[13] & 0x3FU} << 10;
  d.PlaneWidth = PlaneCells[r[16] & 3];
  d.PlaneHeight = (LineMask[(r[16] >> 4) & 3] + 1) / 8;
  // The cast relies on HScrollMode's values matching the register's two bits. The table of words
  // in StateFactLines is indexed by the same values.
  d.HScroll = static_cast<HScrollMode>(r[11] & 3);
  d.VScroll = (r[11] & 0x04) ? VScrollMode::TwoCell : VScrollMode::Whole;
  d.ShadowHighlight = (r[12] & 0x08) != 0;
  d.Backdrop = r[7] & 0x3F;
  d.WindowRight = (r[17] & 0x80) != 0;
  d.WindowDown = (r[18] & 0x80) != 0;
  // The register counts in 16 pixels and can reach 496, hence the limit. 0x92 means from pixel 288
  // to the right: 32 columns in H40, but none in H32, where the edge is cut to 256.
  d.WindowX = std::min<std::uint32_t>((r[17] & 0x1FU) * 16, d.Width);
  d.WindowY = std::min<std::uint32_t>((r[18] & 0x1FU) * 8, d.Height);
  d.WindowColumns = d.WindowRight ? d.Width - d.WindowX : d.WindowX;
  d.WindowLines = d.WindowDown ? d.Height - d.WindowY : d.WindowY;
  d.MaxSprites = d.H40 ? 80 : 64;
  return d;
}

// A `vram` of any size but 64 KiB is passed over for the state's own, which must then be complete,
// since addresses are masked to 64 KiB and not checked further.
std::vector<SpriteEntry> SpriteList(const VideoState& state, std::span<const std::uint8_t> vram) {
  return ReadSpriteList(vram.size() == VramBytes ? vram : std::span<const std::uint8_t>(state.Vram), DisplayOf(state));
}

Screen DrawScreen(const VideoState& state, const DrawOptions& options) {
  std::span<const std::uint8_t> vram = options.Vram.size() == VramBytes ? options.Vram : std::span(state.Vram);
  // Declared outside the branch because `vram` may point into it until the drawing ends. With VRAM
  // all zero every pixel is transparent and the picture is plain backdrop.
  std::vector<std::uint8_t> zeros;
  if (vram.size() != VramBytes) {
    zeros.assign(VramBytes, 0);
    vram = zeros;
  }
  const Display display = DisplayOf(state);
  Drawer drawer(state, vram, display);
  return drawer.Draw(options.Origins);
}

std::size_t CountNotBlankTiles(std::span<const std::uint8_t> vram) {
  std::size_t n = 0;
  for (std::size_t at = 0; at + 32 <= vram.size(); at += 32) {
    const std::uint8_t first = vram[at];
    // Blank means one colour throughout, not only colour 0: 32 bytes of 0x33 are blank, while 32
    // bytes of 0x12 are not, as the two halves differ. Bytes after the last whole tile are
    // ignored.
    bool blank = (first >> 4) == (first & 0x0F);
    for (std::size_t i = 1; blank && i < 32; ++i) blank = vram[at + i] == first;
    n += !blank;
  }
  return n;
}

std::vector<std::string> StateFactLines(const VideoState& state) {
  const Display d = DisplayOf(state);
  std::vector<std::string> lines;
  lines.push_back(Join({"format: ", FormatName(state.Kind)}));
  lines.push_back(Join({"display: ", std::to_string(d.Width), "x", std::to_string(d.Height), " (",
                        d.H40 ? "H40" : "H32", ", ", d.V30 ? "V30" : "V28", ")"}));
  const std::string size = Join({" ", std::to_string(d.PlaneWidth), "x", std::to_string(d.PlaneHeight)});
  lines.push_back(Join({"plane A: ", Hex4(d.PlaneA), size}));
  lines.push_back(Join({"plane B: ", Hex4(d.PlaneB), size}));
  if (d.WindowColumns == 0 && d.WindowLines == 0) {
    lines.emplace_back("window: off");
  } else {
    std::string where;
    if (d.WindowColumns > 0) {
      where = Join({d.WindowRight ? " right " : " left ", std::to_string(d.WindowColumns), " pixels"});
    }
    if (d.WindowLines > 0) {
      where = Join({where, where.empty() ? "" : ",", d.WindowDown ? " bottom " : " top ", std::to_string(d.WindowLines),
                    " lines"});
    }
    lines.push_back(Join({"window: ", Hex4(d.WindowTable), where}));
  }
  // The whole screen is drawn for the sake of one number, the count of sprites on it.
  const Screen screen = DrawScreen(state);
  lines.push_back(Join({"sprites: ", Hex4(d.SpriteTable), ", ", std::to_string(screen.SpritesOnScreen), " on screen"}));
  constexpr std::string_view HScrollWords[] = {"whole", "first 8 lines", "cell", "line"};
  lines.push_back(Join({"hscroll: ", Hex4(d.HScrollTable), " ", HScrollWords[static_cast<int>(d.HScroll)]}));
  lines.push_back(Join({"vscroll: ", d.VScroll == VScrollMode::TwoCell ? "2-cell" : "whole"}));
  lines.push_back(Join({"shadow/highlight: ", d.ShadowHighlight ? "on" : "off"}));
  for (unsigned line = 0; line < 4; ++line) {
    std::string text = Join({"palette ", std::to_string(line), ":"});
    for (unsigned i = 0; i < 16; ++i) text = Join({text, " ", HexDigits(state.Cram[line * 16 + i] & 0x0EEE, 4)});
    lines.push_back(text);
  }
  lines.push_back(Join(
      {"tiles: ", std::to_string(CountNotBlankTiles(state.Vram)), " of ", std::to_string(VramTiles), " not blank"}));
  return lines;
}

std::vector<std::uint8_t> ScreenPng(const Screen& screen) {
  // A channel's value to its place among the 24 levels a screen can have
  // (normal, shadowed, highlighted), so that a colour is 15 bits.
  std::array<std::uint8_t, 256> code{};
  // Different levels can give the same value, as shadow 7 and highlight 0 both give 128, and the
  // later one overwrites the code. Which one stays does not matter, since equal values then share
  // one code and so one palette entry.
  for (unsigned v = 0; v < 8; ++v) {
    code[Level(v, Intensity::Normal)] = static_cast<std::uint8_t>(v);
    code[Level(v, Intensity::Shadow)] = static_cast<std::uint8_t>(8 + v);
    code[Level(v, Intensity::Highlight)] = static_cast<std::uint8_t>(16 + v);
  }
  std::vector<std::int16_t> index(std::size_t{1} << 15, -1);
  std::vector<png::Rgb> palette;
  std::vector<std::uint8_t> indices(std::size_t{screen.Width} * screen.Height);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::uint8_t* p = screen.Rgb.data() + i * 3;
    // Codes go up to 23 and fit in 5 bits each, so the key stays below the 32768 entries of
    // `index`.
    const std::size_t key = std::size_t{code[p[0]]} << 10 | std::size_t{code[p[1]]} << 5 | code[p[2]];
    // A colour gets the next palette place when it is first met. 64 CRAM words in three
    // intensities make at most 192 colours, so the place fits in a byte.
    if (index[key] < 0) {
      index[key] = static_cast<std::int16_t>(palette.size());
      palette.push_back(png::Rgb{p[0], p[1], p[2]});
    }
    indices[i] = static_cast<std::uint8_t>(index[key]);
  }
  // Only a screen without pixels gets here with no colours; the picture is still given a palette
  // of one entry.
  if (palette.empty()) palette.push_back(png::Rgb{0, 0, 0});
  // Zlib's fastest level: a screen is drawn often and its picture is small.
  return png::WriteIndexed(screen.Width, screen.Height, indices, palette, 1);
}

}  // namespace zembrik::state
