// The bit-parallel exact search, compiled once per instruction-set variant:
// include with ZEMBRIK_MATCH_VARIANT naming the namespace of the variant.
// Everything here has internal linkage or lives in that namespace, and uses
// compiler builtins rather than library inline functions, so that no code
// built for a wider instruction set can stand in for the generic one.
//
// Candidate set M_k (bit j: text offset j matches at least k lookahead
// bytes) starts as the bitmap of the first lookahead byte over the window and
// narrows by M_{k+1} = M_k AND (bitmap of lookahead byte k, read from offset
// k on). The result is the last non-empty set, capped at the count; among its
// members the lowest cell wins. Sparse sets are finished by comparing each
// member's text with the lookahead eight bytes at a time; dense sets are
// checked now and then for a member that already matches to the count,
// which nothing can beat (runs and short periods end there at once).
#ifndef ZEMBRIK_MATCH_VARIANT
#error "define ZEMBRIK_MATCH_VARIANT before including match_core.inl"
#endif

#include "codec/match_internal.h"

// ZEMBRIK_PORTABLE_SEARCH builds the plain C++ forms that processors
// without SSE2 would use (CI builds them so).
#if defined(__AVX2__) && !defined(ZEMBRIK_PORTABLE_SEARCH)
#define ZEMBRIK_SEARCH_AVX2 1
#include <immintrin.h>
#elif (defined(__SSE2__) || defined(_M_X64)) && !defined(ZEMBRIK_PORTABLE_SEARCH)
#define ZEMBRIK_SEARCH_SSE2 1
#include <emmintrin.h>
#elif defined(__wasm_simd128__) && !defined(ZEMBRIK_PORTABLE_SEARCH)
// WebAssembly's 128-bit SIMD (-msimd128), for the page.
#define ZEMBRIK_SEARCH_WASM 1
#include <wasm_simd128.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define ZEMBRIK_POPCOUNT(x) __builtin_popcountll(x)
#define ZEMBRIK_CTZ(x) __builtin_ctzll(x)
#define ZEMBRIK_CLZ32(x) __builtin_clz(x)
#define ZEMBRIK_MEMCPY(d, s, n) __builtin_memcpy(d, s, n)
#else
#include <bit>
#include <cstring>
#define ZEMBRIK_POPCOUNT(x) std::popcount(x)
#define ZEMBRIK_CTZ(x) std::countr_zero(x)
#define ZEMBRIK_CLZ32(x) std::countl_zero(x)
#define ZEMBRIK_MEMCPY(d, s, n) std::memcpy(d, s, n)
#endif

