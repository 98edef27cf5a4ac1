#include "gfx/palettes.h"

#include <algorithm>

namespace zembrik::tiles {
namespace {

std::uint16_t WordAt(std::span<const std::uint8_t> image, std::size_t at) {
  return static_cast<std::uint16_t>((image[at] << 8) | image[at + 1]);
}

bool IsColour(std::uint16_t word) { return (word & ~ColourBits) == 0; }

// Appends the palettes of the words [from, to) (word indices of one part);
// the palettes that follow one another become runs.
void TakePart(std::span<const std::uint8_t> image, std::size_t from, std::size_t to,
              std::vector<PaletteCandidate>& out) {
  std::size_t runStart = out.size();
  const auto closeRun = [&] {
    for (std::size_t k = runStart; k < out.size(); ++k) {
      out[k].RunIndex = k - runStart + 1;
      out[k].RunLength = out.size() - runStart;
    }
    runStart = out.size();
  };
  for (std::size_t w = from; w + PaletteWords <= to; w += PaletteWords) {
    PaletteCandidate candidate{2 * static_cast<std::uint64_t>(w), {}, 1, 1};
    for (std::size_t i = 0; i < PaletteWords; ++i) candidate.Words[i] = WordAt(image, 2 * (w + i));
    const bool alike = std::all_of(candidate.Words.begin(), candidate.Words.end(),
                                   [&](std::uint16_t v) { return v == candidate.Words[0]; });
    if (alike) {
      closeRun();
      continue;
    }
    out.push_back(candidate);
  }
  closeRun();
}

}  // namespace

bool InPaletteRun(const PaletteCandidate& candidate) {
  return candidate.RunLength >= MinPaletteRun && candidate.RunLength <= MaxPaletteRun;
}

std::vector<PaletteCandidate> FindPalettes(std::span<const std::uint8_t> image) {
  std::vector<PaletteCandidate> out;
  const std::size_t words = image.size() / 2;
  std::size_t w = 0;
  while (w < words) {
    if (!IsColour(WordAt(image, 2 * w))) {
      ++w;
      continue;
    }
    // One stretch of colour words [w, end), divided at fills.
    std::size_t end = w;
    while (end < words && IsColour(WordAt(image, 2 * end))) ++end;
    std::size_t part = w;
    for (std::size_t i = w; i < end;) {
      std::size_t same = i + 1;
      while (same < end && WordAt(image, 2 * same) == WordAt(image, 2 * i)) ++same;
      if (same - i >= PaletteWords) {
        TakePart(image, part, i, out);
        part = same;
      }
      i = same;
    }
    TakePart(image, part, end, out);
    w = end;
  }
  return out;
}

}  // namespace zembrik::tiles
