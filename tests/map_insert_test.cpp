// The map (rom/map.h) and every write of InsertPiece checked against it, on
// small generated hostile images: each case one row of a table, with what
// the game would see checked here, independently of the code under test
// (the blocks followed through their own pointers and decoded, the header
// compared byte by byte, its checksum summed anew).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/optimal_encoder.h"
#include "rom/insert.h"
#include "rom/insert_steps.h"
#include "rom/map.h"
#include "rom/scan.h"
#include "tests/data_gen.h"

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Long(const Bytes& b, std::uint64_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void PutLong(Bytes& b, std::uint64_t at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void Put(Bytes& b, std::uint64_t at, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// The header checksum as the console's boot code sums it: big-endian words
// from 0x200, an odd last byte the high byte of a word.
std::uint16_t SumOfWords(const Bytes& b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0x200; i < b.size(); i += 2) sum += std::uint32_t{b[i]} << 8 | (i + 1 < b.size() ? b[i + 1] : 0);
  return static_cast<std::uint16_t>(sum);
}

std::uint16_t ChecksumWord(const Bytes& b) { return static_cast<std::uint16_t>(b[0x18E] << 8 | b[0x18F]); }

void SetHeader(Bytes& b) {
  b[0x100] = 'S';
  b[0x101] = 'E';
  b[0x102] = 'G';
  b[0x103] = 'A';
  PutLong(b, 0x1A4, b.size() - 1);
  const std::uint16_t sum = SumOfWords(b);
  b[0x18E] = static_cast<std::uint8_t>(sum >> 8);
  b[0x18F] = static_cast<std::uint8_t>(sum);
}

// A piece that packs small (tiles), and one as long that packs large.
Bytes Small(std::uint64_t seed, std::size_t size = 2048) {
  return testdata::Generate(testdata::Kind::Tiles, size, seed);
}
Bytes Large(std::uint64_t seed, std::size_t size = 2048) {
  return testdata::Generate(testdata::Kind::Random, size, seed);
}

Bytes DecodeAt(const Bytes& image, std::uint64_t at) {
  if (at >= image.size()) return {};
  return DecodeBlock(std::span<const std::uint8_t>(image).subspan(static_cast<std::size_t>(at))).Bytes;
}

std::size_t PackedAt(const Bytes& image, std::uint64_t at) {
  return DecodeBlock(std::span<const std::uint8_t>(image).subspan(static_cast<std::size_t>(at))).Consumed;
}

// The all-literal block of `piece` (a multiple of 8 bytes): the size word,
// then groups of a 0xFF flags byte and eight literals.
Bytes AllLiterals(const Bytes& piece) {
  Bytes block(2, 0);
  for (std::size_t i = 0; i < piece.size(); i += 8) {
    block.push_back(0xFF);
    block.insert(block.end(), piece.begin() + static_cast<std::ptrdiff_t>(i),
                 piece.begin() + static_cast<std::ptrdiff_t>(i + 8));
  }
  block[0] = static_cast<std::uint8_t>((block.size() - 2) >> 8);
  block[1] = static_cast<std::uint8_t>(block.size() - 2);
  return block;
}

// Bytes that read as a block of their own where they lie: two copies,
// ending at its size word.
const Bytes LooseBlock = {0x00, 0x05, 0x00, 0x08, 0x00, 0x0C, 0x01};

// The all-literal block of 32 bytes whose last eight literals are the first
// eight bytes of `next`: placed IntoNext bytes before `next`, the block
// `next` starts inside it (the two then share one region of the map).
constexpr std::uint64_t IntoNext = 30;
Bytes LeadingInto(const Bytes& next, std::uint64_t seed) {
  Bytes piece = Large(seed, 32);
  std::copy(next.begin(), next.begin() + 8, piece.begin() + 24);
  return AllLiterals(piece);
}

// A block the game reads: through its pointer, or right after the block
// before it (a run).
struct Live {
  std::uint64_t Offset;
  Bytes Piece;
  std::optional<std::uint64_t> Pointer;  // where the game's pointer to it lies
  bool FollowsPrevious = false;          // read after the block before it in this list
};

struct Fixture {
  Bytes Image;
  std::vector<Live> Blocks;
  bool Header = false;
};

// A fixture of `size` bytes of a pattern (i % modulus + 1) in which no
// block or reference reads, to place blocks in.
Fixture Patterned(std::size_t size, unsigned modulus) {
  Fixture f;
  f.Image.resize(size);
  for (std::size_t i = 0; i < size; ++i) f.Image[i] = static_cast<std::uint8_t>(i % modulus + 1);
  return f;
}

// What the game would see after `after` replaced `before`, the block
// `edited` (an index of Blocks) now holding `piece`: every block where its
// pointer or its run leads decodes to its piece, the header is the same but
// checksum and ROM end, the checksum right when it was, the size even when
// it grew, the ROM end following.
void CheckWhatTheGameSees(const Fixture& before, const Bytes& after, std::size_t edited, const Bytes& piece) {
  std::uint64_t previousEnd = 0;
  for (std::size_t i = 0; i < before.Blocks.size(); ++i) {
    const Live& b = before.Blocks[i];
    std::uint64_t at = b.Offset;
    if (b.Pointer) at = Long(after, *b.Pointer);
    if (b.FollowsPrevious) at = previousEnd;
    const Bytes& want = i == edited ? piece : b.Piece;
    EXPECT_EQ(DecodeAt(after, at), want) << "block " << i << " read at 0x" << std::hex << at;
    previousEnd = at + PackedAt(after, at);
  }
  if (before.Header) {
    for (std::size_t i = 0; i < 0x200; ++i) {
      if ((i >= 0x18E && i < 0x190) || (i >= 0x1A4 && i < 0x1A8)) continue;
      EXPECT_EQ(after[i], before.Image[i]) << "header byte 0x" << std::hex << i;
    }
    if (ChecksumWord(before.Image) == SumOfWords(before.Image)) {
      EXPECT_EQ(ChecksumWord(after), SumOfWords(after));
    }
    if (after.size() > before.Image.size() && Long(before.Image, 0x1A4) == before.Image.size() - 1) {
      EXPECT_EQ(Long(after, 0x1A4), after.size() - 1);
    }
  }
  if (after.size() > before.Image.size()) {
    EXPECT_EQ(after.size() % 2, 0u) << "growth keeps the size even";
  }
}

struct Row {
  const char* Name;
  std::function<Fixture()> Build;
  std::size_t Edited;  // the index of the block edited
  std::function<Bytes(const Fixture&)> Piece;
  InsertOptions Options;
  InsertFailure Failure;
  InsertReason Reason;
  std::function<void(const Fixture&, const InsertResult&)> Extra;  // more checks on success
};

InsertOptions Moving() {
  InsertOptions o;
  o.Move = true;
  return o;
}

// The piece of block `index` of the fixture with byte `at` changed.
std::function<Bytes(const Fixture&)> OneByteChanged(std::size_t index, std::size_t at) {
  return [=](const Fixture& f) {
    Bytes piece = f.Blocks[index].Piece;
    piece[at] ^= 1;
    return piece;
  };
}

// A pointer table at `table`, a block alone after it, 0xFF padding after.
Fixture LoneBlockImage(std::size_t size, bool header, bool padding) {
  Fixture f;
  f.Header = header;
  f.Image.assign(size, padding ? 0xFF : 0x5A);
  const std::uint64_t block = 0x400;
  const Bytes piece = Small(1);
  const Bytes packed = EncodeBlock(piece);
  Put(f.Image, block, packed);
  PutLong(f.Image, 0x300, block);
  if (!padding) {
    for (std::size_t i = block + packed.size(); i < size; ++i) f.Image[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  f.Blocks.push_back({block, piece, 0x300});
  if (header) SetHeader(f.Image);
  return f;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"a --pointer whose 4 bytes would wrap around the image's end", [] { return LoneBlockImage(0x2000, true, true); },
       0, [](const Fixture&) { return Large(2); },
       [] {
         InsertOptions o = Moving();
         o.Pointers = {0xFFFFFFFFFFFFFFFEull};
         return o;
       }(),
       InsertFailure::BadArgument, InsertReason::PointerOutside, nullptr},
      {"a --pointer in a block", [] { return LoneBlockImage(0x2000, true, true); }, 0,
       [](const Fixture&) { return Large(2); },
       [] {
         InsertOptions o = Moving();
         o.Pointers = {0x402};
         return o;
       }(),
       InsertFailure::BadArgument, InsertReason::PointerInBlock, nullptr},
      {"a block in the vectors before the header, zeros around it",
       [] {
         Fixture f;
         f.Header = true;
         f.Image.assign(0x800, 0x00);
         const Bytes piece = Small(3, 64);
         Put(f.Image, 0x10, EncodeBlock(piece));
         PutLong(f.Image, 0x0, 0x10);
         f.Blocks.push_back({0x10, piece, std::nullopt});
         SetHeader(f.Image);
         return f;
       },
       0, [](const Fixture&) { return Large(4, 64); }, Moving(), InsertFailure::InsideLive, InsertReason::InHeader,
       nullptr},
      {"overlapping candidates, and one in the header over the checksum",
       [] {
         Fixture f;
         f.Header = true;
         const std::uint64_t block = 0x40004;
         f.Image.assign(0x42000, 0xFF);
         for (std::size_t i = 0x200; i < 0x3F000; ++i) f.Image[i] = static_cast<std::uint8_t>(i % 251 + 1);
         const Bytes piece = Small(5);
         Put(f.Image, block, EncodeBlock(piece));
         Put(f.Image, 0x500, {0x00, 0x04, 0x00, 0x04, 0x00, 0x04});
         PutLong(f.Image, 0x18C, block);  // the checksum word's 00 04 follows
         SetHeader(f.Image);
         // A word of the data set so that the checksum itself is 0x0004.
         const std::uint16_t sum = SumOfWords(f.Image);
         const std::uint16_t word = static_cast<std::uint16_t>((f.Image[0x600] << 8 | f.Image[0x601]) + 0x0004 - sum);
         f.Image[0x600] = static_cast<std::uint8_t>(word >> 8);
         f.Image[0x601] = static_cast<std::uint8_t>(word);
         f.Image[0x18E] = 0x00;
         f.Image[0x18F] = 0x04;
         f.Blocks.push_back({block, piece, 0x500});
         return f;
       },
       0, [](const Fixture&) { return Large(6); }, Moving(), InsertFailure::None, InsertReason::None,
       [](const Fixture& f, const InsertResult& r) {
         EXPECT_EQ(r.References, std::vector<std::uint64_t>{0x500}) << "0x502 overlaps it, 0x18C lies in the header";
         EXPECT_EQ(r.Image[0x504], 0x00);
         EXPECT_EQ(r.Image[0x505], 0x04);
         EXPECT_EQ(Long(r.Image, 0x18C) >> 16, Long(f.Image, 0x18C) >> 16);
       }},
      {"a block at offset 0, zero padding to the end",
       [] {
         Fixture f;
         f.Image.assign(0x4000, 0x00);
         const Bytes piece = Small(7);
         const Bytes packed = EncodeBlock(piece);
         Put(f.Image, 0, packed);
         const std::uint64_t table = (packed.size() + 0x20) & ~std::uint64_t{1};
         Put(f.Image, table, {0xAB, 0xCD, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x01});
         f.Blocks.push_back({0, piece, table + 2});
         return f;
       },
       0, [](const Fixture&) { return Large(8); }, Moving(), InsertFailure::None, InsertReason::None,
       [](const Fixture& f, const InsertResult& r) {
         ASSERT_EQ(r.References.size(), 1u) << "the zero words of the padding and the block are no references";
         std::size_t changed = 0;
         for (std::size_t i = 0; i < f.Image.size(); ++i) changed += f.Image[i] != r.Image[i];
         EXPECT_LT(changed, 2 * 2306u + 4) << "only the old space, the new block and one reference changed";
       }},
      {"a live block of 0xFF bytes ends the image",
       [] {
         Fixture f = Patterned(0x3000, 13);
         const Bytes piece = Small(9);
         const Bytes packed = EncodeBlock(piece);
         Put(f.Image, 0x400, packed);
         // An all-literal block of colour-15 tiles: size word 0x0900, then
         // 256 groups of a 0xFF flags byte and eight 0xFF literals.
         const Bytes white = AllLiterals(Bytes(2048, 0xFF));
         const std::uint64_t at = 0x3000;
         f.Image.insert(f.Image.end(), white.begin(), white.end());
         PutLong(f.Image, 0x300, 0x400);
         PutLong(f.Image, 0x304, at);
         f.Blocks.push_back({0x400, piece, 0x300});
         f.Blocks.push_back({at, Bytes(2048, 0xFF), 0x304});
         return f;
       },
       0, [](const Fixture&) { return Large(10); }, Moving(), InsertFailure::None, InsertReason::None,
       [](const Fixture& f, const InsertResult& r) {
         EXPECT_GE(*r.MovedTo, f.Image.size()) << "no free space: the image grows";
       }},
      {"a candidate inside another block of the run",
       [] {
         Fixture f;
         f.Image.assign(0x8000, 0xFF);
         for (std::size_t i = 0; i < 0x1000; ++i) f.Image[i] = static_cast<std::uint8_t>(i % 11 + 1);
         const std::uint64_t run = 0x1000;
         // The first block's literals hold the run's offset at an even place:
         // literals 8g+1..8g+4 of an even group g lie at 3 + 9g + 1 on.
         Bytes firstPiece = Large(40);
         Put(firstPiece, 8 * 10 + 1, {0x00, 0x00, 0x10, 0x00});
         const Bytes first = AllLiterals(firstPiece);
         EXPECT_EQ(Long(first, 3 + 9 * 10 + 1), run);
         Put(f.Image, run, first);
         const Bytes second = Small(11, 1024);
         Put(f.Image, run + first.size(), EncodeBlock(second));
         PutLong(f.Image, 0x800, run);
         f.Blocks.push_back({run, firstPiece, 0x800});
         f.Blocks.push_back({run + first.size(), second, std::nullopt, true});
         return f;
       },
       1, [](const Fixture&) { return Large(12, 1024); }, Moving(), InsertFailure::None, InsertReason::None,
       [](const Fixture&, const InsertResult& r) {
         EXPECT_EQ(r.References, std::vector<std::uint64_t>{0x800}) << "the look-alike inside the block stays";
       }},
      {"a move frees the old space and the scan lists no dead copy", [] { return LoneBlockImage(0x4000, true, true); },
       0, [](const Fixture&) { return Large(13); }, Moving(), InsertFailure::None, InsertReason::None,
       [](const Fixture& f, const InsertResult& r) {
         const std::size_t packed = PackedAt(f.Image, 0x400);
         EXPECT_EQ(Bytes(r.Image.begin() + 0x400, r.Image.begin() + 0x400 + static_cast<std::ptrdiff_t>(packed)),
                   Bytes(packed, 0xFF));
         for (const ScanHit& h : ScanImage(r.Image)) EXPECT_NE(h.Offset, 0x400u);
       }},
      {"no padding, an odd block: the image grows to an even size", [] { return LoneBlockImage(0x2001, true, false); },
       0,
       [](const Fixture&) {
         // A copy of some length makes the smallest block's size odd.
         for (std::size_t length = 3;; ++length) {
           Bytes piece = Large(14);
           std::copy_n(piece.begin(), length, piece.begin() + 1000);
           if (EncodeBlockOptimal(piece).size() % 2 == 1) return piece;
         }
       },
       Moving(), InsertFailure::None, InsertReason::None,
       [](const Fixture&, const InsertResult& r) {
         ASSERT_TRUE(r.ImageSize);
         EXPECT_EQ(*r.ImageSize % 2, 0u);
       }},
      {"only block 2 of a run has a pointer, block 1 edited",
       [] {
         Fixture f;
         f.Image.assign(0x8000, 0xFF);
         for (std::size_t i = 0; i < 0x1000; ++i) f.Image[i] = static_cast<std::uint8_t>(i % 11 + 1);
         const Bytes a = Small(15);
         const Bytes b = Small(16, 1024);
         const Bytes pa = EncodeBlock(a);
         Put(f.Image, 0x1000, pa);
         Put(f.Image, 0x1000 + pa.size(), EncodeBlock(b));
         PutLong(f.Image, 0x800, 0x1000 + pa.size());
         f.Blocks.push_back({0x1000, a, std::nullopt});
         f.Blocks.push_back({0x1000 + pa.size(), b, 0x800});
         return f;
       },
       0, [](const Fixture&) { return Large(17); }, Moving(), InsertFailure::Unreachable, InsertReason::BlockUnreached,
       nullptr},
      {"a block nothing refers to, changed in place",
       [] {
         Fixture f = LoneBlockImage(0x2000, true, true);
         PutLong(f.Image, 0x300, 0x12345678);
         SetHeader(f.Image);
         f.Blocks[0].Pointer.reset();
         return f;
       },
       0,
       [](const Fixture& f) {
         Bytes piece = f.Blocks[0].Piece;
         std::swap(piece[0], piece[1]);
         return piece;
       },
       {},
       InsertFailure::None,
       InsertReason::None,
       [](const Fixture&, const InsertResult& r) {
         EXPECT_TRUE(r.Unreached);
         EXPECT_FALSE(r.MovedTo);
       }},
      {"a block given whose bytes run into a listed block",
       [] {
         Fixture f;
         f.Image.assign(0x2000, 0x00);
         for (std::size_t i = 0; i < 0x3F0; ++i) f.Image[i] = static_cast<std::uint8_t>(i % 13 + 1);
         Put(f.Image, 0x400, AllLiterals(Bytes(2048, 0xFF)));
         PutLong(f.Image, 0x300, 0x400);
         // At 0x3F0 a size word of 16 all-literal groups: 144 bytes that
         // reach 0x482, the flags bytes inside the listed block its 0xFF.
         Put(f.Image, 0x3F0, {0x00, 144, 0xFF});
         f.Image[0x3FB] = 0xFF;
         Bytes piece;
         for (std::size_t g = 0; g < 16; ++g) {
           for (std::size_t j = 0; j < 8; ++j) piece.push_back(f.Image[0x3F2 + 9 * g + 1 + j]);
         }
         EXPECT_EQ(DecodeAt(f.Image, 0x3F0), piece);
         f.Blocks.push_back({0x3F0, piece, std::nullopt});
         f.Blocks.push_back({0x400, Bytes(2048, 0xFF), 0x300});
         return f;
       },
       0,
       OneByteChanged(0, 0),
       {},
       InsertFailure::InsideLive,
       InsertReason::HoldsLive,
       nullptr},
      {"bytes in a reference table whose space holds a listed block and its references",
       [] {
         Fixture f;
         f.Header = true;
         f.Image.assign(0x1223, 0xFF);
         std::fill(f.Image.begin(), f.Image.begin() + 0x200, 0x00);
         // References at 0x200-0x20C and 0x222-0x226 to a block at 0x210;
         // the 10 00 at 0x207 reads as the size word of a block that ends
         // at it, 4098 bytes on (over the padding).
         Put(f.Image, 0x200,
             {0x00, 0x00, 0x02, 0x10, 0x00, 0x00, 0x02, 0x10, 0x00, 0x00, 0x02, 0x10, 0x00, 0x00, 0x02, 0x10, 0x00,
              0x0E, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x31, 0x30, 0x00, 0x00, 0x00, 0x0F, 0xC0, 0x4F, 0xC9, 0x7F, 0x7F,
              0x00, 0x00, 0x02, 0x10, 0x00, 0x00, 0x02, 0x10, 0x00, 0x00, 0x0F, 0xFF, 0x00, 0x00, 0x0F, 0xFF});
         SetHeader(f.Image);
         f.Blocks.push_back({0x207, DecodeAt(f.Image, 0x207), std::nullopt});
         f.Blocks.push_back({0x210, DecodeAt(f.Image, 0x210), 0x200});
         return f;
       },
       0, [](const Fixture&) { return Small(34); },
       [] {
         InsertOptions o;
         o.Force = true;
         return o;
       }(),
       InsertFailure::InsideLive, InsertReason::HoldsLive, nullptr},
      {"a listed block across two blocks alone, the second reached by nothing",
       [] {
         // All-literal blocks at 0x400 and 0x50E, and the groups of a third
         // from 0x409 (its size word among the first's literals) over the
         // bytes between and into the second.
         Fixture f = Patterned(0x2000, 251);
         Bytes first = Large(30, 64);
         first[6] = 0x01;
         first[7] = 0x20;  // 288: 32 groups of 9 bytes
         Put(f.Image, 0x400, AllLiterals(first));
         for (std::size_t i = 0x400 + 74; i < 0x50E; ++i) {
           if ((i - 0x402) % 9 == 0) f.Image[i] = 0xFF;
         }
         const Bytes second = Large(31, 64);
         Put(f.Image, 0x50E, AllLiterals(second));
         PutLong(f.Image, 0x300, 0x400);
         EXPECT_EQ(PackedAt(f.Image, 0x409), 290u);
         f.Blocks.push_back({0x400, first, 0x300});
         f.Blocks.push_back({0x50E, second, std::nullopt});
         return f;
       },
       1,
       OneByteChanged(1, 0),
       {},
       InsertFailure::None,
       InsertReason::None,
       [](const Fixture& f, const InsertResult& r) {
         EXPECT_TRUE(r.Unreached);
         const std::vector<ScanHit> hits = ScanImage(f.Image);
         EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [](const ScanHit& h) { return h.Offset == 0x409; }))
             << "the scan lists the block across both";
         const ImageMap map = BuildMap(f.Image);
         EXPECT_NE(RegionAt(map, 0x400), RegionAt(map, 0x50E));
       }},
      {"a run from inside a referenced block alone, its second block changed in place",
       [] {
         // A all literals at 0x400, referenced; the run B, C from 0x41E, B
         // all literals, its first 8 bytes A's last literals: one region,
         // whose reference to A does not reach B or C.
         Fixture f = Patterned(0x2000, 251);
         const Bytes pieceB = Large(71);
         const Bytes packedB = AllLiterals(pieceB);
         const Bytes pieceC = Small(73, 64);
         Put(f.Image, 0x41E - IntoNext, LeadingInto(packedB, 72));
         Put(f.Image, 0x41E, packedB);
         Put(f.Image, 0x41E + packedB.size(), EncodeBlock(pieceC));
         PutLong(f.Image, 0x300, 0x400);
         f.Blocks.push_back({0x41E, pieceB, std::nullopt});
         f.Blocks.push_back({0x41E + packedB.size(), pieceC, std::nullopt, true});
         return f;
       },
       1,
       OneByteChanged(1, 40),
       {},
       InsertFailure::None,
       InsertReason::None,
       [](const Fixture& f, const InsertResult& r) {
         const ImageMap map = BuildMap(f.Image);
         const Region* region = RegionAt(map, f.Blocks[1].Offset);
         ASSERT_EQ(region->Start, 0x400u) << "A, B and C are one region";
         ASSERT_EQ(region->Blocks.size(), 3u);
         EXPECT_TRUE(BlockReachable(*region, 0));
         EXPECT_FALSE(BlockReachable(*region, 1));
         EXPECT_FALSE(BlockReachable(*region, 2));
         EXPECT_TRUE(r.Unreached) << "the reference to A does not reach C";
       }},
      {"a --pointer in the free space the block would move to",
       [] {
         Fixture f;
         f.Image.assign(0xD14, 0x00);
         const Bytes piece = Small(32, 256);
         Put(f.Image, 0, EncodeBlock(piece));
         f.Blocks.push_back({0, piece, std::nullopt});
         return f;
       },
       0, [](const Fixture&) { return Large(33, 256); },
       [] {
         InsertOptions o = Moving();
         o.Pointers = {0x200};
         return o;
       }(),
       InsertFailure::BadArgument, InsertReason::PointerInFree, nullptr},
      {"a --pointer in a fill, zeros the game may read",
       [] {
         Fixture f;
         f.Image.assign(0xD14, 0x00);
         const Bytes piece = Small(32, 256);
         Put(f.Image, 0, EncodeBlock(piece));
         f.Image[0xC00] = 0x5A;
         f.Blocks.push_back({0, piece, std::nullopt});
         return f;
       },
       0, [](const Fixture&) { return Large(33, 256); },
       [] {
         InsertOptions o = Moving();
         o.Pointers = {0x200};
         return o;
       }(),
       InsertFailure::BadArgument, InsertReason::PointerInFree, nullptr},
      {"--at in data", [] { return LoneBlockImage(0x4000, true, true); }, 0, [](const Fixture&) { return Large(18); },
       [] {
         InsertOptions o = Moving();
         o.At = 0x200;
         return o;
       }(),
       InsertFailure::NoRoom, InsertReason::AtNotFree, nullptr},
  };
  return rows;
}

