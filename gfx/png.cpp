#include "gfx/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

namespace zembrik::png {
namespace {

constexpr std::array<std::uint8_t, 8> Signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t WordAt(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A chunk: length, type, data, CRC of type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data) {
  PutWord(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  PutWord(out, static_cast<std::uint32_t>(crc));
}

// The Paeth predictor of the PNG filters.
std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes the filter of one row in place: `px` holds `rowBytes` bytes
// after the filter byte `filter`, `above` the row before it unfiltered
// (nothing for a pass's first row); `step` bytes a pixel (at least 1).
// False for an unknown filter.
bool UnfilterRow(std::uint8_t filter, std::uint8_t* px, const std::uint8_t* above, std::size_t rowBytes,
                 std::size_t step) {
  if (filter > 4) return false;
  if (filter == 0 || (filter == 2 && !above)) return true;
  for (std::size_t i = 0; i < rowBytes; ++i) {
    const int a = i >= step ? px[i - step] : 0;
    const int b = above ? above[i] : 0;
    const int c = above && i >= step ? above[i - step] : 0;
    switch (filter) {
      case 1:
        px[i] = static_cast<std::uint8_t>(px[i] + a);
        break;
      case 2:
        px[i] = static_cast<std::uint8_t>(px[i] + b);
        break;
      case 3:
        px[i] = static_cast<std::uint8_t>(px[i] + (a + b) / 2);
        break;
      default:
        px[i] = static_cast<std::uint8_t>(px[i] + Paeth(a, b, c));
        break;
    }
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
  return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// A grey or colour sample as 8 bits, and whether that is exact.
std::uint8_t Scaled(unsigned value, unsigned depth, bool& exact) {
  if (depth == 16) {
    exact = exact && value % 257 == 0;
    return static_cast<std::uint8_t>(value / 257);
  }
  return static_cast<std::uint8_t>(value * 255 / ((1u << depth) - 1));  // exact for 1, 2, 4 and 8 bits
}

struct Pass {
  unsigned X0, Y0, Dx, Dy;
};
// The pixels a row and the rows of a pass over a picture of w x h pixels.
struct PassSize {
  std::size_t Width;
  std::size_t Rows;
};
PassSize SizeOf(const Pass& pass, std::uint32_t w, std::uint32_t h) {
  return PassSize{w > pass.X0 ? (w - pass.X0 + pass.Dx - 1) / pass.Dx : 0,
                  h > pass.Y0 ? (h - pass.Y0 + pass.Dy - 1) / pass.Dy : 0};
}

constexpr Pass WholePicture[1] = {{0, 0, 1, 1}};
constexpr Pass Adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

}  // namespace

std::vector<std::uint8_t> WriteIndexed(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> indices,
                                       std::span<const Rgb> palette, int level) {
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
    const std::span<const std::uint8_t> row = indices.subspan(std::size_t{y} * width, width);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), level);
  packed.resize(packedSize);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

namespace {

// The positions of a picture's distinct colours, kept as its pixels are
// mapped: an open-addressed table (more slots than Picture::Colours can
// fill, so a probe always ends) in front of Picture::Colours.
struct ColourTable {
  static constexpr std::size_t Slots = 1024;
  std::array<std::uint32_t, Slots> Keys{};  // key + 1; 0: empty
  std::array<std::uint8_t, Slots> Bytes{};
  std::uint32_t LastKey = UINT32_MAX;
  std::uint8_t LastByte = 0;
};

std::uint32_t KeyOf(const Colour& c) {
  return (std::uint32_t{c.Value.R} << 16) | (std::uint32_t{c.Value.G} << 8) | c.Value.B |
         (std::uint32_t{c.Opaque} << 24) | (std::uint32_t{c.Exact} << 25);
}

// The byte of colour `c` in `picture`: its position in Colours, added when
// new and there is room, Overflow otherwise.
std::uint8_t ByteOf(ColourTable& table, Picture& picture, const Colour& c) {
  const std::uint32_t key = KeyOf(c);
  if (key == table.LastKey) return table.LastByte;
  std::size_t slot = (key * 2654435761u) >> 22;
  while (table.Keys[slot] != 0 && table.Keys[slot] != key + 1) slot = (slot + 1) % ColourTable::Slots;
  std::uint8_t byte = Overflow;
  if (table.Keys[slot] == key + 1) {
    byte = table.Bytes[slot];
  } else if (picture.Colours.size() < Overflow) {
    byte = static_cast<std::uint8_t>(picture.Colours.size());
    picture.Colours.push_back(c);
    table.Keys[slot] = key + 1;
    table.Bytes[slot] = byte;
  }
  table.LastKey = key;
  table.LastByte = byte;
  return byte;
}

// The refusals of the picture data, the same whoever inflates it.
constexpr const char* BrokenData =
    "the PNG file's picture data is broken (no whole zlib stream, or bytes follow its end)";
constexpr const char* ShortData = "the PNG file's picture data ends before its last row";
constexpr const char* LongData = "the PNG file holds more picture data than its sides take";
constexpr const char* UnknownFilter = "the PNG file uses an unknown filter";

// The inflated picture data as it comes: each row unfiltered and mapped
// to the picture's bytes as soon as it is whole, so that only two rows are
// held. An unknown filter stops the mapping but not the counting, so that
// a broken or overlong stream is named first, as it is for any inflater.
struct RowReader {
  RowReader(const Header& header, Picture& picture, std::optional<std::array<unsigned, 3>> transparent)
      : H(header), Out(picture), Transparent(transparent) {
    ChannelCount = Channels(H.ColourType);
    BitsPerPixel = std::size_t{ChannelCount} * H.Depth;
    Step = (BitsPerPixel + 7) / 8;
    Passes = H.Interlace ? std::span<const Pass>(Adam7) : std::span<const Pass>(WholePicture);
    const std::size_t widest = (std::size_t{H.Width} * BitsPerPixel + 7) / 8 + 1;
    Current.resize(widest);
    Previous.resize(widest);
    SkipEmptyPasses();
  }

  const Header& H;
  Picture& Out;
  std::optional<std::array<unsigned, 3>> Transparent;  // tRNS's samples (grey, or RGB)
  std::span<const Pass> Passes;
  std::size_t PassAt = 0, Row = 0, RowBytes = 0, Filled = 0;
  PassSize Size{};
  unsigned ChannelCount = 0;
  std::size_t Step = 0, BitsPerPixel = 0;
  std::vector<std::uint8_t> Current, Previous;
  bool HavePrevious = false;
  bool TooLong = false;
  const char* Failure = nullptr;  // an unknown filter
  ColourTable Table;

  bool Done() const { return PassAt == Passes.size(); }

  // Moves to the next pass that has pixels, from PassAt on.
  void SkipEmptyPasses() {
    while (PassAt < Passes.size()) {
      Size = SizeOf(Passes[PassAt], H.Width, H.Height);
      if (Size.Width > 0 && Size.Rows > 0) break;
      ++PassAt;
    }
    if (!Done()) RowBytes = (Size.Width * BitsPerPixel + 7) / 8;
    Row = 0;
    HavePrevious = false;
  }

  // Takes the next inflated bytes; false once they exceed the rows'
  // (TooLong set).
  bool Take(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      if (Done()) {
        TooLong = true;
        return false;
      }
      const std::size_t n = std::min(size, RowBytes + 1 - Filled);
      std::memcpy(Current.data() + Filled, data, n);
      Filled += n;
      data += n;
      size -= n;
      if (Filled == RowBytes + 1) TakeRow();
    }
    return true;
  }

  void TakeRow() {
    std::uint8_t* px = Current.data() + 1;
    if (!Failure && !UnfilterRow(Current[0], px, HavePrevious ? Previous.data() + 1 : nullptr, RowBytes, Step)) {
      Failure = UnknownFilter;
    }
    if (!Failure) MapRow(px);
    std::swap(Current, Previous);
    HavePrevious = true;
    Filled = 0;
    if (++Row == Size.Rows) {
      ++PassAt;
      SkipEmptyPasses();
    }
  }

  // The refusal, if any, once the data has all come and `broken` says
  // whether its stream was.
  const char* Verdict(bool broken) const {
    if (TooLong) return LongData;
    if (broken) return BrokenData;
    if (!Done()) return ShortData;
    return Failure;
  }

  void MapRow(const std::uint8_t* row) {
    const Pass& pass = Passes[PassAt];
    const std::size_t y = pass.Y0 + Row * pass.Dy;
    std::uint8_t* out = Out.Indices.data() + y * H.Width;
    const unsigned full = (1u << H.Depth) - 1;
    for (std::size_t x = 0; x < Size.Width; ++x) {
      const std::size_t at = pass.X0 + x * pass.Dx;
      const std::size_t s = x * ChannelCount;
      if (H.ColourType == 3) {
        out[at] = static_cast<std::uint8_t>(SampleAt(row, s, H.Depth));
        continue;
      }
      Colour c{Rgb{0, 0, 0}, true, true};
      if (H.ColourType == 0 || H.ColourType == 4) {
        const unsigned grey = SampleAt(row, s, H.Depth);
        const std::uint8_t v = Scaled(grey, H.Depth, c.Exact);
        c.Value = Rgb{v, v, v};
        if (H.ColourType == 4) c.Opaque = SampleAt(row, s + 1, H.Depth) == full;
        if (Transparent && grey == (*Transparent)[0]) c.Opaque = false;
      } else {
        const unsigned r = SampleAt(row, s, H.Depth), g = SampleAt(row, s + 1, H.Depth);
        const unsigned b = SampleAt(row, s + 2, H.Depth);
        c.Value = Rgb{Scaled(r, H.Depth, c.Exact), Scaled(g, H.Depth, c.Exact), Scaled(b, H.Depth, c.Exact)};
        if (H.ColourType == 6) c.Opaque = SampleAt(row, s + 3, H.Depth) == full;
        if (Transparent && r == (*Transparent)[0] && g == (*Transparent)[1] && b == (*Transparent)[2]) {
          c.Opaque = false;
        }
      }
      const std::uint8_t byte = ByteOf(Table, Out, c);
      out[at] = byte;
      if (byte == Overflow && y * H.Width + at < Out.FirstOverflow) {
        Out.FirstOverflow = y * H.Width + at;
        Out.OverflowColour = c;
      }
    }
  }
};

// A PNG file's chunks checked: its header, palette, transparency, and the
// data of its IDAT chunks (consecutive, as PNG requires), in order.
struct Chunks {
  Header H{};
  std::vector<Colour> Palette;
  std::optional<std::array<unsigned, 3>> Transparent;
  std::vector<std::span<const std::uint8_t>> Data;
};

std::optional<Chunks> Walk(std::span<const std::uint8_t> file, std::string* error) {
  const auto fail = [&](const char* why) -> std::optional<Chunks> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (file.size() < Signature.size() || !std::equal(Signature.begin(), Signature.end(), file.begin())) {
    return fail("it is not a PNG file (its first bytes are not a PNG signature)");
  }
  Chunks chunks;
  Header& h = chunks.H;
  bool haveHeader = false, havePalette = false, ended = false, dataEnded = false;
  std::size_t at = Signature.size();
  while (!ended) {
    if (file.size() - at < 12) return fail("the PNG file is cut short");
    const std::uint32_t length = WordAt(file.data() + at);
    if (length > file.size() - at - 12) return fail("the PNG file is cut short");
    const std::uint8_t* type = file.data() + at + 4;
    const std::uint8_t* data = type + 4;
    const uLong crc = crc32(0, type, length + 4);
    if (WordAt(data + length) != static_cast<std::uint32_t>(crc)) return fail("a PNG chunk's checksum is wrong");
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (!haveHeader && name != "IHDR") return fail("the PNG file does not begin with its header (IHDR)");
    if (!chunks.Data.empty() && name != "IDAT") dataEnded = true;
    if (name == "IHDR") {
      if (haveHeader) return fail("the PNG file holds a second header (IHDR)");
      if (length != 13) return fail("the PNG header is malformed");
      h = Header{WordAt(data), WordAt(data + 4), data[8], data[9], data[12]};
      if (h.Width == 0 || h.Height == 0 || !DepthAllowed(h.ColourType, h.Depth) || data[10] != 0 || data[11] != 0 ||
          h.Interlace > 1) {
        return fail("the PNG header is malformed");
      }
      if (h.Width > MaxSide || h.Height > MaxSide || std::uint64_t{h.Width} * h.Height > MaxPixels) {
        return fail("the picture is larger than a tile file can be (131,072 tiles of 8 x 8 pixels, 4 MiB)");
      }
      haveHeader = true;
    } else if (name == "PLTE") {
      if (havePalette) return fail("the PNG file holds a second palette (PLTE)");
      if (length % 3 != 0 || length == 0 || length > 768) return fail("the PNG palette is malformed");
      // Only an indexed picture's palette counts; any other picture's is a
      // suggestion, and its Colours are those of its pixels.
      for (std::uint32_t i = 0; i < length && h.ColourType == 3; i += 3) {
        chunks.Palette.push_back(Colour{Rgb{data[i], data[i + 1], data[i + 2]}, true, true});
      }
      havePalette = true;
    } else if (name == "tRNS") {
      // Indexed pictures keep their indices whatever tRNS says; grey and RGB
      // ones name the one colour it makes transparent.
      if (h.ColourType == 0 || h.ColourType == 2) {
        if (!chunks.Data.empty()) return fail("the PNG transparency (tRNS) comes after the picture data");
        if (length != (h.ColourType == 0 ? 2u : 6u)) return fail("the PNG transparency (tRNS) is malformed");
        std::array<unsigned, 3> samples{};
        for (std::size_t i = 0; i < length / 2; ++i) samples[i] = (unsigned{data[2 * i]} << 8) | data[2 * i + 1];
        chunks.Transparent = samples;
      }
    } else if (name == "IDAT") {
      if (dataEnded) return fail("the PNG file's picture data (IDAT) is split by other chunks; PNG keeps it together");
      if (chunks.Data.empty() && h.ColourType == 3 && !havePalette) {
        return fail("the indexed PNG has no palette before its picture data");
      }
      chunks.Data.push_back(std::span<const std::uint8_t>(data, length));
    } else if (name == "IEND") {
      ended = true;
    } else if ((type[0] & 0x20) == 0) {
      return fail("the PNG file holds a chunk this reader does not know and must not skip");
    }
    at += std::size_t{length} + 12;
  }
  if (chunks.Data.empty()) return fail("the PNG file holds no picture data");
  return chunks;
}

// The picture's frame, for its rows to be read into.
Picture FrameOf(const Chunks& chunks) {
  Picture picture;
  picture.Width = chunks.H.Width;
  picture.Height = chunks.H.Height;
  picture.Indexed = chunks.H.ColourType == 3;
  picture.Colours = chunks.Palette;
  picture.Indices.assign(std::size_t{chunks.H.Width} * chunks.H.Height, 0);
  return picture;
}

// The bytes of inflated data the rows of `h` take, filter bytes included.
std::uint64_t RowBytesOf(const Header& h) {
  const std::size_t bits = std::size_t{Channels(h.ColourType)} * h.Depth;
  std::uint64_t total = 0;
  for (const Pass& pass : h.Interlace ? std::span<const Pass>(Adam7) : std::span<const Pass>(WholePicture)) {
    const PassSize size = SizeOf(pass, h.Width, h.Height);
    if (size.Width > 0) total += std::uint64_t{size.Rows} * ((size.Width * bits + 7) / 8 + 1);
  }
  return total;
}

// Inflates the data with zlib into `rows`, stopping as soon as it exceeds
// what the rows take; whether the stream was broken (an error, no end, or
// any byte after its end).
bool InflateInto(const std::vector<std::span<const std::uint8_t>>& data, RowReader& rows) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw std::bad_alloc();
  std::array<std::uint8_t, 16384> out;
  bool ended = false, broken = false;
  for (std::size_t k = 0; k < data.size() && !broken && !rows.TooLong; ++k) {
    if (ended) {
      broken = !data[k].empty();  // bytes after the stream's end
      continue;
    }
    stream.next_in = const_cast<Bytef*>(data[k].data());  // zlib's interface; it only reads the input
    stream.avail_in = static_cast<uInt>(data[k].size());
    // Until this chunk's bytes are in and zlib holds no more output.
    for (;;) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      const int status = inflate(&stream, Z_NO_FLUSH);
      // What came before a fault counts first: data past the rows is
      // refused as that, whatever follows it.
      if (!rows.Take(out.data(), out.size() - stream.avail_out)) break;
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        broken = true;
        break;
      }
      ended = status == Z_STREAM_END;
      if (ended || (stream.avail_in == 0 && stream.avail_out != 0)) break;
    }
    if (ended && stream.avail_in > 0) broken = true;
  }
  inflateEnd(&stream);
  return broken || !ended;
}

}  // namespace

