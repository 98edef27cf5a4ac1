// Two builds of the codec in one process, compared on the same inputs: the
// script ab_compare.sh compiles the codec of each revision with the
// namespace renamed (zA, zB) and links both here. Each round times a slice
// of A, one of B and one more of A (a few milliseconds each) and takes B's
// speed over the mean of the two A's, so that the machine's drift from
// minute to minute cancels; the median of those ratios is printed, with the
// quartiles. With ZEMBRIK_AB_DECODE set the decoders are compared on the
// blocks A's encoder makes (both must give the input back).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tests/data_gen.h"

// Each side's codec, as ab_side.cpp compiled for that side gives it.
extern "C" {
std::size_t ab_encode_A(const std::uint8_t* piece, std::size_t size, std::uint8_t* out);
std::size_t ab_encode_B(const std::uint8_t* piece, std::size_t size, std::uint8_t* out);
std::size_t ab_optimal_A(const std::uint8_t* piece, std::size_t size, std::uint8_t* out);
std::size_t ab_optimal_B(const std::uint8_t* piece, std::size_t size, std::uint8_t* out);
std::size_t ab_decode_A(const std::uint8_t* block, std::size_t size, std::uint8_t* out);
std::size_t ab_decode_B(const std::uint8_t* block, std::size_t size, std::uint8_t* out);
}

namespace {

constexpr std::size_t Piece = 2048;
using Bytes = std::vector<std::uint8_t>;

struct Work {
  const Bytes* Input;
  const std::vector<Bytes>* Blocks;  // set when decoding
};

template <typename Encode, typename Decode>
void RunOnce(const Work& w, Encode encode, Decode decode) {
  static Bytes out(4096);
  if (w.Blocks) {
    for (const Bytes& b : *w.Blocks) decode(b);
    return;
  }
  for (std::size_t at = 0; at < w.Input->size(); at += Piece) {
    encode(std::span<const std::uint8_t>(w.Input->data() + at, std::min(Piece, w.Input->size() - at)), out);
  }
}

// MB/s of input (or output) over at least `seconds`.
template <typename Encode, typename Decode>
double Slice(const Work& w, Encode encode, Decode decode, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  double elapsed = 0;
  do {
    RunOnce(w, encode, decode);
    bytes += w.Input->size();
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(bytes) / elapsed / 1048576.0;
}

Bytes InputNamed(const std::string& name) {
  using zembrik::testdata::Kind;
  if (name == "tiles") return zembrik::testdata::CorpusTiles();
  if (name == "executable") return zembrik::testdata::ExecutableBytes(1 << 20);
  for (Kind k : {Kind::Text, Kind::Random, Kind::Zeros, Kind::Pattern, Kind::FewValues, Kind::Runs, Kind::Tiles}) {
    if (name == zembrik::testdata::KindName(k)) return zembrik::testdata::Generate(k, 1 << 20, 42);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<std::string> names(argv + std::min(argc, 2), argv + argc);
  if (names.empty()) names = {"tiles", "text", "executable", "random", "zeros", "pattern"};
  const bool decoding = std::getenv("ZEMBRIK_AB_DECODE") != nullptr;
  static const bool optimal = std::getenv("ZEMBRIK_AB_OPTIMAL") != nullptr;
  const auto encodeA = [](std::span<const std::uint8_t> p, std::span<std::uint8_t> o) {
    optimal ? ab_optimal_A(p.data(), p.size(), o.data()) : ab_encode_A(p.data(), p.size(), o.data());
  };
  const auto encodeB = [](std::span<const std::uint8_t> p, std::span<std::uint8_t> o) {
    optimal ? ab_optimal_B(p.data(), p.size(), o.data()) : ab_encode_B(p.data(), p.size(), o.data());
  };
  static Bytes decoded(4096);
  const auto decodeA = [](const Bytes& b) { return ab_decode_A(b.data(), b.size(), decoded.data()); };
  const auto decodeB = [](const Bytes& b) { return ab_decode_B(b.data(), b.size(), decoded.data()); };
  for (const std::string& name : names) {
    const Bytes input = InputNamed(name);
    if (input.empty()) {
      std::fprintf(stderr, "no input %s\n", name.c_str());
      continue;
    }
    std::vector<Bytes> blocks;
    if (decoding) {
      Bytes out(4096);
      for (std::size_t at = 0; at < input.size(); at += Piece) {
        const std::span<const std::uint8_t> piece(input.data() + at, std::min(Piece, input.size() - at));
        blocks.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(
                                                           ab_encode_A(piece.data(), piece.size(), out.data())));
        const Bytes& b = blocks.back();
        const auto gives = [&](std::size_t size) {
          return size == piece.size() && std::equal(piece.begin(), piece.end(), decoded.begin());
        };
        if (!gives(ab_decode_A(b.data(), b.size(), decoded.data())) ||
            !gives(ab_decode_B(b.data(), b.size(), decoded.data()))) {
          std::fprintf(stderr, "%s: a decoder does not give the input back\n", name.c_str());
          return 1;
        }
      }
    }
    const Work work{&input, decoding ? &blocks : nullptr};
    Slice(work, encodeA, decodeA, 0.02);
    Slice(work, encodeB, decodeB, 0.02);
    std::vector<double> a, b, ratio;
    for (int r = 0; r < rounds; ++r) {
      const double a1 = Slice(work, encodeA, decodeA, 0.004);
      const double b1 = Slice(work, encodeB, decodeB, 0.004);
      const double a2 = Slice(work, encodeA, decodeA, 0.004);
      a.insert(a.end(), {a1, a2});
      b.push_back(b1);
      ratio.push_back(2 * b1 / (a1 + a2));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::sort(ratio.begin(), ratio.end());
    const std::size_t n = ratio.size();
    std::printf("%-11s A best %7.1f MB/s | B best %7.1f MB/s | B/A median %.3f (quartiles %.3f to %.3f)\n",
                name.c_str(), a.back(), b.back(), ratio[n / 2], ratio[n / 4], ratio[3 * n / 4]);
  }
  return 0;
}