TEST(MapInsert, HostileImages) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.Name);
    const Fixture f = row.Build();
    const Bytes original = f.Image;
    const Live& edited = f.Blocks[row.Edited];
    const Bytes piece = row.Piece(f);
    const InsertResult r = InsertPiece(f.Image, edited.Offset, piece, row.Options);

    EXPECT_EQ(f.Image, original) << "the image given is never changed";
    EXPECT_EQ(r.Failure, row.Failure) << r.Message;
    EXPECT_EQ(r.Reason, row.Reason) << r.Message;
    if (row.Failure != InsertFailure::None) {
      EXPECT_TRUE(r.Image.empty());
      EXPECT_FALSE(r.Message.empty());
      continue;
    }
    ASSERT_FALSE(r.Image.empty());
    CheckWhatTheGameSees(f, r.Image, row.Edited, piece);
    if (row.Extra) row.Extra(f, r);
  }
}

// An offset inside a listed block whose bytes read as a block of their own
// is refused, naming the block that holds it, even where the map with that
// block added would lose the run: here B starts inside A's last literals
// (the two joined in one region), and S among B's literals after A's end
// would make B a chain that straddles two, which the map drops.
TEST(MapInsert, AnOffsetInsideAListedBlockIsRefusedNamingIt) {
  Bytes image = Patterned(0x800, 251).Image;
  constexpr std::uint64_t A = 0x400;         // 32 literals: 0x400-0x425
  constexpr std::uint64_t B = A + IntoNext;  // its first 8 bytes are A's last literals
  constexpr std::uint64_t S = 0x42A;         // B's literals 9 to 15
  Bytes pieceB = Large(41, 64);
  std::copy(LooseBlock.begin(), LooseBlock.end(), pieceB.begin() + 8);
  const Bytes packedB = AllLiterals(pieceB);
  Put(image, A, LeadingInto(packedB, 42));
  Put(image, B, packedB);
  PutLong(image, 0x300, A);
  const ImageMap map = BuildMap(image);
  const Region* region = RegionAt(map, S);
  ASSERT_TRUE(region->Kind == RegionKind::Run || region->Kind == RegionKind::Block);
  ASSERT_EQ(region->Start, A) << "A and B are one region";
  ASSERT_TRUE(
      std::any_of(region->Blocks.begin(), region->Blocks.end(), [](const ScanHit& h) { return h.Offset == B; }));
  ASSERT_EQ(PackedAt(image, S), LooseBlock.size());

  InsertOptions force;
  force.Force = true;
  const InsertResult r = InsertPiece(image, S, Small(43, 32), force);
  EXPECT_EQ(r.Failure, InsertFailure::InsideLive) << r.Message;
  EXPECT_EQ(r.Reason, InsertReason::InsideBlock) << r.Message;
  EXPECT_EQ(r.Value, B);
  EXPECT_NE(r.Message.find("inside the block at 0x041E"), std::string::npos) << r.Message;
  EXPECT_TRUE(r.Image.empty());
}
// The self-check refuses a result it did not mean: a planted change in
// another block, in the header, elsewhere.
TEST(MapInsert, TheSelfCheckCatchesAPlantedFault) {
  const Fixture f = LoneBlockImage(0x4000, true, true);
  Bytes image = f.Image;
  const Bytes other = Small(20, 256);
  Put(image, 0x1000, EncodeBlock(other));
  PutLong(image, 0x304, 0x1000);
  SetHeader(image);
  Bytes piece = f.Blocks[0].Piece;
  std::swap(piece[0], piece[1]);
  InsertResult failure;
  const std::optional<OldBlock> old = CheckOldBlock(image, 0x400, piece.size(), {}, failure);
  ASSERT_TRUE(old) << failure.Message;
  const InsertResult done = InsertPiece(image, 0x400, piece, {});
  ASSERT_EQ(done.Failure, InsertFailure::None) << done.Message;
  InsertResult check;
  EXPECT_TRUE(CheckInsertResult(image, done.Image, *old, piece, 0x400, done.PackedSize, nullptr, {}, check));
  for (const std::uint64_t at : {std::uint64_t{0x1004}, std::uint64_t{0x120}, std::uint64_t{0x3000}}) {
    Bytes planted = done.Image;
    planted[at] ^= 0x01;
    InsertResult c;
    EXPECT_FALSE(CheckInsertResult(image, planted, *old, piece, 0x400, done.PackedSize, nullptr, {}, c)) << at;
    EXPECT_EQ(c.Failure, InsertFailure::SelfCheck);
  }
}

