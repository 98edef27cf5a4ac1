/*
 * Writes 8-bit indexed PNG pictures and reads PNG pictures of the standard colour types and
 * depths, with zlib doing the compression and the checksums. The reader first walks the chunks,
 * gathering header, palette and packed data, then inflates the data into a buffer whose size
 * follows from the header. Each interlace pass is unfiltered in place in that buffer and its
 * samples are spread over the final pixel grid. A picture without interlacing takes the same route
 * as a single pass.
 */
#include "util/png.h"

#include <zlib.h>

#include <array>
#include <cstring>

namespace zembrik::png {
namespace {

constexpr std::array<std::uint8_t, 8> Signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Most significant byte first, the order PNG uses for its integers.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t WordAt(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A chunk: length, type, data, CRC of type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data) {
  PutWord(out, static_cast<std::uint32_t>(data.size()));
  // Kept as an index, not a pointer, because the inserts below may move the buffer.
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  PutWord(out, static_cast<std::uint32_t>(crc));
}

// The Paeth predictor of the PNG filters.
std::uint8_t Paeth(int a, int b, int c) {
  // Worked in int, since the estimate can run from -255 to 510.
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  // The neighbour nearest to the estimate wins, ties going to a, then b; the order is part of the
  // format. With a = 10, b = 20, c = 12 the estimate is 18 and the distances are 8, 2 and 6, so b
  // is chosen.
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes the filter of each row of one (sub)image in place: `rows` rows of
// `rowBytes` bytes, each after its filter byte; `step` bytes a pixel (at
// least 1). False for an unknown filter.
bool Unfilter(std::uint8_t* data, std::size_t rows, std::size_t rowBytes, std::size_t step) {
  // Null for the first row, whose missing neighbours count as 0. Read calls this once for each
  // pass, so no pass refers to rows of the one before.
  const std::uint8_t* above = nullptr;
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint8_t* row = data + y * (rowBytes + 1);
    const std::uint8_t filter = row[0];
    std::uint8_t* px = row + 1;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      // The byte one pixel to the left, already restored because the row is worked from left to
      // right; b is the byte above and c the one above left.
      const int a = i >= step ? px[i - step] : 0;
      const int b = above ? above[i] : 0;
      const int c = above && i >= step ? above[i - step] : 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          px[i] = static_cast<std::uint8_t>(px[i] + a);
          break;
        case 2:
          px[i] = static_cast<std::uint8_t>(px[i] + b);
          break;
        case 3:
          // The sum is an int and may pass 255 before it is halved: 200 and 100 give 150. Only the
          // final addition wraps to a byte.
          px[i] = static_cast<std::uint8_t>(px[i] + (a + b) / 2);
          break;
        case 4:
          px[i] = static_cast<std::uint8_t>(px[i] + Paeth(a, b, c));
          break;
        default:
          return false;
      }
    }
    above = px;
  }
  return true;
}

struct Header {
  std::uint32_t Width, Height;
  unsigned Depth, ColourType, Interlace;
};

unsigned Channels(unsigned colourType) {
  switch (colourType) {
    case 0:
      return 1;  // grey
    case 2:
      return 3;  // RGB
    case 3:
      return 1;  // indexed
    case 4:
      return 2;  // grey and alpha
    case 6:
      return 4;  // RGBA
    default:
      // Read does not get here, as DepthAllowed rejects such a type first.
      return 0;
  }
}

