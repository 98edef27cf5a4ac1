// Arbitrary bytes as the data from a block's offset on, decoded as a reader
// that takes the block field by field does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/decoder.h"
#include "fuzz/fuzz_check.h"
#include "tests/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  // A size word far beyond the input decodes mostly zero stand-ins; it is
  // cut to the input's length and a few bytes more, which still lets blocks
  // run past the end, so that the runs go to the tokens.
  std::vector<std::uint8_t> input(raw, raw + size);
  if (size >= 2 && ((std::size_t{input[0]} << 8) | input[1]) > size + 8) {
    input[0] = static_cast<std::uint8_t>((size + 8) >> 8);
    input[1] = static_cast<std::uint8_t>(size + 8);
  }
  const std::uint8_t* data = input.data();
  const std::span<const std::uint8_t> in(data, size);
  const zembrik::DecodedBlock first = zembrik::DecodeBlock(in);
  const std::size_t n = size == 0 ? 0 : size == 1 ? std::size_t{data[0]} << 8 : (std::size_t{data[0]} << 8) | data[1];
  FUZZ_CHECK(first.Consumed <= size);
  FUZZ_CHECK(first.Consumed <= 2 + n + 2);
  FUZZ_CHECK(first.Consumed == std::min(first.Extent, size));
  FUZZ_CHECK(first.SizeWord == n);
  FUZZ_CHECK(first.Bytes.size() <= zembrik::MaxDecodedSize(static_cast<std::uint16_t>(n)));
  // Copies produce at most 64 bytes for a word of two counted bytes.
  FUZZ_CHECK(first.Bytes.size() <= 64 * (n + 2));
  // The same as a reader that takes the block field by field.
  const auto [bytes, consumed] = zembrik::reference::DecodeBlock(in);
  FUZZ_CHECK(first.Bytes == bytes);
  FUZZ_CHECK(first.Consumed == consumed);
  const zembrik::DecodedBlock second = zembrik::DecodeBlock(in);
  FUZZ_CHECK(second.Consumed == first.Consumed);
  FUZZ_CHECK(second.Bytes == first.Bytes);
  return 0;
}