// The self-check of a move refuses a freed space that holds anything but
// the padding byte.
TEST(MapInsert, TheSelfCheckCatchesAFreedByteLeft) {
  const Fixture f = LoneBlockImage(0x4000, true, true);
  const Bytes piece = Large(21);
  InsertResult failure;
  const std::optional<OldBlock> old = CheckOldBlock(f.Image, 0x400, piece.size(), Moving(), failure);
  ASSERT_TRUE(old) << failure.Message;
  const std::optional<MovePlan> plan = PlanMove(f.Image, *old, EncodeBlockOptimal(piece), Moving(), failure);
  ASSERT_TRUE(plan) << failure.Message;
  const InsertResult done = InsertPiece(f.Image, 0x400, piece, Moving());
  ASSERT_EQ(done.Failure, InsertFailure::None) << done.Message;
  ASSERT_EQ(done.Freed.size(), 1u);
  ASSERT_TRUE(done.MovedTo);
  InsertResult check;
  EXPECT_TRUE(
      CheckInsertResult(f.Image, done.Image, *old, piece, *done.MovedTo, done.PackedSize, &*plan, done.Freed, check))
      << check.Message;
  Bytes planted = done.Image;
  const std::uint64_t last = done.Freed[0].second;
  planted[last] = f.Image[last];  // the old block's last byte left as it was
  ASSERT_NE(planted[last], 0xFF);
  InsertResult c;
  EXPECT_FALSE(CheckInsertResult(f.Image, planted, *old, piece, *done.MovedTo, done.PackedSize, &*plan, done.Freed, c));
  EXPECT_EQ(c.Failure, InsertFailure::SelfCheck);
}