namespace zembrik::internal::ZEMBRIK_MATCH_VARIANT {
namespace {

constexpr unsigned SetWords = WindowSize / 64;  // 16 words of candidate bits
// At or below this many candidates each one is compared on its own.
constexpr int ScalarCandidates = 12;

struct alignas(32) CandidateSet {
  std::uint64_t W[SetWords];
};

// Bits [offset, offset + 1024) of `map`, bit 0 first.
inline void ReadBits(const std::uint64_t* map, std::size_t offset, CandidateSet& out) {
  const std::uint64_t* w = map + (offset >> 6);
  const unsigned r = offset & 63;
  for (unsigned i = 0; i < SetWords; ++i) out.W[i] = (w[i] >> r) | ((w[i + 1] << 1) << (63 - r));
}

// out = in AND bits [offset, offset + 1024) of `map`; whether any is left.
inline bool AndBits(const CandidateSet& in, const std::uint64_t* map, std::size_t offset, CandidateSet& out) {
  const std::uint64_t* w = map + (offset >> 6);
  const unsigned r = offset & 63;
  std::uint64_t any = 0;
  for (unsigned i = 0; i < SetWords; ++i) {
    out.W[i] = in.W[i] & ((w[i] >> r) | ((w[i + 1] << 1) << (63 - r)));
    any |= out.W[i];
  }
  return any != 0;
}

// Offsets j from which `run` (1..64) text bytes in a row hold the value whose
// bitmap is `map`: the bitmap ANDed with itself shifted 1, 2, 4, ... bits
// (each level covers twice the bytes of the one before), then the levels of
// the binary digits of `run` ANDed at their offsets. Some fifty word
// operations a level, against one narrowing step per byte of the run.
constexpr unsigned RunWords = SetWords + 2;  // 1024 offsets and 128 bits beyond

// out = in shifted down by `shift` (below 64) bits; in[RunWords] is zero.
inline void ShiftDown(const std::uint64_t* in, unsigned shift, std::uint64_t* out) {
  for (unsigned i = 0; i < RunWords; ++i) out[i] = (in[i] >> shift) | ((in[i + 1] << 1) << (63 - shift));
}

inline void RunsOfAtLeast(const std::uint64_t* map, std::size_t start, unsigned run, CandidateSet& out) {
  std::uint64_t levels[7][RunWords + 1];
  {
    const std::uint64_t* w = map + (start >> 6);
    const unsigned r = start & 63;
    for (unsigned i = 0; i < RunWords; ++i) levels[0][i] = (w[i] >> r) | ((w[i + 1] << 1) << (63 - r));
    levels[0][RunWords] = 0;
  }
  unsigned top = 0;  // levels[k] covers 2^k bytes
  for (unsigned span = 1; 2 * span <= run; span *= 2, ++top) {
    std::uint64_t shifted[RunWords];
    ShiftDown(levels[top], span, shifted);
    for (unsigned i = 0; i < RunWords; ++i) levels[top + 1][i] = levels[top][i] & shifted[i];
    levels[top + 1][RunWords] = 0;
  }
  std::uint64_t all[RunWords];
  for (unsigned i = 0; i < RunWords; ++i) all[i] = ~std::uint64_t{0};
  unsigned offset = 0;  // below 64: the digits above the top one are 0
  for (int k = static_cast<int>(top); k >= 0; --k) {
    if ((run >> k & 1) == 0) continue;
    std::uint64_t shifted[RunWords];
    ShiftDown(levels[k], offset, shifted);
    for (unsigned i = 0; i < RunWords; ++i) all[i] &= shifted[i];
    offset += 1u << k;
  }
  for (unsigned i = 0; i < SetWords; ++i) out.W[i] &= all[i];
}

// Cell 1023 is reached only through start positions that pass cell 1022
// first, so it is no candidate when cell 1022 holds the same byte: with
// `set` the candidates whose first byte is the lookahead's, cell 1023 is
// taken out of it when cell 1022 is in it.
inline void RuleOutShadowedLastCell(CandidateSet& set, std::uint16_t writePos) {
  const unsigned at1023 = (1023u - writePos) & WindowMask;
  const unsigned at1022 = (1022u - writePos) & WindowMask;
  if ((set.W[at1022 >> 6] >> (at1022 & 63)) & 1) set.W[at1023 >> 6] &= ~(std::uint64_t{1} << (at1023 & 63));
}

inline void SwapSets(CandidateSet*& a, CandidateSet*& b) {
  CandidateSet* const t = a;
  a = b;
  b = t;
}

inline bool AnyMember(const CandidateSet& set) {
  std::uint64_t any = 0;
  for (unsigned i = 0; i < SetWords; ++i) any |= set.W[i];
  return any != 0;
}

inline unsigned CountMembers(const CandidateSet& set) {
  unsigned n = 0;
  for (unsigned i = 0; i < SetWords; ++i) n += static_cast<unsigned>(ZEMBRIK_POPCOUNT(set.W[i]));
  return n;
}

// Whether comparing `members` candidates one by one, `remaining` bytes at
// most, is cheaper than narrowing the set byte by byte: a member costs a few
// steps per eight bytes, a narrowing step about as much as a dozen of those.
inline bool CompareEach(unsigned members, unsigned remaining) {
  return members <= ScalarCandidates || members * (2 + remaining / 8) <= 6 * remaining;
}

// The first member at or after `from` (0..1023), or -1.
inline int FirstFrom(const CandidateSet& set, unsigned from) {
  unsigned i = from >> 6;
  std::uint64_t word = set.W[i] & (~std::uint64_t{0} << (from & 63));
  for (;;) {
    if (word != 0) return static_cast<int>(i * 64 + ZEMBRIK_CTZ(word));
    if (++i == SetWords) return -1;
    word = set.W[i];
  }
}

// The member in the lowest cell: offsets from `cellZero` (the offset in cell
// 0) upward come first, then the offsets below it.
inline unsigned LowestCell(const CandidateSet& set, unsigned cellZero) {
  const int j = FirstFrom(set, cellZero);
  return static_cast<unsigned>(j >= 0 ? j : FirstFrom(set, 0));
}

// The bitmap of `value` over bytes[0 .. words * 64).
void BuildByteMap(const std::uint8_t* bytes, std::size_t words, std::uint8_t value, std::uint64_t* map) {
#if ZEMBRIK_SEARCH_AVX2
  const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
  for (std::size_t i = 0; i < words; ++i, bytes += 64) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
    const auto mlo = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, v)));
    const auto mhi = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, v)));
    map[i] = std::uint64_t{mlo} | (std::uint64_t{mhi} << 32);
  }
