// The smallest block for a piece, in three steps.
//
// 1. Copies. The block is held as one text, WindowSize bytes of fill and
//    then the piece, as the greedy encoder holds it: at input position t the
//    window from the write position on is text[t .. t + 1024) and a copy
//    from window offset j (cell (W + j) mod 1024) reproduces the common
//    prefix of the text from t + j and from t + 1024, whatever tokens came
//    before, since the window holds the same bytes under every parse. A copy
//    of every length from 2 up to the longest common prefix with any of the
//    1024 candidates exists, and all cost the same, so the costs need only
//    each position's longest copy, and the tokens the nearest candidate
//    that reaches it. Two ways find them, from the piece's end down, both
//    exact:
//    - chains of the positions with the same first two bytes, walked only
//      where the copy found one position further on does not simply grow
//      by a byte (FindCopiesByChains); cheap unless the chains are long;
//    - every candidate's common prefix at once, lane by lane, whatever the
//      bytes (internal::LongestCopies), with the nearest candidate looked
//      up when a copy is written (internal::NearestCopy).
//    Each block starts with the chains and turns to the lanes when its
//    positions walk too many links.
// 2. Costs. A block costs its size word, one byte per literal, two per copy
//    and one flags byte per eight tokens begun: with L literals and C
//    copies, L + 2C + ceil((L + C) / 8) = ceil((9L + 17C) / 8) bytes after
//    the size word. So a block of the fewest bits, a literal 9 and a copy
//    17, is also one of the fewest bytes, and one cost per position serves:
//    Cost[t], the fewest bits for the bytes from t on. Cost never grows
//    with t: a block for the bytes from t gives one as small for those from
//    t + 1 (its first copy one byte shorter, from the next cell, or a
//    literal where that copy was two bytes long; a first literal dropped).
//    So of the copies at t, all of one cost, the longest leaves the least:
//    Cost[t] = min(9 + Cost[t + 1], 17 + Cost[t + longest]).
// 3. Tokens. From t = 0 the tokens are chosen by a fixed rule: the longest
//    copy when it keeps the cost, else the literal; a copy reads from the
//    nearest candidate that reaches its length. Both ways of step 1 give
//    the same longest copies and nearest candidates, so the same bytes.
#include "codec/optimal_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/match_internal.h"
#include "codec/text_compare.h"
#include "codec/token_writer.h"