// Every block's references and reachability in one pass are those asked
// block by block: stretches broken by gaps and overlaps, references to the
// first, a middle and the last block, two to one block, blocks at one
// offset.
TEST(Map, EveryBlocksFactsInOnePassAreThoseOfEachBlock) {
  const auto hit = [](std::uint64_t offset, std::size_t packed) {
    return ScanHit{offset, packed, 2048, 1, 1, false, false, false, false};
  };
  struct Case {
    const char* Name;
    std::vector<ScanHit> Blocks;
    std::vector<MapReference> References;  // ascending At
    std::vector<bool> Reached;
  };
  const std::vector<Case> cases = {
      {"a run reached through its first block",
       {hit(0x100, 0x10), hit(0x110, 0x10), hit(0x120, 0x10)},
       {{0x10, 0x100}},
       {true, true, true}},
      {"reached from the middle on",
       {hit(0x100, 0x10), hit(0x110, 0x10), hit(0x120, 0x10)},
       {{0x10, 0x110}, {0x20, 0x110}},
       {false, true, true}},
      {"a gap ends the stretch",
       {hit(0x100, 0x10), hit(0x112, 0x10), hit(0x122, 0x10)},
       {{0x10, 0x100}},
       {true, false, false}},
      {"an overlap ends the stretch, the last block referenced",
       {hit(0x100, 0x20), hit(0x110, 0x10), hit(0x120, 0x10)},
       {{0x10, 0x100}, {0x14, 0x120}},
       {true, false, true}},
      {"two blocks at one offset share its references",
       {hit(0x100, 0x10), hit(0x100, 0x8), hit(0x110, 0x10)},
       {{0x18, 0x100}, {0x30, 0x110}},
       {true, true, true}},
      {"nothing referenced", {hit(0x100, 0x10), hit(0x110, 0x10)}, {}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Region region;
    region.Kind = RegionKind::Run;
    region.Blocks = c.Blocks;
    region.References = c.References;
    const std::vector<bool> reached = BlocksReachable(region);
    const std::vector<std::vector<std::uint64_t>> refs = ReferencesOfBlocks(region);
    EXPECT_EQ(reached, c.Reached);
    ASSERT_EQ(refs.size(), c.Blocks.size());
    for (std::size_t k = 0; k < c.Blocks.size(); ++k) {
      EXPECT_EQ(reached[k], BlockReachable(region, k)) << k;
      EXPECT_EQ(refs[k], ReferencesOf(region, k)) << k;
    }
  }
}

// The map of a built image: its regions, kinds and references.
TEST(Map, ABuiltImage) {
  Bytes image(0x4000, 0xFF);
  for (std::size_t i = 0x200; i < 0x400; ++i) image[i] = static_cast<std::uint8_t>(i % 7 + 1);
  const Bytes a = EncodeBlock(Small(30));
  const Bytes b1 = EncodeBlock(Large(31));
  const Bytes b2 = EncodeBlock(Small(32, 512));
  Put(image, 0x400, a);
  const std::uint64_t run = 0x400 + a.size() + 0x10;
  for (std::uint64_t i = 0x400 + a.size(); i < run; ++i) image[i] = 0x33;
  Put(image, run, b1);
  Put(image, run + b1.size(), b2);
  const std::uint64_t end = run + b1.size() + b2.size();
  for (std::uint64_t i = end; i < end + 6; ++i) image[i] = 0x44;
  PutLong(image, 0x300, 0x400);
  PutLong(image, 0x304, run);
  SetHeader(image);
  const ImageMap map = BuildMap(image);
  ASSERT_EQ(map.Regions.size(), 7u);
  const auto expect = [&](std::size_t k, RegionKind kind, std::uint64_t start, std::uint64_t last) {
    EXPECT_EQ(map.Regions[k].Kind, kind) << k;
    EXPECT_EQ(map.Regions[k].Start, start) << k;
    EXPECT_EQ(map.Regions[k].End, last) << k;
  };
  const std::uint64_t free = (end + 6 + 0x10 + 0xF) / 0x10 * 0x10;
  expect(0, RegionKind::Header, 0, 0x1FF);
  expect(1, RegionKind::Data, 0x200, 0x3FF);
  expect(2, RegionKind::Block, 0x400, 0x400 + a.size() - 1);
  expect(3, RegionKind::Data, 0x400 + a.size(), run - 1);
  expect(4, RegionKind::Run, run, end - 1);
  expect(5, RegionKind::Data, end, free - 1);
  expect(6, RegionKind::Free, free, image.size() - 1);
  EXPECT_EQ(
      RegionLine(map.Regions[2]),
      "0x000400 0x" +
          [&] {
            char t[16];
            std::snprintf(t, sizeof t, "%06llX", static_cast<unsigned long long>(0x400 + a.size() - 1));
            return std::string(t);
          }() +
          " block blocks 1 packed " + std::to_string(a.size()) + " decoded 2048 references 0x000300");
  ASSERT_EQ(map.Regions[4].Blocks.size(), 2u);
  EXPECT_EQ(map.Regions[4].References.size(), 1u);
  EXPECT_TRUE(BlockReachable(map.Regions[4], 1));
  // Nothing in the header is a reference, even where it holds a block's
  // offset; the map says why.
  Bytes withHeaderPointer = image;
  PutLong(withHeaderPointer, 0x1C0, 0x400);
  const ImageMap again = BuildMap(withHeaderPointer);
  EXPECT_EQ(again.Regions[2].References.size(), 1u);
  ASSERT_GE(again.RejectedCount, 1u);
  EXPECT_EQ(again.Rejected.front().Reason, NotAReference::InHeader);
  // The windowed form gives the same map.
  const auto read = [&](std::uint64_t at, std::span<std::uint8_t> into) {
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), into.size(), into.begin());
    return true;
  };
  const std::optional<ImageMap> windowed = BuildMapFrom(image.size(), read);
  ASSERT_TRUE(windowed);
  ASSERT_EQ(windowed->Regions.size(), map.Regions.size());
  for (std::size_t k = 0; k < map.Regions.size(); ++k)
    EXPECT_EQ(RegionLine(windowed->Regions[k]), RegionLine(map.Regions[k]));
}

