// FindMatch, both builds of its search, against the exhaustive search (its
// straight formulation, which the unit tests hold to the literal one) on an
// arbitrary window, write position, lookahead and count. Input layout: two
// bytes of write position, one of count, 64 of lookahead, then the window,
// repeated to fill its 1024 cells (so that short inputs make long matches).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/match_internal.h"
#include "codec/match_search.h"
#include "fuzz/fuzz_check.h"
#include "tests/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zembrik;
  if (size < 3 + LookaheadSize) return 0;
  const auto writePos = static_cast<std::uint16_t>(((data[0] << 8) | data[1]) & WindowMask);
  const auto count = static_cast<std::uint8_t>(data[2] % (LookaheadSize + 1));
  std::array<std::uint8_t, LookaheadSize> lookahead;
  std::memcpy(lookahead.data(), data + 3, LookaheadSize);
  std::array<std::uint8_t, WindowSize> window;
  const std::uint8_t* rest = data + 3 + LookaheadSize;
  const std::size_t restSize = size - 3 - LookaheadSize;
  for (std::size_t i = 0; i < WindowSize; ++i) window[i] = restSize == 0 ? WindowFill : rest[i % restSize];

  std::array<std::uint8_t, WindowSize> refWindow = window;
  std::uint16_t refPos = writePos;
  const MatchResult expected = reference::FindMatchLinear(lookahead, refWindow, refPos, count);
  for (const bool generic : {false, true}) {
    internal::UseGenericSearchOnly(generic);
    std::array<std::uint8_t, WindowSize> fastWindow = window;
    std::uint16_t fastPos = writePos;
    const MatchResult got = FindMatch(lookahead, fastWindow, fastPos, count);
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(fastWindow == refWindow);
    FUZZ_CHECK(fastPos == refPos);
  }
  internal::UseGenericSearchOnly(false);
  return 0;
}
