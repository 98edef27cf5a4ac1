// A game image built from the input and an edit of one of its blocks, put
// through InsertPiece. Whenever it succeeds, what the game would see is
// checked here, from the image's known make-up and not from the library's
// map: every block the game can reach decodes to its piece wherever its
// references now point (the edited one to the new piece, and it is still
// reached), nothing differs outside the edited space, the rewritten
// references, the bytes a move wrote into free space or past the old end
// and the space it freed; the header is untouched but its checksum and ROM
// end, the checksum right when it was, the ROM end following the size.
//
// The image: an optional header ("SEGA" at 0x100, vectors of zeros or of
// input bytes, a right or wrong checksum and ROM end, look-alike
// references), then data, tables of references, groups of blocks (alone
// or runs of consecutive blocks, of corpus tiles, of input bytes or of runs
// of a few input values; greedy, smallest or all-literal blocks, the latter
// possibly holding look-alike references among their literals) and runs of
// the padding byte inside the image (a sound sample's silence: the game's
// data, which nothing may write unless forced), then live all-literal
// blocks of 0xFF tiles, then padding of 0x00 or 0xFF.
//
// Free space is what the tool knows is free: a moved block lies in the
// padding that ends the image or past its old end, and in a run of the
// padding byte inside the image only where --at names it with --force.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/length_encoder.h"
#include "codec/optimal_encoder.h"
#include "fuzz/fuzz_check.h"
#include "rom/insert.h"
#include "rom/scan.h"
#include "tests/data_gen.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The Mega Drive header's fields, as the game's checksum routine reads them.
constexpr std::uint64_t HeaderBytes = 0x200;
constexpr std::uint64_t MagicAt = 0x100;
constexpr std::uint64_t ChecksumWordAt = 0x18E;
constexpr std::uint64_t RomEndLongAt = 0x1A4;
constexpr std::size_t TileBytes = 32;
// Data bytes are at least this: no size word read in data is that of a
// block (0x1010 counted bytes decode far past 2048), and no long read in
// data is an offset of this small image, so that data holds no block and no
// reference but those placed.
constexpr std::uint8_t DataFloor = 0x10;
// Ends every group of blocks: a size word no block of 2048 bytes has, so
// that no group runs on into what follows.
constexpr std::uint8_t Separator = 0x7F;

// The input, read from the front; zeros once it is used up.
struct Reader {
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t At = 0;
  std::uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
  bool Bit() { return (Byte() & 1) != 0; }
};

std::uint32_t Long(std::span<const std::uint8_t> image, std::uint64_t at) {
  return static_cast<std::uint32_t>(image[at] << 24 | image[at + 1] << 16 | image[at + 2] << 8 | image[at + 3]);
}