// Space a move freed is a fill of the new image's map: the tool knew it
// was free only while it moved the block. A later move that the padding at
// the end (none here) cannot take grows the image instead; --at with Force
// puts it there.
TEST(MapInsert, ALaterMoveLeavesTheFreedSpaceUnlessForced) {
  Bytes image = Patterned(0x4000, 13).Image;
  const Bytes a = Small(60);
  const Bytes b = Small(61, 512);
  Put(image, 0x400, EncodeBlock(a));
  Put(image, 0x2000, EncodeBlock(b));
  PutLong(image, 0x300, 0x400);
  PutLong(image, 0x304, 0x2000);
  InsertOptions move;
  move.Move = true;
  const InsertResult first = InsertPiece(image, 0x400, Large(62), move);
  ASSERT_EQ(first.Failure, InsertFailure::None) << first.Message;
  ASSERT_TRUE(first.ImageSize) << "no padding: the first move grows the image";
  const ImageMap after = BuildMap(first.Image);
  const Region* freed = RegionAt(after, 0x410);
  ASSERT_EQ(freed->Kind, RegionKind::Fill);
  EXPECT_EQ(freed->Start, 0x410u) << "the freed space, aligned";
  const Bytes piece = Large(63, 512);
  const InsertResult second = InsertPiece(first.Image, 0x2000, piece, move);
  ASSERT_EQ(second.Failure, InsertFailure::None) << second.Message;
  ASSERT_TRUE(second.MovedTo);
  EXPECT_GE(*second.MovedTo, first.Image.size());
  EXPECT_EQ(DecodeAt(second.Image, Long(second.Image, 0x304)), piece);
  EXPECT_EQ(DecodeAt(second.Image, Long(second.Image, 0x300)), Large(62));

  InsertOptions there = move;
  there.At = 0x410;
  const InsertResult refused = InsertPiece(first.Image, 0x2000, piece, there);
  EXPECT_EQ(refused.Failure, InsertFailure::NoRoom);
  EXPECT_EQ(refused.Reason, InsertReason::AtInFill);
  EXPECT_EQ(refused.Value, 0x410u);
  there.Force = true;
  const InsertResult forced = InsertPiece(first.Image, 0x2000, piece, there);
  ASSERT_EQ(forced.Failure, InsertFailure::None) << forced.Message;
  EXPECT_EQ(forced.MovedTo, std::optional<std::uint64_t>(0x410));
  EXPECT_EQ(forced.Image.size(), first.Image.size());
  EXPECT_EQ(DecodeAt(forced.Image, Long(forced.Image, 0x304)), piece);
}

