// Block decoding into one linear output: window cell c at any moment is the
// byte produced a distance of ((W - c) mod 1024, or 1024 when that is 0)
// before the write position W, or the window fill when fewer bytes have
// been produced, so every copy is a plain overlapping copy within the
// output. DecodeBlock decodes into a buffer of its own with the fill in
// front of the output; DecodeBlockInto straight into the caller's.
#include "codec/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "codec/format.h"
#include "codec/token_reader.h"

namespace zembrik {
namespace {

// Copies move 16 bytes at a time, and at least two such chunks.
constexpr std::size_t CopySlack = 16;
// A run of literals is moved with one 8-byte move, whatever its length.
constexpr std::size_t LiteralMove = 8;
// The most bytes written past the produced ones: a copy of 1 byte from 16
// or more back writes two chunks (31 past it); copies from 8 to 15 back
// write 8-byte chunks, at least two (15 past); shorter periods and literal
// runs write 8-byte chunks (7 past).
constexpr std::size_t MaxOverwrite = 2 * CopySlack - 1;
// Slack after the produced bytes that those moves may write into.
constexpr std::size_t OutputSlack = 2 * CopySlack;
static_assert(OutputSlack >= MaxOverwrite, "the slack takes every byte a move writes past the output");
static_assert(MaxOverwrite >= 2 * 8 - 1 && MaxOverwrite >= LiteralMove - 1);
// A group: its flags byte and eight tokens of two bytes at most.
constexpr std::size_t GroupMaxBytes = 1 + 8 * 2;
// The fast loop takes a whole group while it and an 8-byte read past its
// end (a literal run's move, or a copy word) lie within the counted and the
// available bytes, so that nothing need be compared between its tokens.
constexpr std::size_t FastGroupBytes = GroupMaxBytes + LiteralMove;
static_assert(FastGroupBytes == 25);
// The most bytes a group produces, and the room the output must have past
// the bytes produced before the fast loop takes a group.
constexpr std::size_t GroupMaxOutput = 8 * MaxMatch;
constexpr std::size_t FastGroupRoom = GroupMaxOutput + OutputSlack;

// The 8-byte chunks of a copy from d = 1 to 7 bytes back, which repeats
// with period d, on a little-endian machine: the first is the d bytes
// before it (Mask) laid side by side (Spread); the next one is this one's
// bytes from r = 8 mod d on (shifted Down 8r bits), the rest of it being
// the bytes from r - d on (shifted Up 8(d - r) bits), which are the same.
struct PeriodicChunks {
  std::uint64_t Mask;
  std::uint64_t Spread;
  unsigned Down;
  unsigned Up;
};
constexpr auto Periodic = [] {
  std::array<PeriodicChunks, 8> table{};
  for (unsigned d = 1; d < 8; ++d) {
    const unsigned r = 8 % d;
    std::uint64_t spread = 0;
    for (unsigned at = 0; at < 8; at += d) spread |= std::uint64_t{1} << (8 * at);
    table[d] = PeriodicChunks{(std::uint64_t{1} << (8 * d)) - 1, spread, 8 * r, 8 * (d - r)};
  }
  return table;
}();

// Produces one copy of `length` bytes from `distance` bytes back.
inline void Copy(std::uint8_t* dst, std::size_t distance, std::size_t length) {
  const std::uint8_t* src = dst - distance;
  if (distance >= CopySlack) {
    // Chunks never overlap what they read; bytes written past `length` are
    // overwritten later or dropped. Two chunks always, as most copies are
    // short: fewer mispredicted loop ends.
    std::memcpy(dst, src, CopySlack);
    std::memcpy(dst + CopySlack, src + CopySlack, CopySlack);
    for (std::size_t k = 2 * CopySlack; k < length; k += CopySlack) std::memcpy(dst + k, src + k, CopySlack);
  } else if (distance >= 8) {
    // The same with 8-byte chunks, which read at least 8 bytes back.
    std::memcpy(dst, src, 8);
    std::memcpy(dst + 8, src + 8, 8);
    for (std::size_t k = 16; k < length; k += 8) std::memcpy(dst + k, src + k, 8);
  } else {
    // The copy repeats its first `distance` (1 to 7) bytes. Its 8-byte
    // chunks are made in a register, none read back from the output: the
    // first from those bytes, each next one from the one before, as the
    // bytes 8 further on are those 8 mod distance further on.
    const PeriodicChunks& p = Periodic[distance];
    std::uint64_t chunk;
    std::memcpy(&chunk, src, 8);  // bytes past the first `distance` are masked off
    chunk = (chunk & p.Mask) * p.Spread;
    for (std::size_t k = 0; k < length; k += 8) {
      std::memcpy(dst + k, &chunk, 8);
      chunk = (chunk >> p.Down) | (chunk << p.Up);
    }
  }
}

// Produces exactly `length` bytes at out + produced from `distance` bytes
// back, byte by byte, the window fill standing in before out[0]; writes
// nothing past them.
inline void CopyExact(std::uint8_t* out, std::size_t produced, std::size_t distance, std::size_t length) {
  for (std::size_t i = produced; i < produced + length; ++i) out[i] = i >= distance ? out[i - distance] : WindowFill;
}

// The distance back of the copy word `word` with `produced` bytes made.
inline std::size_t CopyDistance(unsigned word, std::size_t produced) {
  const unsigned writeCell = (WindowStart + produced) & WindowMask;
  const std::size_t distance = (writeCell - CopyPosition(static_cast<std::uint16_t>(word))) & WindowMask;
  return distance == 0 ? WindowSize : distance;
}

// Where the output lies. Framed: in the decoder's own buffer, WindowSize
// bytes of fill in front of it standing for the untouched window, and room
// behind it for the most the block can produce and the moves past it, so
// that nothing is checked. Bare: in a caller's buffer with room for the
// block's bytes only; a copy that starts before its first byte and the
// moves past a token's bytes are checked.
enum class Output { Framed, Bare };

// The copy token `word` with `produced` bytes made so far, which may write
// up to MaxOverwrite bytes past its own; returns its length.
template <Output Where>
inline std::size_t CopyToken(unsigned word, std::uint8_t* out, std::size_t produced) {
  const std::size_t length = CopyLength(static_cast<std::uint16_t>(word));
  const std::size_t distance = CopyDistance(word, produced);
  if (Where == Output::Bare && distance > produced) [[unlikely]] {
    CopyExact(out, produced, distance, length);  // starts in cells not yet written
  } else {
    Copy(out + produced, distance, length);
  }
  return length;
}

inline unsigned WordAt(const std::uint8_t* in) { return (unsigned{in[0]} << 8) | in[1]; }

// Bytes of a group after its flags byte, by flags byte: a literal takes one,
// a copy two.
constexpr auto GroupTokenBytes = [] {
  std::array<std::uint8_t, 256> bytes{};
  for (unsigned f = 0; f < 256; ++f) bytes[f] = static_cast<std::uint8_t>(16 - std::popcount(f));
  return bytes;
}();

// Decodes the tokens of the n counted bytes at `in`, of which `avail` can be
// read (zero stands in for the others), into `out`, which has room for
// `capacity` bytes, at least as many as the tokens produce; returns the
// bytes produced and sets *consumed to the counted bytes taken.
template <Output Where>
std::size_t DecodeTokens(const std::uint8_t* in, std::size_t n, std::size_t avail, std::uint8_t* out,
                         std::size_t capacity, std::size_t* consumed) {
  std::size_t count = 0;
  std::size_t produced = 0;
  // Whole groups while a group and an 8-byte read past its end stay below
  // both the count and the data (FastGroupBytes), and the output has room
  // for the group and the moves past it: nothing need be compared between
  // their tokens. A group is taken as runs of literals,
  // each moved with one 8-byte move whatever its length, each but the last
  // ended by a copy: the branches follow the group's copies rather than
  // each token. Where the next group starts follows from the flags byte
  // alone, which keeps it off the chain of the group's tokens.
  const std::size_t whole = std::min(n, avail);
  while (count + FastGroupBytes <= whole && (Where == Output::Framed || produced + FastGroupRoom <= capacity)) {
    unsigned flags = in[count];
    const std::uint8_t* token = in + count + 1;
    if (flags == 0xFF) {
      // Eight literals, the common group of data that does not repeat.
      std::memcpy(out + produced, token, 8);
      produced += 8;
      count += 9;
      continue;
    }
    count += 1 + GroupTokenBytes[flags];
    unsigned left = 8;  // tokens of the group still to come; flags holds their bits, bit 0 first
    for (;;) {
      // Bits above the group's are zero, so a run never passes its end.
      const auto literals = static_cast<unsigned>(std::countr_zero(~flags));
      std::memcpy(out + produced, token, LiteralMove);
      produced += literals;
      token += literals;
      left -= literals;
      if (left == 0) break;
      produced += CopyToken<Where>(WordAt(token), out, produced);
      token += 2;
      flags >>= literals + 1;
      if (--left == 0) break;
    }
  }
  // The rest token by token, from the group the fast loop stopped at; a
  // copy writes past its bytes only where the output has room.
  TokenReader reader{in, avail, count};
  while (reader.Count < n) {
    const Token token = reader.Next();
    if (token.Literal) {
      out[produced++] = static_cast<std::uint8_t>(token.Value);
    } else if (Where == Output::Framed || produced + MaxMatch + MaxOverwrite <= capacity) {
      produced += CopyToken<Where>(token.Value, out, produced);
    } else {
      const std::size_t length = token.Length();
      CopyExact(out, produced, CopyDistance(token.Value, produced), length);
      produced += length;
    }
  }
  *consumed = reader.Count;
  return produced;
}

// A buffer of at least `capacity` bytes whose first WindowSize bytes are the
// window fill. It is kept per thread and only grows: decoding writes behind
// the fill, never into it, so a block costs no allocation and no fill once
// the thread has decoded one as large.
std::uint8_t* DecodeBuffer(std::size_t capacity) {
  thread_local std::unique_ptr<std::uint8_t[]> buffer;
  thread_local std::size_t size = 0;
  if (size < capacity) {
    // Zeroed, so that even the bytes past the output that a short-period
    // copy reads and masks off have a value.
    buffer = std::make_unique<std::uint8_t[]>(capacity);
    size = capacity;
    std::memset(buffer.get(), WindowFill, WindowSize);
  }
  return buffer.get();
}

// DecodeBlockInto with the output where `Where` says.
template <Output Where>
std::size_t DecodeInto(std::span<const std::uint8_t> data, std::uint8_t* out, std::size_t capacity,
                       std::size_t* extent) {
  const std::size_t n = BlockSizeWord(data);
  // The tokens read at most n + 2 bytes after the size word; where the data
  // ends earlier, zero bytes stand in for the missing ones.
  const std::size_t avail = data.size() > SizeWordBytes ? data.size() - SizeWordBytes : 0;
  const std::uint8_t* const in = avail > 0 ? data.data() + SizeWordBytes : nullptr;
  std::size_t count = 0;
  const std::size_t produced = DecodeTokens<Where>(in, n, avail, out, capacity, &count);
  *extent = SizeWordBytes + count;
  return produced;
}

}  // namespace

std::size_t DecodeBlockInto(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, std::size_t* extent) {
  return DecodeInto<Output::Bare>(data, out.data(), out.size(), extent);
}

DecodedBlock DecodeBlock(std::span<const std::uint8_t> data) {
  const auto n = static_cast<std::uint16_t>(BlockSizeWord(data));
  const std::size_t capacity = MaxDecodedSize(n) + OutputSlack;
  std::uint8_t* const out = DecodeBuffer(WindowSize + capacity) + WindowSize;
  DecodedBlock result;
  const std::size_t produced = DecodeInto<Output::Framed>(data, out, capacity, &result.Extent);
  result.Bytes.assign(out, out + produced);
  result.Consumed = std::min(result.Extent, data.size());
  result.SizeWord = n;
  return result;
}

}  // namespace zembrik