void PutLong(Bytes& image, std::uint64_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) image[at + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

// The checksum the game computes: the 16-bit sum of the big-endian words
// from 0x200 to the end, an odd last byte as a word's high byte.
std::uint16_t GameChecksum(std::span<const std::uint8_t> image) {
  std::uint32_t sum = 0;
  for (std::uint64_t i = HeaderBytes; i < image.size(); i += 2) {
    sum += static_cast<std::uint32_t>(image[i]) << 8;
    if (i + 1 < image.size()) sum += image[i + 1];
  }
  return static_cast<std::uint16_t>(sum);
}

std::uint16_t StoredChecksum(std::span<const std::uint8_t> image) {
  return static_cast<std::uint16_t>(image[ChecksumWordAt] << 8 | image[ChecksumWordAt + 1]);
}

// A block of the image as placed.
struct Block {
  std::uint64_t Offset = 0;
  std::size_t Packed = 0;
  Bytes Piece;
  std::size_t Group = 0;
  std::size_t Index = 0;  // its place in its group
};

struct Image {
  Bytes Rom;
  bool Header = false;
  std::vector<Block> Blocks;
  std::vector<std::vector<std::size_t>> Groups;                // blocks, in order
  std::vector<std::uint64_t> Slots;                            // even offsets in data holding a long
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Fills;  // runs of the padding byte inside, [from, to)
  std::uint64_t PaddingStart = 0;                              // where the padding at the end starts
};

// A number of tiles from 1 to 64 for a byte, mostly few.
std::size_t Tiles(std::uint8_t b) { return 1 + (std::size_t{b} * b * b >> 18); }

const Bytes& Corpus() {
  static const Bytes tiles = [] {
    Bytes t = zembrik::testdata::CorpusTiles();
    if (t.size() < 4 * zembrik::BlockSize) t = zembrik::testdata::Generate(zembrik::testdata::Kind::Tiles, 65536, 5);
    return t;
  }();
  return tiles;
}

// Greedy blocks of corpus pieces, which the images use again and again.
const Bytes& CorpusGreedy(std::size_t from, std::size_t length) {
  static std::map<std::pair<std::size_t, std::size_t>, Bytes> cache;
  auto [it, fresh] = cache.try_emplace({from, length});
  if (fresh) it->second = zembrik::EncodeBlock(std::span(Corpus()).subspan(from, length));
  return it->second;
}

// The all-literal block of `piece`: flags bytes of ones before each eight
// literals.
Bytes AllLiteral(std::span<const std::uint8_t> piece) {
  const std::size_t counted = piece.size() + (piece.size() + 7) / 8;
  Bytes block = {static_cast<std::uint8_t>(counted >> 8), static_cast<std::uint8_t>(counted)};
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (i % 8 == 0)
      block.push_back(static_cast<std::uint8_t>(piece.size() - i >= 8 ? 0xFF : (1u << (piece.size() - i)) - 1));
    block.push_back(piece[i]);
  }
  return block;
}

// The all-literal block as placed: a block alone is listed by the scan
// only as an encoder's block, so it is the exact-length encoder's block of
// that length when that one differs.
Bytes ListedAllLiteral(std::span<const std::uint8_t> piece, bool alone) {
  Bytes block = AllLiteral(piece);
  if (alone) {
    Bytes exact(block.size());
    if (zembrik::EncodeBlockToLength(piece, block.size(), exact) == block.size()) block = std::move(exact);
  }
  return block;
}

// Where literal `i` of an all-literal block at `offset` lies in the image.
std::uint64_t LiteralAt(std::uint64_t offset, std::size_t i) { return offset + 2 + i / 8 * 9 + 1 + i % 8; }

Bytes PieceOf(Reader& in, std::size_t length, std::size_t& corpusFrom) {
  Bytes piece(length);
  corpusFrom = SIZE_MAX;
  switch (in.Byte() % 3) {
    case 0: {  // corpus tiles
      const std::size_t places = (Corpus().size() - length) / 512 + 1;
      corpusFrom = in.Word() % places * 512;
      std::copy_n(Corpus().begin() + static_cast<std::ptrdiff_t>(corpusFrom), length, piece.begin());
      break;
    }
    case 1: {  // input bytes, repeated when they run short
      const std::size_t n = std::max<std::size_t>(1, std::min<std::size_t>(length, in.Byte() + 1));
      for (std::size_t i = 0; i < n; ++i) piece[i] = in.Byte();
      for (std::size_t i = n; i < length; ++i) piece[i] = piece[i % n];
      break;
    }
    default: {  // runs of a few values
      for (std::size_t i = 0; i < length;) {
        const std::uint8_t value = in.Byte();
        const std::size_t run = std::size_t{in.Byte()} * 4 + 1;
        for (std::size_t k = 0; k < run && i < length; ++k) piece[i++] = value;
      }
      break;
    }
  }
  return piece;
}

void Place(Image& image, Bytes piece, Bytes packed, std::size_t group, std::size_t index) {
  Block b;
  b.Offset = image.Rom.size();
  b.Packed = packed.size();
  b.Piece = std::move(piece);
  b.Group = group;
  b.Index = index;
  image.Rom.insert(image.Rom.end(), packed.begin(), packed.end());
  image.Groups[group].push_back(image.Blocks.size());
  image.Blocks.push_back(std::move(b));
}