// An image past two windows: references on each side of and across the
// windows' edges are all found, and no read asks for more than a window.
// A run whose first block starts inside the header (bytes that happen to
// read as one): that block is none of the map's, the blocks after the
// header stay a run of it, with their references, and what overwrites them
// is refused.
TEST(Map, ARunFromInsideTheHeaderKeepsItsBlocksAfterIt) {
  Bytes image = Patterned(0x2000, 251).Image;
  // The second block all literals, among them (literals 9 to 15) bytes
  // that read as a block of their own (LooseBlock).
  Bytes pieceB = Large(52);
  std::copy(LooseBlock.begin(), LooseBlock.end(), pieceB.begin() + 8);
  const Bytes first = EncodeBlock(Small(51));
  const Bytes second = AllLiterals(pieceB);
  const Bytes third = EncodeBlock(Small(53, 64));
  const std::uint64_t a = 0x1F0;
  const std::uint64_t b = a + first.size();
  const std::uint64_t c = b + second.size();
  Put(image, a, first);
  Put(image, b, second);
  Put(image, c, third);
  PutLong(image, 0x1800, b);
  SetHeader(image);
  const std::vector<ScanHit> hits = ScanImage(image);
  ASSERT_TRUE(std::any_of(hits.begin(), hits.end(), [&](const ScanHit& h) {
    return h.Offset == a && h.RunLength == 3;
  })) << "the scan lists the run from inside the header";

  const ImageMap map = BuildMap(image);
  const Region* run = RegionAt(map, b);
  ASSERT_EQ(run->Kind, RegionKind::Run);
  EXPECT_EQ(run->Start, b);
  EXPECT_EQ(run->End, c + third.size() - 1);
  ASSERT_EQ(run->Blocks.size(), 2u);
  ASSERT_EQ(run->References.size(), 1u);
  EXPECT_EQ(run->References[0].At, 0x1800u);

  const std::uint64_t inside = b + 12;
  ASSERT_EQ(PackedAt(image, inside), LooseBlock.size());
  InsertOptions force;
  force.Force = true;
  const InsertResult r = InsertPiece(image, inside, Small(54, 32), force);
  EXPECT_EQ(r.Reason, InsertReason::InsideBlock) << r.Message;
  EXPECT_EQ(r.Value, b);
}

