// Number text of the console lines and file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/hex_text.h"

namespace zembrik {

// `text` read as an unsigned 32-bit hexadecimal number. One leading '$' is
// skipped, then one "0x" or "0X"; digits 0-9, A-F, a-f are taken while they
// last, each shifting the value left by four bits, so only the last eight
// count. The first other character ends the number; no digit gives 0.
std::uint32_t ParseHex(std::string_view text);

// `text` read strictly as a hexadecimal number, for the extended forms: one
// optional "$", "0x" or "0X", then 1 to 16 digits 0-9, A-F, a-f and nothing
// else. Nothing for any other text (empty, other characters, too long).
std::optional<std::uint64_t> ParseStrictHex(std::string_view text);

// `value` in decimal: no leading zeros, "0" for zero, '-' before a negative.
std::string DecString(std::int64_t value);

// DecString(value) with '0' put in front until it is `digits` long; never cut.
std::string PaddedDecString(std::int64_t value, int digits);

}  // namespace zembrik
