// FindPalettes: where 16 colour words lie, what divides them, and runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gfx/palettes.h"

namespace zembrik::tiles {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;

// Each word goes out high byte first, the order in which TableOfImages reads the image back:
// 0x4E75 becomes 4E 75.
Bytes Big(const Words& words) {
  Bytes bytes;
  for (const std::uint16_t w : words) {
    bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    bytes.push_back(static_cast<std::uint8_t>(w));
  }
  return bytes;
}

// A palette of distinct colours, varied by `k`.
Words Colours(unsigned k) {
  Words w;
  // The mask clears what the multiplication sets outside the colour bits, so no word here can end
  // a palette as those of Code do.
  for (unsigned i = 0; i < PaletteWords; ++i) w.push_back(static_cast<std::uint16_t>(((i + k) * 0x0246) & ColourBits));
  return w;
}

// The parts are joined without gaps, so an expected offset is twice the number of words ahead of
// it: the 2 words of Code put the next palette at byte 4.
Words Cat(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Words Code = {0x4E75, 0x4EB9};  // words with bits outside the colours
Words Same(std::size_t n, std::uint16_t w) { return Words(n, w); }

// Colours(k) with its first colour, or its last, or both, black (0000), as
// the games keep the backdrop.
Words BlackAt(unsigned k, bool first, bool last) {
  Words w = Colours(k);
  // A black that Colours made gives way to 0x0222 first, so that only the ends asked for are
  // black.
  for (std::uint16_t& v : w) v = v == 0 ? 0x0222 : v;
  if (first) w.front() = 0;
  if (last) w.back() = 0;
  return w;
}

TEST(FindPalettes, TableOfImages) {
  struct Case {
    const char* What;
    Bytes Image;
    // (offset, run index, run length) of each candidate.
    std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>> Expected;
  };
  Words oneBitOff = Colours(1);
  // The bad word is the eighth of sixteen, which leaves 7 words before it and 8 after, both too
  // few for a palette.
  oneBitOff[7] |= 0x0001;
  Bytes odd = Big(Cat({Colours(1)}));
  odd.insert(odd.begin(), 0xFF);  // the palette at an odd offset only
  // In "a fill of zeros divides" the first palette takes 32 bytes and the 40 zeros 80, so the
  // second starts at 112, a run of its own. With black first after a fill, 2 words of code and 20
  // zeros make 44 bytes: the 21st zero in a row belongs to the palette.
  const std::vector<Case> cases = {
      {"one palette after code", Big(Cat({Code, Colours(1), Code})), {{4, 1, 1}}},
      {"a run of three",
       Big(Cat({Code, Colours(1), Colours(2), Colours(3), Code})),
       {{4, 1, 3}, {36, 2, 3}, {68, 3, 3}}},
      {"a stretch of five",
       Big(Cat({Colours(1), Colours(2), Colours(3), Colours(4), Colours(5)})),
       {{0, 1, 5}, {32, 2, 5}, {64, 3, 5}, {96, 4, 5}, {128, 5, 5}}},
      {"a word with bit 0 set is no colour", Big(Cat({Code, oneBitOff, Code})), {}},
      {"all alike is none", Big(Cat({Same(16, 0x0EEE)})), {}},
      {"a fill of zeros divides", Big(Cat({Colours(1), Same(40, 0), Colours(2)})), {{0, 1, 1}, {112, 1, 1}}},
      {"sixteen alike divide", Big(Cat({Same(1, 0x0222), Same(16, 0), Colours(2)})), {{34, 1, 1}}},
      {"fifteen alike do not divide", Big(Cat({Same(15, 0x0222), Colours(1)})), {{0, 1, 1}}},
      {"a remainder is dropped", Big(Cat({Code, Colours(1), Same(8, 0x0444), Code})), {{4, 1, 1}}},
      // Palettes beside zero fills start where their 16 words start.
      {"black first, after a zero fill", Big(Cat({Code, Same(20, 0), BlackAt(1, true, false), Code})), {{44, 1, 1}}},
      {"a run of three, black first, after a zero fill",
       Big(Cat({Code, Same(20, 0), BlackAt(1, true, false), BlackAt(2, true, false), BlackAt(3, false, false), Code})),
       {{44, 1, 3}, {76, 2, 3}, {108, 3, 3}}},
      {"black last, before a zero fill", Big(Cat({Code, BlackAt(1, false, true), Same(20, 0), Code})), {{4, 1, 1}}},
      {"black first and last, between zero fills",
       Big(Cat({Same(20, 0), BlackAt(1, true, true), Same(20, 0), BlackAt(2, true, false)})),
       {{40, 1, 1}, {112, 1, 1}}},
      {"black last, then a fill, then black first",
       Big(Cat({Code, BlackAt(1, false, true), Same(16, 0), BlackAt(2, true, false), Code})),
       {{4, 1, 1}, {68, 1, 1}}},
      {"odd offsets are never read", odd, {}},
      {"too short", Big(Same(15, 0x0002)), {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<PaletteCandidate> found = FindPalettes(c.Image);
    // This must stop the test, since the loop below indexes Expected by the candidates found and
    // would read past its end if there were more.
    ASSERT_EQ(found.size(), c.Expected.size()) << c.What;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].Offset, std::get<0>(c.Expected[i])) << c.What;
      EXPECT_EQ(found[i].RunIndex, std::get<1>(c.Expected[i])) << c.What;
      EXPECT_EQ(found[i].RunLength, std::get<2>(c.Expected[i])) << c.What;
      for (std::size_t k = 0; k < PaletteWords; ++k) {
        const std::size_t at = found[i].Offset + 2 * k;
        EXPECT_EQ(found[i].Words[k], (c.Image[at] << 8) | c.Image[at + 1]) << c.What;
      }
    }
  }
}

TEST(FindPalettes, RunsOfTwoToFourAreTheGamesLoads) {
  // The lengths lie on both sides of each limit. A stretch of five still gives five candidates in
  // FindPalettes; it is InPaletteRun that turns them down.
  const std::pair<std::size_t, bool> lengths[] = {{1, false}, {2, true}, {4, true}, {5, false}};
  for (const auto& [length, inRun] : lengths) {
    EXPECT_EQ(InPaletteRun(PaletteCandidate{0, {}, 1, length}), inRun) << length;
  }
}

}  // namespace
}  // namespace zembrik::tiles