// A run whose first block starts inside a block alone, with a block alone
// from inside its last block on past its end (the run straddles two:
// joined, they would count as one run): that first block is none of the
// map's, the blocks after it stay a run, with their references, and what
// overwrites the first block's bytes after A is refused. A look-alike block
// wholly inside the run is no straddle: the run then joins A's region.
TEST(Map, ARunFromAStraddlingBlockKeepsItsBlocksAfterIt) {
  for (const bool straddle : {true, false}) {
    SCOPED_TRACE(straddle ? "L runs on past the run" : "L wholly inside the run");
    Bytes image = Patterned(0x2000, 251).Image;
    // A all literals at 0x400; H all literals from 0x41E, its first 8 bytes
    // A's last literals; T1 greedy; T2 all literals, L's size word its
    // literals 6 and 7 of group 7 (straddling) or of group 2 (inside), L's
    // flags bytes T2's where they meet.
    constexpr std::uint64_t A = 0x400;
    constexpr std::uint64_t H = A + IntoNext;
    const Bytes packedH = AllLiterals(Large(62));
    const Bytes first = EncodeBlock(Small(64));
    const std::uint64_t t1 = H + packedH.size();
    const std::uint64_t t2 = t1 + first.size();
    const std::uint64_t group = straddle ? 7 : 2;
    const std::uint64_t l = t2 + 2 + group * 9 + 1 + 6;
    const Bytes packedL = AllLiterals(Large(61, 32));
    Bytes pieceT2 = Large(65, 64);
    for (std::size_t i = 0; i < packedL.size(); ++i) {
      const std::uint64_t inT2 = l + i - t2 - 2;
      if (inT2 < 72 && inT2 % 9 != 0) pieceT2[inT2 / 9 * 8 + inT2 % 9 - 1] = packedL[i];  // in T2's 8 groups
    }
    const Bytes packedT2 = AllLiterals(pieceT2);
    Put(image, A, LeadingInto(packedH, 63));
    Put(image, H, packedH);
    Put(image, t1, first);
    Put(image, t2, packedT2);
    if (straddle) Put(image, t2 + packedT2.size(), Bytes(packedL.begin() + 2, packedL.end()));
    PutLong(image, 0x1F00, t1);
    ASSERT_EQ(Bytes(image.begin() + static_cast<std::ptrdiff_t>(l),
                    image.begin() + static_cast<std::ptrdiff_t>(l + packedL.size())),
              packedL);
    const std::vector<ScanHit> hits = ScanImage(image);
    const auto listed = [&](std::uint64_t at) {
      return std::any_of(hits.begin(), hits.end(), [&](const ScanHit& h) { return h.Offset == at; });
    };
    ASSERT_TRUE(listed(A) && listed(H) && listed(l) && listed(t1) && listed(t2)) << "the scan lists all five";

    const ImageMap map = BuildMap(image);
    const Region* run = RegionAt(map, t1);
    ASSERT_EQ(run->Kind, RegionKind::Run);
    ASSERT_EQ(run->References.size(), 1u);
    EXPECT_EQ(run->References[0].At, 0x1F00u);
    EXPECT_EQ(run->Start, straddle ? t1 : A);
    EXPECT_EQ(RegionAt(map, A)->End, straddle ? A + 37 : t2 + packedT2.size() - 1);
  }
}

