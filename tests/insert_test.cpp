// The insert rules (rom/insert.h) on small Mega Drive images: blocks of
// the old length, moves through references, the header's checksum, and
// every refusal leaving nothing changed.
#include "rom/insert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/optimal_encoder.h"
#include "rom/references.h"
#include "rom/scan.h"
#include "tests/data_gen.h"
#include "tests/md_image.h"

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testdata::BuildMdImage;
using testdata::EditPixels;
using testdata::MdImage;

#define NEED_IMAGE(md) ASSERT_FALSE((md).Image.empty()) << "no piece fits the fixture"

Bytes DecodeAt(const Bytes& image, std::uint64_t offset) {
  return DecodeBlock(std::span<const std::uint8_t>(image).subspan(static_cast<std::size_t>(offset))).Bytes;
}

std::size_t PackedAt(const Bytes& image, std::uint64_t offset) {
  return DecodeBlock(std::span<const std::uint8_t>(image).subspan(static_cast<std::size_t>(offset))).Consumed;
}

// Ten pixels painted with the colour of their left neighbour, as an editor's
// strokes do, so that the piece's smallest block fits `space`: the first
// seeded edit that does (random colours cost more).
Bytes FittingEdit(const Bytes& piece, std::size_t space) {
  const auto nibble = [](const Bytes& b, std::size_t i) { return unsigned{b[i / 2]} >> (i % 2 == 0 ? 4 : 0) & 0xFu; };
  for (std::uint64_t seed = 1; seed < 200; ++seed) {
    testdata::Rng rng{seed};
    Bytes edited = piece;
    for (std::size_t changed = 0, tries = 0; changed < 10 && tries < 10000; ++tries) {
      const std::size_t i = 1 + rng.Below(static_cast<std::uint32_t>(2 * piece.size() - 1));
      const unsigned left = nibble(edited, i - 1);
      if (nibble(edited, i) == left) continue;
      std::uint8_t& b = edited[i / 2];
      b = static_cast<std::uint8_t>(i % 2 == 0 ? (b & 0x0F) | (left << 4) : (b & 0xF0) | left);
      ++changed;
    }
    if (EncodeBlockOptimal(edited).size() <= space) return edited;
  }
  return {};
}

bool ChecksumRight(const Bytes& image) {
  return (image[0x18E] << 8 | image[0x18F]) == testdata::ExpectedChecksum(image);
}

// The bytes that differ between two images of one size.
std::vector<std::size_t> Differences(const Bytes& a, const Bytes& b) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) at.push_back(i);
  }
  return at;
}

// Ten pixels edited in any block of the image give a block of exactly the
// old length: only that block's space and the checksum change, and the
// runs the scan finds stay as they were.
TEST(Insert, AnEditKeepsTheOldLengthAndEverythingAround) {
  const MdImage md = BuildMdImage();
  NEED_IMAGE(md);
  const std::uint64_t offsets[] = {md.Alone, md.Run[0], md.Run[1], md.Run[2]};
  const std::vector<ScanHit> scanBefore = ScanImage(md.Image);
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const std::size_t space = PackedAt(md.Image, offsets[k]);
    const Bytes piece = FittingEdit(md.Pieces[k], space);
    ASSERT_FALSE(piece.empty()) << "the fixture needs an edit that fits";
    ASSERT_NE(EncodeBlock(piece).size(), space) << "the fixture needs an edit whose greedy block differs in length";
    const InsertResult r = InsertPiece(md.Image, offsets[k], piece, {});
    ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
    EXPECT_EQ(r.PackedSize, space);
    EXPECT_EQ(r.Space, space);
    EXPECT_EQ(r.BytesLeft, 0u);
    EXPECT_FALSE(r.MovedTo);
    ASSERT_EQ(r.Image.size(), md.Image.size());
    EXPECT_EQ(DecodeAt(r.Image, offsets[k]), piece);
    EXPECT_EQ(PackedAt(r.Image, offsets[k]), space);
    for (const std::size_t i : Differences(md.Image, r.Image)) {
      ASSERT_TRUE((i >= offsets[k] && i < offsets[k] + space) || i == 0x18E || i == 0x18F) << "byte " << i;
    }
    ASSERT_TRUE(r.Checksum);
    EXPECT_EQ(*r.Checksum, testdata::ExpectedChecksum(r.Image));
    EXPECT_TRUE(ChecksumRight(r.Image));
    const std::vector<ScanHit> scanAfter = ScanImage(r.Image);
    ASSERT_EQ(scanAfter.size(), scanBefore.size());
    for (std::size_t h = 0; h < scanAfter.size(); ++h) {
      EXPECT_EQ(scanAfter[h].Offset, scanBefore[h].Offset);
      EXPECT_EQ(scanAfter[h].RunLength, scanBefore[h].RunLength);
    }
  }
}

