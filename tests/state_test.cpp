// Save states: the reader against states the tests write for each format,
// the screen against a second drawing made pixel by pixel from the
// console's rules (each pixel's layers ranked, where the library draws
// line by line), and the tracing of VRAM tiles to an image's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "rom/find.h"
#include "state/save_state.h"
#include "state/screen.h"
#include "state/trace.h"
#include "tests/state_writer.h"

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testdata::VideoMemory;

// A colour word's channel as the screen shows it: round(v * 255 / 7).
std::uint8_t Level7(unsigned v) { return static_cast<std::uint8_t>(std::lround(v * 255.0 / 7)); }

// ---- A scene to draw: random tiles, name tables, sprites, registers.

void PutWord(Bytes& vram, std::uint32_t at, std::uint16_t v) {
  // Words are stored high byte first. Each byte's address is wrapped to 64 KiB on its own, so a
  // word written at 0xFFFF has its low byte at address 0.
  vram[at & 0xFFFF] = static_cast<std::uint8_t>(v >> 8);
  vram[(at + 1) & 0xFFFF] = static_cast<std::uint8_t>(v);
}
std::uint16_t GetWord(const Bytes& vram, std::uint32_t at) {
  return static_cast<std::uint16_t>(vram[at & 0xFFFF] << 8 | vram[(at + 1) & 0xFFFF]);
}

