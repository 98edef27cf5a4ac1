// Writing a block's tokens: a flags byte in front of each group of eight
// (bit 0 for the first token, 1 for a literal), literal bytes and
// big-endian copy words, and the size word at the end. Shared by both
// encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/format.h"

namespace zembrik {

struct TokenWriter {
  std::span<std::uint8_t> Out;  // at least MaxEncodedBlockSize bytes
  std::size_t Length;           // bytes written, size word included
  std::size_t FlagsPlace;       // where the current group's flags byte goes
  unsigned Flags;               // the current group's flags so far
  unsigned Bit;                 // tokens of the current group so far
};

// The block of an empty piece: a size word of 0, which decodes to nothing
// (a flags byte would announce a token that is not there). Its length.
inline std::size_t WriteEmptyBlock(std::span<std::uint8_t> out) {
  out[0] = 0;
  out[1] = 0;
  return SizeWordBytes;
}

// A writer at the first token of a block: the size word's place and the
// first flags byte's are reserved.
inline TokenWriter StartTokens(std::span<std::uint8_t> out) {
  return TokenWriter{out, SizeWordBytes + 1, SizeWordBytes, 0, 0};
}

inline void PutLiteral(TokenWriter& w, std::uint8_t byte) {
  w.Flags |= 1u << w.Bit;
  w.Out[w.Length++] = byte;
}

inline void PutCopy(TokenWriter& w, unsigned length, unsigned cell) {
  const std::uint16_t word = CopyWord(static_cast<std::uint8_t>(length), static_cast<std::uint16_t>(cell));
  w.Out[w.Length++] = static_cast<std::uint8_t>(word >> 8);
  w.Out[w.Length++] = static_cast<std::uint8_t>(word);
}

// After each token: a group of eight is closed, and the next one's flags
// byte reserved only when `more` tokens follow, so that no block ends with
// a flags byte that announces nothing.
inline void EndToken(TokenWriter& w, bool more) {
  if (++w.Bit < 8) return;
  w.Out[w.FlagsPlace] = static_cast<std::uint8_t>(w.Flags);
  w.Flags = 0;
  w.Bit = 0;
  if (more) w.FlagsPlace = w.Length++;
}

// Closes the last group and writes the size word; the block's length.
inline std::size_t FinishTokens(TokenWriter& w) {
  if (w.Bit > 0) w.Out[w.FlagsPlace] = static_cast<std::uint8_t>(w.Flags);
  const std::size_t stream = w.Length - SizeWordBytes;
  w.Out[0] = static_cast<std::uint8_t>(stream >> 8);
  w.Out[1] = static_cast<std::uint8_t>(stream);
  return w.Length;
}

}  // namespace zembrik