// The block's own piece comes back as the very same bytes.
TEST(Insert, TheBlocksOwnPieceChangesNothing) {
  const MdImage md = BuildMdImage();
  NEED_IMAGE(md);
  const InsertResult r = InsertPiece(md.Image, md.Run[1], md.Pieces[2], {});
  ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
  EXPECT_EQ(r.Encoder, InsertEncoder::Greedy);
  EXPECT_EQ(r.Image, md.Image);
}

// A piece whose smallest block is longer than the old one: refused without
// Move; with it, the block alone moves into the padding by its reference,
// the whole run moves when only its first block is referenced, and a block
// of a run whose blocks all have references moves alone.
TEST(Insert, APieceThatDoesNotFitMovesThroughItsReferences) {
  MdImage md = BuildMdImage();
  NEED_IMAGE(md);
  // Half the piece random bytes: far larger than the old block.
  const auto bigger = [](Bytes piece) {
    const Bytes noise = testdata::Generate(testdata::Kind::Random, piece.size() / 2, 5);
    std::copy(noise.begin(), noise.end(), piece.begin());
    return piece;
  };
  // The first multiple of 0x10 at least 0x10 past the padding's start.
  const std::uint64_t padding = (md.PaddingStart + 0x10 + 0xF) / 0x10 * 0x10;

  const Bytes alonePiece = bigger(md.Pieces[0]);
  InsertResult r = InsertPiece(md.Image, md.Alone, alonePiece, {});
  EXPECT_EQ(r.Failure, InsertFailure::DoesNotFit);
  EXPECT_NE(r.Message.find(std::to_string(EncodeBlockOptimal(alonePiece).size())), std::string::npos) << r.Message;
  EXPECT_EQ(r.Reason, InsertReason::SmallestTooLong);
  EXPECT_EQ(r.Needed, EncodeBlockOptimal(alonePiece).size());
  EXPECT_EQ(r.Message.find("--"), std::string::npos) << "the library names no option: " << r.Message;
  EXPECT_TRUE(r.Image.empty());

  InsertOptions move;
  move.Move = true;
  r = InsertPiece(md.Image, md.Alone, alonePiece, move);
  ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
  ASSERT_TRUE(r.MovedTo);
  EXPECT_EQ(*r.MovedTo, padding);
  EXPECT_EQ(r.References, std::vector<std::uint64_t>{md.Table});
  EXPECT_EQ(ReadLong(r.Image, md.Table), padding);
  EXPECT_EQ(DecodeAt(r.Image, padding), alonePiece);
  EXPECT_EQ(Bytes(r.Image.begin() + static_cast<std::ptrdiff_t>(padding),
                  r.Image.begin() + static_cast<std::ptrdiff_t>(padding + r.PackedSize)),
            EncodeBlockOptimal(alonePiece));
  EXPECT_EQ(r.Image.size(), md.Image.size());
  EXPECT_FALSE(r.ImageSize);
  const std::size_t oldPacked = PackedAt(md.Image, md.Alone);
  EXPECT_EQ(Bytes(r.Image.begin() + static_cast<std::ptrdiff_t>(md.Alone),
                  r.Image.begin() + static_cast<std::ptrdiff_t>(md.Alone + oldPacked)),
            Bytes(oldPacked, 0xFF))
      << "the old space is freed with the padding byte";
  const std::vector<ScanHit> after = ScanImage(r.Image);
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const ScanHit& h) { return h.Offset == md.Alone; }))
      << "the scan lists no dead copy";
  InsertOptions keep = move;
  keep.KeepOld = true;
  EXPECT_EQ(DecodeAt(InsertPiece(md.Image, md.Alone, alonePiece, keep).Image, md.Alone), md.Pieces[0])
      << "--keep-old leaves the old space as it was";
  EXPECT_TRUE(ChecksumRight(r.Image));
  EXPECT_EQ(
      r.Lines.back(), "checksum: 0x" + [&] {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", *r.Checksum);
        return std::string(text);
      }());

  // The run's middle block: only the run's first block is referenced, so
  // the whole run moves, in order.
  const Bytes middle = bigger(md.Pieces[2]);
  r = InsertPiece(md.Image, md.Run[1], middle, move);
  ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
  const std::size_t firstPacked = PackedAt(md.Image, md.Run[0]);
  EXPECT_EQ(r.References, std::vector<std::uint64_t>{md.Table + 4});
  EXPECT_EQ(ReadLong(r.Image, md.Table + 4), padding);
  ASSERT_TRUE(r.MovedTo);
  EXPECT_EQ(*r.MovedTo, padding + firstPacked);
  EXPECT_EQ(DecodeAt(r.Image, padding), md.Pieces[1]);
  EXPECT_EQ(DecodeAt(r.Image, padding + firstPacked), middle);
  EXPECT_EQ(DecodeAt(r.Image, padding + firstPacked + r.PackedSize), md.Pieces[3]);
  const std::vector<ScanHit> hits = ScanImage(r.Image);
  const auto moved = std::find_if(hits.begin(), hits.end(), [&](const ScanHit& h) { return h.Offset == padding; });
  ASSERT_NE(moved, hits.end());
  EXPECT_EQ(moved->RunLength, 3u) << "the moved run is still one run";

  // Every block of the run referenced: the edited one moves alone.
  WriteLong(md.Image, md.Table + 8, static_cast<std::uint32_t>(md.Run[1]));
  WriteLong(md.Image, md.Table + 12, static_cast<std::uint32_t>(md.Run[2]));
  testdata::FixChecksum(md.Image);
  r = InsertPiece(md.Image, md.Run[1], middle, move);
  ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
  EXPECT_EQ(*r.MovedTo, padding);
  EXPECT_EQ(r.References, std::vector<std::uint64_t>{md.Table + 8});
  EXPECT_EQ(ReadLong(r.Image, md.Table + 4), md.Run[0]);
}

