// Save states in the library: a state read and its screen drawn (with and
// without each pixel's origin, and again from an edited VRAM), and VRAM's
// tiles traced in the 4 MiB scan image (docs/performance.md).
//   build/test/bench/zembrik_state_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "bench/bench_inputs.h"
#include "state/save_state.h"
#include "state/screen.h"
#include "state/trace.h"
#include "tests/state_writer.h"

namespace zembrik::bench {
namespace {

// A busy screen: H40 V28, both planes and the window of random entries over
// 1024 tiles (the corpus's first), per-line scroll, 80 sprites linked in
// order; as a GST state.
Bytes BusyState(const Bytes& tiles) {
  testdata::VideoMemory m;
  m.Registers = {0x04, 0x44, 0x30, 0x2C, 0x07, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,
                 0x81, 0x37, 0x00, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (std::size_t i = 0; i < 64; ++i) m.Cram[i] = static_cast<std::uint16_t>((i * 0x246) & 0x0EEE);
  std::copy_n(tiles.begin(), std::min<std::size_t>(tiles.size(), std::size_t{1024} * 32), m.Vram.begin());
  std::mt19937 random(1);
  const auto word = [&](std::uint32_t at, std::uint16_t v) {
    m.Vram[at] = static_cast<std::uint8_t>(v >> 8);
    m.Vram[at + 1] = static_cast<std::uint8_t>(v);
  };
  for (const std::uint32_t base : {0xC000U, 0xE000U}) {
    for (std::uint32_t i = 0; i < 0x1000; i += 2) word(base + i, static_cast<std::uint16_t>(random() & 0xFBFF));
  }
  for (std::uint32_t i = 0; i < 0x700; i += 2) word(0xB000 + i, static_cast<std::uint16_t>(random() & 0xFBFF));
  for (std::uint32_t i = 0; i < 224 * 4; i += 2) word(0xDC00 + i, static_cast<std::uint16_t>(random() & 0x3FF));
  for (std::uint32_t n = 0; n < 80; ++n) {
    const std::uint32_t at = 0xD800 + n * 8;
    word(at, static_cast<std::uint16_t>(128 + random() % 224));
    m.Vram[at + 2] = static_cast<std::uint8_t>(random() & 15);
    m.Vram[at + 3] = static_cast<std::uint8_t>(n + 1 < 80 ? n + 1 : 0);
    word(at + 4, static_cast<std::uint16_t>(random() & 0xFBFF));
    word(at + 6, static_cast<std::uint16_t>(128 + random() % 320));
  }
  return testdata::WriteGst(m);
}

const Bytes& State() {
  static const Bytes state = BusyState(Tiles());
  return state;
}

void BM_ReadAndDraw(benchmark::State& s) {
  const bool origins = s.range(0) != 0;
  for (auto _ : s) {
    const state::ReadResult read = state::ReadState(State());
    const state::Screen screen = state::DrawScreen(*read.State, {origins, {}});
    benchmark::DoNotOptimize(screen.Rgb.data());
  }
  s.SetLabel(origins ? "with origins" : "RGB only");
}
BENCHMARK(BM_ReadAndDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DrawEditedVram(benchmark::State& s) {
  const state::VideoState video = *state::ReadState(State()).State;
  Bytes vram = video.Vram;
  std::fill_n(vram.begin() + std::ptrdiff_t{32} * 100, 32 * 8, 0x11);  // a stroke's tiles
  for (auto _ : s) {
    const state::Screen screen = state::DrawScreen(video, {true, vram});
    benchmark::DoNotOptimize(screen.Rgb.data());
  }
}
BENCHMARK(BM_DrawEditedVram)->Unit(benchmark::kMillisecond);

void BM_ScreenPng(benchmark::State& s) {
  const state::Screen screen = state::DrawScreen(*state::ReadState(State()).State);
  for (auto _ : s) benchmark::DoNotOptimize(state::ScreenPng(screen).data());
}
BENCHMARK(BM_ScreenPng)->Unit(benchmark::kMillisecond);

// VRAM of the corpus's tiles traced in the 4 MiB scan image that holds their
// blocks.
void BM_TraceIn4MiB(benchmark::State& s) {
  static const Bytes image = ScanImage(Tiles());
  const state::VideoState video = *state::ReadState(State()).State;
  std::size_t found = 0;
  for (auto _ : s) {
    const state::Trace trace = state::TraceTiles(image, video.Vram);
    found = trace.Stretches.size();
    benchmark::DoNotOptimize(trace.Tiles.data());
  }
  s.SetLabel(std::to_string(found) + " stretches");
}
BENCHMARK(BM_TraceIn4MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zembrik::bench

BENCHMARK_MAIN();
