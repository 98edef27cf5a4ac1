#include "rom/patch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/reference.h"

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;
using patch::PatchFailure;

// The CRC32 of the first `count` bytes, bit by bit, apart from the library's.
std::uint32_t SlowCrc32(const Bytes& bytes, std::size_t count) {
  return reference::Crc32BitByBit(std::span(bytes).first(count));
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

// A BPS applier written from the format's description: nothing (and a test
// failure) for anything it does not accept.
std::optional<Bytes> ApplyBpsByHand(const Bytes& patch, const Bytes& source) {
  if (patch.size() < 16 || std::string(patch.begin(), patch.begin() + 4) != "BPS1") {
    ADD_FAILURE() << "no BPS1";
    return std::nullopt;
  }
  std::size_t at = 4;
  const std::size_t end = patch.size() - 12;
  const auto number = [&]() -> std::uint64_t {
    std::uint64_t value = 0, shift = 1;
    for (;;) {
      if (at >= end) throw std::string("cut");
      const std::uint8_t b = patch[at++];
      value += (b & 0x7F) * shift;
      if (b & 0x80) return value;
      shift <<= 7;
      value += shift;
    }
  };
  try {
    const std::uint64_t sourceSize = number(), targetSize = number(), metadata = number();
    at += metadata;
    EXPECT_EQ(sourceSize, source.size());
    EXPECT_EQ(Le32(patch, end), SlowCrc32(source, source.size()));
    EXPECT_EQ(Le32(patch, end + 8), SlowCrc32(patch, patch.size() - 4));
    Bytes target;
    std::int64_t sourceCursor = 0, targetCursor = 0;
    while (at < end) {
      const std::uint64_t n = number();
      const std::size_t length = (n >> 2) + 1;
      if ((n & 3) == 0) {
        for (std::size_t i = 0; i < length; ++i) target.push_back(source.at(target.size()));
      } else if ((n & 3) == 1) {
        for (std::size_t i = 0; i < length; ++i) target.push_back(patch.at(at++));
      } else {
        const std::uint64_t d = number();
        std::int64_t& cursor = (n & 3) == 2 ? sourceCursor : targetCursor;
        cursor += (d & 1) ? -static_cast<std::int64_t>(d >> 1) : static_cast<std::int64_t>(d >> 1);
        for (std::size_t i = 0; i < length; ++i) {
          target.push_back((n & 3) == 2 ? source.at(static_cast<std::size_t>(cursor++))
                                        : target.at(static_cast<std::size_t>(cursor++)));
        }
      }
    }
    EXPECT_EQ(at, end);
    EXPECT_EQ(target.size(), targetSize);
    EXPECT_EQ(Le32(patch, end + 4), SlowCrc32(target, target.size()));
    return target;
  } catch (...) {
    ADD_FAILURE() << "the patch reads outside itself or its files";
    return std::nullopt;
  }
}

// Deterministic bytes that do not repeat: a game image's stand-in.
Bytes Noise(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

struct Change {
  const char* Name;
  Bytes Original;
  Bytes Changed;
};

std::vector<Change> Changes() {
  const Bytes image = Noise(0x40000, 7);
  std::vector<Change> changes;
  changes.push_back({"no change", image, image});
  Bytes b = image;
  b[0x1234] ^= 1;
  changes.push_back({"one byte", image, b});
  b = image;
  for (std::size_t i = 0x8000; i < 0x8800; i += 3) b[i] = 0;
  changes.push_back({"scattered bytes", image, b});
  // A run of 0x3000 bytes moved to the image's end and its old place filled.
  b = image;
  std::copy(image.begin() + 0x10000, image.begin() + 0x13000, b.end() - 0x3000);
  std::fill(b.begin() + 0x10000, b.begin() + 0x13000, 0xFF);
  changes.push_back({"moved run", image, b});
  b = image;
  b.insert(b.end(), 0x800, 0xFF);
  b.insert(b.end(), image.begin(), image.begin() + 0x100);
  changes.push_back({"grown", image, b});
  changes.push_back({"shrunk", image, Bytes(image.begin(), image.begin() + 0x20000)});
  changes.push_back({"from nothing", Bytes{}, Noise(100, 3)});
  changes.push_back({"to nothing", Noise(100, 3), Bytes{}});
  changes.push_back({"other data", Noise(5000, 1), Noise(6000, 2)});
  return changes;
}

TEST(BpsPatch, AnApplierFromTheDescriptionGivesTheChangedFile) {
  for (const Change& c : Changes()) {
    SCOPED_TRACE(c.Name);
    const patch::PatchResult made = patch::MakeBps(c.Original, c.Changed);
    ASSERT_EQ(made.Failure, PatchFailure::None);
    EXPECT_EQ(made.TargetCrc, SlowCrc32(c.Changed, c.Changed.size()));
    const std::optional<Bytes> byHand = ApplyBpsByHand(made.Bytes, c.Original);
    EXPECT_TRUE(byHand && *byHand == c.Changed);
    const patch::PatchResult applied = patch::ApplyPatch(made.Bytes, c.Original);
    ASSERT_EQ(applied.Failure, PatchFailure::None);
    EXPECT_TRUE(applied.Bytes == c.Changed);
    EXPECT_EQ(applied.Kind, patch::PatchKind::Bps);
    // The same files give the same patch.
    EXPECT_TRUE(patch::MakeBps(c.Original, c.Changed).Bytes == made.Bytes);
    // Never much larger than the IPS of the same change.
    const patch::PatchResult ips = patch::MakeIps(c.Original, c.Changed);
    ASSERT_EQ(ips.Failure, PatchFailure::None);
    EXPECT_LE(made.Bytes.size(), ips.Bytes.size() + 64);
    const patch::PatchResult ipsApplied = patch::ApplyPatch(ips.Bytes, c.Original);
    ASSERT_EQ(ipsApplied.Failure, PatchFailure::None);
    EXPECT_TRUE(ipsApplied.Bytes == c.Changed);
  }
}

TEST(BpsPatch, AMovedRunCostsAFewBytes) {
  const Change moved = Changes()[3];
  const patch::PatchResult bps = patch::MakeBps(moved.Original, moved.Changed);
  const patch::PatchResult ips = patch::MakeIps(moved.Original, moved.Changed);
  // The IPS holds the 0x3000 moved bytes and the fill; the BPS a copy and a run.
  EXPECT_GT(ips.Bytes.size(), std::size_t{0x6000});
  EXPECT_LT(bps.Bytes.size(), std::size_t{64});
}

// A patch with its own CRC32 made right after an edit.
Bytes Resealed(Bytes patch) {
  const std::uint32_t crc = SlowCrc32(patch, patch.size() - 4);
  for (int i = 0; i < 4; ++i) patch[patch.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return patch;
}

TEST(BpsPatch, BadPatchesAreRefusedWithTheirFigures) {
  const Change c = Changes()[2];
  const Bytes good = patch::MakeBps(c.Original, c.Changed).Bytes;
  const std::size_t footer = good.size() - 12;
  Bytes otherSource = c.Original;
  otherSource[5] ^= 0x40;
  Bytes wrongTarget = good;
  wrongTarget[footer + 4] ^= 1;
  Bytes damaged = good;
  damaged[footer] ^= 1;  // the source CRC32 as stored: the patch no longer matches its own
  Bytes trailing(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(footer));
  trailing.push_back(0x80);
  trailing.insert(trailing.end(), good.begin() + static_cast<std::ptrdiff_t>(footer), good.end());
  struct Bad {
    const char* Name;
    Bytes Patch;
    Bytes File;
    PatchFailure Failure;
  };
  const std::vector<Bad> cases = {
      {"empty", {}, c.Original, PatchFailure::NotAPatch},
      {"another format", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, c.Original, PatchFailure::NotAPatch},
      {"only the magic", {'B', 'P', 'S', '1'}, c.Original, PatchFailure::Truncated},
      {"cut in its actions", Bytes(good.begin(), good.begin() + 200), c.Original, PatchFailure::Truncated},
      {"cut in its checksums", Bytes(good.begin(), good.end() - 2), c.Original, PatchFailure::Truncated},
      {"a byte after its actions", Resealed(trailing), c.Original, PatchFailure::Malformed},
      {"damaged", damaged, c.Original, PatchFailure::PatchCrc},
      {"another size", good, Bytes(c.Original.begin(), c.Original.end() - 1), PatchFailure::SourceSize},
      {"another file", good, otherSource, PatchFailure::SourceCrc},
      {"a wrong target CRC32", Resealed(wrongTarget), c.Original, PatchFailure::TargetCrc},
      {"an IPS cut short", {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 4, 'a', 'b'}, c.Original, PatchFailure::Truncated},
      {"an IPS without EOF", {'P', 'A', 'T', 'C', 'H'}, c.Original, PatchFailure::Truncated},
      {"an IPS with bytes after EOF", {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F', 1}, c.Original, PatchFailure::Malformed},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.Name);
    const patch::PatchResult applied = patch::ApplyPatch(bad.Patch, bad.File);
    EXPECT_EQ(applied.Failure, bad.Failure);
    EXPECT_TRUE(applied.Bytes.empty());
  }
  // The figures name both sides.
  patch::PatchResult applied = patch::ApplyPatch(good, otherSource);
  EXPECT_EQ(applied.SourceCrc, SlowCrc32(c.Original, c.Original.size()));
  EXPECT_EQ(applied.FoundCrc, SlowCrc32(otherSource, otherSource.size()));
  applied = patch::ApplyPatch(good, Bytes(10, 0));
  EXPECT_EQ(applied.SourceSize, c.Original.size());
  EXPECT_EQ(applied.FoundSize, 10u);
  applied = patch::ApplyPatch(Resealed(wrongTarget), c.Original);
  EXPECT_EQ(applied.FoundCrc, SlowCrc32(c.Changed, c.Changed.size()));
  EXPECT_EQ(applied.TargetCrc, applied.FoundCrc ^ 1);
}

// A BPS patch of the actions given (after the three header numbers) from
// `source` to `target`, its three CRC32s right.
Bytes SealedBps(const Bytes& header, const Bytes& actions, const Bytes& source, const Bytes& target) {
  Bytes patch = {'B', 'P', 'S', '1'};
  patch.insert(patch.end(), header.begin(), header.end());
  patch.insert(patch.end(), actions.begin(), actions.end());
  for (const std::uint32_t crc : {SlowCrc32(source, source.size()), SlowCrc32(target, target.size()), 0u}) {
    for (int i = 0; i < 4; ++i) patch.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  }
  return Resealed(patch);
}

// A TargetCopy reads only bytes already written: from the byte before the
// write position it repeats it; from the write position itself it would
// read what is not yet there (the patch's target CRC32 made for the zeros
// such a read finds), and is refused.
TEST(BpsPatch, TargetCopyReadsOnlyWhatIsWritten) {
  const Bytes empty;
  const Bytes header = {0x80, 0x84, 0x80};  // source 0 bytes, target 4, no metadata
  // TargetRead of 1 ("A"), then TargetCopy of 3 with the cursor moved by
  // +0 (from 0) or +1 (to 1, the write position).
  const Bytes repeat = SealedBps(header, {0x81, 'A', 0x8B, 0x80}, empty, {'A', 'A', 'A', 'A'});
  const patch::PatchResult repeated = patch::ApplyPatch(repeat, empty);
  EXPECT_EQ(repeated.Failure, PatchFailure::None);
  EXPECT_EQ(repeated.Bytes, (Bytes{'A', 'A', 'A', 'A'}));
  const Bytes ahead = SealedBps(header, {0x81, 'A', 0x8B, 0x82}, empty, {'A', 0, 0, 0});
  const patch::PatchResult refused = patch::ApplyPatch(ahead, empty);
  EXPECT_EQ(refused.Failure, PatchFailure::Malformed);
  EXPECT_TRUE(refused.Bytes.empty());
}

TEST(IpsApply, RunsAndTheTruncationSize) {
  const Bytes file(16, 0xAA);
  struct Case {
    const char* Name;
    Bytes Patch;
    Bytes Result;
  };
  Bytes grown(20, 0xAA);
  grown[16] = grown[17] = 0;
  grown[18] = 'x';
  grown[19] = 'y';
  Bytes run = file;
  std::fill(run.begin() + 2, run.begin() + 7, 0x11);
  const std::vector<Case> cases = {
      {"nothing", {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'}, file},
      {"a run of five", {'P', 'A', 'T', 'C', 'H', 0, 0, 2, 0, 0, 0, 5, 0x11, 'E', 'O', 'F'}, run},
      {"past the end, zeros between", {'P', 'A', 'T', 'C', 'H', 0, 0, 18, 0, 2, 'x', 'y', 'E', 'O', 'F'}, grown},
      {"cut to 4", {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F', 0, 0, 4}, Bytes(4, 0xAA)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const patch::PatchResult applied = patch::ApplyPatch(c.Patch, file);
    ASSERT_EQ(applied.Failure, PatchFailure::None);
    EXPECT_TRUE(applied.Bytes == c.Result);
    EXPECT_EQ(applied.Kind, patch::PatchKind::Ips);
  }
  // A run of no bytes changes nothing, also on an empty file.
  const patch::PatchResult empty =
      patch::ApplyPatch(Bytes{'P', 'A', 'T', 'C', 'H', 0, 0, 0, 0, 0, 0, 0, 0x05, 'E', 'O', 'F'}, Bytes{});
  EXPECT_EQ(empty.Failure, PatchFailure::None);
  EXPECT_TRUE(empty.Bytes.empty());
  // A truncation size past the result is refused.
  EXPECT_EQ(patch::ApplyPatch(Bytes{'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F', 0, 0, 17}, file).Failure,
            PatchFailure::Malformed);
}

}  // namespace
}  // namespace zembrik