bool HasSignature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= Signature.size() && std::equal(Signature.begin(), Signature.end(), bytes.begin());
}

std::optional<Picture> Read(std::span<const std::uint8_t> file, std::string* error) {
  const std::optional<Chunks> chunks = Walk(file, error);
  if (!chunks) return std::nullopt;
  Picture picture = FrameOf(*chunks);
  RowReader rows(chunks->H, picture, chunks->Transparent);
  const bool broken = InflateInto(chunks->Data, rows);
  if (const char* why = rows.Verdict(broken && !rows.TooLong)) {
    if (error) *error = why;
    return std::nullopt;
  }
  return picture;
}

std::optional<PictureData> DataOf(std::span<const std::uint8_t> file, std::string* error) {
  const std::optional<Chunks> chunks = Walk(file, error);
  if (!chunks) return std::nullopt;
  PictureData data;
  for (const std::span<const std::uint8_t> part : chunks->Data)
    data.Stream.insert(data.Stream.end(), part.begin(), part.end());
  data.RowBytes = RowBytesOf(chunks->H);
  return data;
}

std::optional<Picture> ReadInflated(std::span<const std::uint8_t> file, std::span<const std::uint8_t> inflated,
                                    Inflated outcome, std::string* error) {
  const std::optional<Chunks> chunks = Walk(file, error);
  if (!chunks) return std::nullopt;
  Picture picture = FrameOf(*chunks);
  RowReader rows(chunks->H, picture, chunks->Transparent);
  if (outcome == Inflated::TooLong) rows.TooLong = true;
  if (outcome == Inflated::Whole) rows.Take(inflated.data(), inflated.size());
  if (const char* why = rows.Verdict(outcome == Inflated::Broken)) {
    if (error) *error = why;
    return std::nullopt;
  }
  return picture;
}

}  // namespace zembrik::png