// Registers of a plain H40 V28 screen: plane A at 0xC000, B at 0xE000, the
// window at 0xB000, sprites at 0xD800, hscroll at 0xDC00, 64x32 planes.
VideoMemory PlainScreen() {
  VideoMemory m;
  m.Registers = {0x04, 0x44, 0x30, 0x2C, 0x07, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x81, 0x37, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (std::size_t i = 0; i < 64; ++i) {
    // Each channel is three bits wide and starts at bit 1, 5 or 9. For i = 1 they are 4, 7 and 3,
    // which gives 0x06E8, and no bit outside 0x0EEE is ever set.
    m.Cram[i] = static_cast<std::uint16_t>(((i * 3 + 1) & 7) << 1 | ((i * 5 + 2) & 7) << 5 | ((i / 2 + 3) & 7) << 9);
  }
  return m;
}

// Tiles 1 to 300 of random pixels (a quarter of them transparent), the
// name tables of both planes and the window filled with random entries
// (tiles 0 to 300, all flips, lines and priorities), hscroll and VSRAM
// random within `scrolls` (0: none).
void FillScene(VideoMemory& m, std::uint32_t seed, unsigned scrolls) {
  // The seed decides the whole scene, so a case that fails draws the same scene when it is run
  // again.
  std::mt19937 random(seed);
  // Tile 0 is skipped and stays blank. Tile 300 ends at 0x259F, well below the lowest table that
  // is filled here, the window's at 0xB000.
  for (std::size_t t = 1; t <= 300; ++t) {
    for (std::size_t i = 0; i < 32; ++i) {
      std::uint8_t byte = 0;
      for (int half = 0; half < 2; ++half) {
        const unsigned v = random() % 4 == 0 ? 0 : 1 + random() % 15;
        // Each byte takes two pixels. The first one is shifted up into the high half, which is the
        // left pixel.
        byte = static_cast<std::uint8_t>(byte << 4 | v);
      }
      m.Vram[t * 32 + i] = byte;
    }
  }
  for (const std::uint32_t base : {0xC000U, 0xE000U, 0xB000U}) {
    // The planes' tables stop 0x1000 bytes in, so plane A's ends at 0xD000 and leaves the sprite
    // table at 0xD800 alone.
    for (std::uint32_t i = 0; i < (base == 0xB000 ? 0x800U : 0x1000U); i += 2) {
      // The low bits hold a tile from 0 to 300. The mask 0xF800 leaves the upper five bits random:
      // both flips, the palette line and the priority.
      PutWord(m.Vram, base + i, static_cast<std::uint16_t>((random() % 301) | (random() & 0xF800)));
    }
  }
  // The hscroll table has four bytes per line, one word for each plane. Room for 240 lines covers
  // the taller screen as well and ends at 0xDFC0, just before plane B's table.
  for (std::uint32_t i = 0; i < 240 * 4; i += 2) {
    // The test for 0 is needed because a remainder by 0 is undefined.
    PutWord(m.Vram, 0xDC00 + i, static_cast<std::uint16_t>(scrolls ? random() % scrolls : 0));
  }
  for (std::uint16_t& v : m.Vsram) v = static_cast<std::uint16_t>(scrolls ? random() % scrolls : 0);
}

// Sprite `n` of the table at 0xD800.
void PutSprite(VideoMemory& m, std::uint32_t n, int x, int y, unsigned w, unsigned h, std::uint16_t attributes,
               std::uint8_t link) {
  const std::uint32_t at = 0xD800 + n * 8;
  // Positions are stored with 128 added, so a sprite at -128 has a stored 0. That matters for x,
  // where a stored 0 masks other sprites.
  PutWord(m.Vram, at, static_cast<std::uint16_t>((y + 128) & 0x3FF));
  // Width and height are in tiles from 1 to 4, each stored less one in two bits: 2 by 3 tiles
  // gives 1 << 2 | 2 = 6.
  m.Vram[at + 2] = static_cast<std::uint8_t>((w - 1) << 2 | (h - 1));
  m.Vram[at + 3] = link;
  PutWord(m.Vram, at + 4, attributes);
  // The stored x has nine bits and wraps: 400 becomes 528 & 0x1FF = 16, which is x = -112, still
  // off the screen for a narrow sprite.
  PutWord(m.Vram, at + 6, static_cast<std::uint16_t>((x + 128) & 0x1FF));
}

// A list of `count` random sprites linked in order.
void RandomSprites(VideoMemory& m, std::uint32_t seed, unsigned count) {
  std::mt19937 random(seed);
  for (unsigned n = 0; n < count; ++n) {
    // The positions reach past the screen's edges, so clipping is drawn too. The first tile is at
    // most 280, and a 4 by 4 sprite uses 16 tiles, so the last one is 295 and within the tiles
    // that FillScene wrote.
    PutSprite(m, n, static_cast<int>(random() % 360) - 32, static_cast<int>(random() % 260) - 32, 1 + random() % 4,
              1 + random() % 4, static_cast<std::uint16_t>((1 + random() % 280) | (random() & 0xF800)),
              static_cast<std::uint8_t>(n + 1 < count ? n + 1 : 0));
  }
}

// ---- The second drawing: each pixel's layers by the console's rules.

struct LayerPixel {
  unsigned Colour = 0;  // line * 16 + index; index 0 transparent
  bool High = false;
  bool Opaque() const { return (Colour & 15) != 0; }
};

// The drawing works straight from the registers and tables of M without copying them, so M must
// outlive it. R is initialised from M and therefore has to be declared after it.
struct Reference {
  const VideoMemory& M;
  const std::array<std::uint8_t, 24>& R = M.Registers;
  bool H40() const { return R[12] & 1; }
  unsigned Width() const { return H40() ? 320 : 256; }
  unsigned Height() const { return (R[1] & 8) ? 240 : 224; }

  LayerPixel TilePixel(std::uint16_t entry, unsigned row, unsigned column) const {
    // The flips are applied to the position before the byte is looked up, so the rest of the sum
    // is the same for flipped and unflipped entries.
    if (entry & 0x1000) row = 7 - row;
    if (entry & 0x0800) column = 7 - column;
    const std::uint8_t byte = M.Vram[((entry & 0x7FFU) * 32 + row * 4 + column / 2) & 0xFFFF];
    const unsigned index = column % 2 ? byte & 15 : byte >> 4;
    return LayerPixel{((entry >> 13) & 3U) * 16 + index, (entry & 0x8000) != 0};
  }

  unsigned HScroll(unsigned plane, unsigned y) const {
    const unsigned mode = R[11] & 3;
    // The mode picks which line's entry is used. For y = 13, mode 1 takes entry 5 (the first eight
    // repeat), mode 2 takes 8 (the start of the cell row), mode 3 takes 13 and mode 0 takes entry
    // 0.
    const unsigned line = mode == 0 ? 0 : mode == 1 ? y % 8 : mode == 2 ? y / 8 * 8 : y;
    return GetWord(M.Vram, (R[13] & 0x3FU) * 0x400 + line * 4 + plane * 2) & 0x3FF;
  }

  unsigned VScroll(unsigned plane, unsigned x, unsigned hscroll) const {
    if (!(R[11] & 4)) return M.Vsram[plane] & 0x3FF;
    // Division rounds towards zero, so positions left of the first full column would land in
    // column 0. The extra 1 sends them to -1: x = 3 with a fine scroll of 5 gives -2 / 16 - 1 =
    // -1, while x = 21 gives column 1.
    const int column = (static_cast<int>(x) - static_cast<int>(hscroll % 16)) / 16 -
                       (static_cast<int>(x) < static_cast<int>(hscroll % 16) ? 1 : 0);
    // The partly visible strip at the left has no column entry of its own. In H40 both planes take
    // the last VSRAM word for it, and in H32 it does not scroll.
    if (column < 0) return H40() ? M.Vsram[39] & 0x3FF : 0;
    return M.Vsram[2 * column + plane] & 0x3FF;
  }

  LayerPixel Plane(unsigned plane, unsigned x, unsigned y) const {
    const unsigned base = plane == 0 ? (R[2] >> 3 & 7U) * 0x2000 : (R[4] & 7U) * 0x2000;
    static constexpr unsigned Cells[] = {32, 64, 32, 128};
    // Width code 2 has a row step of 1 byte. The mask 0x1FC0 below clears such small sums, so rows
    // 0 to 31 all read the table's first row.
    static constexpr unsigned RowBytes[] = {64, 128, 1, 256};
    static constexpr unsigned LineMask[] = {0xFF, 0x1FF, 0x2FF, 0x3FF};
    const unsigned hs = HScroll(plane, y);
    // The mask wraps the line at the plane's height: 0xFF for 32 cells, 0x1FF for 64 and 0x3FF for
    // 128.
    const unsigned v = (y + VScroll(plane, x, hs)) & LineMask[(R[16] >> 4) & 3];
    // A positive scroll moves the plane to the right, so the pixel at x comes from column x - hs.
    // The added 0x10000 is a multiple of each plane width and keeps the sum positive: x = 2, hs =
    // 5 on a 512-pixel plane gives column 509.
    const unsigned px = (x + 0x10000 - hs) % (Cells[R[16] & 3] * 8);
    const unsigned rowAt = (v / 8 * RowBytes[R[16] & 3]) & 0x1FC0;
    return TilePixel(GetWord(M.Vram, base + rowAt + px / 8 * 2), v % 8, px % 8);
  }

  bool Window(unsigned x, unsigned y) const {
    // The horizontal edge counts in steps of 16 pixels and the vertical one in steps of 8 lines.
    // Bit 7 selects the far side: 0x8A covers x from 160 on, 0x0A covers x below 160.
    const unsigned edgeX = (R[17] & 0x1FU) * 16, edgeY = (R[18] & 0x1FU) * 8;
    const bool byLine = (R[18] & 0x80) ? y >= edgeY : y < edgeY;
    const bool byColumn = (R[17] & 0x80) ? x >= edgeX : x < edgeX;
    // Either condition is enough, so the window is the union of its columns and its lines. With
    // both registers 0 the edges are 0 and nothing lies before them, which turns the window off.
    return byLine || byColumn;
  }

  LayerPixel WindowPixel(unsigned x, unsigned y) const {
    // In H40 the table's rows are 64 cells wide instead of 32, and its base loses one more low
    // bit. The window takes no scroll: the cell follows from x and y alone.
    const unsigned base = (R[3] & (H40() ? 0x3CU : 0x3EU)) * 0x400;
    return TilePixel(GetWord(M.Vram, base + (y / 8 * (H40() ? 64 : 32) + x / 8) * 2), y % 8, x % 8);
  }

  // The sprites' pixels of line y, as the console fetches them.
  std::vector<LayerPixel> SpriteLine(unsigned y, bool& overflow) const {
    std::vector<LayerPixel> line(Width());
    const unsigned base = (R[5] & (H40() ? 0x7EU : 0x7FU)) * 0x200;
    const unsigned most = H40() ? 80 : 64;
    std::vector<unsigned> list;
    // The list follows the link bytes from sprite 0. A link of 0 or one past the table ends it,
    // and the count of sprites seen ends a loop of links that would otherwise never stop.
    for (unsigned n = 0, seen = 0; seen < most; ++seen) {
      list.push_back(n);
      n = M.Vram[(base + n * 8 + 3) & 0xFFFF] & 0x7FU;
      if (n == 0 || n >= most) break;
    }
    unsigned onLine = 0, cells = 0;
    // The flag comes in from the line above and goes out for the line below. After a line that ran
    // out of cells, even the first sprite at x = 0 can mask, so lines must be drawn from top to
    // bottom.
    bool canMask = overflow, masked = false;
    overflow = false;
    for (const unsigned n : list) {
      const unsigned at = base + n * 8;
      const int top = static_cast<int>(GetWord(M.Vram, at) & 0x1FF) - 128;
      const unsigned w = (M.Vram[(at + 2) & 0xFFFF] >> 2 & 3U) + 1, h = (M.Vram[(at + 2) & 0xFFFF] & 3U) + 1;
      const std::uint16_t attributes = GetWord(M.Vram, at + 4);
      const unsigned rawX = GetWord(M.Vram, at + 6) & 0x1FF;
      const int row = static_cast<int>(y) - top;
      if (row < 0 || row >= static_cast<int>(h * 8)) continue;
      // Sprites are counted as soon as they touch the line, also those off to the side or masked.
      // In H40 the 21st one ends the line.
      if (++onLine > (H40() ? 20U : 16U)) break;
      // This check comes before the flag is set below, and a sprite at a stored x of 0 never sets
      // the flag. Without an earlier sprite at another x, or an overflow on the line above, it
      // hides nothing.
      if (rawX == 0 && canMask) masked = true;
      if (rawX != 0) canMask = true;
      for (unsigned cx = 0; cx < w; ++cx) {
        // The overflow is noted only when a cell beyond the limit is asked for: exactly 40 cells
        // in H40 do not set it. The pixels fetched so far are kept.
        if (cells == (H40() ? 40U : 32U)) {
          overflow = true;
          return line;
        }
        // The cell is counted before the masking check, so masked sprites and cells off the screen
        // still use up the line's budget.
        ++cells;
        if (masked) continue;
        for (unsigned px = 0; px < 8; ++px) {
          const int x = static_cast<int>(rawX) - 128 + static_cast<int>(cx * 8 + px);
          // A pixel that is already opaque is kept, which puts sprites earlier in the list in
          // front of later ones whatever their priority bits say.
          if (x < 0 || x >= static_cast<int>(Width()) || line[x].Opaque()) continue;
          // The sprite's pixel (cx * 8 + px, row), the whole sprite flipped.
          const unsigned sx = (attributes & 0x0800) ? w * 8 - 1 - (cx * 8 + px) : cx * 8 + px;
          const unsigned sy =
              (attributes & 0x1000) ? h * 8 - 1 - static_cast<unsigned>(row) : static_cast<unsigned>(row);
          // A sprite's tiles are numbered down its columns first. In a 2 by 3 sprite flipped both
          // ways, the top left pixel has sx = 15 and sy = 23, so it uses tile 1 * 3 + 2 = 5 after
          // the first.
          const std::uint16_t tile = static_cast<std::uint16_t>((attributes + sx / 8 * h + sy / 8) & 0x7FF);
          // The flip bits are left out of the entry because sx and sy are already flipped. Passing
          // them on would make TilePixel turn each tile back.
          line[x] = TilePixel(static_cast<std::uint16_t>((attributes & 0x6000) | (attributes & 0x8000) | tile), sy % 8,
                              sx % 8);
        }
      }
    }
    return line;
  }

  static std::uint8_t Channel(unsigned level, int shade) {
    // Shadow halves the level and highlight adds half of full brightness to that half. Level 4
    // gives 146 normally, 73 in shadow and 200 in highlight.
    const double v = shade == 0 ? level * 255.0 / 7 : shade < 0 ? level * 255.0 / 14 : (level + 7) * 255.0 / 14;
    return static_cast<std::uint8_t>(std::lround(v));
  }

  Bytes Draw() const {
    Bytes rgb;
    // This lives outside the loop over the lines, because SpriteLine reads the value that the line
    // above left in it.
    bool overflow = false;
    const bool sh = R[12] & 8;
    for (unsigned y = 0; y < Height(); ++y) {
      const std::vector<LayerPixel> sprites = SpriteLine(y, overflow);
      for (unsigned x = 0; x < Width(); ++x) {
        // Where the window covers a pixel it replaces plane A completely, so a transparent window
        // pixel shows plane B or the backdrop and not plane A.
        const LayerPixel a = Window(x, y) ? WindowPixel(x, y) : Plane(0, x, y);
        const LayerPixel b = Plane(1, x, y);
        const LayerPixel s = sprites[x];
        // Ranks from the back: B low 1, A low 2, S low 3, B high 4, A high 5, S high 6.
        unsigned colour = R[7] & 0x3FU, rank = 0, planeColour = colour, planeRank = 0;
        const auto take = [](const LayerPixel& p, unsigned r, unsigned& c, unsigned& best) {
          if (p.Opaque() && r > best) c = p.Colour, best = r;
        };
        // The planes are settled first and kept apart from the sprite, because the two shading
        // colours of a sprite need the plane colour lying underneath.
        take(b, b.High ? 4 : 1, planeColour, planeRank);
        take(a, a.High ? 5 : 2, planeColour, planeRank);
        colour = planeColour, rank = planeRank;
        take(s, s.High ? 6 : 3, colour, rank);
        // A pixel starts in shadow unless a plane's entry has high priority. The bit counts even
        // where that plane's pixel is transparent.
        int shade = sh && !a.High && !b.High ? -1 : 0;
        // The ranks are all different, so a match with the sprite's own rank means that the sprite
        // won. A sprite hidden behind a plane changes no shade.
        if (sh && rank == (s.High ? 6U : 3U) && s.Opaque()) {
          if (s.Colour == 0x3E) {
            shade = shade < 0 ? 0 : 1, colour = planeColour;
          } else if (s.Colour == 0x3F) {
            shade = -1, colour = planeColour;
          } else if (s.High || (s.Colour & 15) == 14) {
            shade = 0;
          }
        }
        // The blanked left column comes last, so it overrides the layers and also any shade chosen
        // above.
        if ((R[0] & 0x20) && x < 8) colour = R[7] & 0x3F, shade = 0;
        const std::uint16_t word = M.Cram[colour];
        for (const unsigned shift : {1U, 5U, 9U}) rgb.push_back(Channel(word >> shift & 7, shade));
      }
    }
    return rgb;
  }
};

state::VideoState ReadBack(const Bytes& file) {
  state::ReadResult read = state::ReadState(file);
  EXPECT_EQ(read.Why, state::Failure::None);
  // A failed read is reported here and an empty state is returned, so the caller goes on without
  // dereferencing an optional that holds nothing.
  return read.State ? *read.State : state::VideoState{};
}

// The first pixel where two drawings differ, for the message.
std::string FirstDifference(const Bytes& a, const Bytes& b, unsigned width) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return "pixel " + std::to_string(i / 3 % width) + "," + std::to_string(i / 3 / width) + ": " +
             std::to_string(a[i]) + " against " + std::to_string(b[i]);
    }
  }
  return "";
}

