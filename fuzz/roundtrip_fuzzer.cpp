// An arbitrary piece of 0 to 2048 bytes, encoded and decoded again.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> piece(data, std::min(size, zembrik::BlockSize));
  const std::vector<std::uint8_t> block = zembrik::EncodeBlock(piece);
  FUZZ_CHECK(block.size() >= 2);
  FUZZ_CHECK(block.size() <= zembrik::MaxEncodedBlockSize);
  FUZZ_CHECK(((std::size_t{block[0]} << 8) | block[1]) == block.size() - 2);
  const zembrik::DecodedBlock decoded = zembrik::DecodeBlock(block);
  FUZZ_CHECK(decoded.Consumed == block.size());
  FUZZ_CHECK(std::equal(decoded.Bytes.begin(), decoded.Bytes.end(), piece.begin(), piece.end()));
  return 0;
}
