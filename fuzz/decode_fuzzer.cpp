// Arbitrary bytes as the data from a block's offset on, decoded as a reader
// that takes the block field by field does.
#include <cstddef>
#include <cstdint>

#include "codec/decoder.h"
#include "fuzz/fuzz_check.h"
#include "tests/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  const zembrik::DecodedBlock first = zembrik::DecodeBlock(in);
  const std::size_t n = size == 0 ? 0 : size == 1 ? std::size_t{data[0]} << 8 : (std::size_t{data[0]} << 8) | data[1];
  FUZZ_CHECK(first.Consumed <= size);
  FUZZ_CHECK(first.Consumed <= 2 + n + 2);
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
