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
  // A part [from, to) of colour words between fills; a palette whose first
  // (or last) colour is the fill's word begins (or ends) inside the fill,
  // so a part one word short of whole palettes next to a fill gets that
  // word back: its palettes then start where their 16 words start.
  const auto take = [&](std::size_t from, std::size_t to, bool fillBefore, bool fillAfter) {
    const std::size_t remainder = (to - from) % PaletteWords;
    if (remainder == PaletteWords - 1 && fillBefore) {
      --from;
    } else if (remainder == PaletteWords - 1 && fillAfter) {
      ++to;
    } else if (remainder == PaletteWords - 2 && fillBefore && fillAfter) {
      --from;
      ++to;
    }
    TakePart(image, from, to, out);
  };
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
    bool fillBefore = false;
    for (std::size_t i = w; i < end;) {
      std::size_t same = i + 1;
      while (same < end && WordAt(image, 2 * same) == WordAt(image, 2 * i)) ++same;
      if (same - i >= PaletteWords) {
        if (i > part) take(part, i, fillBefore, true);
        part = same;
        fillBefore = true;
      }
      i = same;
    }
    if (end > part) take(part, end, fillBefore, false);
    w = end;
  }
  return out;
}

}  // namespace zembrik::tiles
