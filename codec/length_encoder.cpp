// Blocks of a given length.
//
// A block of L literals and C copies is 2 + L + 2C + ceil((L + C) / 8)
// bytes long, that is 2 + ceil(B / 8) with B = 9L + 17C its bits (a literal
// is 9 bits with its flags bit, a copy 17). So the length X is reached
// exactly when some choice of tokens has its bits in (8(X - 3), 8(X - 2)].
//
// 1. Shortening copies. The construction starts from the smallest block
//    (EncodeBlockOptimal's), L0 literals and C0 copies. Cutting the last
//    byte off a copy of two or more bytes and writing it as a literal adds 9
//    bits: the copy stays valid, a shorter prefix from the same source, and
//    the byte cut off is in the window (at the copy's distance). Shortening
//    the copies one byte at a time, the last copy first down to one byte,
//    then the one before it, gives blocks of L0 .. n - C0 literals with C0
//    copies, whose bits 9L + 17C0 run from the smallest block's to
//    9n + 8C0, at least the all-literal block's 9n. Their lengths climb by
//    1 or 2 a step.
// 2. Steps of 2. Where a step passes over the length X asked, the block one
//    step short (length X - 1, bits b with b + 9 > 8(X - 2) >= b + 8) gets a
//    literal turned into a 1-byte copy: 8 bits more, length X. The literal
//    is the first byte cut off the copies, a 1-byte copy from the cell that
//    follows the shortened copy's source; with no byte cut (X is the
//    smallest length + 1), the first literal whose byte is in the window.
//    So every length from the smallest to the all-literal one is built so,
//    but perhaps the smallest + 1: when the smallest block's first step is
//    one of 2 and none of its literals' bytes is in the window.
//    Only the tokens from the first one changed on are written anew; the
//    smallest block's groups before it are copied as they are.
// 3. The exact search, for that one length. The window at piece position t
//    is the fill and the piece's first t bytes, whatever tokens came before,
//    so the tokens at t are the literal, a 1-byte copy when the byte is in
//    the window, and copies of 2 .. longest(t) bytes. With Cost[t] the
//    fewest bits for the bytes from t on, Reach[t] has bit k set when those
//    bytes can be written in exactly Cost[t] + k bits (k < 64: the length
//    asked lies less than 16 bits above the smallest block's bits, and no
//    token lowers the bits still to come). The fewest bits in the length's
//    range are taken, and the tokens read off from t = 0 in a fixed order:
//    the longest copy that fits first, down to a copy of 2 bytes, then the
//    literal, then the 1-byte copy.
//
// The smallest block's copies keep the sources it chose. A new copy reads
// from the nearest source that reproduces it: internal::NearestCopy for 2
// bytes or more, for 1 byte the newest earlier place of the byte.
#include "codec/length_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "codec/match_internal.h"
#include "codec/optimal_encoder.h"
#include "codec/token_reader.h"
#include "codec/token_writer.h"