// Where the moved block goes, and when it cannot go anywhere.
TEST(Insert, DestinationsAndTheirLimits) {
  const MdImage md = BuildMdImage();
  NEED_IMAGE(md);
  Bytes piece = md.Pieces[0];
  const Bytes noise = testdata::Generate(testdata::Kind::Random, 1024, 5);
  std::copy(noise.begin(), noise.end(), piece.begin());
  const std::size_t need = EncodeBlockOptimal(piece).size();

  InsertOptions o;
  o.Move = true;
  o.At = 0x10000;  // inside the padding
  InsertResult r = InsertPiece(md.Image, md.Alone, piece, o);
  ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
  EXPECT_EQ(*r.MovedTo, 0x10000u);

  // Free space only: random bytes are no place for it.
  o.At = 0x6000;
  EXPECT_EQ(InsertPiece(md.Image, md.Alone, piece, o).Failure, InsertFailure::NoRoom);
  o.At = 0x10001;
  EXPECT_EQ(InsertPiece(md.Image, md.Alone, piece, o).Failure, InsertFailure::BadArgument);

  // The end of the image: it grows, and the header's ROM end follows it.
  o.At = md.Image.size();
  r = InsertPiece(md.Image, md.Alone, piece, o);
  ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
  EXPECT_EQ(r.Image.size(), md.Image.size() + need);
  EXPECT_EQ(r.ImageSize, std::optional<std::uint64_t>(md.Image.size() + need));
  EXPECT_EQ(ReadLong(r.Image, 0x1A4), md.Image.size() + need - 1);
  EXPECT_TRUE(ChecksumRight(r.Image));

  // No padding, an odd size: one 0xFF byte, then the block at the end.
  MdImage full = BuildMdImage(0x20001, false);
  r = InsertPiece(full.Image, full.Alone, piece, InsertOptions{true, false, std::nullopt, {}});
  ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
  EXPECT_EQ(*r.MovedTo, 0x20002u);
  EXPECT_EQ(r.Image[0x20001], 0xFF);
  EXPECT_EQ(r.Image.size(), 0x20002 + need);
  EXPECT_EQ(r.Lines.back(), "image size: " + std::to_string(0x20002 + need));
  EXPECT_EQ(ReadLong(r.Image, 0x1A4), 0x20002 + need - 1);
  EXPECT_TRUE(ChecksumRight(r.Image)) << "an odd image's last byte counts in the checksum it had";

  // Never past the 4 MiB the 68000 sees.
  MdImage whole = BuildMdImage(0x400000, false);
  r = InsertPiece(whole.Image, whole.Alone, piece, InsertOptions{true, false, std::nullopt, {}});
  EXPECT_EQ(r.Failure, InsertFailure::NoRoom);
  EXPECT_NE(r.Message.find("4 MiB"), std::string::npos) << r.Message;

  // Nothing refers to it: it cannot move; a named reference lets it.
  Bytes unreferenced = md.Image;
  WriteLong(unreferenced, md.Table, 0x12345678);
  r = InsertPiece(unreferenced, md.Alone, piece, InsertOptions{true, false, std::nullopt, {}});
  EXPECT_EQ(r.Failure, InsertFailure::NoReference);
  EXPECT_EQ(r.Reason, InsertReason::NothingRefers);
  WriteLong(unreferenced, 0x1100, static_cast<std::uint32_t>(md.Alone));
  r = InsertPiece(unreferenced, md.Alone, piece, InsertOptions{true, false, std::nullopt, {0x1100}});
  ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
  EXPECT_EQ(r.References, std::vector<std::uint64_t>{0x1100});
  // A named reference must point at the block.
  r = InsertPiece(unreferenced, md.Alone, piece, InsertOptions{true, false, std::nullopt, {0x1000}});
  EXPECT_EQ(r.Failure, InsertFailure::BadArgument);
}