#elif ZEMBRIK_SEARCH_SSE2
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  for (std::size_t i = 0; i < words; ++i, bytes += 64) {
    std::uint64_t bits = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + std::ptrdiff_t{16} * q));
      bits |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, v)))} << (16 * q);
    }
    map[i] = bits;
  }
#elif ZEMBRIK_SEARCH_WASM
  const v128_t v = wasm_i8x16_splat(static_cast<std::int8_t>(value));
  for (std::size_t i = 0; i < words; ++i, bytes += 64) {
    std::uint64_t bits = 0;
    for (int q = 0; q < 4; ++q) {
      const v128_t b = wasm_v128_load(bytes + std::ptrdiff_t{16} * q);
      bits |= std::uint64_t{wasm_i8x16_bitmask(wasm_i8x16_eq(b, v))} << (16 * q);
    }
    map[i] = bits;
  }
#else
  for (std::size_t i = 0; i < words; ++i, bytes += 64) {
    std::uint64_t bits = 0;
    for (unsigned k = 0; k < 64; ++k) bits |= std::uint64_t{bytes[k] == value} << k;
    map[i] = bits;
  }
#endif
}

inline const std::uint64_t* MapOf(const LinearText& text, std::uint8_t value) {
  std::uint64_t* map = text.Maps + value * (text.Size / 64);
  if (!text.MapBuilt[value]) {
    BuildByteMap(text.Bytes, text.Size / 64, value, map);
    text.MapBuilt[value] = true;
  }
  return map;
}

inline std::uint64_t Load(const std::uint8_t* p) {
  std::uint64_t v;
  ZEMBRIK_MEMCPY(&v, p, sizeof v);
  return v;
}

// Length of the common prefix of a and b, at most `limit`; reads up to seven
// bytes past the last one compared.
inline unsigned Common(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
  for (unsigned n = 0; n < limit; n += 8) {
    const std::uint64_t diff = Load(a + n) ^ Load(b + n);
    if (diff != 0) {
      n += static_cast<unsigned>(ZEMBRIK_CTZ(diff)) / 8;
      return n < limit ? n : limit;
    }
  }
  return limit;
}

// Compares the members of `set`, each matching `length` bytes, one by one
// in order of their cells, from cell 0 on: a strictly longer match
// replaces the best, and one that reaches the count ends the search.
// Returns the best length and sets `best` to its member.
unsigned CompareMembers(const CandidateSet& set, const std::uint8_t* window, const std::uint8_t* look, unsigned length,
                        unsigned count, unsigned cellZero, unsigned& best) {
  unsigned bestLength = 0;
  for (int pass = 0; pass < 2 && bestLength < count; ++pass) {
    const unsigned end = pass == 0 ? WindowSize : cellZero;
    for (int j = FirstFrom(set, pass == 0 ? cellZero : 0); j >= 0 && static_cast<unsigned>(j) < end;) {
      const unsigned n = length + Common(window + j + length, look + length, count - length);
      if (n > bestLength) {
        bestLength = n;
        best = static_cast<unsigned>(j);
        if (n == count) return bestLength;
      }
      j = static_cast<unsigned>(j) + 1 < WindowSize ? FirstFrom(set, static_cast<unsigned>(j) + 1) : -1;
    }
  }
  return bestLength;
}

