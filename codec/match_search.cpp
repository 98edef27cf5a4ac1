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
extern const SearchVariant Entry;
}  // namespace Generic
#if ZEMBRIK_HAVE_AVX2_VARIANT
namespace Avx2 {
extern const SearchVariant Entry;
}  // namespace Avx2
#endif

namespace {

// The widest variant this processor runs, looked up once.
const SearchVariant& Widest() {
#if ZEMBRIK_HAVE_AVX2_VARIANT
  static const SearchVariant* const widest = [] {
    // Every extension the AVX2 build is compiled for (one list, avx2_features.h).
    __builtin_cpu_init();
#define ZEMBRIK_CPU_SUPPORTS(feature) &&__builtin_cpu_supports(#feature)
    const bool avx2 = true ZEMBRIK_AVX2_FEATURES(ZEMBRIK_CPU_SUPPORTS);
#undef ZEMBRIK_CPU_SUPPORTS
    return avx2 ? &Avx2::Entry : &Generic::Entry;
  }();
  return *widest;
#else
  return Generic::Entry;
#endif
}

// The variant every search runs: the widest, unless a test asked for the
// generic one. Chosen by the first search, or by UseGenericSearchOnly.
std::atomic<const SearchVariant*> active{nullptr};

const SearchVariant& Active() {
  const SearchVariant* variant = active.load(std::memory_order_relaxed);
  if (variant == nullptr) [[unlikely]] {
    variant = &Widest();
    active.store(variant, std::memory_order_relaxed);
  }
  return *variant;
}

}  // namespace

bool HaveFastVariant() { return &Widest() != &Generic::Entry; }

void UseGenericSearchOnly(bool generic) {
  active.store(generic ? &Generic::Entry : &Widest(), std::memory_order_relaxed);
}

MatchResult FindMatchInText(const LinearText& text, std::uint16_t writePos, unsigned count) {
  return Active().FindMatchInText(text, writePos, count);
}

int LowestRunInText(const LinearText& text, std::uint16_t writePos, std::uint8_t value, unsigned length) {
  return Active().LowestRunInText(text, writePos, value, length);
}

void LongestCopies(const std::uint8_t* text, std::size_t n, std::uint8_t* longest) {
  Active().LongestCopies(text, n, longest);
}

unsigned NearestCopy(const std::uint8_t* text, std::size_t t, unsigned len) {
  return Active().NearestCopy(text, t, len);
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
