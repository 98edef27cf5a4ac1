/*
 * Encodes, decodes and sizes single compressed blocks built on a ring window, and computes a
 * CRC-32, by plain exhaustive means. Both encoders run the one token loop in EncodeWith and differ
 * only in the search passed to it. A search call chooses the next token, writes its bytes into the
 * caller's window and advances writePos, so the loop never updates the window itself. Encoder,
 * decoder and size calculation all begin from the same fill and start position, which makes a cell
 * number mean the same cell in each. Nothing is kept between calls.
 */
#include "tests/reference.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace zembrik::reference {
namespace {

// Returns how many lookahead bytes a copy from candidate would reproduce, leaving window and
// writePos as they were. Matched bytes are written during the comparison because a copy may run
// into its own output: with writePos 10, candidate 9 and window[9] equal to a lookahead of four
// equal bytes, cell 10 is filled before it is compared, and the result is 4. lookaheadCount must
// not exceed LookaheadSize, the size of scratch.
unsigned Evaluate(std::span<const std::uint8_t, LookaheadSize> lookahead, std::span<std::uint8_t, WindowSize> window,
                  std::uint16_t& writePos, std::uint8_t lookaheadCount, std::uint16_t candidate) {
  const std::uint16_t w = writePos;
  auto scratch = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[LookaheadSize]);
  std::memset(scratch.get(), 0, LookaheadSize);
  unsigned i = 0;
  std::uint16_t j = candidate;
  while (i < lookaheadCount && lookahead[i] == window[j]) {
    scratch[i] = window[writePos];
    window[writePos] = lookahead[i];
    writePos = (writePos + 1) & WindowMask;
    j = (j + 1) & WindowMask;
    ++i;
  }
  // FindMatch tries the next candidate from the same state, so both the position and the
  // overwritten cells must be back in place.
  writePos = w;
  for (unsigned k = 0; k < i; ++k) window[(w + k) & WindowMask] = scratch[k];
  return i;
}

}  // namespace

MatchResult FindMatch(std::span<const std::uint8_t, LookaheadSize> lookahead,
                      std::span<std::uint8_t, WindowSize> window, std::uint16_t& writePos,
                      std::uint8_t lookaheadCount) {
  std::uint16_t bestPos = writePos;
  unsigned bestLen = 0;
  for (unsigned s = 0; s < 1023; ++s) {
    int found = -1;
    for (unsigned step = 0; step < WindowSize; ++step) {
      const unsigned cell = (s + step) & WindowMask;
      if (window[cell] == lookahead[0]) {
        found = static_cast<int>(cell);
        break;
      }
    }
    // The scan went round the whole ring, so the byte is in no cell and later starts would fail
    // too.
    if (found < 0) break;
    const unsigned len = Evaluate(lookahead, window, writePos, lookaheadCount, static_cast<std::uint16_t>(found));
    // Strictly longer only: among equal lengths the candidate found first stays, and repeated
    // visits to a cell change nothing.
    if (len > bestLen) {
      bestLen = len;
      bestPos = static_cast<std::uint16_t>(found);
    }
  }
  // Length 1 tells EncodeWith to write a literal, so no match and a two-byte match both end up as
  // one; bestPos then has no effect on the output.
  if (bestLen == 0 || bestLen == 2) bestLen = 1;
  for (unsigned k = 0; k < bestLen; ++k) {
    window[writePos] = lookahead[k];
    writePos = (writePos + 1) & WindowMask;
  }
  return MatchResult{bestPos, static_cast<std::uint8_t>(bestLen)};
}