namespace zembrik {
namespace {

// The text: the fill, the piece and the slack, in whole bitmap words.
constexpr std::size_t TextBytes = internal::BlockTextBytes;

// Bits of a token, its flags bit included.
constexpr unsigned LiteralBits = 9;
constexpr unsigned CopyBits = 17;
// The most bits, those of an all-literal piece, fit 16 bits.
using Cost = std::uint16_t;
static_assert(BlockSize * LiteralBits <= 0xFFFF, "costs fit 16 bits");

// Chains of the positions whose first two bytes hash alike.
constexpr unsigned ChainHashBits = 12;
// The choice between chains and lanes. A position's pass over the lanes
// costs about as much as six links walked. About a sixth of the pairs of
// positions with the same hash are links walked (half of them lie within
// the window of each other, and some third of the positions walk their
// chain), so a piece with more than CrowdPerRow such pairs per position
// takes the lanes at once. The chains are also given up, and the lanes
// taken, when the positions so far have walked more than LinksPerRow links
// each, checked every CheckRows positions, so that no piece costs much
// more than the lanes would.
constexpr std::size_t CrowdPerRow = 40;
constexpr std::size_t LinksPerRow = 12;
constexpr std::size_t CheckRows = 256;

struct Workspace {
  std::uint8_t Text[TextBytes];
  std::uint16_t Head[std::size_t{1} << ChainHashBits];   // newest position + 1 per hash; 0 for none
  std::uint16_t Prev[TextBytes];                         // next older position + 1 with the same hash
  std::uint16_t Count[std::size_t{1} << ChainHashBits];  // positions per hash
  std::uint8_t Longest[BlockSize];                       // longest copy at t (0 or 1: none)
  std::uint16_t Distance[BlockSize];                     // of the nearest candidate that reaches it
  Cost Costs[BlockSize + 1];                             // Cost[t] of every input position
};

inline unsigned PairHash(const std::uint8_t* p) {
  const unsigned pair = (unsigned{p[0]} << 8) | p[1];
  return (pair * 2654435761u) >> (32 - ChainHashBits);
}

std::atomic<internal::CopyFinder> copyFinder{internal::CopyFinder::Chosen};

Workspace& ThreadWorkspace() {
  thread_local const std::unique_ptr<Workspace> work = std::make_unique<Workspace>();
  return *work;
}

// Links every position of the block into its chain, stopping as soon as
// more than CrowdPerRow pairs of positions per position have the same hash:
// whether it linked them all. The older fill positions are left out, ending
// the chains at FillOnly, which stands for them.
bool LinkChains(Workspace& w, std::size_t n, internal::CopyFinder finder) {
  const std::size_t end = WindowSize + n - 1;  // positions with two bytes in the text
  const std::size_t crowded = finder == internal::CopyFinder::Chains ? SIZE_MAX : CrowdPerRow * n;
  std::size_t crowd = 0;
  std::memset(w.Count, 0, sizeof w.Count);
  std::memset(w.Head, 0, sizeof w.Head);
  for (std::size_t q = internal::FillOnly; q < end; ++q) {
    const unsigned hash = PairHash(w.Text + q);
    w.Prev[q] = w.Head[hash];
    w.Head[hash] = static_cast<std::uint16_t>(q + 1);
    crowd += w.Count[hash]++;
    if (crowd > crowded) return false;
  }
  return true;
}

// Step 1 by chains: Longest and Distance of every position from the end
// down; false, with nothing else to rely on, when the positions walk more
// than LinksPerRow links each.
//
// The nearest candidate d that reaches Longest[t + 1] mostly reaches one
// byte more at t: when the bytes at t and t - d are equal. Then it is also
// the nearest at t, since every candidate that reaches Longest[t + 1] + 1
// at t reaches Longest[t + 1] at t + 1; only when Longest[t + 1] is already
// MaxMatch can a nearer one, one byte short at t + 1, reach it too, and
// NearestCopy finds it. Every other position walks its chain, nearest
// first; a candidate of another pair shares fewer than two bytes and never
// counts.
bool FindCopiesByChains(Workspace& w, std::size_t n, internal::CopyFinder finder) {
  const std::size_t linksPerRow = finder == internal::CopyFinder::Chains ? SIZE_MAX / BlockSize : LinksPerRow;
  std::size_t links = 0;
  unsigned longest = 0;      // Longest[t + 1], and then of t
  std::size_t distance = 0;  // Distance[t + 1], and then of t
  for (std::size_t t = n; t-- > 0;) {
    const std::size_t p = WindowSize + t;
    if (longest >= 2 && w.Text[p] == w.Text[p - distance]) {
      if (longest < MaxMatch) {
        ++longest;
      } else {
        distance = internal::NearestCopy(w.Text, t, MaxMatch);
      }
    } else {
      const auto count = static_cast<unsigned>(std::min(n - t, MaxMatch));
      longest = 0;
      distance = 0;
      for (std::size_t q = w.Prev[p]; q != 0 && q - 1 + WindowSize >= p; q = w.Prev[q - 1]) {
        ++links;
        const unsigned shared = internal::CommonPrefix(w.Text + q - 1, w.Text + p, count);
        if (shared > longest) {
          longest = shared;
          distance = p - (q - 1);
          if (shared == count) break;
        }
      }
      if (longest < 2) longest = 0;
    }
    w.Longest[t] = static_cast<std::uint8_t>(longest);
    w.Distance[t] = static_cast<std::uint16_t>(distance);
    if ((n - t) % CheckRows == 0 && links > linksPerRow * (n - t)) return false;
  }
  return true;
}

// Step 2.
void FindCosts(Workspace& w, std::size_t n) {
  unsigned next = 0;  // Cost[t + 1]
  w.Costs[n] = 0;
  for (std::size_t t = n; t-- > 0;) {
    unsigned cost = next + LiteralBits;
    const unsigned longest = w.Longest[t];
    if (longest >= 2) {
      const unsigned copy = w.Costs[t + longest] + CopyBits;
      cost = copy < cost ? copy : cost;
    }
    w.Costs[t] = static_cast<Cost>(cost);
    next = cost;
  }
}

}  // namespace

void internal::UseCopyFinder(CopyFinder finder) { copyFinder.store(finder, std::memory_order_relaxed); }

std::size_t EncodeBlockOptimal(std::span<const std::uint8_t> piece, std::span<std::uint8_t> out) {
  const std::size_t n = std::min(piece.size(), BlockSize);
  if (n == 0) return WriteEmptyBlock(out);
  Workspace& w = ThreadWorkspace();
  internal::LoadBlockText(w.Text, piece.first(n));
  const internal::CopyFinder finder = copyFinder.load(std::memory_order_relaxed);
  const bool chained =
      finder != internal::CopyFinder::Lanes && LinkChains(w, n, finder) && FindCopiesByChains(w, n, finder);
  if (!chained) internal::LongestCopies(w.Text, n, w.Longest);
  FindCosts(w, n);

  // Step 3: the tokens, by the fixed rule.
  TokenWriter writer = StartTokens(out);
  for (std::size_t t = 0; t < n;) {
    const unsigned longest = w.Longest[t];
    const unsigned len = longest >= 2 && w.Costs[t + longest] + CopyBits == w.Costs[t] ? longest : 1;
    if (len == 1) {
      PutLiteral(writer, piece[t]);
    } else {
      const std::size_t distance = chained ? w.Distance[t] : internal::NearestCopy(w.Text, t, len);
      PutCopy(writer, len, (WindowStart + t + WindowSize - distance) & WindowMask);
    }
    t += len;
    EndToken(writer, t < n);
  }
  return FinishTokens(writer);
}

std::vector<std::uint8_t> EncodeBlockOptimal(std::span<const std::uint8_t> piece) {
  std::vector<std::uint8_t> block(MaxEncodedBlockSize);
  block.resize(EncodeBlockOptimal(piece, block));
  return block;
}

}  // namespace zembrik
