// The library's side of bench/python_bench.py: the times of the work the
// Python module's calls do, called from C++, over the files the script
// writes. Prints one "name nanoseconds" line per measure, the least of
// ROUNDS rounds.
//   zembrik_python_bench_native TILES IMAGE ROUNDS
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/encoder.h"
#include "codec/format.h"
#include "rom/scan.h"

namespace {

std::vector<std::uint8_t> ReadWhole(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

template <class Work>
long long LeastNanoseconds(int rounds, Work work) {
  long long least = -1;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    if (least < 0 || ns.count() < least) least = ns.count();
  }
  return least;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zembrik_python_bench_native TILES IMAGE ROUNDS\n");
    return 2;
  }
  const std::vector<std::uint8_t> tiles = ReadWhole(argv[1]);
  const std::vector<std::uint8_t> image = ReadWhole(argv[2]);
  const int rounds = std::atoi(argv[3]);
  std::vector<std::array<std::uint8_t, zembrik::MaxEncodedBlockSize>> blocks(tiles.size() / zembrik::BlockSize + 1);
  std::size_t packed = 0;
  const long long encode = LeastNanoseconds(rounds, [&] {
    packed = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      const std::size_t at = k * zembrik::BlockSize;
      const std::size_t n = std::min(zembrik::BlockSize, tiles.size() - at);
      packed += zembrik::EncodeBlock(std::span<const std::uint8_t>(tiles.data() + at, n), blocks[k]);
    }
  });
  std::size_t hits = 0;
  const long long scan = LeastNanoseconds(rounds, [&] { hits = zembrik::ScanImage(image).size(); });
  std::printf("encode %lld\nscan %lld\npacked %zu\nhits %zu\n", encode, scan, packed, hits);
  return 0;
}