// ---- The reader.

TEST(SaveStates, EachFormatReadsBackTheMemoryItWasWrittenWith) {
  VideoMemory m = PlainScreen();
  FillScene(m, 7, 512);
  // These replace the random values with a different one per entry, so a reader that shifted or
  // swapped entries could not pass.
  for (std::size_t i = 0; i < 40; ++i) m.Vsram[i] = static_cast<std::uint16_t>(0x100 + i);
  struct Case {
    const char* Name;
    Bytes File;
    state::Format Kind;
  };
  const Case cases[] = {
      {"GST", testdata::WriteGst(m), state::Format::Gst},
      {"BlastEm", testdata::WriteBlastEm(m), state::Format::BlastEm},
      {"Genesis Plus GX", testdata::WriteGenesisPlus(m), state::Format::GenesisPlusGx},
      {"RetroArch", testdata::WriteRetroArch(testdata::WriteGenesisPlus(m)), state::Format::GenesisPlusGx},
      {"RetroArch, a block before", testdata::WriteRetroArch(testdata::WriteGenesisPlus(m), Bytes(13, 0xAB)),
       state::Format::GenesisPlusGx},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(state::HasStateSignature(c.File));
    const state::VideoState s = ReadBack(c.File);
    EXPECT_EQ(s.Kind, c.Kind);
    EXPECT_EQ(s.Registers, m.Registers);
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(s.Cram[i], m.Cram[i] & 0x0EEE) << "CRAM " << i;
    EXPECT_EQ(s.Vsram, m.Vsram);
    EXPECT_EQ(s.Vram, m.Vram);
  }
}