// A header whose checksum was wrong before is left so; an image without a
// header has none.
TEST(Insert, TheChecksumIsKeptOnlyWhereItWasRight) {
  MdImage md = BuildMdImage();
  NEED_IMAGE(md);
  const Bytes piece = FittingEdit(md.Pieces[0], PackedAt(md.Image, md.Alone));
  ASSERT_FALSE(piece.empty());
  md.Image[0x18F] ^= 1;
  InsertResult r = InsertPiece(md.Image, md.Alone, piece, {});
  ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
  EXPECT_FALSE(r.Checksum);
  EXPECT_EQ(r.Image[0x18E], md.Image[0x18E]);
  EXPECT_EQ(r.Image[0x18F], md.Image[0x18F]);
  md.Image[0x100] = 'X';
  md.Image[0x18F] ^= 1;
  r = InsertPiece(md.Image, md.Alone, piece, {});
  ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
  EXPECT_FALSE(r.Checksum);
}

// The library's checksum against the rule written out apart, on images of
// odd and even sizes, with and without bytes past the header.
TEST(Insert, HeaderChecksumIsTheSumOfTheWordsFrom0x200) {
  for (const std::size_t size : {0x100, 0x200, 0x201, 0x202, 0x203, 0x1001, 0x20000, 0x20001}) {
    SCOPED_TRACE(size);
    const Bytes image = testdata::Generate(testdata::Kind::Random, size, size);
    EXPECT_EQ(HeaderChecksum(image), testdata::ExpectedChecksum(image));
  }
  const Bytes headerOnly = {0, 0, 0, 0};
  Bytes words(0x203, 0);
  words[0x200] = 0x12;
  words[0x201] = 0x34;
  words[0x202] = 0x56;  // the high byte of a last word 0x5600
  EXPECT_EQ(testdata::ExpectedChecksum(words), 0x1234 + 0x5600);
  EXPECT_EQ(HeaderChecksum(words), 0x1234 + 0x5600);
  EXPECT_EQ(HeaderChecksum(headerOnly), 0);
}

