// Patches: arbitrary bytes as a BPS patch for arbitrary source bytes, and
// arbitrary pairs of files made into BPS and IPS patches and applied.
// The input's first byte picks the job:
// - bit 0 clear: bytes 1-2 give the source's length, then the source, then
//   the patch; with bit 1 set, the patch's "BPS1", its source CRC32 and its
//   own CRC32 are set right first, so that mutations reach the actions. The
//   reader must never read or write outside its inputs, and a patch it
//   accepts gives a file of the target's size and CRC32.
// - bit 0 set: the rest split in two at byte 1's share as the original and
//   a changed file (its first part moved to its end when bit 1 is set, so
//   that the writer copies from the source); both patches must apply back
//   to the changed file, the BPS no larger than the IPS plus 64 bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "rom/crc32.h"
#include "rom/patch.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutLittle32(Bytes& b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A BPS patch's target size, when its header reads; a patch of a few bytes
// may claim MaxPatchedSize, which the reader allows but a fuzzer cannot
// afford on every run.
std::uint64_t ClaimedTarget(const Bytes& patch) {
  if (patch.size() < 4 || patch[0] != 'B' || patch[1] != 'P' || patch[2] != 'S' || patch[3] != '1') return 0;
  std::size_t at = zembrik::patch::BpsMagicSize;
  std::uint64_t value = 0;
  for (int number = 0; number < 2; ++number) {
    value = 0;
    std::uint64_t shift = 1;
    for (;;) {
      if (at >= patch.size() || shift > (std::uint64_t{1} << 56)) return 0;
      const std::uint8_t b = patch[at++];
      value += (b & 0x7F) * shift;
      if (b & 0x80) break;
      shift <<= 7;
      value += shift;
    }
  }
  return value;
}

// Claimed targets above this are not applied (the reader's limit is checked
// by the tests).
constexpr std::uint64_t FuzzTargetMost = std::uint64_t{1} << 20;

void ReadPatch(const std::uint8_t* data, std::size_t size, bool seal) {
  using namespace zembrik::patch;
  if (size < 2) return;
  std::size_t sourceSize = (std::size_t{data[0]} << 8) | data[1];
  data += 2;
  size -= 2;
  if (sourceSize > size) sourceSize = size;
  const Bytes source(data, data + sourceSize);
  Bytes patch(data + sourceSize, data + size);
  if (seal && patch.size() >= BpsMagicSize + BpsFooterSize) {
    patch[0] = 'B', patch[1] = 'P', patch[2] = 'S', patch[3] = '1';
    PutLittle32(patch, patch.size() - BpsFooterSize, zembrik::Crc32(source));
    PutLittle32(patch, patch.size() - 4, zembrik::Crc32(std::span(patch).first(patch.size() - 4)));
  }
  if (ClaimedTarget(patch) > FuzzTargetMost) return;
  const PatchResult applied = ApplyPatch(patch, source);
  if (applied.Failure != PatchFailure::None) {
    FUZZ_CHECK(applied.Bytes.empty());
    return;
  }
  FUZZ_CHECK(applied.Bytes.size() <= MaxPatchedSize);
  if (applied.Kind == PatchKind::Bps) {
    FUZZ_CHECK(applied.Bytes.size() == applied.TargetSize);
    FUZZ_CHECK(zembrik::Crc32(applied.Bytes) == applied.TargetCrc);
  }
}

void RoundTrip(const std::uint8_t* data, std::size_t size, bool move) {
  using namespace zembrik::patch;
  if (size < 1) return;
  const std::size_t split = (size - 1) * data[0] / 255;
  const Bytes original(data + 1, data + 1 + split);
  Bytes changed(data + 1 + split, data + size);
  if (move) {
    // The original's first half, moved behind the changed bytes.
    changed.insert(changed.end(), original.begin(),
                   original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
  }
  const PatchResult bps = MakeBps(original, changed);
  FUZZ_CHECK(bps.Failure == PatchFailure::None);
  const PatchResult back = ApplyPatch(bps.Bytes, original);
  FUZZ_CHECK(back.Failure == PatchFailure::None && back.Bytes == changed);
  const PatchResult ips = MakeIps(original, changed);
  FUZZ_CHECK(ips.Failure == PatchFailure::None);
  const PatchResult ipsBack = ApplyPatch(ips.Bytes, original);
  FUZZ_CHECK(ipsBack.Failure == PatchFailure::None && ipsBack.Bytes == changed);
  FUZZ_CHECK(bps.Bytes.size() <= ips.Bytes.size() + 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    RoundTrip(data + 1, size - 1, (data[0] & 2) != 0);
  } else {
    ReadPatch(data + 1, size - 1, (data[0] & 2) != 0);
  }
  return 0;
}
