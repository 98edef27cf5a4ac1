// The block encoder keeps its block as one text: WindowSize bytes of fill,
// then the piece. At input position t the window from the write position
// (WindowStart + t) on is text[t .. t + 1024) and the lookahead starts at
// text[t + 1024], which is the form the match search works on.
//
// A token needs no cell unless it is a copy (a literal's Pos is never
// written), so the encoder looks for copies of MinMatch bytes or more
// through hash chains of three-byte prefixes, linked as the lookahead moves
// on, and walks them in full: the best copy is the longest, ties going to
// the lowest cell, exactly as the exhaustive search has it. A crowded chain
// (runs, the window fill) goes to the bit-parallel search of
// match_search.cpp instead, whose byte bitmaps a block builds the first time
// it needs them, one byte value at a time.
//
// The working memory (about 130 KB) is kept per thread and reused, so a
// block costs no allocation.
#include "codec/encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "codec/match_internal.h"

#if ZEMBRIK_INDEX_CHECKS
#include <cstdio>
#include <cstdlib>
#endif

namespace zembrik {
namespace {

constexpr std::size_t TextBytes = internal::BlockTextBytes;
constexpr std::size_t MapWords = TextBytes / 64;

// Prefix chains: 2^12 heads for at most 3072 positions. Chains hold
// positions plus one, so that 0 ends a chain and a position at `start` or
// later is one comparison: above `start`.
constexpr unsigned ChainHashBits = 12;
// Chain members in the window beyond which a prefix counts as crowded.
constexpr unsigned ChainLimit = 48;

struct Workspace {
  std::uint8_t Text[TextBytes];
  std::uint64_t Maps[256 * MapWords];                   // valid where Built says so
  bool Built[256];                                      // bitmaps built for this block
  std::uint16_t Head[std::size_t{1} << ChainHashBits];  // newest position + 1 per hash
  std::uint16_t Prev[TextBytes];                        // next older one + 1, same hash
};

Workspace& ThreadWorkspace() {
  thread_local const std::unique_ptr<Workspace> work = std::make_unique<Workspace>();
  return *work;
}

// The three bytes from p as one number; reads a fourth, which the text's
// slack makes safe.
inline std::uint32_t Prefix3(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) return v & 0xFFFFFF;
  return v >> 8;
}

inline std::uint32_t PrefixHash(std::uint32_t prefix) { return (prefix * 2654435761u) >> (32 - ChainHashBits); }

inline void LinkWithHash(Workspace& w, std::size_t a, std::uint32_t h) {
  w.Prev[a] = w.Head[h];
  w.Head[h] = static_cast<std::uint16_t>(a + 1);
}

inline void Link(Workspace& w, std::size_t a) { LinkWithHash(w, a, PrefixHash(Prefix3(w.Text + a))); }

// Positions of the window fill in front of a piece whose three-byte prefix
// is all fill: 0 to 1021. They are not linked; a lookahead that opens with
// three fill bytes while they are in the window goes to the exhaustive
// search, where runs are cheap.
constexpr std::size_t FillPrefixes = WindowSize - 2;
constexpr std::uint32_t FillPrefix = WindowFill * 0x010101u;

// The copy the exhaustive search chooses at input position `start`, with
// every position below start + 1024 linked and `hash` the hash of the
// lookahead's prefix: Len 3 or more; Len 1 when there is none (Pos then
// means nothing); Len 0 when the chain is crowded.
MatchResult FindCopy(const Workspace& w, std::size_t start, std::uint16_t writePos, unsigned count,
                     std::uint32_t hash) {
  if (count < MinMatch) return MatchResult{writePos, 1};
  const std::uint8_t* look = w.Text + start + WindowSize;
  const std::uint32_t prefix = Prefix3(look);
  if (prefix == FillPrefix && start < FillPrefixes) return MatchResult{writePos, 0};
  const std::size_t head = w.Head[hash];
  if (head <= start) return MatchResult{writePos, 1};

  // The chain's members in the window, newest first; a crowded chain is
  // handed on before any comparison is made.
  std::uint16_t members[ChainLimit];
  unsigned found = 0;
  for (std::size_t a1 = head; a1 > start; a1 = w.Prev[a1 - 1]) {
    if (found == ChainLimit) return MatchResult{writePos, 0};
    members[found++] = static_cast<std::uint16_t>(a1 - 1);
  }

  unsigned bestLength = 0;
  unsigned bestCell = WindowSize;
  for (unsigned m = 0; m < found; ++m) {
    const std::size_t a = members[m];
    const std::uint8_t* from = w.Text + a;
    // Only a match as long as the best so far can win (a tie by its cell):
    // its last byte is the quickest test.
    if (bestLength > MinMatch && from[bestLength - 1] != look[bestLength - 1]) continue;
    if (Prefix3(from) != prefix) continue;
    const unsigned cell = static_cast<unsigned>(writePos + (a - start)) & WindowMask;
    // Cell 1023 is no candidate when cell 1022 holds the first lookahead byte.
    if (cell == 1023 && w.Text[start + ((1022u - writePos) & WindowMask)] == look[0]) continue;
    const unsigned n = MinMatch + internal::CommonPrefix(from + MinMatch, look + MinMatch, count - MinMatch);
    if (n > bestLength || (n == bestLength && cell < bestCell)) {
      bestLength = n;
      bestCell = cell;
    }
  }
  if (bestLength == 0) return MatchResult{writePos, 1};
  return MatchResult{static_cast<std::uint16_t>(bestCell), static_cast<std::uint8_t>(bestLength)};
}

}  // namespace