// Every position's longest copy, for the smallest-block encoder.
//
// Lane j of row t holds the common prefix (saturating at 255) of the text
// from 1024 + t and from t + j, the candidate at distance 1024 - j. Going
// down from the piece's last position, lane j of row t is lane j of row
// t + 1 plus one where the two texts' bytes at the row are equal, else 0
// (the common prefix of two suffixes is one more than that of the next two
// when their first bytes are equal); the row past the end is all 0, which
// also cuts every prefix at the piece's end. The row's maximum, cut to
// MaxMatch, is the position's longest copy. Four rows at a time go over the
// lanes, so that each lane is loaded and stored once per four rows.
//
// Lanes of fill positions below FillOnly (t + j < FillOnly) are skipped:
// their first MaxMatch bytes are all fill, as those of FillOnly itself, so
// none reaches further than it does. Row t + 1 has every lane that row t
// reads, since the skipped lanes only grow as t goes down.
inline constexpr std::size_t LongestRows = 4;

#if ZEMBRIK_SEARCH_AVX2
using LaneVector = __m256i;
inline LaneVector LanesOf(std::uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
inline LaneVector ZeroLanes() { return _mm256_setzero_si256(); }
inline LaneVector LoadLanes(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void StoreLanes(std::uint8_t* p, LaneVector v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// Lanes of `v` plus one, saturating, where `text` equals `b`; 0 elsewhere.
inline LaneVector NextLanes(LaneVector v, const std::uint8_t* text, LaneVector b) {
  return _mm256_and_si256(_mm256_adds_epu8(v, _mm256_set1_epi8(1)), _mm256_cmpeq_epi8(LoadLanes(text), b));
}
inline LaneVector MaxLanes(LaneVector a, LaneVector b) { return _mm256_max_epu8(a, b); }
inline unsigned LargestLane(LaneVector a) {
  __m128i m = _mm_max_epu8(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
  return static_cast<unsigned>(_mm_cvtsi128_si32(m)) & 0xFF;
}
// Lanes of `fit` left where text equals b (lanes are 0xFF or 0), and the
// lanes left as bits, lane 0 lowest.
inline LaneVector KeepEqual(LaneVector fit, const std::uint8_t* text, LaneVector b) {
  return _mm256_and_si256(fit, _mm256_cmpeq_epi8(LoadLanes(text), b));
}
inline LaneVector AllLanes() { return _mm256_set1_epi8(-1); }
inline std::uint32_t LaneBits(LaneVector fit) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(fit)); }
inline constexpr unsigned LaneCount = 32;
#elif ZEMBRIK_SEARCH_SSE2
using LaneVector = __m128i;
inline LaneVector LanesOf(std::uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
inline LaneVector ZeroLanes() { return _mm_setzero_si128(); }
inline LaneVector LoadLanes(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreLanes(std::uint8_t* p, LaneVector v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline LaneVector NextLanes(LaneVector v, const std::uint8_t* text, LaneVector b) {
  return _mm_and_si128(_mm_adds_epu8(v, _mm_set1_epi8(1)), _mm_cmpeq_epi8(LoadLanes(text), b));
}
inline LaneVector MaxLanes(LaneVector a, LaneVector b) { return _mm_max_epu8(a, b); }
inline unsigned LargestLane(LaneVector m) {
  m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
  return static_cast<unsigned>(_mm_cvtsi128_si32(m)) & 0xFF;
}
inline LaneVector KeepEqual(LaneVector fit, const std::uint8_t* text, LaneVector b) {
  return _mm_and_si128(fit, _mm_cmpeq_epi8(LoadLanes(text), b));
}
inline LaneVector AllLanes() { return _mm_set1_epi8(-1); }
inline std::uint32_t LaneBits(LaneVector fit) { return static_cast<std::uint32_t>(_mm_movemask_epi8(fit)); }
inline constexpr unsigned LaneCount = 16;
#elif ZEMBRIK_SEARCH_WASM
using LaneVector = v128_t;
inline LaneVector LanesOf(std::uint8_t b) { return wasm_u8x16_splat(b); }
inline LaneVector ZeroLanes() { return wasm_i64x2_const(0, 0); }
inline LaneVector LoadLanes(const std::uint8_t* p) { return wasm_v128_load(p); }
inline void StoreLanes(std::uint8_t* p, LaneVector v) { wasm_v128_store(p, v); }
inline LaneVector NextLanes(LaneVector v, const std::uint8_t* text, LaneVector b) {
  return wasm_v128_and(wasm_u8x16_add_sat(v, wasm_u8x16_splat(1)), wasm_i8x16_eq(LoadLanes(text), b));
}
inline LaneVector MaxLanes(LaneVector a, LaneVector b) { return wasm_u8x16_max(a, b); }
inline unsigned LargestLane(LaneVector m) {
  m = wasm_u8x16_max(m, wasm_i8x16_shuffle(m, m, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7));
  m = wasm_u8x16_max(m, wasm_i8x16_shuffle(m, m, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3));
  m = wasm_u8x16_max(m, wasm_i8x16_shuffle(m, m, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1));
  m = wasm_u8x16_max(m, wasm_i8x16_shuffle(m, m, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0));
  return wasm_u8x16_extract_lane(m, 0);
}
inline LaneVector KeepEqual(LaneVector fit, const std::uint8_t* text, LaneVector b) {
  return wasm_v128_and(fit, wasm_i8x16_eq(LoadLanes(text), b));
}
inline LaneVector AllLanes() { return wasm_i8x16_splat(-1); }
inline std::uint32_t LaneBits(LaneVector fit) { return wasm_i8x16_bitmask(fit); }
inline constexpr unsigned LaneCount = 16;
#else
// Plain C++: eight lanes in a word, what any compiler makes of the loops.
struct LaneVector {
  std::uint8_t B[8];
};
inline LaneVector LanesOf(std::uint8_t b) { return LaneVector{{b, b, b, b, b, b, b, b}}; }
inline LaneVector ZeroLanes() { return LaneVector{}; }
inline LaneVector LoadLanes(const std::uint8_t* p) {
  LaneVector v;
  ZEMBRIK_MEMCPY(v.B, p, sizeof v.B);
  return v;
}
inline void StoreLanes(std::uint8_t* p, LaneVector v) { ZEMBRIK_MEMCPY(p, v.B, sizeof v.B); }
inline LaneVector NextLanes(LaneVector v, const std::uint8_t* text, LaneVector b) {
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned up = v.B[i] < 0xFF ? v.B[i] + 1u : 0xFFu;
    v.B[i] = text[i] == b.B[i] ? static_cast<std::uint8_t>(up) : 0;
  }
  return v;
}
inline LaneVector MaxLanes(LaneVector a, LaneVector b) {
  for (unsigned i = 0; i < 8; ++i) a.B[i] = a.B[i] > b.B[i] ? a.B[i] : b.B[i];
  return a;
}
inline unsigned LargestLane(LaneVector a) {
  unsigned m = 0;
  for (unsigned i = 0; i < 8; ++i) m = a.B[i] > m ? a.B[i] : m;
  return m;
}
inline LaneVector KeepEqual(LaneVector fit, const std::uint8_t* text, LaneVector b) {
  for (unsigned i = 0; i < 8; ++i) fit.B[i] = text[i] == b.B[i] ? fit.B[i] : 0;
  return fit;
}
inline LaneVector AllLanes() { return LanesOf(0xFF); }
inline std::uint32_t LaneBits(LaneVector fit) {
  std::uint32_t bits = 0;
  for (unsigned i = 0; i < 8; ++i) bits |= static_cast<std::uint32_t>(fit.B[i] != 0) << i;
  return bits;
}
inline constexpr unsigned LaneCount = 8;
#endif
static_assert(WindowSize % (LaneCount * LongestRows) == 0, "rows of lanes cover the window");

// The first lane row t reads: lanes below it are fill-only candidates.
inline std::size_t FirstLane(std::size_t t) { return t < FillOnly ? (FillOnly - t) / LaneCount * LaneCount : 0; }

inline std::uint8_t CutLength(unsigned len) { return static_cast<std::uint8_t>(len < MaxMatch ? len : MaxMatch); }

// Row t alone.
inline void LongestOneRow(const std::uint8_t* text, std::size_t t, std::uint8_t* lanes, std::uint8_t* longest) {
  const LaneVector b = LanesOf(text[WindowSize + t]);
  LaneVector most = ZeroLanes();
  for (std::size_t j = FirstLane(t); j < WindowSize; j += LaneCount) {
    const LaneVector v = NextLanes(LoadLanes(lanes + j), text + t + j, b);
    StoreLanes(lanes + j, v);
    most = MaxLanes(most, v);
  }
  longest[t] = CutLength(LargestLane(most));
}

// Rows t, t - 1, t - 2 and t - 3.
inline void LongestFourRows(const std::uint8_t* text, std::size_t t, std::uint8_t* lanes, std::uint8_t* longest) {
  const LaneVector b0 = LanesOf(text[WindowSize + t]);
  const LaneVector b1 = LanesOf(text[WindowSize + t - 1]);
  const LaneVector b2 = LanesOf(text[WindowSize + t - 2]);
  const LaneVector b3 = LanesOf(text[WindowSize + t - 3]);
  LaneVector most0 = ZeroLanes();
  LaneVector most1 = ZeroLanes();
  LaneVector most2 = ZeroLanes();
  LaneVector most3 = ZeroLanes();
  for (std::size_t j = FirstLane(t); j < WindowSize; j += LaneCount) {
    const std::uint8_t* at = text + t + j;
    LaneVector v = NextLanes(LoadLanes(lanes + j), at, b0);
    most0 = MaxLanes(most0, v);
    v = NextLanes(v, at - 1, b1);
    most1 = MaxLanes(most1, v);
    v = NextLanes(v, at - 2, b2);
    most2 = MaxLanes(most2, v);
    v = NextLanes(v, at - 3, b3);
    most3 = MaxLanes(most3, v);
    StoreLanes(lanes + j, v);
  }
  longest[t] = CutLength(LargestLane(most0));
  longest[t - 1] = CutLength(LargestLane(most1));
  longest[t - 2] = CutLength(LargestLane(most2));
  longest[t - 3] = CutLength(LargestLane(most3));
}

}  // namespace

int LowestRunInText(const LinearText& text, std::uint16_t writePos, std::uint8_t value, unsigned length) {
  const std::uint64_t* map = MapOf(text, value);
  CandidateSet set;
  ReadBits(map, text.Start, set);
  RuleOutShadowedLastCell(set, writePos);
  RunsOfAtLeast(map, text.Start, length, set);
  if (!AnyMember(set)) return -1;
  return static_cast<int>(LowestCell(set, (WindowSize - writePos) & WindowMask));
}

MatchResult FindMatchInText(const LinearText& text, std::uint16_t writePos, unsigned count) {
  const MatchResult none{writePos, 1};
  if (count == 0) return none;

  const std::uint8_t* window = text.Bytes + text.Start;
  const std::uint8_t* look = window + WindowSize;
  CandidateSet sets[2];
  CandidateSet* set = &sets[0];
  CandidateSet* next = &sets[1];
  ReadBits(MapOf(text, look[0]), text.Start, *set);
  RuleOutShadowedLastCell(*set, writePos);
  if (!AnyMember(*set)) return none;

  const unsigned cellZero = (WindowSize - writePos) & WindowMask;
  unsigned length = 1;  // every member of `set` matches `length` bytes
  unsigned best = 0;

  for (;;) {
    if (length == count) {
      best = LowestCell(*set, cellZero);
      break;
    }
    // Members are counted from MinMatch on, where comparing them one by one
    // can finish the search.
    const bool sparse = length >= MinMatch && CompareEach(CountMembers(*set), count - length);
    if (sparse) {
      length = CompareMembers(*set, window, look, length, count, cellZero, best);
      break;
    }
    if ((length & (length - 1)) == 0 && length != 2) {
      // Now and then in a crowd: the member in the lowest cell, if it
      // matches up to the count, is the answer.
      const unsigned j = LowestCell(*set, cellZero);
      if (Common(window + j + length, look + length, count - length) == count - length) {
        best = j;
        length = count;
        break;
      }
    }
    if (length == 1 && count >= MinMatch && look[1] == look[0] && look[2] == look[0] &&
        !CompareEach(CountMembers(*set), count - 1)) {
      // A lookahead that opens with a run of q equal bytes is matched q
      // bytes deep exactly by the offsets that start such a run: found in
      // about log q steps instead of q narrowing ones, which matters in runs.
      unsigned run = 3;
      while (run < count && look[run] == look[0]) ++run;
      ZEMBRIK_MEMCPY(next, set, sizeof *next);
      RunsOfAtLeast(MapOf(text, look[0]), text.Start, run, *next);
      // When no offset starts such a run, the longest runs below q decide,
      // and the byte-wise narrowing below finds them.
      if (AnyMember(*next)) {
        SwapSets(set, next);
        length = run;
        continue;
      }
    }
    if (!AndBits(*set, MapOf(text, look[length]), text.Start + length, *next)) {
      best = LowestCell(*set, cellZero);
      break;
    }
    SwapSets(set, next);
    ++length;
  }

  const auto pos = static_cast<std::uint16_t>((writePos + best) & WindowMask);
  // Matches of 1 and 2 bytes go out as a literal token.
  const auto len = static_cast<std::uint8_t>(length >= MinMatch ? length : 1);
  return MatchResult{pos, len};
}

void LongestCopies(const std::uint8_t* text, std::size_t n, std::uint8_t* longest) {
  std::uint8_t lanes[WindowSize] = {};
  std::size_t t = n;
  for (; t % LongestRows != 0; --t) LongestOneRow(text, t - 1, lanes, longest);
  for (; t > 0; t -= LongestRows) LongestFourRows(text, t - 1, lanes, longest);
}

unsigned NearestCopy(const std::uint8_t* text, std::size_t t, unsigned len) {
  // Candidates whose bytes fit at five places of the copy (its first two,
  // middle and last two), nearest first, each then compared in full.
  const std::uint8_t* const look = text + WindowSize + t;
  const unsigned places[5] = {0, 1, len / 2, len - 2, len - 1};
  LaneVector wanted[5];
  for (unsigned i = 0; i < 5; ++i) wanted[i] = LanesOf(look[places[i]]);
  for (std::size_t from = WindowSize - LaneCount;; from -= LaneCount) {
    // Candidates at text offsets t + from + i, distances 1024 - from - i.
    const std::uint8_t* at = text + t + from;
    LaneVector fit = AllLanes();
    for (unsigned i = 0; i < 5; ++i) fit = KeepEqual(fit, at + places[i], wanted[i]);
    std::uint32_t bits = LaneBits(fit);
    while (bits != 0) {
      const unsigned i = 31u - static_cast<unsigned>(ZEMBRIK_CLZ32(bits));
      if (Common(at + i, look, len) == len) return static_cast<unsigned>(WindowSize - from - i);
      bits &= ~(std::uint32_t{1} << i);
    }
    if (from == 0) return 0;  // not reached: some candidate reaches len
  }
}

extern const SearchVariant Entry;
const SearchVariant Entry{FindMatchInText, LowestRunInText, LongestCopies, NearestCopy};

}  // namespace zembrik::internal::ZEMBRIK_MATCH_VARIANT

#undef ZEMBRIK_SEARCH_AVX2
#undef ZEMBRIK_SEARCH_SSE2
#undef ZEMBRIK_SEARCH_WASM
#undef ZEMBRIK_POPCOUNT
#undef ZEMBRIK_CTZ
#undef ZEMBRIK_CLZ32
#undef ZEMBRIK_MEMCPY