namespace {

template <typename Search>
std::vector<std::uint8_t> EncodeWith(std::span<const std::uint8_t> piece, Search search) {
  if (piece.empty()) return {0, 0};
  // Two bytes for the size, filled in last, and the first group's flags byte.
  std::vector<std::uint8_t> out{0, 0, 0};
  std::size_t flagsPlace = 2;
  std::uint8_t window[WindowSize];
  std::memset(window, WindowFill, WindowSize);
  std::uint16_t writePos = WindowStart;
  unsigned flags = 0;
  unsigned bit = 0;
  std::size_t readPos = 0;
  while (readPos < piece.size()) {
    std::uint8_t lookahead[LookaheadSize] = {};
    const std::size_t count = std::min(LookaheadSize, piece.size() - readPos);
    std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(readPos), count, lookahead);
    readPos += count;
    const MatchResult r =
        search(std::span<const std::uint8_t, LookaheadSize>(lookahead), std::span<std::uint8_t, WindowSize>(window),
               writePos, static_cast<std::uint8_t>(count));
    // Gives back what the token did not cover: with count 5 and Len 3, readPos moves back 2, a net
    // advance of 3.
    readPos -= count - r.Len;
    if (r.Len == 1) {
      flags |= 1u << bit;
      out.push_back(lookahead[0]);
    } else {
      // Length less one sits in the top six bits, the cell in the low ten. Len 3 at Pos 300 gives
      // 2 * 1024 + 300 = 2348, bytes 09 2C.
      const std::uint16_t word = static_cast<std::uint16_t>((r.Len - 1) * 1024 + r.Pos);
      out.push_back(static_cast<std::uint8_t>(word >> 8));
      out.push_back(static_cast<std::uint8_t>(word));
    }
    if (++bit == 8) {
      out[flagsPlace] = static_cast<std::uint8_t>(flags);
      flags = 0;
      bit = 0;
      // A flags byte is reserved only when another token follows; otherwise the block would end in
      // an unused one.
      if (readPos < piece.size()) {
        flagsPlace = out.size();
        out.push_back(0);
      }
    }
  }
  // Stores a group of fewer than eight tokens; a full last group was stored in the loop and left
  // bit at 0.
  if (bit > 0) out[flagsPlace] = static_cast<std::uint8_t>(flags);
  const std::size_t n = out.size() - 2;
  out[0] = static_cast<std::uint8_t>(n >> 8);
  out[1] = static_cast<std::uint8_t>(n);
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> piece) {
  return EncodeWith(
      piece, [](std::span<const std::uint8_t, LookaheadSize> lookahead, std::span<std::uint8_t, WindowSize> window,
                std::uint16_t& writePos, std::uint8_t count) { return FindMatch(lookahead, window, writePos, count); });
}

MatchResult FindMatchLinear(std::span<const std::uint8_t, LookaheadSize> lookahead,
                            std::span<std::uint8_t, WindowSize> window, std::uint16_t& writePos,
                            std::uint8_t lookaheadCount) {
  const unsigned w = writePos;
  // The window from the write position on, then the lookahead: a copy from
  // cell c reproduces the common prefix of text[(c - w) mod 1024 ..] and
  // text[1024 ..].
  std::uint8_t text[WindowSize + LookaheadSize];
  for (unsigned j = 0; j < WindowSize; ++j) text[j] = window[(w + j) & WindowMask];
  for (unsigned i = 0; i < LookaheadSize; ++i) text[WindowSize + i] = lookahead[i];
  const std::uint8_t first = lookahead[0];
  unsigned bestLen = 0;
  unsigned bestPos = w;
  for (unsigned cell = 0; cell < WindowSize; ++cell) {
    if (window[cell] != first) continue;
    // FindMatch's last start is 1022, and that scan stops there if the cell matches, so it reaches
    // 1023 only when 1022 differs.
    if (cell == 1023 && window[1022] == first) continue;
    // Distance from the write position round the ring: w 1000 and cell 5 give 29. Cell w - 1 gives
    // 1023, whose next bytes in text are the lookahead itself, which is how a self-overlapping
    // copy is matched.
    const unsigned j = (cell - w) & WindowMask;
    unsigned len = 0;
    while (len < lookaheadCount && text[j + len] == text[WindowSize + len]) ++len;
    if (len > bestLen) {
      bestLen = len;
      bestPos = cell;
    }
  }
  if (bestLen == 0 || bestLen == 2) bestLen = 1;
  for (unsigned k = 0; k < bestLen; ++k) window[(w + k) & WindowMask] = lookahead[k];
  writePos = static_cast<std::uint16_t>((w + bestLen) & WindowMask);
  return MatchResult{static_cast<std::uint16_t>(bestPos), static_cast<std::uint8_t>(bestLen)};
}

std::vector<std::uint8_t> EncodeBlockLinear(std::span<const std::uint8_t> piece) {
  return EncodeWith(piece, FindMatchLinear);
}

