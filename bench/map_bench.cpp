// The map of an image of nothing but blocks, and every block's references
// and reachability as the bindings list them (Python's map(), the page's
// list), side by side in one run (alternating, medians of the rounds):
//   BuildMap                                       (what --map does)
//   ReferencesOfBlocks + BlocksReachable, a region at once
//   ReferencesOf + BlockReachable, block by block  (each walks back its run)
// The image: a pointer table at 0x200 to every eighth block, then the
// tiles of the corpus packed 2048 bytes a block one after another up to N
// MiB (one run, the longest a game's archive can be), 0xFF after the last.
//   build/test/bench/zembrik_map_bench [ROUNDS] [MIB...]   (default 3 rounds, 8 and 32 MiB)
//   build/test/bench/zembrik_map_bench --write IMAGE MIB    (the image only, for timing --map)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "rom/map.h"
#include "rom/references.h"

namespace {

using zembrik::bench::Bytes;
constexpr std::size_t TableAt = 0x200;
constexpr std::size_t ReferencedEvery = 8;

Bytes BlocksImage(std::size_t mib) {
  const Bytes tiles = zembrik::bench::Tiles();
  std::vector<Bytes> blocks;
  for (std::size_t from = 0; from + zembrik::BlockSize <= tiles.size(); from += zembrik::BlockSize) {
    blocks.push_back(zembrik::EncodeBlock(std::span<const std::uint8_t>(tiles.data() + from, zembrik::BlockSize)));
  }
  const std::size_t size = mib << 20;
  // Room for the table: a long for every eighth of the most blocks N MiB hold.
  const std::size_t blocksAt = TableAt + 4 * (size / 512 / ReferencedEvery + 1);
  Bytes image(blocksAt, 0x11);
  std::size_t slot = TableAt;
  for (std::size_t i = 0; image.size() + zembrik::MaxEncodedBlockSize < size; ++i) {
    if (i % ReferencedEvery == 0) {
      zembrik::WriteLong(image, slot, static_cast<std::uint32_t>(image.size()));
      slot += 4;
    }
    const Bytes& block = blocks[i % blocks.size()];
    image.insert(image.end(), block.begin(), block.end());
  }
  image.resize(size, 0xFF);
  return image;
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zembrik;
  if (argc == 4 && std::string(argv[1]) == "--write") {
    const Bytes image = BlocksImage(static_cast<std::size_t>(std::atoi(argv[3])));
    std::FILE* f = std::fopen(argv[2], "wb");
    const bool done = f != nullptr && std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return f != nullptr && std::fclose(f) == 0 && done ? 0 : 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::atoi(argv[i])));
  if (sizes.empty()) sizes = {8, 32};
  for (const std::size_t mib : sizes) {
    const Bytes image = BlocksImage(mib);
    const ImageMap map = BuildMap(image);
    std::size_t blocks = 0;
    for (const Region& r : map.Regions) blocks += r.Blocks.size();
    std::vector<double> mapping, onePass, eachBlock;
    std::size_t reachedOnce = 0, reachedEach = 0;
    for (int round = 0; round < rounds; ++round) {
      mapping.push_back(Seconds([&] { (void)BuildMap(image); }));
      onePass.push_back(Seconds([&] {
        reachedOnce = 0;
        for (const Region& r : map.Regions) {
          const std::vector<std::vector<std::uint64_t>> refs = ReferencesOfBlocks(r);
          const std::vector<bool> reached = BlocksReachable(r);
          for (std::size_t k = 0; k < reached.size(); ++k) reachedOnce += reached[k] + refs[k].size();
        }
      }));
      eachBlock.push_back(Seconds([&] {
        reachedEach = 0;
        for (const Region& r : map.Regions) {
          for (std::size_t k = 0; k < r.Blocks.size(); ++k) {
            reachedEach += BlockReachable(r, k) + ReferencesOf(r, k).size();
          }
        }
      }));
    }
    std::printf("%zu MiB, %zu blocks: BuildMap %.1f ms; one pass %.2f ms; block by block %.1f ms (%s)\n", mib, blocks,
                1e3 * Median(mapping), 1e3 * Median(onePass), 1e3 * Median(eachBlock),
                reachedOnce == reachedEach ? "the same facts" : "DIFFERENT FACTS");
    std::fflush(stdout);
    if (reachedOnce != reachedEach) return 1;
  }
  return 0;
}
