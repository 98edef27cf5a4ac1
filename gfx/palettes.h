// Finding the palettes of a game image: the places where 16 Mega Drive
// colour words lie, as the game keeps them for its palette loads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zembrik::tiles {

// The bits of a colour word the console reads: 3 bits each of blue
// (9-11), green (5-7) and red (1-3); a palette word has no other bit set.
inline constexpr std::uint16_t ColourBits = 0x0EEE;
inline constexpr std::size_t PaletteWords = 16;
// The console holds 4 palettes; the game loads 2 to 4 of them from one
// place, one after the other.
inline constexpr std::size_t MinPaletteRun = 2;
inline constexpr std::size_t MaxPaletteRun = 4;

struct PaletteCandidate {
  std::uint64_t Offset;                           // even
  std::array<std::uint16_t, PaletteWords> Words;  // big-endian words as they lie
  std::size_t RunIndex;                           // its place among the palettes that follow one another, from 1
  std::size_t RunLength;                          // palettes that follow one another there (1: alone)
};

// Whether `candidate` lies in a run of palettes as the game loads them:
// MinPaletteRun to MaxPaletteRun palettes one after the other.
bool InPaletteRun(const PaletteCandidate& candidate);

// The candidates of `image`, in order of offset. A stretch is a row of
// big-endian words at even offsets with no bit outside ColourBits set; a
// row of PaletteWords or more equal words inside it (a fill, not colours)
// divides it. Each part is read as palettes of PaletteWords words from its
// start, its remainder dropped; but a part next to a fill that is one word
// short of whole palettes takes that word from the fill (the palette's
// first colour, or its last, is the fill's word: 0000 beside a zero fill),
// before it when a fill lies there, else after it, and a part two words
// short between two fills takes one of each. A palette whose words are all
// alike is none and divides the part as well. The palettes of a part that follow one
// another form a run (RunIndex, RunLength). Does no I/O.
std::vector<PaletteCandidate> FindPalettes(std::span<const std::uint8_t> image);

}  // namespace zembrik::tiles