std::size_t SmallestBlockSize(std::span<const std::uint8_t> piece) {
  const std::size_t n = piece.size();
  if (n == 0) return 2;
  // The longest copy at every position, over every cell, decoded into the
  // window as a reader does and put back after each try.
  std::vector<unsigned> longest(n, 0);
  std::uint8_t window[WindowSize];
  std::memset(window, WindowFill, WindowSize);
  unsigned writePos = WindowStart;
  for (std::size_t t = 0; t < n; ++t) {
    for (unsigned cell = 0; cell < WindowSize; ++cell) {
      std::uint8_t saved[MaxMatch];
      unsigned len = 0;
      while (len < MaxMatch && t + len < n) {
        const std::uint8_t byte = window[(cell + len) & WindowMask];
        if (byte != piece[t + len]) break;
        saved[len] = window[(writePos + len) & WindowMask];
        window[(writePos + len) & WindowMask] = byte;
        ++len;
      }
      for (unsigned k = 0; k < len; ++k) window[(writePos + k) & WindowMask] = saved[k];
      longest[t] = std::max(longest[t], len);
    }
    window[writePos] = piece[t];
    writePos = (writePos + 1) & WindowMask;
  }
  // cost[t][k]: the fewest bytes for piece[t..] with k tokens of the group
  // written; a token at k = 0 adds the group's flags byte.
  std::vector<std::array<std::size_t, 8>> cost(n + 1);
  // With nothing left to write, no further flags byte is opened, whatever k is.
  cost[n].fill(0);
  // Runs backwards because each entry needs the costs of later positions.
  for (std::size_t t = n; t-- > 0;) {
    for (unsigned k = 0; k < 8; ++k) {
      const std::size_t flagsByte = k == 0 ? 1 : 0;
      std::size_t best = flagsByte + 1 + cost[t + 1][(k + 1) % 8];
      // Any prefix of the longest copy is a valid copy too. Length 1 is left out, since it costs
      // two bytes against the literal's one.
      for (unsigned len = 2; len <= longest[t]; ++len) {
        best = std::min(best, flagsByte + 2 + cost[t + len][(k + 1) % 8]);
      }
      cost[t][k] = best;
    }
  }
  return 2 + cost[0][0];
}

std::pair<std::vector<std::uint8_t>, std::size_t> DecodeBlock(std::span<const std::uint8_t> data) {
  std::size_t position = 0;
  const auto read = [&]() -> std::uint8_t {
    const std::uint8_t b = position < data.size() ? data[position] : 0;
    // Advances past the end as well, so the count of a truncated block still reaches n; the return
    // value clamps it.
    ++position;
    return b;
  };
  std::uint8_t window[WindowSize];
  std::memset(window, WindowFill, WindowSize);
  unsigned writePos = WindowStart;
  std::vector<std::uint8_t> out;
  const auto produce = [&](std::uint8_t b) {
    out.push_back(b);
    window[writePos] = b;
    writePos = (writePos + 1) & WindowMask;
  };
  // Read in its own statement because the operands of | have no fixed evaluation order.
  const unsigned hi = read();
  const std::size_t n = (hi << 8) | read();
  std::size_t count = 0;
  unsigned flags = 0;
  unsigned bitsLeft = 0;
  // n counts flags bytes and tokens, not the size word. It is compared only between tokens, so a
  // token once begun is read whole.
  while (count < n) {
    if (bitsLeft == 0) {
      flags = read();
      ++count;
      bitsLeft = 8;
    }
    // Lowest bit first, matching the 1u << bit in EncodeWith; a set bit marks a literal.
    const unsigned bit = flags & 1;
    flags >>= 1;
    --bitsLeft;
    if (bit != 0) {
      produce(read());
      ++count;
    } else {
      const unsigned b0 = read();
      const unsigned b1 = read();
      count += 2;
      const unsigned length = (b0 >> 2) + 1;
      const unsigned pos = (b0 & 3) * 256 + b1;
      // One byte at a time, so a copy can read what it has just produced: from the cell before
      // writePos, length 5 repeats the last byte five times.
      for (unsigned k = 0; k < length; ++k) produce(window[(pos + k) & WindowMask]);
    }
  }
  return {out, std::min(position, data.size())};
}

std::uint32_t Crc32BitByBit(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  // The final inversion undoes the starting value when there are no bytes, giving 0 for empty
  // input.
  return ~crc;
}

}  // namespace zembrik::reference
