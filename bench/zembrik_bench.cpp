// Encoder and decoder throughput from memory, per kind of input, with the
// exhaustive reference encoder on the tiles in the same run for the ratio.
//
//   build/test/bench/zembrik_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one line)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/length_encoder.h"
#include "codec/optimal_encoder.h"
#include "rom/scan.h"
#include "tests/reference.h"

namespace {

using zembrik::bench::Bytes;
using zembrik::bench::Input;
using zembrik::bench::Inputs;

// Every piece of `data` through one of the encoders.
template <bool Optimal>
void EncodeAll(benchmark::State& state, const Bytes& data) {
  // The buffer holds the largest block an encoder can produce, so it is allocated once, outside
  // the timed loop, and reused for all pieces.
  Bytes block(zembrik::MaxEncodedBlockSize);
  std::size_t packed = 0;
  for (auto _ : state) {
    // Starts again with each iteration, so the ratio describes one pass over the data and does not
    // grow with the iteration count.
    packed = 0;
    for (std::size_t at = 0; at < data.size(); at += zembrik::BlockSize) {
      // The last piece is shorter when the data is no multiple of BlockSize; the minimum keeps the
      // span inside the data.
      const std::span<const std::uint8_t> piece(data.data() + at, std::min(zembrik::BlockSize, data.size() - at));
      packed += Optimal ? zembrik::EncodeBlockOptimal(piece, block) : zembrik::EncodeBlock(piece, block);
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  // Packed size over input size: 30 bytes from 100 give 0.3, so lower is better.
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(data.size());
}

// Every piece of `data` to the length halfway between its smallest and its
// greedy block (rounded down, always reachable); the lengths asked are
// worked out before the timing.
void EncodeAllToLength(benchmark::State& state, const Bytes& data) {
  Bytes block(zembrik::MaxEncodedBlockSize);
  std::vector<std::size_t> lengths;
  for (std::size_t at = 0; at < data.size(); at += zembrik::BlockSize) {
    const std::span<const std::uint8_t> piece(data.data() + at, std::min(zembrik::BlockSize, data.size() - at));
    // Both encoders write into the same buffer, which is fine here because their lengths alone are
    // kept. With blocks of 100 and 107 bytes the length asked is 207 / 2 = 103.
    lengths.push_back((zembrik::EncodeBlockOptimal(piece, block) + zembrik::EncodeBlock(piece, block)) / 2);
  }
  std::size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    // The index i moves in step with at, so a piece meets the length worked out for it above; both
    // loops must cut the data alike.
    for (std::size_t at = 0, i = 0; at < data.size(); at += zembrik::BlockSize, ++i) {
      const std::span<const std::uint8_t> piece(data.data() + at, std::min(zembrik::BlockSize, data.size() - at));
      const std::size_t length = zembrik::EncodeBlockToLength(piece, lengths[i], block);
      // A miss marks the benchmark as failed, so its timing cannot pass for a valid result.
      if (length != lengths[i]) state.SkipWithError("a length was not reached");
      packed += length;
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(data.size());
}

// A 4 MiB image of random filler with the blocks of the tiles placed in it.
void ScanImage(benchmark::State& state, const Bytes& tiles) {
  // Built before the loop, so the timing covers the scan and not the making of the image.
  const Bytes image = zembrik::bench::ScanImage(tiles);
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = zembrik::ScanImage(image).size();
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
  state.counters["hits"] = static_cast<double>(hits);
}

// Packs the pieces with the default encoder first and keeps their blocks, so the timed loop holds
// decoding alone.
void DecodeAll(benchmark::State& state, const Bytes& data) {
  std::vector<Bytes> blocks;
  for (std::size_t at = 0; at < data.size(); at += zembrik::BlockSize) {
    const std::size_t n = std::min(zembrik::BlockSize, data.size() - at);
    blocks.push_back(zembrik::EncodeBlock(std::span<const std::uint8_t>(data.data() + at, n)));
  }
  for (auto _ : state) {
    for (const Bytes& b : blocks) {
      zembrik::DecodedBlock out = zembrik::DecodeBlock(b);
      benchmark::DoNotOptimize(out.Bytes.data());
    }
  }
  // The rate counts the unpacked bytes, not the packed ones read, which makes it comparable with
  // the encoders' rates.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void ReferenceEncode(benchmark::State& state, const Bytes& data) {
  // A few pieces are enough: the exhaustive search is far too slow for all.
  const std::size_t n = std::min<std::size_t>(data.size(), 4 * zembrik::BlockSize);
  for (auto _ : state) {
    for (std::size_t at = 0; at < n; at += zembrik::BlockSize) {
      Bytes block = zembrik::reference::EncodeBlock(
          std::span<const std::uint8_t>(data.data() + at, std::min(zembrik::BlockSize, n - at)));
      benchmark::DoNotOptimize(block.data());
    }
  }
  // Counts the n bytes really encoded, not the whole input; with data.size() the rate would come
  // out too high for longer inputs.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

}  // namespace

// Benchmarks are registered at run time because their names and data come from the input list;
// registration has to precede RunSpecifiedBenchmarks, which runs what is registered by then.
int main(int argc, char** argv) {
  static const std::vector<Input> inputs = Inputs();
  for (const Input& in : inputs) {
    benchmark::RegisterBenchmark(("BM_Encode/" + in.Name).c_str(), EncodeAll<false>, in.Data)
        ->Unit(benchmark::kMillisecond);
  }
  for (const Input& in : inputs) {
    benchmark::RegisterBenchmark(("BM_EncodeOptimal/" + in.Name).c_str(), EncodeAll<true>, in.Data)
        ->Unit(benchmark::kMillisecond);
  }
  for (const Input& in : inputs) {
    benchmark::RegisterBenchmark(("BM_EncodeToLength/" + in.Name).c_str(), EncodeAllToLength, in.Data)
        ->Unit(benchmark::kMillisecond);
  }
  for (const Input& in : inputs) {
    benchmark::RegisterBenchmark(("BM_Decode/" + in.Name).c_str(), DecodeAll, in.Data)->Unit(benchmark::kMillisecond);
  }
  // The first input also feeds the scan and the reference encoder. The list must therefore not be
  // empty, and its first entry must be the tiles for the name below to hold.
  benchmark::RegisterBenchmark("BM_Scan/4MiB", ScanImage, inputs.front().Data)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ReferenceEncode/tiles", ReferenceEncode, inputs.front().Data)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
