// PNG text chunks (tEXt: a keyword, a zero byte, Latin-1 text) added to and
// found in a PNG file's bytes, apart from the picture's reader and writer:
// a picture's own record rides in one, and an editor that drops it loses
// nothing of the picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zembrik::png {

// `file` (a PNG's bytes, as WriteIndexed makes them) with a tEXt chunk of
// `keyword` (1 to 79 printable characters) and `text` put before its IEND
// chunk. `file` unchanged when it ends in no IEND chunk.
std::vector<std::uint8_t> WithText(std::span<const std::uint8_t> file, std::string_view keyword, std::string_view text);

// The text of the first tEXt chunk of `keyword` in `file` whose checksum is
// right; nothing when there is none. Walks the chunks only as long as they
// lie inside `file`.
std::optional<std::string> FindText(std::span<const std::uint8_t> file, std::string_view keyword);

}  // namespace zembrik::png
