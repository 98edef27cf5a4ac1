// The one walk over a block's flags bytes and tokens, as a decoder reads
// them: the decoder's careful part, the output size the C interface
// reports and the scan's measure of a block all take their tokens from it,
// so that they cannot disagree on where a token starts or how long it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/format.h"

namespace zembrik {

// One token: a literal byte, or a copy word.
struct Token {
  bool Literal;
  unsigned Value;   // the literal's byte, or the copy word
  std::size_t End;  // counted bytes read once the token is taken, its flags byte included; above the
                    // size word when the token lies behind the counted bytes
  unsigned Length() const { return Literal ? 1u : CopyLength(static_cast<std::uint16_t>(Value)); }
};

// Reads the tokens of the bytes after a block's size word, `Avail` of them
// readable at `In`; a zero byte stands in for every byte past those, as a
// decoder must read it. `Count` starts at the offset of a flags byte (0 for
// the block's start) and is where the next read begins. Never reads outside
// In[0 .. Avail) and never fails: every byte sequence is a token stream.
struct TokenReader {
  const std::uint8_t* In;
  std::size_t Avail;
  std::size_t Count = 0;
  unsigned Flags = 0;      // the current flags byte's bits still to come, bit 0 first
  unsigned FlagsLeft = 0;  // how many

  unsigned At(std::size_t i) const { return i < Avail ? In[i] : 0u; }

  // The next token, its flags byte read first when the last one is used
  // up. A block's tokens are those read while Count is below its size
  // word: a flags byte that is the last counted byte is still followed by
  // the token its bit 0 announces.
  Token Next() {
    if (FlagsLeft == 0) {
      Flags = At(Count++);
      FlagsLeft = 8;
    }
    const bool literal = (Flags & 1) != 0;
    Flags >>= 1;
    --FlagsLeft;
    if (literal) {
      const unsigned byte = At(Count);
      Count += 1;
      return Token{true, byte, Count};
    }
    const unsigned word = (At(Count) << 8) | At(Count + 1);
    Count += 2;
    return Token{false, word, Count};
  }
};

// The size word of the block at data[0], zero standing in past the data.
inline std::size_t BlockSizeWord(std::span<const std::uint8_t> data) {
  const auto at = [&](std::size_t i) -> std::size_t { return i < data.size() ? data[i] : 0u; };
  return (at(0) << 8) | at(1);
}

// The number of bytes the block at data[0] decodes to (DecodeBlock gives
// exactly as many): the tokens' lengths, read as the decoder reads them.
// `data` holds the bytes from the block on; no byte is produced and none
// outside `data` read.
inline std::size_t DecodedSize(std::span<const std::uint8_t> data) {
  const std::size_t n = BlockSizeWord(data);
  TokenReader reader{data.size() > SizeWordBytes ? data.data() + SizeWordBytes : nullptr,
                     data.size() > SizeWordBytes ? data.size() - SizeWordBytes : 0};
  std::size_t produced = 0;
  while (reader.Count < n) produced += reader.Next().Length();
  return produced;
}

}  // namespace zembrik