TEST(Map, ReferencesAcrossTheWindowsEdges) {
  constexpr std::uint64_t MiB = 1 << 20;
  Bytes image(9 * MiB);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(((i * 7 + 1) & 0x7F) | 1);
  const Bytes block = EncodeBlock(Small(50));
  Put(image, 0x1000, block);
  // The second pass's windows start at 0, 4 MiB - 4 and 8 MiB - 8: the last
  // offsets of one, the first of the next, and one across the first's end.
  const std::vector<std::uint64_t> pointers = {4 * MiB - 6,  4 * MiB - 2, 4 * MiB + 2,
                                               8 * MiB - 10, 8 * MiB - 6, 8 * MiB - 2};
  for (const std::uint64_t p : pointers) PutLong(image, p, 0x1000);
  std::size_t largest = 0;
  const auto read = [&](std::uint64_t at, std::span<std::uint8_t> into) {
    largest = std::max(largest, into.size());
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), into.size(), into.begin());
    return true;
  };
  const std::optional<ImageMap> map = BuildMapFrom(image.size(), read);
  ASSERT_TRUE(map);
  const Region* region = RegionAt(*map, 0x1000);
  ASSERT_NE(region, nullptr);
  std::vector<std::uint64_t> found;
  for (const MapReference& r : region->References) found.push_back(r.At);
  EXPECT_EQ(found, pointers);
  EXPECT_LE(largest, 4 * MiB + ScanReach());
}

}  // namespace
}  // namespace zembrik
