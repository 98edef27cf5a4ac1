/*
 * Converts between numbers and their hexadecimal or decimal text. Both parsers share one digit
 * classifier and differ in what they do with a character it rejects: the lenient one stops and
 * keeps the value so far, the strict one gives up the whole text.
 */
#include "text/number_text.h"

#include "text/hex_text.h"

namespace zembrik {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::uint32_t ParseHex(std::string_view text) {
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  // Tested after the '$' is gone, so "$0x1F" reads as 0x1F here, while ParseStrictHex takes one
  // prefix or the other and rejects that text.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) break;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::optional<std::uint64_t> ParseStrictHex(std::string_view text) {
  if (text.starts_with('$')) {
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
  }
  // Sixteen digits fill the 64 bits exactly, so the shift below never drops one.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::string DecString(std::int64_t value) {
  // Built from the magnitude as unsigned, so the most negative value works.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits.insert(digits.begin(), '-');
  return digits;
}

std::string PaddedDecString(std::int64_t value, int digits) {
  std::string text = DecString(value);
  // Compared as int, so that a negative `digits` adds nothing instead of becoming a huge unsigned
  // width.
  if (static_cast<int>(text.size()) < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

}  // namespace zembrik
