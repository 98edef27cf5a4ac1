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
//    each position's longest copy (LongestCopies: every candidate's common
//    prefix at once, lane by lane, from the piece's end down). Which
//    candidate a chosen copy reads from is settled when it is written: the
//    nearest one that reaches its length (NearestCopy).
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
//    nearest candidate that reaches its length.
#include "codec/optimal_encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>


#include "codec/match_internal.h"
#include "codec/token_writer.h"

namespace zembrik {
namespace {

// The text: the fill, the piece, and 8 bytes that comparisons may read
// past its last byte.
constexpr std::size_t TextSlack = 8;
constexpr std::size_t TextBytes = WindowSize + BlockSize + TextSlack;

// Bits of a token, its flags bit included.
constexpr unsigned LiteralBits = 9;
constexpr unsigned CopyBits = 17;
// The most bits, those of an all-literal piece, fit 16 bits.
using Cost = std::uint16_t;
static_assert(BlockSize * LiteralBits <= 0xFFFF, "costs fit 16 bits");

struct Workspace {
  std::uint8_t Text[TextBytes];
  std::uint8_t Longest[BlockSize];  // longest copy at t (0 or 1: none)
  Cost Costs[BlockSize + 1];        // Cost[t] of every input position
};

Workspace& ThreadWorkspace() {
  thread_local const std::unique_ptr<Workspace> work = std::make_unique<Workspace>();
  return *work;
}

// Step 2: Cost of every position, from the end of the piece down.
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

std::size_t EncodeBlockOptimal(std::span<const std::uint8_t> piece, std::span<std::uint8_t> out) {
  const std::size_t n = std::min(piece.size(), BlockSize);
  if (n == 0) return WriteEmptyBlock(out);
  Workspace& w = ThreadWorkspace();
  std::memset(w.Text, WindowFill, WindowSize);
  std::memcpy(w.Text + WindowSize, piece.data(), n);
  std::memset(w.Text + WindowSize + n, 0, TextBytes - WindowSize - n);
  internal::LongestCopies(w.Text, n, w.Longest);
  FindCosts(w, n);

  // Step 3: the tokens, by the fixed rule.
  TokenWriter writer = StartTokens(out);
  for (std::size_t t = 0; t < n;) {
    const unsigned longest = w.Longest[t];
    const unsigned len = longest >= 2 && w.Costs[t + longest] + CopyBits == w.Costs[t] ? longest : 1;
    if (len == 1) {
      PutLiteral(writer, piece[t]);
    } else {
      const std::size_t distance = internal::NearestCopy(w.Text, t, len);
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
