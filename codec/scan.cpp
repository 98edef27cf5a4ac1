#include "codec/scan.h"

#include <algorithm>
#include <unordered_map>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/optimal_encoder.h"

namespace zembrik {
namespace {

constexpr std::size_t TileBytes = 32;

}  // namespace

BlockShape MeasureBlock(std::span<const std::uint8_t> data) {
  constexpr BlockShape No{false, 0, 0};
  if (data.size() < SizeWordBytes) return No;
  const std::size_t n = (std::size_t{data[0]} << 8) | data[1];
  // Every token decodes to a byte at least, so BlockSize bytes take at most
  // BlockSize tokens under BlockSize / 8 flags bytes.
  if (n == 0 || n > MaxEncodedBlockSize - SizeWordBytes || n > data.size() - SizeWordBytes) return No;
  const std::uint8_t* in = data.data() + SizeWordBytes;
  std::size_t count = 0;
  std::size_t decoded = 0;
  while (count < n) {
    const unsigned flags = in[count++];
    // A flags byte that is the last counted byte still announces a token,
    // read from behind the block: it does not end at its size word.
    if (count == n) return No;
    for (unsigned bit = 0; bit < 8 && count < n; ++bit) {
      if ((flags >> bit) & 1) {
        ++count;
        ++decoded;
      } else {
        if (count + 2 > n) return No;  // the copy word lies behind the counted bytes
        const std::size_t length = CopyLength(static_cast<std::uint16_t>((in[count] << 8) | in[count + 1]));
        if (length < MinMatch) return No;
        count += 2;
        decoded += length;
      }
      if (decoded > BlockSize) return No;
    }
  }
  return BlockShape{true, SizeWordBytes + n, decoded};
}

std::vector<ScanHit> ScanImage(std::span<const std::uint8_t> image) {
  struct Found {
    std::uint64_t Offset;
    BlockShape Shape;
  };
  std::vector<Found> found;
  for (std::uint64_t at = 0; at + SizeWordBytes <= image.size(); ++at) {
    const BlockShape shape = MeasureBlock(image.subspan(static_cast<std::size_t>(at)));
    if (shape.Plausible) found.push_back(Found{at, shape});
  }
  std::unordered_map<std::uint64_t, std::size_t> byOffset;
  for (std::size_t i = 0; i < found.size(); ++i) byOffset.emplace(found[i].Offset, i);
  // The block that follows each one directly, if plausible.
  const auto next = [&](std::size_t i) -> std::ptrdiff_t {
    const auto it = byOffset.find(found[i].Offset + found[i].Shape.Packed);
    return it == byOffset.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  };
  // A block continues a run when the block before it decoded to BlockSize
  // bytes; a run goes on past a block only when it decoded to BlockSize.
  std::vector<bool> continues(found.size(), false);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::ptrdiff_t j = next(i);
    if (j >= 0 && found[i].Shape.Decoded == BlockSize) continues[static_cast<std::size_t>(j)] = true;
  }
  std::vector<ScanHit> hits;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (continues[i]) continue;  // listed with the run that leads to it
    // A run from here: each block while the one before decoded to BlockSize.
    std::vector<std::size_t> run{i};
    while (found[run.back()].Shape.Decoded == BlockSize) {
      const std::ptrdiff_t j = next(run.back());
      if (j < 0 || std::find(run.begin(), run.end(), static_cast<std::size_t>(j)) != run.end()) break;
      run.push_back(static_cast<std::size_t>(j));
    }
    for (std::size_t k = 0; k < run.size(); ++k) {
      const Found& f = found[run[k]];
      const bool ends = k + 1 == run.size() && run.size() >= 2;
      // A short block alone must hold whole tiles (the archives hold 4bpp
      // tiles of 32 bytes) and be exactly what an encoder makes of them.
      const bool shortAlone = f.Shape.Decoded != BlockSize && run.size() == 1 && f.Shape.Decoded % TileBytes == 0;
      // Short only as the last of a run of two or more, or alone as above.
      if (f.Shape.Decoded != BlockSize && !ends && !shortAlone) continue;
      const std::span<const std::uint8_t> bytes = image.subspan(static_cast<std::size_t>(f.Offset), f.Shape.Packed);
      const DecodedBlock decoded = DecodeBlock(bytes);
      const std::vector<std::uint8_t> greedyBlock = EncodeBlock(decoded.Bytes);
      // std::equal rather than std::ranges::equal, which emscripten's C++ library lacks.
      const bool greedy = std::equal(greedyBlock.begin(), greedyBlock.end(), bytes.begin(), bytes.end());
      const bool smallest = !greedy && [&] {
        const std::vector<std::uint8_t> smallestBlock = EncodeBlockOptimal(decoded.Bytes);
        return std::equal(smallestBlock.begin(), smallestBlock.end(), bytes.begin(), bytes.end());
      }();
      if (shortAlone && !greedy && !smallest) continue;
      hits.push_back(ScanHit{f.Offset, f.Shape.Packed, f.Shape.Decoded, k + 1, run.size(), greedy, smallest});
    }
  }
  std::sort(hits.begin(), hits.end(), [](const ScanHit& a, const ScanHit& b) { return a.Offset < b.Offset; });
  return hits;
}

}  // namespace zembrik