// Which images have a checksum to keep right (a header and the checksum
// right), and the sum written into one.
TEST(Insert, HeaderChecksumRightAndWritten) {
  Bytes image = testdata::Generate(testdata::Kind::Random, 0x1001, 7);
  std::copy_n("SEGA", 4, image.begin() + 0x100);
  EXPECT_EQ(WriteHeaderChecksum(image), HeaderChecksum(image));
  EXPECT_EQ(image[0x18E] << 8 | image[0x18F], HeaderChecksum(image));
  EXPECT_TRUE(HeaderChecksumRight(image));
  image[0x1000] ^= 1;  // a byte the sum covers
  EXPECT_FALSE(HeaderChecksumRight(image));
  WriteHeaderChecksum(image);
  EXPECT_TRUE(HeaderChecksumRight(image));
  Bytes noHeader = image;
  noHeader[0x100] = 'X';
  EXPECT_FALSE(HeaderChecksumRight(noHeader));
  const Bytes tooShort(image.begin(), image.begin() + 0x1FF);
  EXPECT_FALSE(HeaderChecksumRight(tooShort));
}

// The bytes at the offset must be a block of the piece's size; --force
// lifts only the size check.
TEST(Insert, RefusalsOfTheOldBlock) {
  const MdImage md = BuildMdImage();
  NEED_IMAGE(md);
  // The image cut one byte before the block's end: the zero standing in
  // for that byte keeps the block ending at its size word, past the end.
  Bytes truncated(md.Image.begin(),
                  md.Image.begin() + static_cast<std::ptrdiff_t>(md.Alone + PackedAt(md.Image, md.Alone) - 1));
  // A flags byte as the last counted byte: its literal lies behind.
  Bytes behind = md.Image;
  const Bytes flagsLast = {0x00, 0x01, 0x01, 0x5A};
  std::copy(flagsLast.begin(), flagsLast.end(), behind.begin() + 0x6000);
  struct Case {
    const char* name;
    const Bytes* image;
    std::uint64_t offset;
    Bytes piece;
    bool force;
    InsertFailure failure;
    const char* words;
  } cases[] = {
      {"not ending at its size word", &behind, 0x6000, Bytes(1, 0x5A), true, InsertFailure::NotABlock, "size word"},
      {"past the end", &truncated, md.Alone, md.Pieces[0], true, InsertFailure::NotABlock, "end of the image"},
      {"another size", &md.Image, md.Alone, Bytes(2047, 0), false, InsertFailure::SizeMismatch, "2047"},
      {"a piece too long", &md.Image, md.Alone, Bytes(2049, 0), true, InsertFailure::BadArgument, "2049"},
      {"outside", &md.Image, md.Image.size(), md.Pieces[0], false, InsertFailure::BadArgument, "outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertOptions o;
    o.Force = c.force;
    const InsertResult r = InsertPiece(*c.image, c.offset, c.piece, o);
    EXPECT_EQ(r.Failure, c.failure);
    EXPECT_NE(r.Message.find(c.words), std::string::npos) << r.Message;
    EXPECT_TRUE(r.Image.empty());
  }
  // Forced, a shorter piece: a block alone keeps the old length where a
  // block of it has that length, else the longest below it; the first block
  // of a run, which the next one follows, does not fit.
  InsertOptions force;
  force.Force = true;
  const Bytes shorter(md.Pieces[0].begin(), md.Pieces[0].begin() + 64);
  InsertResult r = InsertPiece(md.Image, md.Alone, shorter, force);
  ASSERT_EQ(r.Failure, InsertFailure::None) << r.Message;
  EXPECT_EQ(r.PackedSize + r.BytesLeft, PackedAt(md.Image, md.Alone));
  EXPECT_GT(r.BytesLeft, 0u) << "64 bytes never need the old block's length";
  EXPECT_EQ(DecodeAt(r.Image, md.Alone), shorter);
  r = InsertPiece(md.Image, md.Run[0], shorter, force);
  EXPECT_EQ(r.Failure, InsertFailure::DoesNotFit);
  EXPECT_NE(r.Message.find("next block of its run"), std::string::npos) << r.Message;
}

}  // namespace
}  // namespace zembrik
