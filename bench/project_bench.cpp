// The project's extraction and builds against the work they are made of,
// side by side in one run (alternating, medians of the rounds):
//   extract                 vs  scan + the PNG of every run
//   build, every run changed vs  scan + the smallest block of every piece
//   build, nothing changed  vs  scan
// on the 4 MiB scan image of zembrik_bench (random filler with the blocks
// of the tiles placed in it), given a pointer table to its runs and 1 MiB
// of 0xFF padding at its end so that runs can move.
//   build/test/bench/zembrik_project_bench [ROUNDS]
//   build/test/bench/zembrik_project_bench --write IMAGE   (the image only, for timing the commands)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "bench/bench_timing.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/optimal_encoder.h"
#include "gfx/tiles.h"
#include "rom/crc32.h"
#include "rom/map.h"
#include "rom/project.h"
#include "rom/references.h"
#include "rom/scan.h"

namespace {

using zembrik::bench::Median;
using zembrik::bench::Seconds;

using zembrik::bench::Bytes;
constexpr std::size_t PaddingBytes = std::size_t{1} << 20;
constexpr std::size_t TableAt = 0x200;

Bytes ScanBenchImage() {
  Bytes image = zembrik::bench::ScanImage(zembrik::bench::Tiles());
  std::fill(image.end() - static_cast<std::ptrdiff_t>(PaddingBytes), image.end(), 0xFF);
  // A pointer to the first block of every run the extraction finds.
  const zembrik::project::ExtractOptions greys;
  const zembrik::project::Extraction first = zembrik::project::ExtractProject(image, greys);
  std::size_t slot = TableAt;
  for (const auto& run : first.Project.Runs) {
    zembrik::WriteLong(image, slot, static_cast<std::uint32_t>(run.Offset));
    slot += 4;
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zembrik;
  if (argc == 3 && std::string(argv[1]) == "--write") {
    const Bytes image = ScanBenchImage();
    std::FILE* f = std::fopen(argv[2], "wb");
    const bool done = f != nullptr && std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return f != nullptr && std::fclose(f) == 0 && done ? 0 : 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const Bytes image = ScanBenchImage();
  const project::ExtractOptions greys;
  const project::Extraction extraction = project::ExtractProject(image, greys);
  std::vector<Bytes> extractedPictures;
  for (const auto& p : extraction.Pictures) extractedPictures.push_back(p.Png);
  const project::Manifest& manifest = extraction.Project;
  // Each run's tiles, and each run's tiles with one pixel changed.
  std::vector<Bytes> runTiles;
  std::vector<Bytes> changedPictures;
  std::vector<Bytes> pieces;
  for (const project::RunEntry& run : manifest.Runs) {
    Bytes tiles;
    std::uint64_t at = run.Offset;
    for (std::size_t k = 0; k < run.Pieces.size(); ++k) {
      const DecodedBlock block = DecodeBlock(std::span(image).subspan(static_cast<std::size_t>(at)));
      tiles.insert(tiles.end(), block.Bytes.begin(), block.Bytes.end());
      at += block.Extent;
    }
    // One pixel changed in every piece, so that every block is packed anew.
    Bytes changed = tiles;
    for (std::size_t k = 0; k < changed.size(); k += BlockSize) {
      changed[k + std::min(BlockSize, changed.size() - k) / 2] ^= 0x01;
    }
    for (std::size_t k = 0; k < changed.size(); k += BlockSize) {
      pieces.emplace_back(changed.begin() + static_cast<std::ptrdiff_t>(k),
                          changed.begin() + static_cast<std::ptrdiff_t>(std::min(changed.size(), k + BlockSize)));
    }
    changedPictures.push_back(tiles::TilesToPng(changed, tiles::GreyPalette(), run.Layout));
    runTiles.push_back(std::move(tiles));
  }
  std::size_t blocks = 0;
  for (const auto& run : manifest.Runs) blocks += run.Pieces.size();
  std::printf("image: %zu bytes, %zu runs, %zu blocks, %d rounds\n", image.size(), manifest.Runs.size(), blocks,
              rounds);

  // What a build does with the pictures: read each, then build.
  const auto build = [&](const std::vector<Bytes>& pictures) {
    std::vector<Bytes> tiles;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      tiles.push_back(*project::ReadPictureTiles(pictures[i], manifest.Runs[i], tiles::GreyPalette()).Tiles);
    }
    project::BuildResult result = project::BuildProject(image, manifest, tiles);
    if (result.Failure != project::BuildFailure::None) {
      std::fprintf(stderr, "build failed: %s\n", result.Message.c_str());
      std::exit(1);
    }
    return result;
  };
  const project::BuildResult changed = build(changedPictures);
  std::size_t moved = 0;
  for (const auto& c : changed.Changes) moved += c.MovedTo.has_value();
  std::printf("every run changed: %zu in place, %zu moved\n", changed.Changes.size() - moved, moved);

  std::vector<double> extractT, extractBase, changedT, changedBase, sameT, scanT, mapT, hashT;
  for (int r = 0; r < rounds; ++r) {
    extractT.push_back(Seconds([&] { (void)project::ExtractProject(image, greys); }));
    extractBase.push_back(Seconds([&] {
      (void)ScanImage(image);
      for (const Bytes& t : runTiles) (void)tiles::TilesToPng(t, tiles::GreyPalette());
    }));
    changedT.push_back(Seconds([&] { (void)build(changedPictures); }));
    changedBase.push_back(Seconds([&] {
      (void)ScanImage(image);
      for (const Bytes& p : pieces) (void)EncodeBlockOptimal(p);
    }));
    sameT.push_back(Seconds([&] { (void)build(extractedPictures); }));
    scanT.push_back(Seconds([&] { (void)ScanImage(image); }));
    mapT.push_back(Seconds([&] { (void)BuildMap(image); }));
    hashT.push_back(Seconds([&] {
      (void)Crc32(image);
      (void)project::Sha256Hex(image);
    }));
  }
  const auto line = [](const char* what, double t, const char* base, double b, double goal) {
    std::printf("%-28s %8.1f ms   %-40s %8.1f ms   ratio %.2f (goal %.1f)\n", what, t * 1e3, base, b * 1e3, t / b,
                goal);
  };
  line("extract", Median(extractT), "scan + PNG of every run", Median(extractBase), 1.5);
  line("build, every run changed", Median(changedT), "scan + smallest block of every piece", Median(changedBase), 1.5);
  line("build, nothing changed", Median(sameT), "scan", Median(scanT), 2.0);
  std::printf("of which: the map %.1f ms, CRC-32 and SHA-256 %.1f ms\n", Median(mapT) * 1e3, Median(hashT) * 1e3);
  return 0;
}
