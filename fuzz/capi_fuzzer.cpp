// Arbitrary bytes through the C interface's decoder: zembrik_decode_bound
// is exactly what zembrik_decode produces, a buffer of that size takes it,
// one byte less is refused with nothing written, and the bytes are the C++
// decoder's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/decoder.h"
#include "fuzz/fuzz_check.h"
#include "include/zembrik.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  // A size word far beyond the input asks for zero stand-ins: kept within a
  // few hundred bytes past the end, so that the runs go to the tokens while
  // blocks still read past it.
  std::vector<unsigned char> in(raw, raw + size);
  if (size >= 2 && ((std::size_t{in[0]} << 8) | in[1]) > size + 300) {
    in[0] = static_cast<unsigned char>((size + 300) >> 8);
    in[1] = static_cast<unsigned char>(size + 300);
  }
  const unsigned char* data = size == 0 ? nullptr : in.data();
  const std::size_t bound = zembrik_decode_bound(data, size);
  FUZZ_CHECK(bound != ZEMBRIK_ERROR);

  constexpr unsigned char Unwritten = 0xA5;
  std::vector<unsigned char> out(bound + 16, Unwritten);
  std::size_t consumed = ZEMBRIK_ERROR;
  const std::size_t produced = zembrik_decode(data, size, out.data(), out.size(), &consumed);
  FUZZ_CHECK(produced == bound);
  FUZZ_CHECK(consumed <= size);
  FUZZ_CHECK(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(bound), out.end(),
                         [](unsigned char b) { return b == Unwritten; }));
  const zembrik::DecodedBlock block = zembrik::DecodeBlock(std::span<const std::uint8_t>(in.data(), size));
  FUZZ_CHECK(block.Bytes.size() == produced);
  FUZZ_CHECK(block.Consumed == consumed);
  FUZZ_CHECK(std::equal(block.Bytes.begin(), block.Bytes.end(), out.begin()));

  // Exactly the bound suffices, without `consumed`.
  std::vector<unsigned char> exact(bound, Unwritten);
  FUZZ_CHECK(zembrik_decode(data, size, exact.empty() ? nullptr : exact.data(), bound, nullptr) == bound);
  FUZZ_CHECK(std::equal(exact.begin(), exact.end(), out.begin()));
  // One byte less is refused, nothing written.
  if (bound > 0) {
    std::vector<unsigned char> small(bound - 1, Unwritten);
    std::size_t untouched = 7;
    FUZZ_CHECK(zembrik_decode(data, size, small.empty() ? nullptr : small.data(), bound - 1, &untouched) ==
               ZEMBRIK_ERROR);
    FUZZ_CHECK(std::all_of(small.begin(), small.end(), [](unsigned char b) { return b == Unwritten; }));
  }
  return 0;
}
