#include "rom/patch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Applies an IPS patch as any patcher does; fails the test on a malformed one.
Bytes Apply(Bytes image, const Bytes& patch) {
  EXPECT_GE(patch.size(), 8u);
  EXPECT_EQ(std::string(patch.begin(), patch.begin() + 5), "PATCH");
  std::size_t at = 5;
  for (;;) {
    if (at + 3 > patch.size()) {
      ADD_FAILURE() << "patch cut short";
      return image;
    }
    const std::size_t offset = (std::size_t{patch[at]} << 16) | (std::size_t{patch[at + 1]} << 8) | patch[at + 2];
    if (offset == patch::IpsEofOffset) {
      at += 3;
      break;
    }
    const std::size_t length = (std::size_t{patch[at + 3]} << 8) | patch[at + 4];
    EXPECT_GT(length, 0u);
    at += 5;
    if (image.size() < offset + length) image.resize(offset + length);
    std::copy(patch.begin() + static_cast<std::ptrdiff_t>(at), patch.begin() + static_cast<std::ptrdiff_t>(at + length),
              image.begin() + static_cast<std::ptrdiff_t>(offset));
    at += length;
  }
  if (at + 3 == patch.size()) {  // the truncation size
    const std::size_t size = (std::size_t{patch[at]} << 16) | (std::size_t{patch[at + 1]} << 8) | patch[at + 2];
    EXPECT_LT(size, image.size());
    image.resize(size);
    at += 3;
  }
  EXPECT_EQ(at, patch.size()) << "bytes after EOF";
  return image;
}

// The offsets the records start at.
std::vector<std::size_t> Starts(const Bytes& patch) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 5; at + 3 <= patch.size();) {
    const std::size_t offset = (std::size_t{patch[at]} << 16) | (std::size_t{patch[at + 1]} << 8) | patch[at + 2];
    if (offset == patch::IpsEofOffset && at + 3 == patch.size()) break;
    starts.push_back(offset);
    at += 5 + ((std::size_t{patch[at + 3]} << 8) | patch[at + 4]);
  }
  return starts;
}

TEST(IpsPatch, RecordsGiveTheChangedImage) {
  struct Case {
    const char* name;
    std::size_t size;                  // of the original, all 0xFF
    std::vector<std::size_t> changed;  // offsets set to 0x00
    std::size_t grownTo;               // 0: same size
    std::vector<std::size_t> starts;
  };
  const std::vector<Case> cases = {
      {"no change", 64, {}, 0, {}},
      {"one byte", 64, {10}, 0, {10}},
      {"joined across five equal bytes", 64, {10, 16}, 0, {10}},
      {"apart across six", 64, {10, 17}, 0, {10, 17}},
      {"grown", 64, {}, 80, {64}},
      {"at EOF's offset: one byte earlier", 0x454F50, {0x454F46}, 0, {0x454F45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes original(c.size, 0xFF);
    Bytes changed = original;
    if (c.grownTo) changed.resize(c.grownTo, 0x11);
    for (std::size_t at : c.changed) changed[at] = 0;
    const patch::PatchResult made = patch::MakeIps(original, changed);
    ASSERT_EQ(made.Failure, patch::PatchFailure::None);
    EXPECT_TRUE(Apply(original, made.Bytes) == changed);
    EXPECT_EQ(Starts(made.Bytes), c.starts);
  }
  // A stretch longer than a record: cut after 0xFFFF bytes, where the
  // second record would start at 0x454F46, so it starts one byte earlier.
  Bytes original(0x460000, 0xFF);
  Bytes changed = original;
  for (std::size_t i = 0x444F47; i < 0x455000; ++i) changed[i] = 0;
  const patch::PatchResult made = patch::MakeIps(original, changed);
  ASSERT_EQ(made.Failure, patch::PatchFailure::None);
  EXPECT_TRUE(Apply(original, made.Bytes) == changed);
  EXPECT_EQ(Starts(made.Bytes), (std::vector<std::size_t>{0x444F47, 0x454F45}));
}

TEST(IpsPatch, RefusesWhatItCannotHold) {
  const Bytes original((std::size_t{16} << 20) + 16, 0xFF);
  Bytes changed = original;
  changed[(std::size_t{16} << 20) + 3] = 0;
  patch::PatchResult made = patch::MakeIps(original, changed);
  EXPECT_EQ(made.Failure, patch::PatchFailure::IpsBeyondReach);
  EXPECT_EQ(made.Offset, (std::size_t{16} << 20) + 3);
  EXPECT_TRUE(made.Bytes.empty());
  // Below 16 MiB the same image can be patched.
  changed = original;
  changed[(std::size_t{16} << 20) - 1] = 0;
  EXPECT_EQ(patch::MakeIps(original, changed).Failure, patch::PatchFailure::None);
  // Cut to a size 16 MiB cannot hold: refused; below it, the truncation size.
  changed.resize(std::size_t{16} << 20);
  made = patch::MakeIps(original, changed);
  EXPECT_EQ(made.Failure, patch::PatchFailure::IpsBeyondReach);
  EXPECT_EQ(made.Offset, std::size_t{16} << 20);
  made = patch::MakeIps(Bytes(8, 1), Bytes(4, 1));
  ASSERT_EQ(made.Failure, patch::PatchFailure::None);
  EXPECT_TRUE(Apply(Bytes(8, 1), made.Bytes) == Bytes(4, 1));
}

}  // namespace
}  // namespace zembrik