void AddGroup(Image& image, Reader& in) {
  // Mostly blocks alone, and small pieces: every block costs the scan three
  // encodings.
  const std::uint8_t shape = in.Byte();
  const std::size_t members = shape < 0xA0 ? 1 : 2 + shape % 2;
  const std::size_t group = image.Groups.size();
  image.Groups.emplace_back();
  for (std::size_t k = 0; k < members; ++k) {
    // Every block of a run but its last decodes to 2048 bytes.
    const std::size_t length = k + 1 < members ? zembrik::BlockSize : TileBytes * Tiles(in.Byte());
    std::size_t corpusFrom;
    Bytes piece = PieceOf(in, length, corpusFrom);
    const std::uint8_t how = in.Byte();
    Bytes packed;
    if (how % 4 == 3) {
      // All literals, perhaps with the offset of a block placed before or
      // of this one among them, at an even offset of the image.
      const std::uint64_t self = image.Rom.size();
      if (how & 0x10) {
        const std::size_t target = in.Byte() % (image.Blocks.size() + 1);
        const std::uint32_t value =
            static_cast<std::uint32_t>(target == image.Blocks.size() ? self : image.Blocks[target].Offset);
        const std::size_t groupAt = in.Byte() % ((length + 7) / 8);
        std::size_t i = groupAt * 8 + (LiteralAt(self, groupAt * 8) % 2);
        if (i + 4 <= length && (i % 8) + 4 <= 8) {
          for (int b = 0; b < 4; ++b) piece[i + b] = static_cast<std::uint8_t>(value >> (24 - 8 * b));
        }
      }
      packed = ListedAllLiteral(piece, members == 1);
    } else if (how % 4 == 2) {
      packed = zembrik::EncodeBlockOptimal(piece);
    } else if (corpusFrom != SIZE_MAX) {
      packed = CorpusGreedy(corpusFrom, length);
    } else {
      packed = zembrik::EncodeBlock(piece);
    }
    Place(image, std::move(piece), std::move(packed), group, k);
  }
  image.Rom.push_back(Separator);
  image.Rom.push_back(Separator);
}

