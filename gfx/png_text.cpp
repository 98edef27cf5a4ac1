/*
 * Adds a tEXt chunk to a PNG's bytes and finds one again by the chunk framing alone, so picture
 * data is copied or stepped over without being inflated. The writer goes straight to the last
 * chunk, while the reader walks forward from the first one after the signature. Both take the CRC
 * over type and data, leaving out the length.
 */
#include "gfx/png_text.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace zembrik::png {
namespace {

constexpr std::size_t SignatureBytes = 8;
constexpr std::size_t ChunkOverhead = 12;  // length, type, CRC

std::uint32_t WordAt(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void PutWord(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

std::vector<std::uint8_t> WithText(std::span<const std::uint8_t> file, std::string_view keyword,
                                   std::string_view text) {
  std::vector<std::uint8_t> out(file.begin(), file.end());
  if (file.size() < SignatureBytes + ChunkOverhead) return out;
  // An IEND chunk has no data, so it is exactly the last 12 bytes; the size test above keeps the
  // subtraction from wrapping.
  const std::size_t end = file.size() - ChunkOverhead;
  if (WordAt(file.data() + end) != 0 || std::memcmp(file.data() + end + 4, "IEND", 4) != 0) return out;
  // Length, type, keyword, zero, text, CRC of type to text.
  const std::size_t length = keyword.size() + 1 + text.size();
  std::vector<std::uint8_t> chunk(ChunkOverhead + length, 0);
  PutWord(chunk.data(), static_cast<std::uint32_t>(length));
  std::memcpy(chunk.data() + 4, "tEXt", 4);
  std::memcpy(chunk.data() + 8, keyword.data(), keyword.size());
  std::memcpy(chunk.data() + 8 + keyword.size() + 1, text.data(), text.size());
  PutWord(chunk.data() + 8 + length,
          static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(length + 4))));
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(end), chunk.begin(), chunk.end());
  return out;
}

std::optional<std::string> FindText(std::span<const std::uint8_t> file, std::string_view keyword) {
  std::size_t at = SignatureBytes;
  while (at <= file.size() && file.size() - at >= ChunkOverhead) {
    const std::uint32_t length = WordAt(file.data() + at);
    // The loop's condition leaves at least 12 bytes here, so this cannot wrap; with 20 bytes left,
    // a length of 8 fits and 9 ends the search.
    if (length > file.size() - at - ChunkOverhead) return std::nullopt;
    const std::uint8_t* type = file.data() + at + 4;
    const std::uint8_t* data = type + 4;
    // The length must exceed the keyword's, or the zero byte would be looked for past the data. A
    // chunk with a wrong CRC is passed over and the walk goes on.
    if (std::memcmp(type, "tEXt", 4) == 0 && length > keyword.size() &&
        std::memcmp(data, keyword.data(), keyword.size()) == 0 && data[keyword.size()] == 0 &&
        WordAt(data + length) == static_cast<std::uint32_t>(crc32(0, type, static_cast<uInt>(length + 4)))) {
      return std::string(reinterpret_cast<const char*>(data) + keyword.size() + 1, length - keyword.size() - 1);
    }
    if (std::memcmp(type, "IEND", 4) == 0) return std::nullopt;
    at += ChunkOverhead + length;
  }
  return std::nullopt;
}

}  // namespace zembrik::png