bool DepthAllowed(unsigned colourType, unsigned depth) {
  switch (colourType) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Sample s (0-based) of a row of samples of `depth` bits.
unsigned SampleAt(const std::uint8_t* row, std::size_t s, unsigned depth) {
  if (depth == 8) return row[s];
  if (depth == 16) return (unsigned{row[2 * s]} << 8) | row[2 * s + 1];
  const std::size_t bit = s * depth;
  // Samples are packed from the high bits down. Sample 5 at depth 2 starts at bit 10, so it is in
  // byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
  return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// A grey or colour sample as 8 bits, and whether that is exact.
std::uint8_t Scaled(unsigned value, unsigned depth, bool& exact) {
  if (depth == 16) {
    // A 16-bit sample has an exact 8-bit form only when both its bytes are equal, which makes it a
    // multiple of 257: 0x1212 becomes 0x12, while 0x1234 clears the flag. The flag is never set
    // again, so one can serve all samples of a pixel.
    exact = exact && value % 257 == 0;
    return static_cast<std::uint8_t>(value / 257);
  }
  return static_cast<std::uint8_t>(value * 255 / ((1u << depth) - 1));  // exact for 1, 2, 4 and 8 bits
}

// The first pixel of a pass and the distances between its pixels, across and down.
struct Pass {
  unsigned X0, Y0, Dx, Dy;
};
// The pixels a row and the rows of a pass over a picture of w x h pixels.
struct PassSize {
  std::size_t Width;
  std::size_t Rows;
};
PassSize SizeOf(const Pass& pass, std::uint32_t w, std::uint32_t h) {
  // Rounds up, and gives 0 when the pass starts outside the picture, where the unsigned
  // subtraction would wrap. For width 10, the pass {4, 0, 8, 8} has (10 - 4 + 7) / 8 = 1 pixel a
  // row.
  return PassSize{w > pass.X0 ? (w - pass.X0 + pass.Dx - 1) / pass.Dx : 0,
                  h > pass.Y0 ? (h - pass.Y0 + pass.Dy - 1) / pass.Dy : 0};
}

constexpr Pass WholePicture[1] = {{0, 0, 1, 1}};
// In the order the file stores them; together they cover each pixel once.
constexpr Pass Adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

}  // namespace

std::vector<std::uint8_t> WriteIndexed(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> indices,
                                       std::span<const Rgb> palette) {
  std::vector<std::uint8_t> out(Signature.begin(), Signature.end());
  std::vector<std::uint8_t> header;
  PutWord(header, width);
  PutWord(header, height);
  header.insert(header.end(), {8, 3, 0, 0, 0});  // 8 bits, indexed, deflate, no filters beyond none, no interlace
  PutChunk(out, "IHDR", header);
  std::vector<std::uint8_t> colours;
  for (const Rgb& c : palette) colours.insert(colours.end(), {c.R, c.G, c.B});
  PutChunk(out, "PLTE", colours);
  std::vector<std::uint8_t> raw;
  raw.reserve(std::size_t{height} * (width + 1));
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    // Rows are taken by position, so `indices` must hold at least width * height entries.
    const std::span<const std::uint8_t> row = indices.subspan(std::size_t{y} * width, width);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // The worst-case size for the buffer; compress2 replaces it with the length really used, to
  // which the buffer is then cut.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  packed.resize(packedSize);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

std::optional<Picture> Read(std::span<const std::uint8_t> file, std::string* error) {
  const auto fail = [&](const char* why) -> std::optional<Picture> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (file.size() < Signature.size() || !std::equal(Signature.begin(), Signature.end(), file.begin())) {
    return fail("it is not a PNG file (its first bytes are not a PNG signature)");
  }
  Header h{};
  bool haveHeader = false;
  bool ended = false;
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> packed;
  std::size_t at = Signature.size();
  while (!ended) {
    // Length, type and CRC take 12 bytes besides the data. `at` never passes the end of the file,
    // so the subtraction cannot wrap.
    if (file.size() - at < 12) return fail("the PNG file is cut short");
    const std::uint32_t length = WordAt(file.data() + at);
    if (length > file.size() - at - 12) return fail("the PNG file is cut short");
    const std::uint8_t* type = file.data() + at + 4;
    const std::uint8_t* data = type + 4;
    const uLong crc = crc32(0, type, length + 4);
    if (WordAt(data + length) != static_cast<std::uint32_t>(crc)) return fail("a PNG chunk's checksum is wrong");
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (name == "IHDR") {
      if (length != 13) return fail("the PNG header is malformed");
      h = Header{WordAt(data), WordAt(data + 4), data[8], data[9], data[12]};
      if (h.Width == 0 || h.Height == 0 || !DepthAllowed(h.ColourType, h.Depth) || data[10] != 0 || data[11] != 0 ||
          h.Interlace > 1) {
        return fail("the PNG header is malformed");
      }
      // Checked before the inflate buffer and the pixel grid are allocated, as both are sized from
      // the header alone.
      if (h.Width > MaxSide || h.Height > MaxSide || std::uint64_t{h.Width} * h.Height > MaxPixels) {
        return fail("the picture is larger than any tile set");
      }
      haveHeader = true;
    } else if (name == "PLTE") {
      // At most 256 colours of three bytes each.
      if (length % 3 != 0 || length == 0 || length > 768) return fail("the PNG palette is malformed");
      for (std::uint32_t i = 0; i < length; i += 3) palette.push_back(Rgb{data[i], data[i + 1], data[i + 2]});
    } else if (name == "IDAT") {
      // The IDAT chunks are pieces of one compressed stream, cut at arbitrary places, so they are
      // joined before inflating.
      packed.insert(packed.end(), data, data + length);
    } else if (name == "IEND") {
      ended = true;
    } else if ((type[0] & 0x20) == 0) {
      // An upper-case first letter, bit 0x20 clear, marks a chunk that a reader has to understand;
      // others, such as tEXt, are passed over.
      return fail("the PNG file holds a chunk this reader does not know and must not skip");
    }
    at += std::size_t{length} + 12;
  }
  if (!haveHeader) return fail("the PNG file has no header");
  if (h.ColourType == 3 && palette.empty()) return fail("the indexed PNG has no palette");

  const unsigned channels = Channels(h.ColourType);
  const std::size_t bitsPerPixel = std::size_t{channels} * h.Depth;
  // Filters look back by whole bytes, at least one: 1 bit a pixel gives 1, 16-bit RGBA gives 8.
  const std::size_t step = (bitsPerPixel + 7) / 8;
  std::span<const Pass> passes = h.Interlace ? std::span<const Pass>(Adam7) : std::span<const Pass>(WholePicture);
  // The inflated size: each pass's rows, each with its filter byte.
  std::size_t total = 0;
  for (const Pass& pass : passes) {
    const auto [w, rows] = SizeOf(pass, h.Width, h.Height);
    // An empty pass stores nothing, not even filter bytes. A row of 10 one-bit pixels takes 1 + 2
    // bytes.
    if (w > 0 && rows > 0) total += rows * (1 + (w * bitsPerPixel + 7) / 8);
  }
  std::vector<std::uint8_t> raw(total);
  uLongf rawSize = static_cast<uLongf>(total);
  // A stream that inflates to more or to less than `total` is refused, so the loops below find
  // every row they expect.
  if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK || rawSize != total) {
    return fail("the PNG file's picture data is broken");
  }

  Picture picture;
  picture.Width = h.Width;
  picture.Height = h.Height;
  picture.Indexed = h.ColourType == 3;
  picture.Pixels.resize(std::size_t{h.Width} * h.Height);
  std::uint8_t* data = raw.data();
  for (const Pass& pass : passes) {
    const auto [w, rows] = SizeOf(pass, h.Width, h.Height);
    // The same rule as in the sum above; otherwise `data` would lose its place in the buffer.
    if (w == 0 || rows == 0) continue;
    const std::size_t rowBytes = (w * bitsPerPixel + 7) / 8;
    if (!Unfilter(data, rows, rowBytes, step)) return fail("the PNG file uses an unknown filter");
    for (std::size_t y = 0; y < rows; ++y) {
      const std::uint8_t* row = data + y * (rowBytes + 1) + 1;
      for (std::size_t x = 0; x < w; ++x) {
        Pixel px{0, Rgb{0, 0, 0}, true, true};
        const std::size_t s = x * channels;
        switch (h.ColourType) {
          case 3: {
            px.Index = static_cast<std::uint16_t>(SampleAt(row, s, h.Depth));
            // An index beyond the palette keeps its number and stays black.
            if (px.Index < palette.size()) px.Colour = palette[px.Index];
            break;
          }
          case 0:
          case 4: {
            const std::uint8_t grey = Scaled(SampleAt(row, s, h.Depth), h.Depth, px.Exact);
            px.Colour = Rgb{grey, grey, grey};
            // Only the highest alpha value counts as opaque: 255 at 8 bits, 65535 at 16.
            if (h.ColourType == 4) px.Opaque = SampleAt(row, s + 1, h.Depth) == (1u << h.Depth) - 1;
            break;
          }
          default: {
            px.Colour = Rgb{Scaled(SampleAt(row, s, h.Depth), h.Depth, px.Exact),
                            Scaled(SampleAt(row, s + 1, h.Depth), h.Depth, px.Exact),
                            Scaled(SampleAt(row, s + 2, h.Depth), h.Depth, px.Exact)};
            if (h.ColourType == 6) px.Opaque = SampleAt(row, s + 3, h.Depth) == (1u << h.Depth) - 1;
            break;
          }
        }
        // Maps the pass's own coordinates back to the picture: in the pass {4, 0, 8, 8}, x = 1 and
        // y = 0 land in column 12 of row 0.
        picture.Pixels[(pass.Y0 + y * pass.Dy) * h.Width + pass.X0 + x * pass.Dx] = px;
      }
    }
    // The next pass begins right behind this one's last row.
    data += rows * (rowBytes + 1);
  }
  return picture;
}

}  // namespace zembrik::png
