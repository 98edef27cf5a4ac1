// The greedy and smallest-block encoders' rates on zembrik_bench's inputs,
// as plain lines ("greedy tiles 123.4 MB/s"), from one source built both
// natively and to WebAssembly (run under node), so that bench/web_bench.sh
// can put the two side by side in one run. With --scan-image PATH it
// writes zembrik_bench's 4 MiB scan image instead, with --full-image PATH
// 4 MiB of nothing but blocks (for the page's bench).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/optimal_encoder.h"

namespace {

using zembrik::bench::Bytes;
using zembrik::bench::Input;
using zembrik::bench::Inputs;
using zembrik::bench::ScanImage;

std::size_t EncodeAll(const Bytes& data, bool optimal) {
  static Bytes block(zembrik::MaxEncodedBlockSize);
  std::size_t packed = 0;
  for (std::size_t at = 0; at < data.size(); at += zembrik::BlockSize) {
    const std::span<const std::uint8_t> piece(data.data() + at, std::min(zembrik::BlockSize, data.size() - at));
    packed += optimal ? zembrik::EncodeBlockOptimal(piece, block) : zembrik::EncodeBlock(piece, block);
  }
  return packed;
}

// 4 MiB holding nothing but blocks: the tiles' blocks one after another,
// over and over, as a cartridge's graphics archive would be.
Bytes FullImage(const Bytes& tiles) {
  Bytes image;
  std::vector<Bytes> blocks;
  for (std::size_t from = 0; from < tiles.size(); from += zembrik::BlockSize) {
    blocks.push_back(zembrik::EncodeBlock(
        std::span<const std::uint8_t>(tiles.data() + from, std::min(zembrik::BlockSize, tiles.size() - from))));
  }
  for (std::size_t i = 0; image.size() + zembrik::MaxEncodedBlockSize < (std::size_t{4} << 20); ++i) {
    const Bytes& block = blocks[i % blocks.size()];
    image.insert(image.end(), block.begin(), block.end());
  }
  image.resize(std::size_t{4} << 20, 0xFF);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Input> inputs = Inputs();
  if (argc == 3 && (std::strcmp(argv[1], "--scan-image") == 0 || std::strcmp(argv[1], "--full-image") == 0)) {
    const Bytes image =
        std::strcmp(argv[1], "--scan-image") == 0 ? ScanImage(inputs.front().Data) : FullImage(inputs.front().Data);
    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return 0;
  }
  const double seconds = argc == 2 ? std::atof(argv[1]) : 0.5;
  for (const bool optimal : {false, true}) {
    for (const Input& in : inputs) {
      EncodeAll(in.Data, optimal);  // warm-up
      const auto start = std::chrono::steady_clock::now();
      double elapsed = 0;
      std::size_t rounds = 0;
      do {
        EncodeAll(in.Data, optimal);
        ++rounds;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      } while (elapsed < seconds);
      std::printf("%s %s %.1f MB/s\n", optimal ? "smallest" : "greedy", in.Name.c_str(),
                  static_cast<double>(in.Data.size()) * static_cast<double>(rounds) / elapsed / 1e6);
      std::fflush(stdout);
    }
  }
  return 0;
}
