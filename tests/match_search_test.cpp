/*
 * Checks that FindMatch picks the right token for a lookahead in a ring window and leaves the
 * window and write position as that token requires. Hand-written cases pin down the tie, wrap and
 * literal rules with known answers; random scenarios then compare the fast search with two
 * reference searches. Run gives each search its own copies of the window and position, so the
 * searches start from the same state and their Outcomes can be compared field by field.
 * ForEachSearchVariant repeats the checks of the fast search for the variants it goes through.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/format.h"
#include "codec/match_search.h"
#include "tests/data_gen.h"
#include "tests/reference.h"
#include "tests/variants.h"

namespace zembrik {
namespace {

using Window = std::array<std::uint8_t, WindowSize>;
using Lookahead = std::array<std::uint8_t, LookaheadSize>;

// The token together with the state after the search, because a search also writes the token's
// bytes into the window and moves the write position.
struct Outcome {
  MatchResult result;
  Window window;
  std::uint16_t writePos;
};

// Window and position come in by value and the search changes these copies through references, so
// the caller's originals stay usable as the state before. The return must come after the call for
// the same reason.
template <typename Search>
Outcome Run(Search search, Window window, std::uint16_t writePos, const Lookahead& lookahead, std::uint8_t count) {
  const MatchResult result = search(lookahead, window, writePos, count);
  return Outcome{result, window, writePos};
}

Outcome RunFast(const Window& w, std::uint16_t pos, const Lookahead& la, std::uint8_t count) {
  return Run([](auto& l, auto& win, std::uint16_t& p, std::uint8_t c) { return FindMatch(l, win, p, c); }, w, pos, la,
             count);
}

Outcome RunReference(const Window& w, std::uint16_t pos, const Lookahead& la, std::uint8_t count) {
  return Run([](auto& l, auto& win, std::uint16_t& p, std::uint8_t c) { return reference::FindMatch(l, win, p, c); }, w,
             pos, la, count);
}

Outcome RunLinear(const Window& w, std::uint16_t pos, const Lookahead& la, std::uint8_t count) {
  return Run(
      [](auto& l, auto& win, std::uint16_t& p, std::uint8_t c) { return reference::FindMatchLinear(l, win, p, c); }, w,
      pos, la, count);
}

Window FreshWindow() {
  Window w;
  w.fill(WindowFill);
  return w;
}

// Bytes past the end of the string stay 0, and a string longer than the lookahead is cut.
Lookahead MakeLookahead(const std::string& bytes) {
  Lookahead la{};
  std::memcpy(la.data(), bytes.data(), std::min(bytes.size(), la.size()));
  return la;
}

struct SearchCase {
  const char* name;
  Window window;
  std::uint16_t writePos;
  std::string lookahead;
  std::uint8_t count;
  MatchResult expected;
};

// Cells are set in list order, so a cell named twice keeps the later value.
Window With(std::initializer_list<std::pair<unsigned, char>> cells, Window w = FreshWindow()) {
  for (const auto& [cell, value] : cells) w[cell] = static_cast<std::uint8_t>(value);
  return w;
}

// The expected tokens fix these rules. Of equally long matches the lowest cell wins, and a best
// match of two bytes is given as Len 1 but keeps its Pos. With the first byte in no cell, or with
// count 0, Pos is the write position. Cell 1023 is passed over when 1022 holds the first byte too,
// even for a longer match. A copy reads what it has just written: in the last case K goes from
// 1021 to 1022, the next read at 1022 finds K instead of L, and the match ends at 1.
std::vector<SearchCase> EdgeCases() {
  std::string xy;
  for (int i = 0; i < 32; ++i) xy += "xy";
  return {
      {"fresh window, 64 spaces", FreshWindow(), 960, std::string(64, ' '), 64, {0, 64}},
      {"first byte in no cell", FreshWindow(), 960, "Zabc", 4, {960, 1}},
      {"count 1 is a literal", FreshWindow(), 960, "    ", 1, {0, 1}},
      {"count 2 is a literal", FreshWindow(), 960, "    ", 2, {0, 1}},
      {"count 0, byte absent", FreshWindow(), 960, std::string(1, '\0'), 0, {960, 1}},
      {"count 0, byte present", FreshWindow(), 700, "    ", 0, {700, 1}},
      {"best match of two bytes", With({{77, 'A'}, {78, 'B'}}), 960, "ABZ", 3, {77, 1}},
      {"equal lengths: lowest cell",
       With({{10, 'X'}, {11, 'Y'}, {12, 'Z'}, {500, 'X'}, {501, 'Y'}, {502, 'Z'}}),
       960,
       "XYZW",
       4,
       {10, 3}},
      {"longer match wins",
       With({{10, 'X'}, {11, 'Y'}, {12, 'Z'}, {500, 'X'}, {501, 'Y'}, {502, 'Z'}, {503, 'W'}}),
       960,
       "XYZW",
       4,
       {500, 4}},
      {"cell 1023 shadowed by 1022", With({{1022, 'A'}, {1023, 'A'}, {0, 'B'}, {1, 'C'}}), 512, "ABCD", 4, {1022, 1}},
      {"cell 1023 reads on at 0", With({{1023, 'A'}, {0, 'B'}, {1, 'C'}}), 512, "ABCD", 4, {1023, 3}},
      {"run one cell behind", With({{959, 'Q'}}), 960, std::string(64, 'Q'), 64, {959, 64}},
      {"pair two cells behind", With({{958, 'x'}, {959, 'y'}}), 960, xy, 64, {958, 64}},
      {"candidate at the write position",
       With({{960, 'K'}, {961, 'L'}, {962, 'M'}, {963, 'N'}}),
       960,
       "KLMN",
       4,
       {960, 4}},
      {"match wraps the write position", FreshWindow(), 1000, std::string(64, ' '), 64, {0, 64}},
      {"source wraps from 1023 to 0",
       With({{1021, 'K'}, {1022, 'L'}, {1023, 'M'}, {0, 'N'}, {1, 'O'}}),
       512,
       "KLMNOZ",
       6,
       {1021, 5}},
      {"write-through overwrites the source",
       With({{1021, 'K'}, {1022, 'L'}, {1023, 'M'}, {0, 'N'}, {1, 'O'}}),
       1022,
       "KLMNOZ",
       6,
       {1021, 1}},
  };
}

// Rebuilds the window from the state before: exactly Len lookahead bytes go in from the write
// position on, wrapping at the end, and the other cells must be untouched. From 1000 a match of 64
// ends at position 40.
void ExpectWindowAfter(const Outcome& got, const Window& before, std::uint16_t writePos, const Lookahead& la,
                       const char* name) {
  Window expected = before;
  for (unsigned k = 0; k < got.result.Len; ++k) expected[(writePos + k) & WindowMask] = la[k];
  EXPECT_EQ(got.window, expected) << name;
  EXPECT_EQ(got.writePos, (writePos + got.result.Len) & WindowMask) << name;
}

TEST(FindMatch, EdgeCasesGiveTheDescribedTokenInBothSearches) {
  testing_variants::ForEachSearchVariant([] {
    for (const SearchCase& c : EdgeCases()) {
      const Lookahead la = MakeLookahead(c.lookahead);
      const Outcome fast = RunFast(c.window, c.writePos, la, c.count);
      const Outcome ref = RunReference(c.window, c.writePos, la, c.count);
      // The reference is held to the table as well, so a failure tells whether the fast search
      // alone is off.
      EXPECT_EQ(ref.result, c.expected) << "reference: " << c.name;
      EXPECT_EQ(fast.result, c.expected) << c.name;
      ExpectWindowAfter(fast, c.window, c.writePos, la, c.name);
      ExpectWindowAfter(ref, c.window, c.writePos, la, c.name);
    }
  });
}

// Windows and lookaheads that make many candidates and long, tied matches.
struct Scenario {
  Window window;
  std::uint16_t writePos;
  Lookahead lookahead;
  std::uint8_t count;
};

Scenario MakeScenario(testdata::Rng& rng) {
  Scenario s{};
  const unsigned style = rng.Below(7);
  // Style 0 draws from up to 255 values, the others from at most 4, so that first bytes recur in
  // many cells and ties are common.
  const std::uint8_t alphabet = static_cast<std::uint8_t>(1 + rng.Below(style == 0 ? 255 : 4));
  switch (style) {
    case 0:  // uniform bytes
    case 1:  // a few values
      for (auto& b : s.window) b = static_cast<std::uint8_t>(rng.Below(alphabet));
      break;
    case 2: {  // runs
      for (unsigned i = 0; i < WindowSize;) {
        const auto v = static_cast<std::uint8_t>(rng.Below(alphabet));
        for (unsigned r = 1 + rng.Below(90); r > 0 && i < WindowSize; --r) s.window[i++] = v;
      }
      break;
    }
    case 3: {  // periodic with a few faults
      const unsigned period = 1 + rng.Below(9);
      for (unsigned i = 0; i < WindowSize; ++i) s.window[i] = static_cast<std::uint8_t>((i % period) * 7);
      for (unsigned f = rng.Below(5); f > 0; --f) s.window[rng.Below(WindowSize)] = 0xEE;
      break;
    }
    case 4:  // a single value
      s.window.fill(static_cast<std::uint8_t>(rng.Below(2) ? 0x00 : 0x20));
      break;
    default:  // the fill with a few bytes
      s.window.fill(WindowFill);
      for (unsigned f = rng.Below(40); f > 0; --f)
        s.window[rng.Below(WindowSize)] = static_cast<std::uint8_t>(rng.Below(alphabet));
      break;
  }
  // Write positions spread out, and often right at the wrap.
  const std::uint16_t nearWrap[] = {0, 1, 2, 1020, 1021, 1022, 1023, 960, 961};
  s.writePos =
      rng.Below(3) == 0 ? nearWrap[rng.Below(std::size(nearWrap))] : static_cast<std::uint16_t>(rng.Below(WindowSize));
  // Lookaheads copied from the window (from behind the write position, so
  // that they run on into themselves), periodic, or from the same alphabet.
  const unsigned la = rng.Below(4);
  const unsigned from = rng.Below(WindowSize);
  const unsigned period = 1 + rng.Below(8);
  for (unsigned k = 0; k < LookaheadSize; ++k) {
    switch (la) {
      case 0:
        s.lookahead[k] = s.window[(from + k) & WindowMask];
        break;
      case 1:
        // The first `period` bytes repeat the cells just behind the write position, and later ones
        // repeat the lookahead itself. With writePos 0 and period 3 the subtraction wraps and the
        // mask gives cells 1021, 1022 and 1023; a copy from 1021 then goes on into its own output.
        s.lookahead[k] = k < period ? s.window[(s.writePos - period + k) & WindowMask] : s.lookahead[k - period];
        break;
      case 2:
        s.lookahead[k] = static_cast<std::uint8_t>(rng.Below(alphabet));
        break;
      default:
        // A candidate at the write position itself reads each cell just before the same value is
        // written there.
        s.lookahead[k] = s.window[(s.writePos + k) & WindowMask];
        break;
    }
  }
  // Done after the loop, so that the periodic style does not repeat the changed byte in every
  // later period.
  if (rng.Below(4) == 0) s.lookahead[rng.Below(LookaheadSize)] ^= 1;  // a fault
  // Candidates at cells 1022 and 1023.
  if (rng.Below(5) == 0) s.window[1023] = s.lookahead[0];
  // Drawn apart from the line above, so 1023 may hold the first byte alone or together with 1022,
  // which shadows it. Both need the final lookahead[0] and so follow the fault.
  if (rng.Below(5) == 0) s.window[1022] = s.lookahead[0];
  const unsigned countStyle = rng.Below(4);
  // Half the scenarios use the full lookahead, a quarter a count of 0 to 3, around the limit below
  // which only literals come out, and a quarter any count.
  s.count = static_cast<std::uint8_t>(countStyle == 0   ? rng.Below(LookaheadSize + 1)
                                      : countStyle == 1 ? rng.Below(4)
                                                        : LookaheadSize);
  return s;
}

TEST(FindMatch, EqualsTheExhaustiveSearchOnRandomScenarios) {
  const std::uint64_t seed = testdata::TestSeed();
  // One generator feeds all scenarios, so case i depends on the draws before it; repeating a
  // failure takes the printed seed and the run up to that case.
  testdata::Rng rng{seed};
  for (int i = 0; i < 6000; ++i) {
    const Scenario s = MakeScenario(rng);
    const Outcome ref = RunReference(s.window, s.writePos, s.lookahead, s.count);
    // The fuzzers' oracle: the same rule, written straight.
    const Outcome linear = RunLinear(s.window, s.writePos, s.lookahead, s.count);
    ASSERT_EQ(linear.result, ref.result) << "linear reference, seed " << seed << " case " << i;
    ASSERT_EQ(linear.window, ref.window) << "linear reference, seed " << seed << " case " << i;
    ASSERT_EQ(linear.writePos, ref.writePos) << "linear reference, seed " << seed << " case " << i;
    testing_variants::ForEachSearchVariant([&] {
      const Outcome fast = RunFast(s.window, s.writePos, s.lookahead, s.count);
      ASSERT_EQ(fast.result, ref.result) << "seed " << seed << " case " << i << " writePos " << s.writePos << " count "
                                         << int(s.count) << " (Pos " << fast.result.Pos << " Len "
                                         << int(fast.result.Len) << " vs Pos " << ref.result.Pos << " Len "
                                         << int(ref.result.Len) << ")";
      ASSERT_EQ(fast.window, ref.window) << "seed " << seed << " case " << i;
      ASSERT_EQ(fast.writePos, ref.writePos) << "seed " << seed << " case " << i;
    });
    // A failed ASSERT inside the lambda leaves only the lambda, so the loop has to be stopped
    // here.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zembrik
