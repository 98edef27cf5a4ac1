// The benchmarks' inputs, one definition for every benchmark program (also
// the one built to WebAssembly): the corpus tiles and generated kinds, and
// the 4 MiB scan image built from the tiles.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "codec/format.h"
#include "tests/data_gen.h"

namespace zembrik::bench {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t OneMiB = std::size_t{1} << 20;
constexpr std::uint64_t Seed = 42;
// The scan image's size: the largest cartridge.
constexpr std::size_t ScanImageBytes = std::size_t{4} << 20;
// About the corpus's size, for the generated tiles that stand in for it.
constexpr std::size_t StandInTileBytes = std::size_t{155} * 1024;

struct Input {
  std::string Name;
  Bytes Data;
};

// The corpus tiles joined; when the corpus is missing, generated tiles of
// about its size, said on standard error.
inline Bytes Tiles() {
  Bytes tiles = testdata::CorpusTiles();
  if (tiles.empty()) {
    std::fprintf(stderr, "corpus not found: tiles generated instead\n");
    tiles = testdata::Generate(testdata::Kind::Tiles, StandInTileBytes, Seed);
  }
  return tiles;
}

// The inputs of the encoder and decoder benchmarks, in their order: the
// tiles first, then 1 MiB of each other kind.
inline std::vector<Input> Inputs() {
  using testdata::Generate;
  using testdata::Kind;
  std::vector<Input> inputs;
  inputs.push_back({"tiles", Tiles()});
  inputs.push_back({"text", Generate(Kind::Text, OneMiB, Seed)});
  Bytes exe = testdata::ExecutableBytes(OneMiB);
  if (!exe.empty()) inputs.push_back({"executable", std::move(exe)});
  inputs.push_back({"random", Generate(Kind::Random, OneMiB, Seed)});
  inputs.push_back({"zeros", Generate(Kind::Zeros, OneMiB, Seed)});
  inputs.push_back({"pattern", Generate(Kind::Pattern, OneMiB, Seed)});
  return inputs;
}

// 4 MiB of random filler with the blocks of `tiles` placed in it from 1001
// on, a gap of 30001 bytes before every eighth block (so that the scan
// finds runs and lone blocks at odd and even offsets).
inline Bytes ScanImage(const Bytes& tiles) {
  Bytes image = testdata::Generate(testdata::Kind::Random, ScanImageBytes, Seed);
  std::size_t at = 1001;
  for (std::size_t from = 0; from < tiles.size() && at + MaxEncodedBlockSize < image.size(); from += BlockSize) {
    const Bytes block =
        EncodeBlock(std::span<const std::uint8_t>(tiles.data() + from, std::min(BlockSize, tiles.size() - from)));
    std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    at += block.size() + (from % (8 * BlockSize) == 0 ? 30001 : 0);
  }
  return image;
}

}  // namespace zembrik::bench