TEST(SaveStates, WhatIsNoStateIsRefusedWithItsReason) {
  const VideoMemory m = PlainScreen();
  const Bytes gst = testdata::WriteGst(m);
  const Bytes blastem = testdata::WriteBlastEm(m);
  const Bytes genesis = testdata::WriteGenesisPlus(m);
  Bytes sms = genesis;
  sms[0x22425 + 1] = 0x40;  // a colour over 9 bits
  struct Case {
    const char* Name;
    Bytes File;
    state::Failure Why;
    std::uint64_t Have, Need;
  };
  // Have and Need are compared only where Need is not 0. For the GST state one byte is missing, so
  // it has 0x22477 of the 0x22478 bytes needed.
  const Case cases[] = {
      {"zeros", Bytes(0x30000, 0), state::Failure::NotAState, 0, 0},
      {"empty", Bytes(), state::Failure::NotAState, 0, 0},
      {"a PNG", Bytes{0x89, 'P', 'N', 'G'}, state::Failure::NotAState, 0, 0},
      {"GST cut short", Bytes(gst.begin(), gst.end() - 1), state::Failure::Truncated, 0x22477, 0x22478},
      {"BlastEm cut short", Bytes(blastem.begin(), blastem.end() - 20), state::Failure::Truncated, 0, 0},
      {"BlastEm of a Master System", testdata::WriteBlastEm(m, 16), state::Failure::VramSize, 16, 64},
      {"BlastEm without its VDP", Bytes(blastem.begin(), blastem.begin() + 8 + 6 + 10), state::Failure::NoVdp, 0, 0},
      {"Genesis Plus GX cut short", Bytes(genesis.begin(), genesis.begin() + 0x22530), state::Failure::Truncated,
       0x22530, 0x2253D},
      {"Genesis Plus GX of another tag", testdata::WriteGenesisPlus(m, "GENPLUS-GX 1.7.5"), state::Failure::OtherTag, 0,
       0},
      {"Genesis Plus GX of a Master System", sms, state::Failure::NotMegaDrive, 0, 0},
      {"RetroArch of another core", testdata::WriteRetroArch(Bytes(100, 'P')), state::Failure::OtherCore, 0, 0},
      {"RetroArch cut short", Bytes(8 + 8 + 10, 0), state::Failure::BadContainer, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes file = c.File;
    // This case's file is built here, a complete container cut to 100 bytes. The comparison goes
    // by name, so the two strings must be kept the same.
    if (std::string(c.Name) == "RetroArch cut short") {
      file = testdata::WriteRetroArch(genesis);
      file.resize(100);
    }
    const state::ReadResult read = state::ReadState(file);
    EXPECT_EQ(read.Why, c.Why);
    EXPECT_FALSE(read.State.has_value());
    if (c.Need != 0) {
      EXPECT_EQ(read.Have, c.Have);
      EXPECT_EQ(read.Need, c.Need);
    }
  }
  EXPECT_EQ(state::ReadState(testdata::WriteGenesisPlus(m, "GENPLUS-GX 1.7.5")).Tag, "GENPLUS-GX 1.7.5");
  // Every cut of every format is refused or read, never read past its end
  // (the sanitizers watch).
  for (const Bytes* file : {&gst, &blastem, &genesis}) {
    // Lengths 0 to 64 are tried one by one, which covers cuts inside the signatures and first
    // headers. From there on the steps are 4093 bytes, so the next length is 4157. The full length
    // itself is not tried.
    for (std::size_t n = 0; n < file->size(); n += n < 64 ? 1 : 4093) {
      const Bytes cut(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_FALSE(state::ReadState(cut).State.has_value()) << n;
    }
  }
}

// ---- The screen.

TEST(SaveStates, TheScreenIsDrawnAsThePixelByPixelRulesDrawIt) {
  struct Case {
    const char* Name;
    std::uint32_t Seed;
    unsigned Scrolls;
    // The pairs are a register's number and its new value. A number of -1 fills all the registers
    // with the value.
    std::vector<std::pair<int, std::uint8_t>> Registers;  // changed from the plain screen's
    unsigned Sprites;
  };
  const Case cases[] = {
      {"plane B alone", 1, 0, {{2, 0x08}}, 0},  // plane A's table at 0x2000, which is empty
      {"both planes, priorities", 2, 0, {}, 0},
      {"scroll, whole screen", 3, 1024, {}, 0},
      {"scroll per cell", 4, 1024, {{11, 0x02}}, 0},
      {"scroll per line", 5, 1024, {{11, 0x03}}, 0},
      {"scroll of the first 8 lines", 6, 1024, {{11, 0x01}}, 0},
      {"vertical scroll per 2-cell column", 7, 1024, {{11, 0x07}}, 0},
      {"per 2-cell column in H32", 8, 1024, {{11, 0x06}, {12, 0x00}}, 0},
      {"planes of 128x32", 9, 1024, {{16, 0x03}}, 0},
      {"planes of 32x128", 10, 1024, {{16, 0x30}}, 0},
      {"the prohibited size 2", 11, 1024, {{16, 0x22}}, 0},
      {"window left", 12, 256, {{17, 0x0A}}, 0},
      {"window right", 13, 256, {{17, 0x8A}}, 0},
      {"window top", 14, 256, {{18, 0x05}}, 0},
      {"window bottom", 15, 256, {{18, 0x85}}, 0},
      {"window right and bottom", 16, 256, {{17, 0x8C}, {18, 0x90}}, 0},
      {"window in H32", 17, 256, {{17, 0x06}, {12, 0x00}, {3, 0x2E}}, 0},
      {"sprites of every size and flip", 18, 0, {}, 60},
      {"sprites over the per-line limits", 19, 0, {}, 80},
      {"sprites in H32", 20, 0, {{12, 0x00}}, 64},
      {"V30", 21, 1024, {{1, 0x4C}}, 40},
      {"shadow/highlight", 22, 256, {{12, 0x89}}, 60},
      {"shadow/highlight in H32 V30", 23, 256, {{12, 0x08}, {1, 0x4C}}, 50},
      {"the left column blank", 24, 256, {{0, 0x24}}, 20},
      {"tables past VRAM's end", 25, 1024, {{5, 0x7F}, {13, 0x3F}, {3, 0x3E}, {17, 0x1F}}, 0},
      {"every register 0xFF", 26, 1024, {{-1, 0xFF}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    VideoMemory m = PlainScreen();
    FillScene(m, c.Seed, c.Scrolls);
    for (const auto& [index, value] : c.Registers) {
      if (index < 0) {
        m.Registers.fill(value);
      } else {
        m.Registers[index] = value;
      }
    }
    if (c.Sprites) RandomSprites(m, c.Seed, c.Sprites);
    // The scene goes through a GST file and the reader, so the library draws what a user's state
    // would give it, while the second drawing works from the memory the test filled.
    const state::VideoState s = ReadBack(testdata::WriteGst(m));
    const state::Screen screen = state::DrawScreen(s);
    const Reference reference{m};
    // The sizes are asserted first, because the message below turns byte positions into pixels
    // with the library's width.
    ASSERT_EQ(screen.Width, reference.Width());
    ASSERT_EQ(screen.Height, reference.Height());
    const Bytes expected = reference.Draw();
    EXPECT_TRUE(screen.Rgb == expected) << FirstDifference(screen.Rgb, expected, screen.Width);
    // Not a screen of one colour: the case draws something.
    EXPECT_NE(std::count(screen.Rgb.begin(), screen.Rgb.end(), screen.Rgb[0]),
              static_cast<std::ptrdiff_t>(screen.Rgb.size()));
  }
}

// The rules drawn on a few hand-placed pixels, each against what the
// console shows there (the table above holds the library to the second
// drawing; these hold both to the console).
TEST(SaveStates, SpriteRulesOnHandPlacedSprites) {
  VideoMemory m = PlainScreen();
  // Tile 1 solid colour 1, tile 2 solid colour 2, tile 3 solid colour 3.
  for (std::uint8_t t = 1; t <= 3; ++t)
    std::fill_n(m.Vram.begin() + std::ptrdiff_t{t} * 32, 32, static_cast<std::uint8_t>(t * 0x11));
  const auto colourAt = [&](const VideoMemory& mem, unsigned x, unsigned y) {
    const state::Screen screen = state::DrawScreen(ReadBack(testdata::WriteGst(mem)), {true, {}});
    const state::PixelOrigin& o = screen.Origins[y * screen.Width + x];
    // The sprite's number and colour are packed into one value: 102 is colour 2 from sprite 1. Any
    // other layer in front gives -1.
    return o.From == state::Layer::Sprite ? static_cast<int>(o.Colour) + 100 * o.Sprite : -1;
  };
  // The first in the list is in front.
  PutSprite(m, 0, 10, 10, 1, 1, 1, 1);
  PutSprite(m, 1, 12, 10, 1, 1, 2, 0);
  // Sprite 0 covers x 10 to 17 and sprite 1 covers 12 to 19, so x = 13 is shared and x = 19
  // belongs to sprite 1 alone.
  EXPECT_EQ(colourAt(m, 13, 12), 1);
  EXPECT_EQ(colourAt(m, 19, 12), 102);
  // A sprite at x = 0 after one at another x hides the rest of the line's.
  PutSprite(m, 1, -128, 10, 1, 1, 3, 2);
  PutSprite(m, 2, 40, 10, 1, 1, 2, 0);
  // Sprite 0 is still at x = 10 from above and comes first in the list, so sprite 1 is allowed to
  // mask and sprite 2 at x = 40 disappears.
  EXPECT_EQ(colourAt(m, 42, 12), -1);
  // ... but not as the line's first sprite.
  PutSprite(m, 0, -128, 10, 1, 1, 1, 1);
  PutSprite(m, 1, 12, 10, 1, 1, 2, 2);
  // Now the sprite at a stored x of 0 comes first, so it masks nothing. Sprite 2 was not written
  // again and still stands at x = 40.
  EXPECT_EQ(colourAt(m, 42, 12), 202);
  // 21 sprites on a line in H40: the 21st is dropped.
  for (std::uint8_t n = 0; n < 21; ++n)
    PutSprite(m, n, 8 * n, 50, 1, 1, 1, static_cast<std::uint8_t>(n < 20 ? n + 1 : 0));
  // Sprite 19 is the 20th on the line and starts at x = 152, so it is the last one drawn: 19 * 100
  // + 1.
  EXPECT_EQ(colourAt(m, 8 * 19 + 1, 52), 1901);
  EXPECT_EQ(colourAt(m, 8 * 20 + 1, 52), -1);
  // A loop of links stops after 80 sprites, and the screen is drawn.
  VideoMemory loop = PlainScreen();
  for (std::uint8_t t = 1; t <= 2; ++t) {
    std::fill_n(loop.Vram.begin() + std::ptrdiff_t{t} * 32, 32, static_cast<std::uint8_t>(t * 0x11));
  }
  PutSprite(loop, 0, 5, 100, 1, 1, 1, 1);
  PutSprite(loop, 1, 15, 100, 1, 1, 2, 1);  // sprite 1 links to itself
  EXPECT_EQ(colourAt(loop, 6, 101), 1);
  EXPECT_EQ(colourAt(loop, 16, 101), 102);
  const std::vector<state::SpriteEntry> looped = state::SpriteList(ReadBack(testdata::WriteGst(loop)));
  // Sprite 0 is followed by sprite 1 again and again until the table's 80 places are used up, so
  // the last entry has number 1.
  ASSERT_EQ(looped.size(), 80u);
  EXPECT_EQ(looped[0].Number, 0);
  EXPECT_EQ(looped[79].Number, 1);
  // A 2x3 sprite flipped both ways: its last tile in the first cell.
  VideoMemory big = PlainScreen();
  for (std::uint8_t t = 1; t <= 6; ++t)
    std::fill_n(big.Vram.begin() + std::ptrdiff_t{t} * 32, 32, static_cast<std::uint8_t>(t * 0x11));
  PutSprite(big, 0, 0, 0, 2, 3, 0x1800 | 1, 0);
  // Tiles 1 to 6 are solid in their own colours, so the colour names the tile. The flips put tile
  // 6 in the top left cell, tile 3 to its right and tile 4 at the bottom left.
  EXPECT_EQ(colourAt(big, 1, 1), 6);
  EXPECT_EQ(colourAt(big, 9, 1), 3);
  EXPECT_EQ(colourAt(big, 1, 17), 4);
  const std::vector<state::SpriteEntry> list = state::SpriteList(ReadBack(testdata::WriteGst(big)));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].X, 0);
  EXPECT_EQ(list[0].Y, 0);
  EXPECT_EQ(list[0].Width, 2u);
  EXPECT_EQ(list[0].Height, 3u);
  EXPECT_EQ(list[0].Tile, 1);
  EXPECT_TRUE(list[0].HFlip && list[0].VFlip && !list[0].Priority);
}

TEST(SaveStates, OriginsNameTheLayerTileLineAndFlips) {
  VideoMemory m = PlainScreen();
  FillScene(m, 31, 512);
  RandomSprites(m, 31, 30);
  m.Registers[17] = 0x05;  // the window on the left 80 pixels
  const state::VideoState s = ReadBack(testdata::WriteBlastEm(m));
  const state::Screen plain = state::DrawScreen(s);
  const state::Screen screen = state::DrawScreen(s, {true, {}});
  // Asking for the origins must not change the picture itself.
  EXPECT_EQ(screen.Rgb, plain.Rgb);
  ASSERT_EQ(screen.Origins.size(), std::size_t{320} * 224);
  std::size_t layers[5] = {};
  for (std::size_t i = 0; i < screen.Origins.size(); ++i) {
    const state::PixelOrigin& o = screen.Origins[i];
    ++layers[static_cast<int>(o.From)];
    // A backdrop pixel comes from no tile, so there is nothing to look up for it.
    if (o.From == state::Layer::Backdrop) continue;
    // The pixel's colour is that of its tile's pixel in its line.
    const std::uint8_t byte = s.Vram[o.Tile * 32 + o.TileY * 4 + o.TileX / 2];
    const unsigned index = o.TileX % 2 ? byte & 15 : byte >> 4;
    ASSERT_EQ(index, o.Colour) << i;
    const std::uint16_t word = s.Cram[o.PaletteLine * 16 + o.Colour];
    ASSERT_EQ(screen.Rgb[i * 3], Level7((word >> 1) & 7)) << i;
    ASSERT_TRUE(screen.TilesOnScreen[o.Tile]);
    if (o.From == state::Layer::Window) {
      ASSERT_LT(i % 320, 80u);
    }
    if (i % 320 < 80) {
      ASSERT_NE(o.From, state::Layer::PlaneA);
    }
  }
  // Each of the five layers has to show up somewhere, or the checks in the loop would have said
  // nothing about it.
  for (const std::size_t n : layers) EXPECT_GT(n, 0u);
  // An edited VRAM draws in place of the state's.
  Bytes edited = s.Vram;
  const std::uint16_t tile = screen.Origins[100 * 320 + 200].Tile;
  // The tile behind pixel 200, 100 becomes solid colour 1. The pixel's green value must then be
  // that of entry 1 in the same palette line, which the last check reads from bits 5 to 7.
  std::fill_n(edited.begin() + std::ptrdiff_t{tile} * 32, 32, 0x11);
  const state::Screen again = state::DrawScreen(s, {true, edited});
  EXPECT_NE(again.Rgb, screen.Rgb);
  const std::uint16_t one = s.Cram[screen.Origins[100 * 320 + 200].PaletteLine * 16 + 1];
  EXPECT_EQ(again.Rgb[(100 * 320 + 200) * 3 + 1], Level7((one >> 5) & 7));
}

TEST(SaveStates, FactLinesSayTheTablesAndPalettes) {
  VideoMemory m = PlainScreen();
  // The edge is 5 * 16 = 80, which leaves 320 - 80 = 240 pixels on the right. The next register
  // gives 26 * 8 = 208 lines from the top.
  m.Registers[17] = 0x85;  // the window right of x 80
  m.Registers[18] = 0x1A;  // and above line 208
  m.Registers[11] = 0x06;
  m.Registers[12] = 0x89;
  std::fill_n(m.Vram.begin() + 32, 64, 0x12);  // two tiles that are not blank
  PutSprite(m, 0, 10, 10, 1, 1, 1, 1);
  PutSprite(m, 1, 400, 10, 1, 1, 1, 0);  // off the screen
  const std::vector<std::string> lines = state::StateFactLines(ReadBack(testdata::WriteGenesisPlus(m)));
  const std::vector<std::string> expected = {
      "format: Genesis Plus GX 1.7.6",
      "display: 320x224 (H40, V28)",
      "plane A: 0xC000 64x32",
      "plane B: 0xE000 64x32",
      "window: 0xB000 right 240 pixels, top 208 lines",
      "sprites: 0xD800, 1 on screen",
      "hscroll: 0xDC00 cell",
      "vscroll: 2-cell",
      "shadow/highlight: on",
  };
  ASSERT_GE(lines.size(), expected.size() + 5);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  char palette[128];
  std::snprintf(palette, sizeof palette, "palette 0: %04X %04X", m.Cram[0] & 0xEEE, m.Cram[1] & 0xEEE);
  // Twenty characters are the label and the first two colours. The full line has 16 colours of a
  // space and four digits each.
  EXPECT_EQ(lines[9].substr(0, 20), palette);
  EXPECT_EQ(lines[9].size(), std::string("palette 0:").size() + std::size_t{16} * 5);
  // The two tiles, and the sprite table's slot.
  EXPECT_EQ(lines.back(), "tiles: 3 of 2048 not blank");
}

// ---- Tracing VRAM to the image.

TEST(SaveStates, TraceFindsRunsBlocksRawPlacesAndFlippedCopies) {
  std::mt19937 random(5);
  const auto tiles = [&](std::size_t n) {
    Bytes b(n * 32);
    for (auto& v : b) v = static_cast<std::uint8_t>(random());
    return b;
  };
  const Bytes piece1 = tiles(64), piece2 = tiles(64), alone = tiles(20), raw = tiles(10);
  // The image: a run of two blocks, some bytes, a block alone, raw tiles.
  Bytes image(0x100, 0x4E);
  const std::uint64_t run = image.size();
  // A piece of 64 tiles is 2048 bytes, a full block, and the second block follows the first
  // without a gap, so the run's tiles are numbered on from 64.
  for (const Bytes* p : {&piece1, &piece2}) {
    const Bytes block = EncodeBlock(*p);
    image.insert(image.end(), block.begin(), block.end());
  }
  image.insert(image.end(), 0x40, 0x4E);
  const std::uint64_t block = image.size();
  const Bytes packed = EncodeBlock(alone);
  image.insert(image.end(), packed.begin(), packed.end());
  // The raw tiles at an even offset that is no multiple of 32.
  image.insert(image.end(), 0x36 + image.size() % 2, 0x4E);
  const std::uint64_t rawAt = image.size();
  image.insert(image.end(), raw.begin(), raw.end());
  image.insert(image.end(), 0x100, 0x4E);
  ASSERT_EQ(rawAt % 2, 0u);
  // The filler above only makes the offset even. Whether it also misses the multiples of 32
  // depends on the packed sizes, so a change in those is caught here.
  ASSERT_NE(rawAt % 32, 0u);

  // VRAM: tiles 10-13 from the run's tiles 62-65 (across its blocks), tile
  // 20 blank, 30-32 the block's 5-7 flipped horizontally, 40-49 the raw
  // tiles, 60 a tile found nowhere.
  Bytes vram(0x10000, 0);
  const auto put = [&](std::size_t at, const std::uint8_t* tile) {
    std::copy_n(tile, 32, vram.begin() + static_cast<std::ptrdiff_t>(at * 32));
  };
  // The first two tiles are 62 and 63 of the first piece. For i = 2 the offset is 64 - 64 = 0, so
  // the other two are tiles 0 and 1 of the second piece, which the run counts as 64 and 65.
  for (std::size_t i = 0; i < 4; ++i)
    put(10 + i, (i < 2 ? piece1.data() + (62 + i) * 32 : piece2.data() + i * 32 - 64));
  // A tile of one solid colour counts as blank just like one of zeros, since it says nothing about
  // where it came from.
  std::fill_n(vram.begin() + std::ptrdiff_t{20} * 32, 32, 0x33);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint8_t* from = alone.data() + (5 + i) * 32;
    for (std::size_t y = 0; y < 8; ++y) {
      for (std::size_t x = 0; x < 8; ++x) {
        // Pixel x of the copy is pixel 7 - x of the source in the same row. The pixels are ORed in
        // one at a time, which works because the VRAM starts at zeros.
        const std::uint8_t b = from[y * 4 + (7 - x) / 2];
        const std::uint8_t pixel = (7 - x) % 2 ? b & 15 : b >> 4;
        vram[(30 + i) * 32 + y * 4 + x / 2] |= static_cast<std::uint8_t>(x % 2 ? pixel : pixel << 4);
      }
    }
  }
  for (std::size_t i = 0; i < 10; ++i) put(40 + i, raw.data() + i * 32);
  const Bytes lost = tiles(1);
  put(60, lost.data());

  const state::Trace trace = state::TraceTiles(image, vram);
  std::vector<std::string> lines;
  for (const state::Stretch& s : trace.Stretches) lines.push_back(state::StretchLine(s));
  char runLine[96], blockLine[96], rawLine[96];
  std::snprintf(runLine, sizeof runLine, "VRAM 0x0140-0x01BF (tiles 10-13): run 0x%04llX, its tiles 62-65",
                static_cast<unsigned long long>(run));
  std::snprintf(blockLine, sizeof blockLine,
                "VRAM 0x03C0-0x041F (tiles 30-32): block 0x%04llX, its tiles 5-7, flipped horizontally",
                static_cast<unsigned long long>(block));
  std::snprintf(rawLine, sizeof rawLine, "VRAM 0x0500-0x063F (tiles 40-49): raw 0x%04llX-0x%04llX",
                static_cast<unsigned long long>(rawAt),
                static_cast<unsigned long long>(rawAt + std::uint64_t{10} * 32 - 1));
  // The list must be exactly these three, so neither the blank tiles nor the one found nowhere
  // produce a line.
  EXPECT_EQ(lines, (std::vector<std::string>{runLine, blockLine, rawLine}));
  EXPECT_EQ(trace.Tiles[20].Kind, state::SourceKind::Blank);
  EXPECT_EQ(trace.Tiles[60].Kind, state::SourceKind::NotFound);
  EXPECT_EQ(trace.Tiles[0].Kind, state::SourceKind::Blank);  // zeros
  std::vector<bool> onScreen(2048, false);
  // Tiles 11 and 31 come from blocks, 45 is raw, 0 and 20 are blank and 60 is found nowhere, so a
  // tile from a run counts as one from a block.
  for (const int t : {0, 11, 20, 31, 45, 60}) onScreen[t] = true;
  EXPECT_EQ(state::OnScreenLine(state::CountOnScreen(trace, onScreen)),
            "on screen: 6 tiles, 2 from blocks, 1 raw, 2 blank, 1 not found");

  // Edited tiles of the block put back where they came from: the flipped
  // copies flipped again, the other tiles as they were.
  Bytes edited = alone;
  std::fill_n(edited.begin() + std::ptrdiff_t{6} * 32, 32, 0x12);  // tile 6: every row 1, 2, 1, 2, ...
  Bytes again = vram;
  // The result counts the tiles written back and not those that changed: all three traced to the
  // block count, though only its tile 6 is edited.
  EXPECT_EQ(state::ReplaceTracedTiles(again, trace, block, edited), 3u);
  for (std::size_t i = 0; i < again.size(); ++i) {
    // Block tile 6 was put in VRAM tile 31, the only place allowed to differ. The run's tiles and
    // the raw ones must stay as they were.
    if (i / 32 != 31) {
      ASSERT_EQ(again[i], vram[i]) << i;
    }
  }
  EXPECT_EQ(again[std::size_t{31} * 32], 0x21);  // tile 6 flipped horizontally: 2, 1, 2, 1, ...
  // No traced tile belongs to a block at this offset, so nothing is written and the count is 0.
  EXPECT_EQ(state::ReplaceTracedTiles(again, trace, run + 1, piece1), 0u);

  // The same tiles as a tile set: the run, the block and the raw place.
  Bytes wanted(vram.begin() + std::ptrdiff_t{10} * 32, vram.begin() + std::ptrdiff_t{14} * 32);
  wanted.insert(wanted.end(), raw.begin(), raw.end());
  const std::vector<TileMatch> matches = FindTiles(image, wanted);
  // The 14 tiles are four from the run and ten raw ones. None comes from the block that stands
  // alone, so two places are found.
  ASSERT_EQ(matches.size(), 2u);
  char rawMatch[64];
  std::snprintf(rawMatch, sizeof rawMatch, "raw 0x%04llX: 10 of 14 tiles", static_cast<unsigned long long>(rawAt));
  EXPECT_EQ(TileMatchLine(matches[0], 14), rawMatch);
  EXPECT_EQ(matches[1].Offset, run);
  EXPECT_EQ(matches[1].Held, 4u);
  // The match covers four tiles starting at the run's tile 62, so it goes across the border
  // between the two blocks.
  EXPECT_EQ(matches[1].FirstTile, 62u);
}

}  // namespace
}  // namespace zembrik