namespace zembrik {
namespace {

constexpr unsigned LiteralBits = 9;
constexpr unsigned CopyBits = 17;
constexpr unsigned ReachBits = 64;

// A token of the block being built, where it stands in the piece.
struct PlannedToken {
  std::uint16_t At;     // piece position
  std::uint16_t Cell;   // a copy's source cell
  std::uint8_t Length;  // bytes produced; 0 for a literal
  std::uint8_t Cut;     // bytes cut off the copy's end, written as literals
};

struct Workspace {
  std::uint8_t Smallest[MaxEncodedBlockSize];
  std::uint8_t Block[MaxEncodedBlockSize];
  PlannedToken Tokens[BlockSize];
  std::uint16_t Groups[BlockSize / 8 + 1];  // the smallest block's flags bytes' offsets
  // The exact search.
  std::uint8_t Text[internal::BlockTextBytes];
  std::uint8_t Longest[BlockSize];
  std::uint16_t Nearest[BlockSize];  // distance of the newest earlier place of the byte at t; 0 for none
  std::uint16_t Costs[BlockSize + 1];
  std::uint64_t Reach[BlockSize + 1];
};

thread_local std::size_t exactSearches = 0;

Workspace& ThreadWorkspace() {
  thread_local const std::unique_ptr<Workspace> work = std::make_unique<Workspace>();
  return *work;
}

// The length of a block of `bits` bits, size word included.
constexpr std::size_t BlockLength(std::size_t bits) { return SizeWordBytes + (bits + 7) / 8; }

constexpr std::size_t AllLiteralLength(std::size_t n) { return SizeWordBytes + n + (n + 7) / 8; }

// The window cell `distance` (1..WindowSize) bytes behind the write position
// at piece position t.
constexpr unsigned CellBehind(std::size_t t, std::size_t distance) {
  return static_cast<unsigned>((WindowStart + t + WindowSize - distance) & WindowMask);
}

// Newest text position of each byte value, for 1-byte copies: the fill's
// newest cell for 0x20, far out of reach for the others.
struct BytePlaces {
  std::array<std::size_t, 256> Last;
  BytePlaces() {
    Last.fill(0);
    Last[WindowFill] = WindowSize;
  }
  // The distance of the byte at piece position t behind the write position,
  // 0 when it is not in the window; then records it. Positions are kept
  // one above their text position so that 0 stands for none.
  std::size_t Take(std::size_t t, std::uint8_t byte) {
    const std::size_t here = WindowSize + t + 1;
    const std::size_t last = Last[byte];
    Last[byte] = here;
    return last != 0 && here - last <= WindowSize ? here - last : 0;
  }
  void Pass(std::size_t t, std::uint8_t byte) { Last[byte] = WindowSize + t + 1; }
};

// The smallest block's tokens into w.Tokens, Cut cleared, and the offsets
// of its flags bytes into w.Groups, read by the one walk over a block
// (codec/token_reader.h): the tokens' count and the literals and copies
// among them.
std::size_t ListTokens(Workspace& w, std::size_t blockLength, std::size_t& literals, std::size_t& copies) {
  const std::size_t counted = blockLength - SizeWordBytes;
  std::size_t count = 0;
  std::size_t t = 0;
  copies = 0;
  ReadTokens(w.Smallest + SizeWordBytes, counted, counted, 0, [&](const Token& token) {
    const std::size_t start = token.End - (token.Literal ? 1 : 2);  // counted bytes before it
    if (count % 8 == 0) w.Groups[count / 8] = static_cast<std::uint16_t>(SizeWordBytes + start - 1);
    if (token.Literal) {
      w.Tokens[count++] = PlannedToken{static_cast<std::uint16_t>(t), 0, 0, 0};
    } else {
      const auto word = static_cast<std::uint16_t>(token.Value);
      w.Tokens[count++] = PlannedToken{static_cast<std::uint16_t>(t), static_cast<std::uint16_t>(CopyPosition(word)),
                                       static_cast<std::uint8_t>(CopyLength(word)), 0};
      ++copies;
    }
    t += token.Length();
    return true;
  });
  literals = count - copies;
  return count;
}

// Step 1: `cut` bytes cut off the copies, the last copy first, each down to
// one byte. The first token cut, `count` when none is.
std::size_t CutCopies(Workspace& w, std::size_t count, std::size_t cut) {
  std::size_t first = count;
  for (std::size_t i = count; cut > 0 && i-- > 0;) {
    PlannedToken& token = w.Tokens[i];
    if (token.Length < 2) continue;
    const std::size_t take = std::min<std::size_t>(cut, token.Length - 1u);
    token.Cut = static_cast<std::uint8_t>(take);
    cut -= take;
    first = i;
  }
  return first;
}

// The tokens with their cuts into w.Block, the groups before the one of
// token `first` (the first one cut) copied from the smallest block. With
// `convert` a literal becomes a 1-byte copy (step 2): the first byte cut, or
// when no byte is cut the first literal whose byte is in the window. The
// block's length; 0 when there was no literal to convert.
std::size_t WriteTokens(Workspace& w, std::span<const std::uint8_t> piece, std::size_t count, std::size_t first,
                        bool convert, std::size_t smallest) {
  const std::size_t n = piece.size();
  if (first == count && !convert) {
    std::memcpy(w.Block, w.Smallest, smallest);
    return smallest;
  }
  const bool anyLiteral = convert && first == count;
  const std::size_t from = anyLiteral ? 0 : first / 8 * 8;
  const std::size_t group = w.Groups[from / 8];
  std::memcpy(w.Block, w.Smallest, group);
  TokenWriter writer{w.Block, group + 1, group, 0, 0};
  BytePlaces places;
  std::size_t t = w.Tokens[from].At;
  const auto literal = [&] {
    if (anyLiteral) {
      const std::size_t distance = places.Take(t, piece[t]);
      if (convert && distance != 0) {
        PutCopy(writer, 1, CellBehind(t, distance));
        convert = false;
        ++t;
        EndToken(writer, t < n);
        return;
      }
    }
    PutLiteral(writer, piece[t]);
    ++t;
    EndToken(writer, t < n);
  };
  for (std::size_t i = from; i < count; ++i) {
    const PlannedToken& token = w.Tokens[i];
    if (token.Length == 0) {
      literal();
      continue;
    }
    const unsigned kept = token.Length - token.Cut;
    PutCopy(writer, kept, token.Cell);
    if (anyLiteral) {
      for (const std::size_t end = t + kept; t < end; ++t) places.Pass(t, piece[t]);
    } else {
      t += kept;
    }
    EndToken(writer, t < n);
    unsigned k = 0;
    if (convert && token.Cut > 0) {
      PutCopy(writer, 1, (token.Cell + kept) & WindowMask);
      convert = false;
      ++t;
      ++k;
      EndToken(writer, t < n);
    }
    for (; k < token.Cut; ++k) literal();
  }
  return convert ? 0 : FinishTokens(writer);
}

// Step 3: the block of exactly `length` bytes into w.Block by the exact
// search; its length, 0 when there is none.
std::size_t SearchLength(Workspace& w, std::span<const std::uint8_t> piece, std::size_t length) {
  ++exactSearches;
  const std::size_t n = piece.size();
  internal::LoadBlockText(w.Text, piece);
  internal::LongestCopies(w.Text, n, w.Longest);
  BytePlaces places;
  for (std::size_t t = 0; t < n; ++t) w.Nearest[t] = static_cast<std::uint16_t>(places.Take(t, piece[t]));
  w.Costs[n] = 0;
  for (std::size_t t = n; t-- > 0;) {
    unsigned cost = w.Costs[t + 1] + LiteralBits;
    if (w.Longest[t] >= 2) cost = std::min(cost, w.Costs[t + w.Longest[t]] + CopyBits);
    w.Costs[t] = static_cast<std::uint16_t>(cost);
  }
  // The bits wanted, above the fewest.
  const std::size_t high = 8 * (length - SizeWordBytes);
  if (high < w.Costs[0] || high - w.Costs[0] >= ReachBits) return 0;
  const std::size_t lowest = 8 * (length - SizeWordBytes - 1) + 1;
  const std::size_t from = lowest > w.Costs[0] ? lowest - w.Costs[0] : 0;
  const std::size_t to = high - w.Costs[0];

  // The tokens at t, in the order they are tried: copies of longest(t)
  // down to 2 bytes, the literal (0), the 1-byte copy (1).
  const auto shift = [&](std::size_t t, unsigned len) -> unsigned {
    const unsigned bytes = len == 0 ? 1 : len;
    return (len == 0 ? LiteralBits : CopyBits) + w.Costs[t + bytes] - w.Costs[t];
  };
  const auto reachAfter = [&](std::size_t t, unsigned len) -> std::uint64_t {
    const unsigned s = shift(t, len);
    return s < ReachBits ? w.Reach[t + (len == 0 ? 1 : len)] << s : 0;
  };
  w.Reach[n] = 1;
  for (std::size_t t = n; t-- > 0;) {
    std::uint64_t reach = reachAfter(t, 0);
    if (w.Nearest[t] != 0) reach |= reachAfter(t, 1);
    for (unsigned len = 2; len <= w.Longest[t]; ++len) reach |= reachAfter(t, len);
    w.Reach[t] = reach;
  }
  std::size_t k = from;
  while (k <= to && (w.Reach[0] >> k & 1) == 0) ++k;
  if (k > to) return 0;

  TokenWriter writer = StartTokens(w.Block);
  for (std::size_t t = 0; t < n;) {
    const auto fits = [&](unsigned len) {
      const unsigned s = shift(t, len);
      return s <= k && (w.Reach[t + (len == 0 ? 1 : len)] >> (k - s) & 1) != 0;
    };
    unsigned len = w.Longest[t] >= 2 ? w.Longest[t] : 0;
    while (len >= 2 && !fits(len)) --len;
    if (len < 2) len = fits(0) ? 0 : 1;  // the 1-byte copy is left, and fits
    k -= shift(t, len);
    if (len == 0) {
      PutLiteral(writer, piece[t]);
      ++t;
    } else {
      const std::size_t distance = len == 1 ? w.Nearest[t] : internal::NearestCopy(w.Text, t, len);
      PutCopy(writer, len, CellBehind(t, distance));
      t += len;
    }
    EndToken(writer, t < n);
  }
  return FinishTokens(writer);
}

// The block of exactly `length` bytes for a piece of 1..BlockSize bytes into
// w.Block: its length, 0 when there is none.
std::size_t BuildLength(Workspace& w, std::span<const std::uint8_t> piece, std::size_t length) {
  const std::size_t n = piece.size();
  if (length > AllLiteralLength(n)) return 0;
  const std::size_t smallest = EncodeBlockOptimal(piece, w.Smallest);
  if (length < smallest) return 0;
  std::size_t literals = 0;
  std::size_t copies = 0;
  const std::size_t count = ListTokens(w, smallest, literals, copies);
  // The fewest literals with C0 copies whose block reaches `length`: its
  // bits above 8 (length - 3).
  const std::size_t below = 8 * (length - SizeWordBytes - 1);
  const std::size_t copyBits = CopyBits * copies;
  std::size_t wanted = literals;
  if (below >= copyBits) wanted = std::max(wanted, (below - copyBits) / LiteralBits + 1);
  if (BlockLength(LiteralBits * wanted + copyBits) == length) {
    return WriteTokens(w, piece, count, CutCopies(w, count, wanted - literals), false, smallest);
  }
  // A step of 2 over `length`: wanted > literals, as the smallest block is
  // not longer.
  const std::size_t first = CutCopies(w, count, wanted - 1 - literals);
  const std::size_t built = WriteTokens(w, piece, count, first, true, smallest);
  return built != 0 ? built : SearchLength(w, piece, length);
}

}  // namespace

std::size_t EncodeBlockToLength(std::span<const std::uint8_t> piece, std::size_t length, std::span<std::uint8_t> out) {
  if (piece.size() > BlockSize || out.size() < length || length < SizeWordBytes) return 0;
  if (piece.empty()) return length == SizeWordBytes ? WriteEmptyBlock(out) : 0;
  Workspace& w = ThreadWorkspace();
  const std::size_t built = BuildLength(w, piece, length);
  if (built != length) return 0;
  std::memcpy(out.data(), w.Block, built);
  return built;
}

std::size_t LongestReachableLength(std::span<const std::uint8_t> piece, std::size_t length) {
  if (piece.size() > BlockSize || length < SizeWordBytes) return 0;
  if (piece.empty()) return SizeWordBytes;
  const std::size_t longest = AllLiteralLength(piece.size());
  if (length >= longest) return longest;
  Workspace& w = ThreadWorkspace();
  if (length < EncodeBlockOptimal(piece, w.Smallest)) return 0;
  // Only the smallest length + 1 can be missing, so one below is reached.
  return BuildLength(w, piece, length) == length ? length : length - 1;
}

std::size_t internal::ExactLengthSearches() { return exactSearches; }

}  // namespace zembrik
