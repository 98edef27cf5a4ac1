// Exact longest-match search, bit-parallel over the 1024 candidates.
//
// Candidate set M_k (bit j: text offset j matches at least k lookahead
// bytes) starts as the bitmap of the first lookahead byte over the window and
// narrows by M_{k+1} = M_k AND (bitmap of lookahead byte k, read from offset
// k on). The result is the last non-empty set, capped at the count; among its
// members the lowest cell wins. Sparse sets are finished by comparing each
// member's text with the lookahead eight bytes at a time; dense sets are
// checked once in a while for a member that already matches to the count,
// which nothing can beat (runs and short periods end there at once).
#include <bit>
#include <cstring>

#include "codec/match_internal.h"
#include "codec/match_search.h"

namespace zembrik {
namespace internal {
namespace {

constexpr unsigned SetWords = WindowSize / 64;  // 16 words of candidate bits
// At or below this many candidates each one is compared on its own.
constexpr int ScalarCandidates = 12;

using CandidateSet = std::uint64_t[SetWords];

// Bits [offset, offset + 1024) of `map` into `out`, bit 0 first.
inline void ReadBits(const std::uint64_t* map, std::size_t offset, CandidateSet out) {
  const std::uint64_t* w = map + (offset >> 6);
  const unsigned r = offset & 63;
  for (unsigned i = 0; i < SetWords; ++i) {
    out[i] = (w[i] >> r) | ((w[i + 1] << 1) << (63 - r));
  }
}

// out &= bits [offset, offset + 1024) of `map`; tells whether any bit is left.
inline bool AndBits(const std::uint64_t* map, std::size_t offset, CandidateSet out) {
  const std::uint64_t* w = map + (offset >> 6);
  const unsigned r = offset & 63;
  std::uint64_t any = 0;
  for (unsigned i = 0; i < SetWords; ++i) {
    out[i] &= (w[i] >> r) | ((w[i + 1] << 1) << (63 - r));
    any |= out[i];
  }
  return any != 0;
}

inline bool TestBit(const CandidateSet set, unsigned j) { return (set[j >> 6] >> (j & 63)) & 1; }

// Whether the set has at most `limit` members; stops counting past it.
inline bool FewMembers(const CandidateSet set, int limit) {
  int n = 0;
  for (unsigned i = 0; i < SetWords; ++i) {
    for (std::uint64_t w = set[i]; w != 0; w &= w - 1) {
      if (++n > limit) return false;
    }
  }
  return true;
}

inline bool AnyMember(const CandidateSet set) {
  std::uint64_t any = 0;
  for (unsigned i = 0; i < SetWords; ++i) any |= set[i];
  return any != 0;
}

// The first set bit at or after `from` (0..1023), or -1.
inline int FirstFrom(const CandidateSet set, unsigned from) {
  unsigned i = from >> 6;
  std::uint64_t word = set[i] & (~std::uint64_t{0} << (from & 63));
  for (;;) {
    if (word != 0) return static_cast<int>(i * 64 + std::countr_zero(word));
    if (++i == SetWords) return -1;
    word = set[i];
  }
}

// The member in the lowest cell: offsets from `cellZero` (the offset in cell
// 0) upward come first, then the offsets below it.
inline unsigned LowestCell(const CandidateSet set, unsigned cellZero) {
  const int j = FirstFrom(set, cellZero);
  return static_cast<unsigned>(j >= 0 ? j : FirstFrom(set, 0));
}

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Length of the common prefix of a and b, at most `limit` (<= 64). Reads up
// to seven bytes past the last one compared.
inline unsigned CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
  unsigned n = 0;
  while (n < limit) {
    const std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        n += static_cast<unsigned>(std::countr_zero(diff)) / 8;
      } else {
        n += static_cast<unsigned>(std::countl_zero(diff)) / 8;
      }
      return n < limit ? n : limit;
    }
    n += 8;
  }
  return limit;
}

}  // namespace

void BuildByteMaps(std::span<const std::uint8_t> text, std::uint64_t* maps, std::size_t mapWords) {
  std::size_t i = 0;
  // Whole words of one value (the window fill in front of a piece) at once.
  for (; i + 64 <= text.size(); i += 64) {
    const std::uint8_t v = text[i];
    if (std::memcmp(text.data() + i, text.data() + i + 1, 63) != 0) break;
    maps[v * mapWords + (i >> 6)] = ~std::uint64_t{0};
  }
  for (; i < text.size(); ++i) maps[text[i] * mapWords + (i >> 6)] |= std::uint64_t{1} << (i & 63);
}

