// The greedy block encoder. Every token is the one the exhaustive search
// (FindMatch) would choose: the longest copy of MinMatch to MaxMatch bytes
// over every window cell holding the lookahead's first byte, ties to the
// lowest cell, cell 1023 only when cell 1022 does not hold that byte, and a
// literal otherwise. The block is held as one text, WindowSize bytes of
// fill and then the piece: at input position t the window from the write
// position (WindowStart + t) on is text[t .. t + 1024) and the lookahead
// starts at text[t + 1024], so a copy that reads its own output is a plain
// overlapping comparison. All positions are linked into hash chains of
// three-byte prefixes before the first token; the chain followed from the
// lookahead's own position holds exactly the earlier positions with its
// hash, the window's being those above t.
//
// Each token goes down this list until a path answers; a path that cannot
// answer returns "undecided" and hands the token on. For each: when it
// applies, what it does, why its answer is the exhaustive search's, and the
// tests that hold it to that.
//
// 1. Fewer than MinMatch bytes left: a literal. The length rule turns 0 to
//    2 into a literal. WritesTheDescribedBlocks (one, two bytes).
// 2. No chain member in the window: a literal. No window position shares
//    the first three bytes, so no copy of 3 or more exists. Random data in
//    EqualsTheExhaustiveEncoderOnGeneratedData.
// 3. The prefix is three fill bytes, fill in the window: handed on
//    (FindCopy). Fill positions are not linked; the run paths below see
//    them. "eight spaces", "65 spaces".
// 4. A hash crowded when last walked in this block, still over ChainLimit:
//    handed on after counting only. Routing only: nothing is chosen.
//    OnRunsOfOneValue, the corpus.
// 5. A chain of at most ChainLimit members: the chain walk (BestOnChain).
//    Every member is scored, key = length above the inverted cell, so the
//    largest key is the longest copy from the lowest cell; a member equal on
//    8 bytes is finished after the walk and, unfinished, scores below what
//    it is worth. The corpus, generated data, an executable.
// 6. The walk's best is cell 1023 and cell 1022 holds the first byte: the
//    walk again without cell 1023. The exhaustive search never evaluates
//    cell 1023 then; it is the highest cell, so it won only by length.
//    WhereCell1023IsShadowed.
// 7. The lookahead opens with a run of r equal bytes, and a copy longer
//    than r exists: the run-end chain (FindCopyInRuns). Such a copy starts
//    r - 2 before a position whose prefix is b b c, which is the chain of
//    the lookahead's position r - 2. OnRunsOfOneValue,
//    WhereCell1023IsShadowed (run cases).
// 8. The same, no copy longer than r: the lowest run (LowestRunInText). The
//    best copy is r long, from the lowest cell that starts r such bytes,
//    found from the byte bitmap by doubling. OnRunsOfOneValue.
// 9. Anything left: the bit-parallel search (FindMatchInText). Candidate
//    sets narrowed byte by byte are exactly the cells matching k bytes;
//    sparse sets are compared member by member, dense ones checked for a
//    member reaching the count, runs jumped by doubling.
//    FindMatch.EqualsTheExhaustiveSearchOnRandomScenarios (both builds), the
//    match fuzzer.
//
// The working memory (about 140 KB) is kept per thread and reused, so a
// block costs no allocation; nothing of it carries from one block to the
// next.
#include "codec/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "codec/match_internal.h"
#include "codec/text_compare.h"
#include "codec/token_writer.h"

#if ZEMBRIK_INDEX_CHECKS
#include <cstdio>
#include <cstdlib>
#endif

// Kept out of the token loop, whose code it would otherwise crowd.
#if defined(__GNUC__) || defined(__clang__)
#define ZEMBRIK_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define ZEMBRIK_NOINLINE __declspec(noinline)
#else
#define ZEMBRIK_NOINLINE
#endif

