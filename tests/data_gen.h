// Seeded inputs shared by the tests, the benchmarks and the fuzz seeds. The
// same kind, size and seed give the same bytes on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zembrik::testdata {

enum class Kind {
  Text,       // English-like words, spaces, punctuation and line ends
  Random,     // uniform bytes
  Zeros,      // all 0x00
  Pattern,    // a short pattern repeated
  FewValues,  // uniform over a handful of byte values
  Runs,       // runs of random length of a few values, spaces among them
  Tiles,      // 4bpp-like tiles: few colours, rows repeated and varied
};

const char* KindName(Kind kind);

std::vector<std::uint8_t> Generate(Kind kind, std::size_t size, std::uint64_t seed);

// The seed of a randomized test: ZEMBRIK_SEED from the environment when set,
// else a fixed one, so a failure printed with its seed can be replayed.
std::uint64_t TestSeed();

// A real x86-64 executable's first `size` bytes (a system program, else the
// running process's own file); empty when none can be read.
std::vector<std::uint8_t> ExecutableBytes(std::size_t size);

// Whether a missing corpus fails the tests that read it instead of skipping
// them: in a CI run (CI=true in the environment).
bool CorpusRequired();

// The tiles of the shared corpus joined in name order; empty when missing.
std::vector<std::uint8_t> CorpusTiles();
// The corpus files one by one, with their names.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> CorpusFiles();

// Small deterministic generator (splitmix64).
struct Rng {
  std::uint64_t State;
  std::uint64_t Next() {
    std::uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
};

}  // namespace zembrik::testdata
