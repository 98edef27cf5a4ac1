// Offsets and values as the tool prints them: upper-case hexadecimal, no
// prefix. Header-only, so that the codec's messages, the scan's lines and
// the front end's number text share one form without a library between them.
#pragma once

#include <cstdint>
#include <string>

namespace zembrik {

// `value` in upper-case hexadecimal, filled with leading '0' up to
// `minDigits` and longer when the value needs more digits.
inline std::string HexDigits(std::uint64_t value, std::size_t minDigits) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (digits.size() < minDigits) digits.insert(0, minDigits - digits.size(), '0');
  return digits;
}

// `value` as the messages and the extended forms write an offset: "0x" and
// HexDigits(value, minDigits), e.g. "0x01F3A".
inline std::string HexNumber(std::uint64_t value, std::size_t minDigits = 4) {
  return "0x" + HexDigits(value, minDigits);
}

}  // namespace zembrik
