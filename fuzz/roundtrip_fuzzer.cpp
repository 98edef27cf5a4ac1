// An arbitrary piece of 0 to 2048 bytes: its greedy block is the exhaustive
// search's, byte for byte, in both builds of the search; it and the
// smallest block decode back to the piece and end at their size words; the
// smallest is never longer than the greedy one; blocks of exactly some
// lengths from the smallest to the all-literal one decode back too, and only
// the smallest + 1 may be missing among them.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/length_encoder.h"
#include "codec/match_internal.h"
#include "codec/optimal_encoder.h"
#include "fuzz/fuzz_check.h"
#include "tests/reference.h"

namespace {

// Pieces up to this long are held to the exhaustive search whole; of longer
// ones, the first this many bytes, so that a run stays fast.
constexpr std::size_t ReferencePiece = 256;

void CheckBlock(const std::vector<std::uint8_t>& block, std::span<const std::uint8_t> piece) {
  FUZZ_CHECK(block.size() >= 2);
  FUZZ_CHECK(block.size() <= zembrik::MaxEncodedBlockSize);
  FUZZ_CHECK(((std::size_t{block[0]} << 8) | block[1]) == block.size() - 2);
  const zembrik::DecodedBlock decoded = zembrik::DecodeBlock(block);
  FUZZ_CHECK(decoded.Extent == block.size());
  FUZZ_CHECK(std::equal(decoded.Bytes.begin(), decoded.Bytes.end(), piece.begin(), piece.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zembrik;
  const std::span<const std::uint8_t> piece(data, std::min(size, BlockSize));
  const std::span<const std::uint8_t> head = piece.first(std::min(piece.size(), ReferencePiece));
  const std::vector<std::uint8_t> expected = reference::EncodeBlockLinear(head);
  for (const bool generic : {false, true}) {
    internal::UseGenericSearchOnly(generic);
    FUZZ_CHECK(EncodeBlock(head) == expected);
  }
  internal::UseGenericSearchOnly(false);
  const std::vector<std::uint8_t> greedy = EncodeBlock(piece);
  CheckBlock(greedy, piece);
  const std::vector<std::uint8_t> smallest = EncodeBlockOptimal(piece);
  CheckBlock(smallest, piece);
  FUZZ_CHECK(smallest.size() <= greedy.size());
  // Both ways of finding the copies give the same block.
  for (const internal::CopyFinder finder : {internal::CopyFinder::Chains, internal::CopyFinder::Lanes}) {
    internal::UseCopyFinder(finder);
    FUZZ_CHECK(EncodeBlockOptimal(piece) == smallest);
  }
  internal::UseCopyFinder(internal::CopyFinder::Chosen);
  const std::size_t allLiteral = 2 + piece.size() + (piece.size() + 7) / 8;
  // Nine lengths in a row halfway hold at least one step of 2 bits over a
  // length, where a byte cut off a copy becomes a 1-byte copy.
  std::vector<std::size_t> lengths = {smallest.size(), smallest.size() + 1, greedy.size(), allLiteral, allLiteral + 1};
  for (std::size_t length = (smallest.size() + allLiteral) / 2, k = 0; k < 9 && length <= allLiteral; ++k, ++length) {
    lengths.push_back(length);
  }
  for (const std::size_t length : lengths) {
    std::vector<std::uint8_t> block(MaxEncodedBlockSize + 1);
    const std::size_t built = EncodeBlockToLength(piece, length, block);
    const std::size_t reachable = LongestReachableLength(piece, length);
    if (length > allLiteral) {
      FUZZ_CHECK(built == 0 && reachable == allLiteral);
      continue;
    }
    FUZZ_CHECK(built == 0 ? length == smallest.size() + 1 && reachable == smallest.size()
                          : built == length && reachable == length);
    if (built == 0) continue;
    block.resize(built);
    CheckBlock(block, piece);
  }
  return 0;
}