// The image and the references' targets: a block's index, or a long of
// its own (a look-alike of nothing, or of the edited offset).
Image Build(Reader& in) {
  Image image;
  const std::uint8_t flags = in.Byte();
  image.Header = (flags & 1) != 0;
  if (image.Header) {
    image.Rom.assign(HeaderBytes, 0);
    if (flags & 0x10) {
      for (std::uint64_t i = 0; i < MagicAt; ++i) image.Rom[i] = in.Byte();
    }
    std::memcpy(image.Rom.data() + MagicAt, "SEGA MEGA DRIVE ", 16);
  }
  std::vector<std::pair<std::uint64_t, std::uint16_t>> slotTargets;
  const std::uint8_t pad = (flags & 2) ? 0xFF : 0x00;
  const std::size_t segments = 1 + in.Byte() % 8;
  for (std::size_t s = 0; s < segments; ++s) {
    const std::uint8_t kind = in.Byte();
    if (kind % 4 == 3 && kind >= 0x80) {
      // A run of the padding byte, long enough for a fill of the map.
      const std::uint64_t from = image.Rom.size();
      image.Rom.resize(image.Rom.size() + 0x120 + std::size_t{in.Byte()} * 8, pad);
      image.Fills.emplace_back(from, image.Rom.size());
      continue;
    }
    switch (kind % 4) {
      case 0: {  // data
        const std::size_t n = in.Byte() % 64;
        for (std::size_t i = 0; i < n; ++i) image.Rom.push_back(static_cast<std::uint8_t>(in.Byte() | DataFloor));
        break;
      }
      case 1: {  // a table of references
        if (image.Rom.size() % 2 != 0) image.Rom.push_back(DataFloor);
        const std::size_t n = 1 + in.Byte() % 4;
        for (std::size_t i = 0; i < n; ++i) {
          slotTargets.emplace_back(image.Rom.size(), in.Word());
          image.Slots.push_back(image.Rom.size());
          image.Rom.resize(image.Rom.size() + 4);
        }
        break;
      }
      default:
        AddGroup(image, in);
        break;
    }
  }
  // Live blocks of colour-15 tiles at the end, each a group of its own.
  const std::size_t ffBlocks = in.Byte() % 3;
  for (std::size_t k = 0; k < ffBlocks; ++k) {
    const Bytes piece(TileBytes * (1 + in.Byte() % 4), 0xFF);
    image.Groups.emplace_back();
    Place(image, piece, ListedAllLiteral(piece, true), image.Groups.size() - 1, 0);
  }
  image.PaddingStart = image.Rom.size();
  image.Rom.resize(image.Rom.size() + std::size_t{in.Byte()} * 16 + (flags >> 7), pad);
  if (image.Rom.size() < 4) image.Rom.resize(4, pad);
  // References: to blocks, or longs of their own.
  for (const auto& [at, target] : slotTargets) {
    const std::uint32_t value = target < 0xF000 && !image.Blocks.empty()
                                    ? static_cast<std::uint32_t>(image.Blocks[target % image.Blocks.size()].Offset)
                                    : static_cast<std::uint32_t>(target & 0xFFF);
    PutLong(image.Rom, at, value);
  }
  if (image.Header) {
    // Look-alike references in the vectors and after the header's fields.
    const std::size_t lookAlikes = in.Byte() % 3;
    for (std::size_t k = 0; k < lookAlikes && !image.Blocks.empty(); ++k) {
      const std::uint8_t where = in.Byte();
      const std::uint64_t at =
          where < 0x80 ? std::uint64_t{where} * 2 % (MagicAt - 2) : 0x1B0 + std::uint64_t{where} * 2 % 0x4C;
      PutLong(image.Rom, at, static_cast<std::uint32_t>(image.Blocks[in.Byte() % image.Blocks.size()].Offset));
    }
    const std::uint32_t romEnd = (flags & 4) ? static_cast<std::uint32_t>(image.Rom.size() - 1) : in.Word();
    PutLong(image.Rom, RomEndLongAt, romEnd);
    const std::uint16_t sum = GameChecksum(image.Rom) ^ ((flags & 8) ? 0 : 1 + in.Byte());
    image.Rom[ChecksumWordAt] = static_cast<std::uint8_t>(sum >> 8);
    image.Rom[ChecksumWordAt + 1] = static_cast<std::uint8_t>(sum);
  }
  return image;
}