void ClearByteMaps(std::span<const std::uint8_t> text, std::uint64_t* maps, std::size_t mapWords) {
  for (std::size_t i = 0; i < text.size(); ++i) maps[text[i] * mapWords + (i >> 6)] = 0;
}

MatchResult FindMatchInText(const LinearText& text, std::uint16_t writePos, unsigned count) {
  const MatchResult none{writePos, 1};
  if (count == 0) return none;

  const std::uint8_t* look = text.Bytes + text.Start + WindowSize;
  CandidateSet set;
  ReadBits(text.Maps + look[0] * text.MapWords, text.Start, set);

  // Cell 1023 is reached only through start positions that pass cell 1022
  // first, so it is no candidate when cell 1022 holds the same byte.
  const unsigned at1023 = (1023u - writePos) & WindowMask;
  const unsigned at1022 = (1022u - writePos) & WindowMask;
  if (TestBit(set, at1022)) set[at1023 >> 6] &= ~(std::uint64_t{1} << (at1023 & 63));

  if (!AnyMember(set)) return none;

  const unsigned cellZero = (WindowSize - writePos) & WindowMask;
  unsigned length = 1;  // every member of `set` matches `length` bytes
  unsigned best = 0;
  for (;;) {
    if (length == count) {
      best = LowestCell(set, cellZero);
      break;
    }
    const bool sparse = FewMembers(set, ScalarCandidates);
    if (sparse && length >= MinMatch) {
      // Compare the members in order of their cells; a strictly longer match
      // replaces the best, and one that reaches the count ends the search.
      const std::uint8_t* from = text.Bytes + text.Start + length;
      unsigned bestLength = 0;
      for (int pass = 0; pass < 2; ++pass) {
        int j = FirstFrom(set, pass == 0 ? cellZero : 0);
        while (j >= 0 && (pass == 0 || static_cast<unsigned>(j) < cellZero)) {
          const unsigned n = length + CommonPrefix(from + j, look + length, count - length);
          if (n > bestLength) {
            bestLength = n;
            best = static_cast<unsigned>(j);
            if (n == count) break;
          }
          j = j + 1 < static_cast<int>(WindowSize) ? FirstFrom(set, static_cast<unsigned>(j) + 1) : -1;
        }
        if (bestLength == count) break;
      }
      length = bestLength;
      break;
    }
    if (!sparse && (length & (length - 1)) == 0) {
      // Now and then in a crowd: the member in the lowest cell, if it
      // matches up to the count, is the answer.
      const unsigned j = LowestCell(set, cellZero);
      const std::uint8_t* from = text.Bytes + text.Start + j + length;
      if (CommonPrefix(from, look + length, count - length) == count - length) {
        best = j;
        length = count;
        break;
      }
    }
    CandidateSet next;
    std::memcpy(next, set, sizeof next);
    if (!AndBits(text.Maps + look[length] * text.MapWords, text.Start + length, next)) {
      best = LowestCell(set, cellZero);
      break;
    }
    std::memcpy(set, next, sizeof set);
    ++length;
  }

  const auto pos = static_cast<std::uint16_t>((writePos + best) & WindowMask);
  // Matches of 1 and 2 bytes go out as a literal token.
  const auto len = static_cast<std::uint8_t>(length >= MinMatch ? length : 1);
  return MatchResult{pos, len};
}

namespace {

inline std::uint32_t Prefix3(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
}

inline std::uint32_t PrefixHash(std::uint32_t prefix) {
  return (prefix * 2654435761u) >> (32 - ChainHashBits);
}

}  // namespace

void ResetPrefixChains(PrefixChains& chains) {
  std::memset(chains.Head, 0xFF, sizeof chains.Head);
  chains.Linked = 0;
}

void LinkPrefixes(PrefixChains& chains, const std::uint8_t* text, std::size_t end) {
  for (std::size_t a = chains.Linked; a < end; ++a) {
    const std::uint32_t h = PrefixHash(Prefix3(text + a));
    chains.Prev[a] = chains.Head[h];
    chains.Head[h] = static_cast<std::uint16_t>(a);
  }
  if (end > chains.Linked) chains.Linked = end;
}

