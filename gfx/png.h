// PNG pictures in memory: an indexed writer, and a reader of every kind a
// PNG file can be (grey, RGB, indexed, with alpha; 1 to 16 bits; interlaced
// or not). zlib does the compression; the rest is written here for two
// reasons. Every dependency is a system package, and Debian's PNG libraries
// (libpng, libspng) have no mingw-w64 build for the Windows one, as zlib
// has. And the reader's rules are stricter than a general reader's: it
// refuses rather than guesses (every chunk's CRC checked, picture data
// split by other chunks, bytes after the zlib stream or more of them than
// the rows take; see Read), within limits of its own. (Keeping an indexed
// picture's indices is no reason: libspng hands them over as stored.)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zembrik::png {

struct Rgb {
  std::uint8_t R, G, B;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Writes an indexed PNG (8 bits a pixel, no filters beyond "none") of
// `width` x `height` pixels, row by row in `indices`, each an index into
// `palette` (1 to 256 colours), deflated at zlib's `level` (1 to 9; the
// smallest by default, 1 for pictures drawn often). Never fails for such
// input.
std::vector<std::uint8_t> WriteIndexed(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> indices,
                                       std::span<const Rgb> palette, int level = 9);

// A colour a picture's pixels have, with whether it is opaque (alpha at
// its full value, and not the colour a tRNS chunk makes transparent) and
// whether 8 bits a channel hold it exactly (16-bit samples that are
// multiples of 257; 1 to 8 bits always).
struct Colour {
  Rgb Value;
  bool Opaque;
  bool Exact;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// Where a picture that is not indexed has more distinct colours than
// Picture::Colours holds, the pixels of the others get this byte.
inline constexpr std::uint8_t Overflow = 255;

// A picture read: one byte a pixel, row by row. For an indexed picture the
// byte is the pixel's index and Colours its palette (PLTE; every entry
// opaque and exact, tRNS being ignored: the indices are what count). For
// any other picture the byte is the position in Colours of the pixel's
// colour, Colours holding the distinct colours in the order the pixels are
// stored (at most 255); a pixel of a further colour has the byte Overflow,
// and FirstOverflow is the first such pixel in reading order (y * Width + x)
// with OverflowColour its colour.
struct Picture {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  bool Indexed = false;
  std::vector<Colour> Colours;
  std::vector<std::uint8_t> Indices;
  std::uint64_t FirstOverflow = UINT64_MAX;
  Colour OverflowColour{};
};

// Limits of what Read accepts: the picture of at most 131,072 tiles of 8 x 8
// pixels (a tile file of 4 MiB), one tile high or one tile wide at the most.
inline constexpr std::uint64_t MaxPixels = std::uint64_t{131072} * 64;
inline constexpr std::uint32_t MaxSide = 131072 * 8;

// Whether `bytes` begin with the PNG signature (the eight bytes every PNG
// file starts with).
bool HasSignature(std::span<const std::uint8_t> bytes);

// Reads a PNG file's bytes. Nothing, with a message in *error, when they
// are not a PNG this reader takes: a bad signature, a header (IHDR) that is
// not the first chunk or comes twice, a bad chunk or checksum (every
// chunk's CRC is checked), picture data (IDAT) split by other chunks, a
// picture over the limits; then, in this order: more inflated data than
// the rows take (inflating stops as soon as it exceeds them), a zlib
// stream that is broken, does not end or is followed by any byte, data
// that ends before the last row, an unknown filter. Holds the picture's
// bytes and two rows of its data at a time, never the whole inflated data;
// never reads outside `file`.
std::optional<Picture> Read(std::span<const std::uint8_t> file, std::string* error);

// For a front end that inflates with an inflater of its own (the page,
// with the browser's): the zlib stream of a PNG file's picture data (its
// IDAT chunks' data joined) and the bytes it must inflate to; nothing, with
// Read's message, when the file's chunks are refused.
struct PictureData {
  std::vector<std::uint8_t> Stream;
  std::uint64_t RowBytes = 0;
};
std::optional<PictureData> DataOf(std::span<const std::uint8_t> file, std::string* error);

// How such an inflater ended: with the whole stream inflated, on a broken
// stream (an error, no end, bytes after it), or stopped once its output
// exceeded PictureData::RowBytes.
enum class Inflated { Whole, Broken, TooLong };

// Read with the picture data already inflated (`inflated`, looked at only
// for Inflated::Whole): the same checks, the same messages, the same
// picture.
std::optional<Picture> ReadInflated(std::span<const std::uint8_t> file, std::span<const std::uint8_t> inflated,
                                    Inflated outcome, std::string* error);

}  // namespace zembrik::png