// The image's make-up, the edit and the outcome, for replaying an input
// with ZEMBRIK_FUZZ_EXPLAIN set (ZEMBRIK_FUZZ_IMAGE=PATH also writes the
// image to PATH and the piece to PATH.piece).
void Explain(const Image& image, std::uint64_t offset, std::span<const std::uint8_t> piece,
             const zembrik::InsertOptions& options, const zembrik::InsertResult& result) {
  std::fprintf(stderr, "image: %zu bytes, %s, padding from 0x%llX\n", image.Rom.size(),
               image.Header ? "a header" : "no header", static_cast<unsigned long long>(image.PaddingStart));
  for (const Block& b : image.Blocks) {
    std::fprintf(stderr, "block 0x%llX: %zu bytes, piece %zu, group %zu place %zu\n",
                 static_cast<unsigned long long>(b.Offset), b.Packed, b.Piece.size(), b.Group, b.Index);
  }
  for (const std::uint64_t slot : image.Slots) {
    std::fprintf(stderr, "reference 0x%llX holds 0x%X\n", static_cast<unsigned long long>(slot), Long(image.Rom, slot));
  }
  for (const auto& [from, to] : image.Fills) {
    std::fprintf(stderr, "padding bytes inside 0x%llX-0x%llX\n", static_cast<unsigned long long>(from),
                 static_cast<unsigned long long>(to - 1));
  }
  std::fprintf(stderr, "edit: 0x%llX, piece %zu, move %d, force %d, keep old %d, at %s, %zu pointers:",
               static_cast<unsigned long long>(offset), piece.size(), options.Move, options.Force, options.KeepOld,
               options.At ? std::to_string(*options.At).c_str() : "none", options.Pointers.size());
  for (const std::uint64_t r : options.Pointers) std::fprintf(stderr, " 0x%llX", static_cast<unsigned long long>(r));
  std::fprintf(stderr, "\nresult: failure %d, %s\n", static_cast<int>(result.Failure), result.Message.c_str());
  for (const std::string& line : result.Lines) std::fprintf(stderr, "  %s\n", line.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zembrik;
  Reader in{data, size};
  Image image = Build(in);
  const Bytes& old = image.Rom;
  // An image built without a header whose blocks put "SEGA" at 0x100 has
  // one all the same, for the console as for the library (nothing of it is
  // a block, and its checksum is kept): this model would be wrong there.
  if (!image.Header && old.size() >= HeaderBytes && std::memcmp(old.data() + MagicAt, "SEGA", 4) == 0) return 0;

  // The edit: a block of the image, or any offset.
  const std::uint8_t target = in.Byte();
  std::uint64_t offset;
  std::optional<std::size_t> edited;
  if (target < 0xF0 && !image.Blocks.empty()) {
    edited = target % image.Blocks.size();
    offset = image.Blocks[*edited].Offset;
  } else {
    offset = in.Word() % (old.size() + 1);
    for (std::size_t b = 0; b < image.Blocks.size(); ++b) {
      if (image.Blocks[b].Offset == offset) edited = b;
    }
  }
  InsertOptions options;
  const std::uint8_t how = in.Byte();
  options.Move = (how & 1) != 0;
  options.Force = (how & 2) != 0;
  options.KeepOld = (how & 0x80) != 0;
  Bytes piece;
  const Bytes* before = edited ? &image.Blocks[*edited].Piece : nullptr;
  switch ((how >> 2) % 4) {
    case 0:  // the same piece with a few pixels changed
      if (before) piece = *before;
      for (std::size_t k = in.Byte() % 8; k > 0 && !piece.empty(); --k) piece[in.Word() % piece.size()] ^= in.Byte();
      break;
    case 1:  // the input's bytes, as many as the piece had
      piece.resize(before ? before->size() : std::size_t{in.Byte()} * 8);
      for (auto& b : piece) b = in.Byte();
      break;
    case 2:  // the same piece
      if (before) piece = *before;
      break;
    default:  // another number of tiles
      piece.resize(TileBytes * Tiles(in.Byte()) - (in.Byte() < 0x10 ? TileBytes : 0));
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(in.Byte() ^ (i * 7));
      break;
  }
  switch ((how >> 4) % 4) {
    case 1:  // in the padding
      options.At = image.PaddingStart + std::uint64_t{in.Byte()} * 2;
      break;
    case 2: {  // anywhere, or in a run of the padding byte inside the image
      const std::uint16_t w = in.Word();
      if ((w & 0x8000) != 0 && !image.Fills.empty()) {
        const auto& [from, to] = image.Fills[w % image.Fills.size()];
        options.At = (from + 0x20 + (w & 0x3F0)) & ~std::uint64_t{1};
      } else {
        options.At = w & ~1u;
      }
      break;
    }
    case 3:  // at the end
      options.At = old.size() + old.size() % 2;
      break;
    default:
      break;
  }
  if (how & 0x40) {
    // References named: those of the edited block's group, and now and then
    // a long the image holds anywhere.
    for (const std::uint64_t slot : image.Slots) {
      if (edited && in.Bit()) {
        const std::uint32_t value = Long(old, slot);
        for (const std::size_t b : image.Groups[image.Blocks[*edited].Group]) {
          if (image.Blocks[b].Offset == value) options.Pointers.push_back(slot);
        }
      }
    }
    const std::uint8_t odd = in.Byte();
    if (odd >= 0xF0) options.Pointers.push_back(in.Word());
    // A reference whose 4 bytes would wrap around the offsets.
    if (odd == 0xEF) options.Pointers.push_back(~std::uint64_t{1});
  }

  const InsertResult result = InsertPiece(old, offset, piece, options);
  if (std::getenv("ZEMBRIK_FUZZ_EXPLAIN") != nullptr) Explain(image, offset, piece, options, result);
  if (const char* path = std::getenv("ZEMBRIK_FUZZ_IMAGE")) {
    // The image and the piece as files, for the command line.
    if (std::FILE* f = std::fopen(path, "wb")) {
      std::fwrite(old.data(), 1, old.size(), f);
      std::fclose(f);
    }
    if (std::FILE* f = std::fopen((std::string(path) + ".piece").c_str(), "wb")) {
      std::fwrite(piece.data(), 1, piece.size(), f);
      std::fclose(f);
    }
  }
  if (result.Failure != InsertFailure::None) {
    // A result that fails the library's own check is a fault of it.
    FUZZ_CHECK(result.Failure != InsertFailure::SelfCheck);
    FUZZ_CHECK(result.Image.empty());
    return 0;
  }
  const Bytes& now = result.Image;
  FUZZ_CHECK(now.size() >= old.size());
  if (now.size() > old.size()) FUZZ_CHECK(now.size() <= MaxMovedImageSize);

  // The edited offset as a block of the game's, when it is none placed.
  if (!edited) {
    const DecodedBlock was = DecodeBlock(std::span(old).subspan(offset));
    Block b;
    b.Offset = offset;
    b.Packed = was.Extent;
    b.Piece = was.Bytes;
    b.Group = image.Groups.size();
    image.Groups.push_back({image.Blocks.size()});
    edited = image.Blocks.size();
    image.Blocks.push_back(std::move(b));
  }
  const Block& edit = image.Blocks[*edited];
  const auto groupOf = [&](std::size_t b) { return image.Blocks[b].Group; };

  // The padding byte: 0x00 when the image ends in 0x00, else 0xFF.
  const std::uint8_t padByte = old.back() == 0x00 ? 0x00 : 0xFF;
  // Four padding bytes inside a longer run of them are padding, not a
  // reference to a block at 0.
  const auto inPadding = [&](std::uint64_t at) {
    const std::uint32_t padded = std::uint32_t{padByte} * 0x01010101u;
    return Long(old, at) == padded &&
           ((at > 0 && old[at - 1] == padByte) || (at + 4 < old.size() && old[at + 4] == padByte));
  };
  // Whether byte `i` is the header's or a block's.
  std::vector<bool> live(old.size(), false);
  if (image.Header) std::fill_n(live.begin(), std::min<std::uint64_t>(old.size(), HeaderBytes), true);
  for (const Block& b : image.Blocks) {
    for (std::uint64_t i = b.Offset; i < b.Offset + b.Packed && i < old.size(); ++i) live[i] = true;
  }
  const auto inLive = [&](std::uint64_t i) { return i < live.size() && live[i]; };
  std::vector<std::uint64_t> offsets;
  for (const Block& b : image.Blocks) offsets.push_back(b.Offset);
  std::sort(offsets.begin(), offsets.end());
  // The references: every even offset outside the header and the blocks
  // whose long is a block's offset, but four padding bytes inside a run of
  // them and those overlapping one taken before.
  std::vector<std::uint64_t> references;
  for (std::uint64_t r = 0; r + 4 <= old.size(); r += 2) {
    const std::uint32_t value = Long(old, r);
    const bool ofBlock = std::binary_search(offsets.begin(), offsets.end(), std::uint64_t{value});
    if (!ofBlock || inPadding(r) || inLive(r) || inLive(r + 1) || inLive(r + 2) || inLive(r + 3)) continue;
    if (!references.empty() && r < references.back() + 4) continue;
    references.push_back(r);
  }
  const auto isReference = [&](std::uint64_t at) {
    return std::find(references.begin(), references.end(), at) != references.end();
  };
  // The references to each block; for the edited block's group, those
  // named when references are named.
  std::vector<std::vector<std::uint64_t>> refs(image.Blocks.size());
  for (std::size_t b = 0; b < image.Blocks.size(); ++b) {
    const bool named = !options.Pointers.empty() && groupOf(b) == edit.Group;
    for (const std::uint64_t r : named ? options.Pointers : references) {
      if (r + 4 <= old.size() && Long(old, r) == image.Blocks[b].Offset &&
          std::find(refs[b].begin(), refs[b].end(), r) == refs[b].end()) {
        refs[b].push_back(r);
      }
    }
  }
  const auto read = [&](std::uint64_t at) {
    return DecodeBlock(std::span(now).subspan(at, std::min<std::uint64_t>(now.size() - at, MaxBlockReach)));
  };

  // What the game reads: each block by its own references, or, without
  // any, after the nearest block of its run that has some, block after
  // block from where that one's references now point. Where each block now
  // lies when the game reaches it, and whether it decodes to its piece
  // there.
  bool gameSeesAll = true;
  std::vector<std::vector<std::uint64_t>> placesNow(image.Blocks.size());
  for (const auto& group : image.Groups) {
    for (std::size_t k = 0; k < group.size(); ++k) {
      std::size_t from = k;
      while (refs[group[from]].empty() && from > 0) --from;
      for (const std::uint64_t slot : refs[group[from]]) {
        std::uint64_t at = Long(now, slot);
        for (std::size_t j = from; j <= k && gameSeesAll; ++j) {
          const DecodedBlock block = at < now.size() ? read(at) : DecodedBlock{};
          gameSeesAll = at < now.size() && block.Extent <= now.size() - at &&
                        block.Bytes == (group[j] == *edited ? piece : image.Blocks[group[j]].Piece);
          if (j == k) placesNow[group[k]].push_back(at);
          at += block.Extent;
        }
      }
    }
  }
  std::vector<bool> blockMoved(image.Blocks.size(), false);
  bool anyMoved = false;
  for (std::size_t b = 0; b < image.Blocks.size(); ++b) {
    for (const std::uint64_t at : placesNow[b]) blockMoved[b] = blockMoved[b] || at != image.Blocks[b].Offset;
    anyMoved = anyMoved || blockMoved[b];
  }

  // A moved block lies in free space: bytes of one padding value, outside
  // the header, every block and every reference, in the padding that ends
  // the image (nothing but that value from there to the end), or past the
  // old end; in a run of that value inside the image only when --at named
  // the place with --force. (Four padding bytes inside a run of them are
  // padding, wherever they were placed.)
  const auto isLive = [&](std::uint64_t i) {
    if (inLive(i)) return true;
    for (const std::uint64_t slot : image.Slots) {
      if (i >= slot && i - slot < 4 && !inPadding(slot)) return true;
    }
    return false;
  };
  bool intoFreeSpace = true;
  for (std::size_t b = 0; b < image.Blocks.size(); ++b) {
    if (!blockMoved[b]) continue;
    for (const std::uint64_t at : placesNow[b]) {
      if (at >= old.size()) continue;
      const std::uint8_t value = old[at];
      const std::uint64_t end = std::min<std::uint64_t>(old.size(), at + read(at).Extent);
      for (std::uint64_t i = at; i < end && intoFreeSpace; ++i) {
        intoFreeSpace = (value == 0x00 || value == 0xFF) && old[i] == value && !isLive(i);
      }
      const bool forcedThere = options.Force && options.At && at >= *options.At;
      for (std::uint64_t i = end; i < old.size() && intoFreeSpace && !forcedThere; ++i) {
        intoFreeSpace = old[i] == value;  // the padding at the end
      }
    }
  }
  // The rewritten references are references, or named ones.
  bool referencesAreReferences = true;
  for (const std::uint64_t r : result.References) {
    const bool named = std::find(options.Pointers.begin(), options.Pointers.end(), r) != options.Pointers.end();
    referencesAreReferences =
        referencesAreReferences &&
        (isReference(r) || (named && !inLive(r) && !inLive(r + 1) && !inLive(r + 2) && !inLive(r + 3)));
  }
  const bool unreachable = placesNow[*edited].empty();

  FUZZ_CHECK(gameSeesAll);
  FUZZ_CHECK(intoFreeSpace);
  FUZZ_CHECK(referencesAreReferences);
  // The edited block is reached as before: by references when it had a way
  // in, else where it was (a block nothing reaches never moves).
  if (unreachable) FUZZ_CHECK(read(offset).Bytes == piece);
  // Every rewritten reference held a moved block's offset.
  for (const std::uint64_t r : result.References) {
    bool ofMoved = false;
    for (std::size_t b = 0; b < image.Blocks.size(); ++b) {
      ofMoved = ofMoved || (blockMoved[b] && Long(old, r) == image.Blocks[b].Offset);
    }
    FUZZ_CHECK(ofMoved);
  }
  // The image grows to an even size; a move fills the old space of what
  // moved with the padding byte, unless told to keep it.
  FUZZ_CHECK(now.size() == old.size() || now.size() % 2 == 0);
  for (std::size_t b = 0; b < image.Blocks.size() && !options.KeepOld; ++b) {
    if (!blockMoved[b]) continue;
    const Block& was = image.Blocks[b];
    for (std::uint64_t i = was.Offset; i < was.Offset + was.Packed; ++i) FUZZ_CHECK(now[i] == padByte);
  }
  // A block changed in place that nothing reaches is said to be reached by
  // nothing. (The other way round the library may warn where something
  // does: a look-alike block of the scan's over a reference hides it from
  // the map, which takes no reference inside a block.)
  if (!blockMoved[*edited] && unreachable) FUZZ_CHECK(result.Unreached);

  // Nothing differs but what the edit may change.
  std::vector<bool> may(now.size(), false);
  const auto allow = [&](std::uint64_t from, std::uint64_t length) {
    for (std::uint64_t i = from; i < from + length && i < may.size(); ++i) may[i] = true;
  };
  if (image.Header) {
    allow(ChecksumWordAt, 2);
    allow(RomEndLongAt, 4);
  }
  allow(edit.Offset, edit.Packed);
  for (const std::uint64_t r : result.References) allow(r, 4);
  for (std::size_t b = 0; b < image.Blocks.size(); ++b) {
    if (!blockMoved[b]) continue;
    if (!options.KeepOld) allow(image.Blocks[b].Offset, image.Blocks[b].Packed);
    for (const std::uint64_t at : placesNow[b]) allow(at, read(at).Extent);
  }
  for (std::uint64_t i = 0; i < old.size(); ++i) {
    if (!may[i]) FUZZ_CHECK(now[i] == old[i]);
  }
  // Past the old end: the moved bytes and 0xFF.
  for (std::uint64_t i = old.size(); i < now.size(); ++i) FUZZ_CHECK(may[i] || now[i] == 0xFF);
  FUZZ_CHECK(anyMoved || now.size() == old.size());

  // The header: untouched but checksum and ROM end.
  if (image.Header) {
    FUZZ_CHECK(std::equal(now.begin(), now.begin() + ChecksumWordAt, old.begin()));
    FUZZ_CHECK(
        std::equal(now.begin() + ChecksumWordAt + 2, now.begin() + RomEndLongAt, old.begin() + ChecksumWordAt + 2));
    FUZZ_CHECK(std::equal(now.begin() + RomEndLongAt + 4, now.begin() + HeaderBytes, old.begin() + RomEndLongAt + 4));
    const bool grew = now.size() > old.size();
    FUZZ_CHECK(Long(now, RomEndLongAt) ==
               (grew && Long(old, RomEndLongAt) == old.size() - 1 ? now.size() - 1 : Long(old, RomEndLongAt)));
    if (StoredChecksum(old) == GameChecksum(old)) {
      FUZZ_CHECK(StoredChecksum(now) == GameChecksum(now));
    } else {
      FUZZ_CHECK(StoredChecksum(now) == StoredChecksum(old));
    }
  }
  return 0;
}