std::size_t EncodeBlock(std::span<const std::uint8_t> piece, std::span<std::uint8_t> out) {
  const std::size_t n = std::min(piece.size(), BlockSize);
  if (n == 0) {
    out[0] = 0;
    out[1] = 0;
    return SizeWordBytes;
  }

  Workspace& work = ThreadWorkspace();
  std::memset(work.Text, WindowFill, WindowSize);
  std::memcpy(work.Text + WindowSize, piece.data(), n);
  std::memset(work.Text + WindowSize + n, 0, TextBytes - WindowSize - n);
  std::memset(work.Built, 0, sizeof work.Built);
  std::memset(work.Head, 0, sizeof work.Head);
  // The newest fill position stands in the chain of the fill's hash for
  // all of them, ending it: the quick test below then sends a lookahead of
  // fill bytes on while the fill is in the window, and FindCopy hands it to
  // the exhaustive search.
  const std::uint8_t fill[4] = {WindowFill, WindowFill, WindowFill, WindowFill};
  work.Prev[FillPrefixes - 1] = 0;
  work.Head[PrefixHash(Prefix3(fill))] = static_cast<std::uint16_t>(FillPrefixes);
  std::size_t linked = FillPrefixes;
  // Positions whose three-byte prefix lies within the text; a lookahead has
  // three bytes that count exactly when its own position is below this.
  const std::size_t linkable = WindowSize + n - 2;
  // The last two window positions, whose prefixes reach into the piece.
  for (; linked < std::min(WindowSize, linkable); ++linked) Link(work, linked);

#if ZEMBRIK_INDEX_CHECKS
  // A ring window kept by the rules of the format, compared with the text
  // after every token.
  std::uint8_t ring[WindowSize];
  std::memset(ring, WindowFill, WindowSize);
#endif

  std::size_t length = SizeWordBytes;
  std::size_t flagsPlace = length++;
  unsigned flags = 0;
  unsigned bit = 0;
  for (std::size_t t = 0; t < n;) {
    // Every position below the lookahead's is linked (as far as linkable).
    const std::size_t at = WindowSize + t;  // the lookahead's position
    const auto writePos = static_cast<std::uint16_t>((WindowStart + t) & WindowMask);
    MatchResult token{writePos, 1};
    if (at < linkable) {
      const std::uint32_t hash = PrefixHash(Prefix3(work.Text + at));
      if (work.Head[hash] <= t) {
        // No position of the window has this hash: a literal, and the
        // lookahead's own position is linked at once (the common case in
        // data that does not repeat).
        LinkWithHash(work, linked++, hash);
      } else {
        const unsigned count = static_cast<unsigned>(std::min(LookaheadSize, n - t));
        token = FindCopy(work, t, writePos, count, hash);
        if (token.Len == 0) {
          const internal::LinearText linear{work.Text, TextBytes, t, work.Maps, work.Built};
          token = internal::FindMatchInText(linear, writePos, count);
        }
        for (const std::size_t end = std::min(at + token.Len, linkable); linked < end; ++linked) Link(work, linked);
      }
    }
    if (token.Len == 1) {
      flags |= 1u << bit;
      out[length++] = piece[t];
    } else {
      const std::uint16_t word = CopyWord(token.Len, token.Pos);
      out[length++] = static_cast<std::uint8_t>(word >> 8);
      out[length++] = static_cast<std::uint8_t>(word);
    }
#if ZEMBRIK_INDEX_CHECKS
    for (unsigned k = 0; k < token.Len; ++k) {
      const std::uint8_t byte = token.Len == 1 ? piece[t] : ring[(token.Pos + k) & WindowMask];
      ring[(writePos + k) & WindowMask] = byte;
    }
    for (std::size_t j = 0; j < WindowSize; ++j) {
      if (ring[(writePos + token.Len + j) & WindowMask] != work.Text[t + token.Len + j]) {
        std::fprintf(stderr, "encoder text and ring window differ at t=%zu j=%zu\n", t, j);
        std::abort();
      }
    }
    // Every linked position of the window with the next lookahead's hash is
    // on its chain, and nothing else is.
    if (WindowSize + t + token.Len < linkable) {
      const std::size_t s = t + token.Len;
      if (linked != WindowSize + s) std::abort();
      const std::uint32_t h = PrefixHash(Prefix3(work.Text + s + WindowSize));
      std::size_t onChain = 0;
      for (std::size_t a1 = work.Head[h]; a1 > s; a1 = work.Prev[a1 - 1]) {
        if (PrefixHash(Prefix3(work.Text + a1 - 1)) != h) std::abort();
        onChain += a1 - 1 >= FillPrefixes;  // the fill's stand-in aside
      }
      std::size_t inWindow = 0;
      for (std::size_t a = std::max(s, FillPrefixes); a < s + WindowSize; ++a) {
        inWindow += PrefixHash(Prefix3(work.Text + a)) == h;
      }
      if (onChain != inWindow) {
        std::fprintf(stderr, "prefix chain holds %zu positions, the window %zu\n", onChain, inWindow);
        std::abort();
      }
    }
#endif
    t += token.Len;
    if (++bit == 8) {
      out[flagsPlace] = static_cast<std::uint8_t>(flags);
      flags = 0;
      bit = 0;
      if (t < n) flagsPlace = length++;
    }
  }
  if (bit > 0) out[flagsPlace] = static_cast<std::uint8_t>(flags);

  const std::size_t stream = length - SizeWordBytes;
  out[0] = static_cast<std::uint8_t>(stream >> 8);
  out[1] = static_cast<std::uint8_t>(stream);
  return length;
}

std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> piece) {
  std::vector<std::uint8_t> block(MaxEncodedBlockSize);
  block.resize(EncodeBlock(piece, block));
  return block;
}

}  // namespace zembrik
