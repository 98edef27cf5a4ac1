// FindMatch over the linear text, the byte bitmaps, and the choice of the
// search variant for the processor at hand.
#include <atomic>
#include <cstring>

#include "codec/avx2_features.h"
#include "codec/match_internal.h"
#include "codec/match_search.h"

namespace zembrik {
namespace internal {

namespace Generic {
MatchResult FindMatchInText(const LinearText& text, std::uint16_t writePos, unsigned count);
int LowestRunInText(const LinearText& text, std::uint16_t writePos, std::uint8_t value, unsigned length);
void LongestCopies(const std::uint8_t* text, std::size_t n, std::uint8_t* longest);
unsigned NearestCopy(const std::uint8_t* text, std::size_t t, unsigned len);
}  // namespace Generic
#if ZEMBRIK_HAVE_AVX2_VARIANT
namespace Avx2 {
MatchResult FindMatchInText(const LinearText& text, std::uint16_t writePos, unsigned count);
int LowestRunInText(const LinearText& text, std::uint16_t writePos, std::uint8_t value, unsigned length);
void LongestCopies(const std::uint8_t* text, std::size_t n, std::uint8_t* longest);
unsigned NearestCopy(const std::uint8_t* text, std::size_t t, unsigned len);
}  // namespace Avx2

// Every extension the AVX2 build is compiled for (one list, avx2_features.h).
static bool ProcessorHasAvx2() {
  __builtin_cpu_init();
#define ZEMBRIK_CPU_SUPPORTS(feature) &&__builtin_cpu_supports(#feature)
  return true ZEMBRIK_AVX2_FEATURES(ZEMBRIK_CPU_SUPPORTS);
#undef ZEMBRIK_CPU_SUPPORTS
}
#endif

namespace {
std::atomic<bool> genericOnly{false};
}  // namespace

bool HaveFastVariant() {
#if ZEMBRIK_HAVE_AVX2_VARIANT
  static const bool has = ProcessorHasAvx2();
  return has;
#else
  return false;
#endif
}

void UseGenericSearchOnly(bool generic) { genericOnly.store(generic, std::memory_order_relaxed); }

MatchResult FindMatchInText(const LinearText& text, std::uint16_t writePos, unsigned count) {
#if ZEMBRIK_HAVE_AVX2_VARIANT
  if (HaveFastVariant() && !genericOnly.load(std::memory_order_relaxed))
    return Avx2::FindMatchInText(text, writePos, count);
#endif
  return Generic::FindMatchInText(text, writePos, count);
}

int LowestRunInText(const LinearText& text, std::uint16_t writePos, std::uint8_t value, unsigned length) {
#if ZEMBRIK_HAVE_AVX2_VARIANT
  if (HaveFastVariant() && !genericOnly.load(std::memory_order_relaxed))
    return Avx2::LowestRunInText(text, writePos, value, length);
#endif
  return Generic::LowestRunInText(text, writePos, value, length);
}

void LongestCopies(const std::uint8_t* text, std::size_t n, std::uint8_t* longest) {
#if ZEMBRIK_HAVE_AVX2_VARIANT
  if (HaveFastVariant() && !genericOnly.load(std::memory_order_relaxed)) {
    Avx2::LongestCopies(text, n, longest);
    return;
  }
#endif
  Generic::LongestCopies(text, n, longest);
}

unsigned NearestCopy(const std::uint8_t* text, std::size_t t, unsigned len) {
#if ZEMBRIK_HAVE_AVX2_VARIANT
  if (HaveFastVariant() && !genericOnly.load(std::memory_order_relaxed)) return Avx2::NearestCopy(text, t, len);
#endif
  return Generic::NearestCopy(text, t, len);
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

  // Bitmaps are built as the search asks for them.
  std::uint64_t maps[256 * MapWords];
  bool built[256] = {};
  const internal::LinearText linear{text, TextBytes, 0, maps, built};
  const MatchResult result = internal::FindMatchInText(linear, w, count);
  for (unsigned k = 0; k < result.Len; ++k) window[(w + k) & WindowMask] = lookahead[k];
  writePos = static_cast<std::uint16_t>((w + result.Len) & WindowMask);
  return result;
}

}  // namespace zembrik