void LinkFill(PrefixChains& chains) {
  constexpr std::size_t FillPrefixes = WindowSize - 2;
  const std::uint8_t fill[3] = {WindowFill, WindowFill, WindowFill};
  const std::uint32_t h = PrefixHash(Prefix3(fill));
  chains.Prev[0] = chains.Head[h];
  for (std::size_t a = 1; a < FillPrefixes; ++a) chains.Prev[a] = static_cast<std::uint16_t>(a - 1);
  chains.Head[h] = static_cast<std::uint16_t>(FillPrefixes - 1);
  chains.Linked = FillPrefixes;
}

MatchResult FindCopyInText(const LinearText& text, const PrefixChains& chains, std::uint16_t writePos,
                           unsigned count) {
  const MatchResult literal{writePos, 1};
  if (count < MinMatch) return literal;
  const std::size_t start = text.Start;
  const std::size_t lookAt = start + WindowSize;
  const std::uint8_t* look = text.Bytes + lookAt;
  const std::uint32_t prefix = Prefix3(look);
  // Cell 1023 is no candidate when cell 1022 holds the first lookahead byte.
  const bool shadowed1023 = text.Bytes[start + ((1022u - writePos) & WindowMask)] == look[0];

  // A crowded chain is handed on before any comparison is made.
  const std::size_t head = chains.Head[PrefixHash(prefix)];
  std::size_t a = head;
  for (unsigned steps = 0; a != ChainEnd && a >= start; a = chains.Prev[a]) {
    if (++steps > ChainLimit) return MatchResult{writePos, 0};
  }

  unsigned bestLength = 0;
  unsigned bestCell = WindowSize;
  for (a = head; a != ChainEnd && a >= start; a = chains.Prev[a]) {
    const std::uint8_t* from = text.Bytes + a;
    // Only a match as long as the best so far can win (a tie by its cell):
    // its last byte is the quickest test.
    if (bestLength > MinMatch && from[bestLength - 1] != look[bestLength - 1]) continue;
    if (Prefix3(from) != prefix) continue;
    const unsigned cell = static_cast<unsigned>(writePos + (a - start)) & WindowMask;
    if (cell == 1023 && shadowed1023) continue;
    const unsigned n = MinMatch + CommonPrefix(text.Bytes + a + MinMatch, look + MinMatch, count - MinMatch);
    if (n > bestLength || (n == bestLength && cell < bestCell)) {
      bestLength = n;
      bestCell = cell;
    }
  }
  if (bestLength == 0) return literal;
  return MatchResult{static_cast<std::uint16_t>(bestCell), static_cast<std::uint8_t>(bestLength)};
}

}  // namespace internal

MatchResult FindMatch(std::span<const std::uint8_t, LookaheadSize> lookahead,
                      std::span<std::uint8_t, WindowSize> window, std::uint16_t& writePos,
                      std::uint8_t lookaheadCount) {
  constexpr std::size_t TextBytes = WindowSize + LookaheadSize + internal::TextSlack;
  constexpr std::size_t MapWords = internal::ByteMapWords(TextBytes);
  const std::uint16_t w = writePos & WindowMask;
  const unsigned count = lookaheadCount <= LookaheadSize ? lookaheadCount : LookaheadSize;

  // The window from the write position on, then the lookahead.
  std::uint8_t text[TextBytes] = {};
  std::memcpy(text, window.data() + w, WindowSize - w);
  std::memcpy(text + (WindowSize - w), window.data(), w);
  std::memcpy(text + WindowSize, lookahead.data(), LookaheadSize);

  // Only the bitmaps of the counted lookahead bytes are read: build those.
  std::uint64_t maps[256 * MapWords];
  bool wanted[256] = {};
  for (unsigned k = 0; k < (count > 0 ? count : 1); ++k) wanted[lookahead[k]] = true;
  for (unsigned b = 0; b < 256; ++b) {
    if (wanted[b]) std::memset(maps + b * MapWords, 0, MapWords * sizeof(std::uint64_t));
  }
  for (std::size_t i = 0; i < TextBytes; ++i) {
    if (wanted[text[i]]) maps[text[i] * MapWords + (i >> 6)] |= std::uint64_t{1} << (i & 63);
  }

  const internal::LinearText linear{text, maps, MapWords, 0};
  const MatchResult result = internal::FindMatchInText(linear, w, count);
  for (unsigned k = 0; k < result.Len; ++k) window[(w + k) & WindowMask] = lookahead[k];
  writePos = static_cast<std::uint16_t>((w + result.Len) & WindowMask);
  return result;
}

}  // namespace zembrik