namespace zembrik {
namespace {

constexpr std::size_t TextBytes = internal::BlockTextBytes;
constexpr std::size_t MapWords = TextBytes / 64;

// Prefix chains: 2^13 heads for at most 3072 positions. Chains hold
// positions plus one, so that 0 ends a chain and a position at `start` or
// later is one comparison: above `start`.
constexpr unsigned ChainHashBits = 13;
// Chain members in the window beyond which a prefix counts as crowded.
constexpr unsigned ChainLimit = 48;

struct Workspace {
  std::uint8_t Text[TextBytes];
  std::uint64_t Maps[256 * MapWords];                   // valid where Built says so
  bool Built[256];                                      // bitmaps built for this block
  std::uint16_t Head[std::size_t{1} << ChainHashBits];  // newest position + 1 per hash
  std::uint16_t Prev[TextBytes];                        // next older one + 1, same hash
  bool Crowded[std::size_t{1} << ChainHashBits];        // hashes whose chain was crowded when last walked in this block
  bool RunsFirst;                                       // a chain of a run was found crowded in this block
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
  return v & 0xFFFFFF;
}

// Whether a three-byte prefix is one byte value three times.
inline bool OpensWithRun(std::uint32_t prefix) { return prefix == (prefix & 0xFF) * 0x010101u; }

inline std::uint32_t PrefixHash(std::uint32_t prefix) { return (prefix * 2654435761u) >> (32 - ChainHashBits); }

// Links position a, whose three-byte prefix is `prefix`, into its chain.
inline void LinkPrefix(Workspace& w, std::size_t a, std::uint32_t prefix) {
  const std::uint32_t h = PrefixHash(prefix);
  w.Prev[a] = w.Head[h];
  w.Head[h] = static_cast<std::uint16_t>(a + 1);
}

inline void Link(Workspace& w, std::size_t a) { LinkPrefix(w, a, Prefix3(w.Text + a)); }

// The three-byte prefix at byte k (0..4) of the eight bytes loaded as v, as
// Prefix3 gives it.
inline std::uint32_t PrefixAt(std::uint64_t v, unsigned k) {
  return static_cast<std::uint32_t>(v >> (8 * k)) & 0xFFFFFF;
}

// Positions of the window fill in front of a piece whose three-byte prefix
// is all fill: 0 to 1021. They are not linked; a lookahead that opens with
// three fill bytes while they are in the window goes to FindCopyInRuns and
// the bit-parallel search, where runs are cheap.
constexpr std::size_t FillPrefixes = WindowSize - 2;
constexpr std::uint32_t FillPrefix = WindowFill * 0x010101u;

// Each chain member's match length and cell go into one key, length above
// and the cell inverted below, so that the largest key is the exhaustive
// search's choice and no comparison branches on the data. A key starts at
// length MinMatch with no cell, which every copy of MinMatch bytes or more
// beats and every shorter one does not.
constexpr unsigned CellBits = 11;
constexpr unsigned NoCell = 1u << (CellBits - 1);
constexpr unsigned CellPart = 2 * NoCell - 1;
constexpr unsigned CrowdedChain = ~0u;

// A search that cannot answer hands the token on to the next one (see the
// list at the top): its result is "undecided", Len 0, which no token has.
inline MatchResult Undecided(std::uint16_t writePos) { return MatchResult{writePos, 0}; }
inline bool IsDecided(const MatchResult& token) { return token.Len != 0; }

// Text position a is cell (a + WindowStart) mod 1024 in every window it is
// in (the piece's first byte goes to WindowStart): its inverted cell, by
// position, one load in the walk instead of the arithmetic.
constexpr auto InvertedCell = [] {
  std::array<std::uint16_t, TextBytes> cells{};
  for (std::size_t a = 0; a < TextBytes; ++a) {
    cells[a] = static_cast<std::uint16_t>(CellPart - ((a + WindowStart) & WindowMask));
  }
  return cells;
}();
// The key of a copy of n bytes from text position a.
inline unsigned CopyKey(unsigned n, std::size_t a) { return (n << CellBits) | InvertedCell[a]; }
// Whether the key's copy starts at cell 1023, the highest.
inline bool FromLastCell(unsigned key) { return (key & CellPart) == NoCell; }
// The copy a key with a cell stands for.
inline MatchResult CopyOfKey(unsigned key) {
  return MatchResult{static_cast<std::uint16_t>(CellPart - (key & CellPart)),
                     static_cast<std::uint8_t>(key >> CellBits)};
}

// Whether cell 1023 is ruled out for the lookahead at input position
// `start`, whose first byte is `first`: cell 1022 holds that byte.
inline bool LastCellShadowed(const Workspace& w, std::size_t start, std::uint16_t writePos, std::uint8_t first) {
  return w.Text[start + ((WindowMask - 1u - writePos) & WindowMask)] == first;
}

// The best key of the chain from the lookahead at input position `start`
// (count bytes, at least MinMatch), leaving out position `excluded` when
// Exclude is set; CrowdedChain when it has more than ChainLimit members in
// the window.
//
// The walk is bound by the latency of its loads, which the comparisons
// mostly hide. A member is compared on its first eight bytes in the walk;
// one that matches all eight is set aside and finished after it, so that a
// chain found crowded has cost no more than that.
template <bool Exclude>
inline unsigned BestOnChain(const Workspace& w, std::size_t start, unsigned count, std::size_t excluded) {
  const std::size_t at = start + WindowSize;
  const std::uint8_t* look = w.Text + at;
  const std::uint64_t lookWord = internal::Load64(look);
  // Makes the first difference fall at byte min(count, 7) at the latest.
  const std::uint64_t stop = internal::ByteBit(count < 7 ? count : 7);
  std::uint16_t matchingEight[ChainLimit];
  std::size_t eights = 0;
  unsigned members = 0;
  unsigned best = MinMatch << CellBits;
  for (std::size_t a1 = w.Prev[at]; a1 > start; a1 = w.Prev[a1 - 1]) {
    if (++members > ChainLimit) return CrowdedChain;
    const std::size_t a = a1 - 1;
    const std::uint64_t diff = internal::Load64(w.Text + a) ^ lookWord;
    matchingEight[eights] = static_cast<std::uint16_t>(a1);
    eights += diff == 0;
    // Seven for eight equal bytes (of eight or more counted ones): below
    // what the member scores when it is finished, so it cannot win here in
    // its place.
    unsigned key = CopyKey(internal::EqualLeadingBytes(diff | stop), a);
    if constexpr (Exclude) key = a == excluded ? 0 : key;
    best = key > best ? key : best;
  }
  for (std::size_t e = 0; e < eights; ++e) {
    const std::size_t a = matchingEight[e] - std::size_t{1};
    const unsigned n = count <= 8 ? count : 8 + internal::CommonPrefix(w.Text + a + 8, look + 8, count - 8);
    unsigned key = CopyKey(n, a);
    if constexpr (Exclude) key = a == excluded ? 0 : key;
    best = key > best ? key : best;
  }
  return best;
}

// The copy the exhaustive search chooses at input position `start`, with
// the whole block linked: Len 3 or more; Len 1 when there is none (Pos then
// means nothing); undecided when the chain is crowded.
MatchResult FindCopy(Workspace& w, std::size_t start, std::uint16_t writePos, unsigned count) {
  if (count < MinMatch) return MatchResult{writePos, 1};
  const std::size_t at = start + WindowSize;
  const std::uint8_t* look = w.Text + at;
  const std::uint32_t prefix = Prefix3(look);
  if (prefix == FillPrefix && start < FillPrefixes) return Undecided(writePos);

  const std::uint32_t hash = PrefixHash(prefix);
  // A hash whose chain was crowded when last walked in this block is
  // counted without comparisons first, since it is likely crowded again,
  // and comparing runs to their full length is not cheap.
  if (w.Crowded[hash]) {
    // Once this block has shown a chain of a run crowded, a run whose hash
    // was crowded too goes to FindCopyInRuns without being counted.
    if (w.RunsFirst && OpensWithRun(prefix)) return Undecided(writePos);
    unsigned members = 0;
    for (std::size_t a1 = w.Prev[at]; a1 > start; a1 = w.Prev[a1 - 1]) {
      if (++members > ChainLimit) {
        w.RunsFirst = w.RunsFirst || OpensWithRun(prefix);
        return Undecided(writePos);
      }
    }
    w.Crowded[hash] = false;
  }
  unsigned best = BestOnChain<false>(w, start, count, TextBytes);
  if (best == CrowdedChain) {
    w.Crowded[hash] = true;
    return Undecided(writePos);
  }
  // Cell 1023 is no candidate when cell 1022 holds the first lookahead
  // byte. It is the highest cell, so it can only have won by a longer copy:
  // then the chain is scored again without it.
  if (FromLastCell(best) && LastCellShadowed(w, start, writePos, look[0])) {
    best = BestOnChain<true>(w, start, count, start + ((WindowMask - writePos) & WindowMask));
  }
  if ((best & NoCell) == 0) return MatchResult{writePos, 1};
  return CopyOfKey(best);
}

// The copy the exhaustive search chooses for a lookahead at input position
// `start` that opens with a run of r bytes of one value b (MinMatch <= r
// <= count), then a byte c; undecided where the bit-parallel search must
// decide.
//
// A copy longer than r starts r bytes before the end of a run of at least
// r b's that c follows, so r - 2 bytes before a position whose prefix is
// b b c: those positions are the chain of the lookahead's own position
// r - 2, rarely crowded (one member per such run). When none of them gives
// more than r, the best copy is r bytes long, from the lowest cell with r
// b's in a row, which the byte bitmap of b shows; when there is none, it
// is shorter (undecided).
ZEMBRIK_NOINLINE MatchResult FindCopyInRuns(Workspace& w, std::size_t start, std::uint16_t writePos, unsigned count) {
  const std::size_t at = start + WindowSize;
  const std::uint8_t* look = w.Text + at;
  const std::uint64_t run = 0x0101010101010101u * look[0];
  unsigned r = 0;
  for (std::uint64_t diff = 0; r < count; r += 8) {
    diff = internal::Load64(look + r) ^ run;
    if (diff != 0) {
      r += internal::EqualLeadingBytes(diff);
      break;
    }
  }
  if (r < MinMatch) return Undecided(writePos);
  if (r > count) r = count;
  if (r < count) {
    // A copy of r bytes at the best cell there is: only longer ones beat
    // it (a member of another prefix with the same hash may give r).
    const unsigned none = (r << CellBits) | CellPart;
    unsigned best = none;
    unsigned members = 0;
    const std::size_t lowest = start + r - 2;  // the member for a copy from `start`
    for (std::size_t p1 = w.Prev[at + r - 2]; p1 > lowest; p1 = w.Prev[p1 - 1]) {
      if (++members > ChainLimit) return Undecided(writePos);
      const std::size_t a = p1 - 1 + 2 - r;
      const unsigned key = CopyKey(internal::CommonPrefix(w.Text + a, look, count), a);
      best = key > best ? key : best;
    }
    if (best != none) {
      // Cell 1023 may be ruled out, and then the next best is not known.
      if (FromLastCell(best) && LastCellShadowed(w, start, writePos, look[0])) return Undecided(writePos);
      return CopyOfKey(best);
    }
  }
  const internal::LinearText linear{w.Text, TextBytes, start, w.Maps, w.Built};
  const int from = internal::LowestRunInText(linear, writePos, look[0], r);
  if (from < 0) return Undecided(writePos);
  return MatchResult{static_cast<std::uint16_t>((writePos + static_cast<unsigned>(from)) & WindowMask),
                     static_cast<std::uint8_t>(r)};
}

// Sets the workspace up for a piece of n bytes and links every position of
// the block; returns the end of the linkable positions (those whose three
// bytes lie within the text: a lookahead has three bytes that count exactly
// when its own position is below it).
std::size_t StartBlock(Workspace& work, std::span<const std::uint8_t> piece) {
  const std::size_t n = piece.size();
  internal::LoadBlockText(work.Text, piece);
  std::memset(work.Built, 0, sizeof work.Built);
  // Nothing of a block's search carries over to the next: the crowded
  // hints too start empty, so that the path a block takes depends on the
  // block alone.
  std::memset(work.Crowded, 0, sizeof work.Crowded);
  work.RunsFirst = false;
  // Every position of the block is linked before the first token: a
  // chain followed from the lookahead's own position holds exactly the
  // earlier positions with its hash, so the window's are the ones above
  // `t`. The newest fill position stands in for all of them, ending their
  // chain: a lookahead of fill bytes finds it while the fill is in the
  // window, and FindCopy hands it on to the searches for runs.
  std::memset(work.Head, 0, sizeof work.Head);
  const std::uint8_t fill[4] = {WindowFill, WindowFill, WindowFill, WindowFill};
  work.Prev[FillPrefixes - 1] = 0;
  work.Head[PrefixHash(Prefix3(fill))] = static_cast<std::uint16_t>(FillPrefixes);
  const std::size_t linkable = WindowSize + n - 2;
  // Four positions per 8-byte load; the text's slack covers the last one.
  std::size_t a = FillPrefixes;
  for (; a + 4 <= linkable; a += 4) {
    const std::uint64_t v = internal::Load64(work.Text + a);
    for (unsigned k = 0; k < 4; ++k) LinkPrefix(work, a + k, PrefixAt(v, k));
  }
  for (; a < linkable; ++a) Link(work, a);
  return linkable;
}

#if ZEMBRIK_INDEX_CHECKS
// The encoder's text against a ring window kept by the rules of the format,
// and the chain of the next lookahead against the window, after the token
// at input position t. Aborts on a difference.
void CheckHistory(const Workspace& work, std::uint8_t* ring, std::span<const std::uint8_t> piece, std::size_t t,
                  std::uint16_t writePos, const MatchResult& token, std::size_t linkable) {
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
  // The chain from the next lookahead's position holds every linked
  // position of the window with its hash, and nothing else.
  if (WindowSize + t + token.Len < linkable) {
    const std::size_t s = t + token.Len;
    const std::uint32_t h = PrefixHash(Prefix3(work.Text + s + WindowSize));
    std::size_t onChain = 0;
    for (std::size_t a1 = work.Prev[s + WindowSize]; a1 > s; a1 = work.Prev[a1 - 1]) {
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
}
#endif

}  // namespace

std::size_t EncodeBlock(std::span<const std::uint8_t> piece, std::span<std::uint8_t> out) {
  const std::size_t n = std::min(piece.size(), BlockSize);
  if (n == 0) return WriteEmptyBlock(out);

  Workspace& work = ThreadWorkspace();
  const std::size_t linkable = StartBlock(work, piece.first(n));

#if ZEMBRIK_INDEX_CHECKS
  // A ring window kept by the rules of the format, compared with the text
  // after every token.
  std::uint8_t ring[WindowSize];
  std::memset(ring, WindowFill, WindowSize);
#endif

  TokenWriter writer = StartTokens(out);
  for (std::size_t t = 0; t < n;) {
    const std::size_t at = WindowSize + t;  // the lookahead's position
    const auto writePos = static_cast<std::uint16_t>((WindowStart + t) & WindowMask);
    MatchResult token{writePos, 1};
    // A lookahead whose hash no window position has is a literal (the
    // common case in data that does not repeat).
    if (at < linkable && work.Prev[at] > t) {
      const unsigned count = static_cast<unsigned>(std::min(LookaheadSize, n - t));
      token = FindCopy(work, t, writePos, count);
      if (!IsDecided(token)) token = FindCopyInRuns(work, t, writePos, count);
      if (!IsDecided(token)) {
        const internal::LinearText linear{work.Text, TextBytes, t, work.Maps, work.Built};
        token = internal::FindMatchInText(linear, writePos, count);
      }
    }
    if (token.Len == 1) {
      PutLiteral(writer, piece[t]);
    } else {
      PutCopy(writer, token.Len, token.Pos);
    }
#if ZEMBRIK_INDEX_CHECKS
    CheckHistory(work, ring, piece, t, writePos, token, linkable);
#endif
    t += token.Len;
    EndToken(writer, t < n);
  }
  return FinishTokens(writer);
}

std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> piece) {
  std::vector<std::uint8_t> block(MaxEncodedBlockSize);
  block.resize(EncodeBlock(piece, block));
  return block;
}

}  // namespace zembrik
