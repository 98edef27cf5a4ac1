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

// Walks the tokens of the n counted bytes after a block's size word, from
// `count` on (the offset of a flags byte: 0 for the block's start), and
// calls visit(token) for each in order until visit returns false. `avail`
// of the bytes are readable at `in`; a zero byte stands in for every byte
// past those, as a decoder must read it. A block's tokens are those begun
// while the count is below n: a flags byte that is the last counted byte is
// still followed by the token its bit 0 announces. Returns the counted bytes
// read, up to the end of the last token visited (n + 2 at most). Never reads
// outside in[0 .. avail) and never fails: every byte sequence is a token
// stream.
template <class Visit>
std::size_t ReadTokens(const std::uint8_t* in, std::size_t avail, std::size_t n, std::size_t count, Visit&& visit) {
  const auto at = [&](std::size_t i) -> unsigned { return i < avail ? in[i] : 0u; };
  while (count < n) {
    const unsigned flags = at(count++);
    // A group, bit 0 first; written as a loop of eight that the compiler
    // can lay out flat.
    unsigned bit = 0;
    do {
      Token token;
      if ((flags >> bit) & 1) {
        token = Token{true, at(count), count + 1};
      } else {
        token = Token{false, (at(count) << 8) | at(count + 1), count + 2};
      }
      count = token.End;
      if (!visit(token)) return count;
    } while (++bit < 8 && count < n);
  }
  return count;
}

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
  std::size_t produced = 0;
  ReadTokens(data.size() > SizeWordBytes ? data.data() + SizeWordBytes : nullptr,
             data.size() > SizeWordBytes ? data.size() - SizeWordBytes : 0, n, 0, [&](const Token& token) {
               produced += token.Length();
               return true;
             });
  return produced;
}

}  // namespace zembrik
