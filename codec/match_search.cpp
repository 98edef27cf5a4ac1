// FindMatch over the linear text, the byte bitmaps, and the choice of the
// search variant for the processor at hand.
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "codec/match_internal.h"
#include "codec/match_search.h"

namespace zembrik {
namespace internal {

namespace Generic {
MatchResult FindMatchInText(const LinearText& text, std::uint16_t writePos, unsigned count);
}
#if ZEMBRIK_HAVE_AVX2_VARIANT
namespace Avx2 {
MatchResult FindMatchInText(const LinearText& text, std::uint16_t writePos, unsigned count);
}

namespace {
bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi2");
}
const bool UseAvx2 = ProcessorHasAvx2();
}  // namespace
#endif

bool HaveFastVariant() {
#if ZEMBRIK_HAVE_AVX2_VARIANT
  return UseAvx2;
#else
  return false;
#endif
}

MatchResult FindMatchInTextGeneric(const LinearText& text, std::uint16_t writePos, unsigned count) {
  return Generic::FindMatchInText(text, writePos, count);
}

MatchResult FindMatchInTextFast(const LinearText& text, std::uint16_t writePos, unsigned count) {
#if ZEMBRIK_HAVE_AVX2_VARIANT
  if (UseAvx2) return Avx2::FindMatchInText(text, writePos, count);
#endif
  return Generic::FindMatchInText(text, writePos, count);
}

MatchResult FindMatchInText(const LinearText& text, std::uint16_t writePos, unsigned count) {
  return FindMatchInTextFast(text, writePos, count);
}

void BuildRuns(std::span<const std::uint8_t> text, std::uint8_t* runs) {
  if (text.empty()) return;
  const std::uint8_t* t = text.data();
  std::size_t i = text.size() - 1;
  unsigned run = 1;
  runs[i] = 1;
  while (i-- > 0) {
    // The running length stays in a register; a byte unlike its successor
    // starts over.
    run = t[i] == t[i + 1] ? (run < 255 ? run + 1 : 255) : 1;
    runs[i] = static_cast<std::uint8_t>(run);
  }
}

void BuildByteMap(std::span<const std::uint8_t> text, std::uint8_t value, std::uint64_t* map) {
  const std::size_t words = text.size() / 64;
  const std::uint8_t* p = text.data();
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen byte comparisons at a time, their sign bits gathered.
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  for (std::size_t i = 0; i < words; ++i, p += 64) {
    std::uint64_t bits = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
      const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, v)));
      bits |= std::uint64_t{mask} << (16 * q);
    }
    map[i] = bits;
  }
#else
  for (std::size_t i = 0; i < words; ++i, p += 64) {
    std::uint64_t bits = 0;
    for (unsigned k = 0; k < 64; ++k) bits |= std::uint64_t{p[k] == value} << k;
    map[i] = bits;
  }
#endif
}

}  // namespace internal

MatchResult FindMatch(std::span<const std::uint8_t, LookaheadSize> lookahead,
                      std::span<std::uint8_t, WindowSize> window, std::uint16_t& writePos,
                      std::uint8_t lookaheadCount) {
  constexpr std::size_t TextBytes = internal::ByteMapWords(WindowSize + LookaheadSize + internal::TextSlack) * 64;
  constexpr std::size_t MapWords = TextBytes / 64;
  const std::uint16_t w = writePos & WindowMask;
  const unsigned count = lookaheadCount <= LookaheadSize ? lookaheadCount : LookaheadSize;

  // The window from the write position on, then the lookahead.
  std::uint8_t text[TextBytes] = {};
  std::memcpy(text, window.data() + w, WindowSize - w);
  std::memcpy(text + (WindowSize - w), window.data(), w);
  std::memcpy(text + WindowSize, lookahead.data(), LookaheadSize);

  // Only the bitmaps of the counted lookahead bytes are read: build those.
  std::uint64_t maps[256 * MapWords];
  bool built[256] = {};
  for (unsigned k = 0; k < (count > 0 ? count : 1); ++k) {
    const std::uint8_t b = lookahead[k];
    if (!built[b]) internal::BuildByteMap(text, b, maps + b * MapWords);
    built[b] = true;
  }

  std::uint8_t runs[TextBytes];
  bool runsBuilt = false;
  const internal::LinearText linear{text, maps, MapWords, 0, runs, &runsBuilt, TextBytes};
  const MatchResult result = internal::FindMatchInText(linear, w, count);
  for (unsigned k = 0; k < result.Len; ++k) window[(w + k) & WindowMask] = lookahead[k];
  writePos = static_cast<std::uint16_t>((w + result.Len) & WindowMask);
  return result;
}

}  // namespace zembrik
