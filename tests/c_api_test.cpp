// The C interface of include/zembrik.h, linked as a user links it (the
// static library): zembrik_encode_to_length, and zembrik_decode_bound
// against what zembrik_decode makes.
#include <gtest/gtest.h>
#include <zembrik.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "tests/data_gen.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Pieces of 0x20 and 0x41 ('_' and 'A' here).
Bytes Spaced(const std::string& text) {
  Bytes piece;
  // Any character but '_' becomes 0x41, so "A_b" would give 41 20 41. One character makes one
  // byte, and the length sums in the tests rely on that.
  for (char c : text) piece.push_back(c == '_' ? 0x20 : 0x41);
  return piece;
}

// Walks the exact-length encoder from the smallest block, which zembrik_encode gives with a last
// argument of 1, up to a block without copies. The loop needs a text for which each length between
// can be made. Not every piece has that: the one named hole in the next test has a gap.
TEST(CEncodeToLength, EveryLengthDecodesBack) {
  const std::string text = "It was the best of times, it was the worst of times, it was the age of wisdom.";
  const Bytes piece(text.begin(), text.end());
  Bytes smallest(ZEMBRIK_ENCODE_BOUND);
  const std::size_t low = zembrik_encode(piece.data(), piece.size(), smallest.data(), smallest.size(), 1);
  // An all-literal block holds the two bytes of the size word, the piece itself and a flags byte
  // for each eight literals, rounded up. For these 78 bytes that is 2 + 78 + 10 = 90.
  const std::size_t high = 2 + piece.size() + (piece.size() + 7) / 8;
  ASSERT_LT(low, high);
  for (std::size_t length = low; length <= high; ++length) {
    // The capacity passed is exactly the length, and four bytes of 0xAB behind it show a write
    // past the end.
    Bytes block(length + 4, 0xAB);
    ASSERT_EQ(zembrik_encode_to_length(piece.data(), piece.size(), length, block.data(), length), length) << length;
    ASSERT_TRUE(std::all_of(block.begin() + static_cast<std::ptrdiff_t>(length), block.end(),
                            [](unsigned char b) { return b == 0xAB; }));
    Bytes back(piece.size());
    std::size_t consumed = 0;
    ASSERT_EQ(zembrik_decode(block.data(), length, back.data(), back.size(), &consumed), piece.size()) << length;
    // A shorter block padded out to the length would decode to the same text but leave consumed
    // below the length, so this is what shows that the block itself has the length asked for.
    EXPECT_EQ(consumed, length);
    EXPECT_EQ(back, piece) << length;
  }
}

// Each refusal must leave the shared buffer as it was filled. The accepted calls write to that
// buffer, so they have to stay after the loop.
TEST(CEncodeToLength, Errors) {
  const Bytes text = Spaced("A_AA__AAA___AAAA____");
  const Bytes hole = Spaced("AAAA__A__AAAAAA_AAA__AAA___A__");  // its smallest block is 18 bytes; none has 19
  const Bytes tooLong(ZEMBRIK_PIECE_SIZE + 1, 0x41);
  Bytes out(ZEMBRIK_ENCODE_BOUND, 0xAB);
  struct Case {
    const char* What;
    const unsigned char* Piece;
    std::size_t PieceSize;
    std::size_t Length;
    unsigned char* Out;
    std::size_t Capacity;
  };
  // For the 20 bytes of text this is 2 + 20 + 3 = 25, so the row above it asks for 26 and the row
  // short of room offers 24.
  const std::size_t textAll = 2 + text.size() + (text.size() + 7) / 8;
  // In the first row, 8 is what five literals take (2 + 5 + 1), so the null piece is all that is
  // wrong there. In the last row the null piece has size 0, which is accepted further down with
  // length 2; the length of 3 is what is refused.
  const Case cases[] = {
      {"piece NULL", nullptr, 5, 8, out.data(), out.size()},
      {"out NULL", text.data(), text.size(), textAll, nullptr, 100},
      {"piece too long", tooLong.data(), tooLong.size(), 2400, out.data(), out.size()},
      {"capacity below the length", text.data(), text.size(), textAll, out.data(), textAll - 1},
      {"above the all-literal length", text.data(), text.size(), textAll + 1, out.data(), out.size()},
      {"below the smallest block", hole.data(), hole.size(), 17, out.data(), out.size()},
      {"a hole", hole.data(), hole.size(), 19, out.data(), out.size()},
      {"length 0", text.data(), text.size(), 0, out.data(), out.size()},
      {"length 1", text.data(), text.size(), 1, out.data(), out.size()},
      {"empty piece, length 3", nullptr, 0, 3, out.data(), out.size()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zembrik_encode_to_length(c.Piece, c.PieceSize, c.Length, c.Out, c.Capacity), ZEMBRIK_ERROR) << c.What;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xAB; })) << c.What;
  }
  // Both neighbours of 19 can be made, so the refusal above belongs to that one length and is no
  // limit. A caller cannot count on every length from the smallest up.
  EXPECT_EQ(zembrik_encode_to_length(hole.data(), hole.size(), 18, out.data(), 18), 18u);
  EXPECT_EQ(zembrik_encode_to_length(hole.data(), hole.size(), 20, out.data(), 20), 20u);
  EXPECT_EQ(zembrik_encode_to_length(text.data(), text.size(), textAll, out.data(), textAll), textAll);
  // An empty piece packs to a size word of zero and nothing else, and its pointer may be null.
  EXPECT_EQ(zembrik_encode_to_length(nullptr, 0, 2, out.data(), 2), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

}  // namespace

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes `in` into a buffer of exactly its bound and checks, against
// DecodeBlock, the bytes and the count read; a buffer a byte smaller is
// refused untouched, and no byte past the buffer is ever written.
void CheckBoundIsExact(const Bytes& in, const char* what) {
  // Three results are set against each other: the bound, what zembrik_decode writes into exactly
  // that much room, and what DecodeBlock returns. No expected size is passed in, so the input can
  // be arbitrary bytes.
  const std::size_t bound = zembrik_decode_bound(in.data(), in.size());
  // A failed ASSERT returns from this helper and not from the test that called it, so the callers'
  // loops go on to the next input. The name in `what` tells the failures apart.
  ASSERT_NE(bound, ZEMBRIK_ERROR) << what;
  constexpr std::size_t Guard = 64;
  // The guard belongs to the same vector, so a write up to 64 bytes past the capacity lands in
  // memory the test owns and shows as a changed byte.
  Bytes out(bound + Guard, 0xA5);
  std::size_t consumed = 0;
  ASSERT_EQ(zembrik_decode(in.data(), in.size(), out.data(), bound, &consumed), bound) << what;
  const DecodedBlock block = DecodeBlock(in);
  // With both ends given, std::equal returns false for ranges of different lengths, so a block of
  // another size fails here without a read past either range.
  ASSERT_TRUE(std::equal(block.Bytes.begin(), block.Bytes.end(), out.begin(), out.begin() + bound)) << what;
  ASSERT_EQ(block.Bytes.size(), bound) << what;
  ASSERT_EQ(consumed, block.Consumed) << what;
  for (std::size_t i = bound; i < out.size(); ++i)
    ASSERT_EQ(out[i], 0xA5) << what << ": byte " << i - bound << " past it";
  // No buffer is smaller than an empty one, and bound - 1 would wrap round to the largest size_t.
  if (bound == 0) return;
  // With a bound of 6 the decoder is told 5, and all 69 bytes must keep 0x5A: it has to refuse
  // before it writes its first byte, not when the room runs out.
  Bytes small(bound - 1 + Guard, 0x5A);
  ASSERT_EQ(zembrik_decode(in.data(), in.size(), small.data(), bound - 1, nullptr), ZEMBRIK_ERROR) << what;
  for (std::size_t i = 0; i < small.size(); ++i) ASSERT_EQ(small[i], 0x5A) << what << ": byte " << i << " written";
}

TEST(CInterface, DecodeBoundIsWhatDecodeProducesOnRandomInputs) {
  // One seed drives the data and each random choice below, and the trace puts it into the failure
  // messages, so a failing run can be repeated.
  const std::uint64_t seed = testdata::TestSeed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 random(seed);
  for (auto kind : {testdata::Kind::Random, testdata::Kind::FewValues, testdata::Kind::Runs}) {
    const Bytes data = testdata::Generate(kind, 1 << 14, seed);
    for (int round = 0; round < 3000; ++round) {
      // A stretch of the data behind a size word that mostly lies within it,
      // sometimes a little past its end or past its bytes' last copy word.
      const std::size_t length = random() % 2400;
      // The length is at most 2399 and the data has 16384 bytes, so the divisor is at least 13985
      // and the stretch ends inside the data.
      const std::size_t from = random() % (data.size() - length);
      Bytes in(data.begin() + static_cast<std::ptrdiff_t>(from),
               data.begin() + static_cast<std::ptrdiff_t>(from + length));
      // Every fourth round keeps the data's own first two bytes as the size word. Inputs of fewer
      // than two bytes have no size word to set.
      if (in.size() >= 2 && round % 4 != 0) {
        // The size word counts the bytes behind it, high byte first. For an input of 100 bytes n
        // runs from 0 to 103: 98 ends exactly at the last byte, and 99 to 103 reach past it. The
        // largest n is 2402, which fits the two bytes.
        const std::size_t n = random() % (in.size() + 4);
        in[0] = static_cast<std::uint8_t>(n >> 8);
        in[1] = static_cast<std::uint8_t>(n);
      }
      CheckBoundIsExact(in, testdata::KindName(kind));
    }
  }
}

TEST(CInterface, DecodeBoundIsExactAtTheEdges) {
  // Inputs cut short are no errors here: even a lone byte must get a bound other than
  // ZEMBRIK_ERROR. In the worked example the size word 5 counts the flags byte 0x03, the literals
  // 0x41 and 0x42 and one copy word; the copy adds four bytes, which makes six.
  const struct {
    const char* what;
    Bytes in;
  } cases[] = {
      {"empty", {}},
      {"a size word's first byte alone", {0x00}},
      {"the worked example", {0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0}},
      {"a flags byte as the last counted byte, its copy word behind", {0x00, 0x01, 0x00, 0xFC, 0x00}},
      {"the largest size word over no data", {0xFF, 0xFF}},
      {"a long copy from the fill, cut by the data's end", {0x00, 0x03, 0x00, 0xFC}},
  };
  for (const auto& c : cases) CheckBoundIsExact(c.in, c.what);
}

// zembrik_insert with a move and zembrik_map, through the C interface
// alone: data with a pointer at 0x300 to a block at 0x400, 0xFF padding.
TEST(CInsert, AMoveRewritesTheReferenceAndFreesTheOldSpace) {
  Bytes image(0x4000, 0xFF);
  // The values 1 to 7 include neither 0x00 nor 0xFF, so this data is no padding and holds no
  // address 00 00 04 00 of its own.
  for (std::size_t i = 0; i < 0x400; ++i) image[i] = static_cast<unsigned char>(i % 7 + 1);
  const Bytes oldPiece(2048, 0x11);
  Bytes block(ZEMBRIK_ENCODE_BOUND);
  const size_t packed = zembrik_encode(oldPiece.data(), oldPiece.size(), block.data(), block.size(), 0);
  ASSERT_NE(packed, ZEMBRIK_ERROR);
  std::copy_n(block.begin(), packed, image.begin() + 0x400);
  // The pointer is four bytes, high byte first: 00 00 04 00 is 0x400, where the block starts.
  image[0x300] = 0x00;
  image[0x301] = 0x00;
  image[0x302] = 0x04;
  image[0x303] = 0x00;

  std::vector<zembrik_region> regions(16);
  std::vector<zembrik_map_reference> refs(4);
  size_t total = 0;
  const size_t count =
      zembrik_map(image.data(), image.size(), regions.data(), regions.size(), refs.data(), refs.size(), &total);
  // The checks below index regions[1], regions[3] and refs[0], which are filled in only if the
  // counts are right; hence ASSERT for the two counts and EXPECT for the rest.
  ASSERT_EQ(count, 4u);  // data, block, data, free
  EXPECT_EQ(regions[1].kind, ZEMBRIK_REGION_BLOCK);
  EXPECT_EQ(regions[1].start, 0x400u);
  EXPECT_EQ(regions[1].reference_count, 1u);
  ASSERT_EQ(total, 1u);
  EXPECT_EQ(refs[0].at, 0x300u);
  EXPECT_EQ(refs[0].target, 0x400u);
  EXPECT_EQ(regions[3].kind, ZEMBRIK_REGION_FREE);

  std::mt19937 random(7);
  Bytes piece(2048);
  // Random bytes hardly pack, while the old piece of equal bytes packs small, so the new block
  // cannot go into the old one's space.
  for (auto& b : piece) b = static_cast<unsigned char>(random());
  zembrik_insert_options options{};
  zembrik_insert_facts facts{};
  Bytes out(image.size() + 0x1000);
  unsigned long long rewritten[4] = {};
  // Without move the block has to fit where the old one was; the free 0xFF bytes later in the
  // image do not help it.
  EXPECT_EQ(zembrik_insert(image.data(), image.size(), 0x400, piece.data(), piece.size(), &options, out.data(),
                           out.size(), rewritten, 4, &facts),
            ZEMBRIK_ERROR);
  EXPECT_EQ(facts.error, ZEMBRIK_INSERT_DOES_NOT_FIT);
  EXPECT_EQ(std::string(facts.message).find("--"), std::string::npos) << facts.message;

  options.has_at = 1;  // a place without move is refused, not ignored
  options.at = 0x2000;
  EXPECT_EQ(zembrik_insert(image.data(), image.size(), 0x400, piece.data(), piece.size(), &options, out.data(),
                           out.size(), rewritten, 4, &facts),
            ZEMBRIK_ERROR);
  EXPECT_EQ(facts.error, ZEMBRIK_INSERT_BAD_ARGUMENT);

  // Starting from fresh options also clears has_at, so the library picks the place and reports it
  // in facts.moved_to.
  options = zembrik_insert_options{};
  options.move = 1;
  const size_t size = zembrik_insert(image.data(), image.size(), 0x400, piece.data(), piece.size(), &options,
                                     out.data(), out.size(), rewritten, 4, &facts);
  ASSERT_NE(size, ZEMBRIK_ERROR) << facts.message;
  // The block goes into the free region, so the image does not grow, although out has 0x1000 bytes
  // to spare.
  EXPECT_EQ(size, image.size());
  ASSERT_EQ(facts.moved, 1);
  ASSERT_EQ(facts.reference_count, 1u);
  EXPECT_EQ(rewritten[0], 0x300u);
  // The new block is found through the rewritten pointer in the output, as a reader of the image
  // would find it, and the facts are then held to the same address.
  const unsigned long long to = static_cast<unsigned long long>(out[0x300]) << 24 |
                                static_cast<unsigned long long>(out[0x301]) << 16 |
                                static_cast<unsigned long long>(out[0x302]) << 8 | out[0x303];
  EXPECT_EQ(to, facts.moved_to);
  Bytes decoded(2048);
  ASSERT_EQ(zembrik_decode(out.data() + to, size - to, decoded.data(), decoded.size(), nullptr), 2048u);
  EXPECT_EQ(decoded, piece);
  // `packed` is the old block's length, so this covers the whole of the space it left.
  EXPECT_TRUE(std::all_of(out.begin() + 0x400, out.begin() + 0x400 + static_cast<std::ptrdiff_t>(packed),
                          [](unsigned char b) { return b == 0xFF; }))
      << "the old space is freed";
  // The comparison stops at 0x300 because the pointer there has changed.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x300, out.begin()));
}

// The refusals through the C interface: each with its published reason,
// its error, its figures, and the advice in the terms of the options
// structure. Data with a block of 2048 bytes at 0x400 that nothing refers
// to, 0xFF padding.
TEST(CInsert, RefusalsCarryTheirReasonFiguresAndAdvice) {
  Bytes image(0x4000, 0xFF);
  // The same data as in the test before, but with no pointer written into it; that is what makes
  // the last row fail for want of a reference.
  for (std::size_t i = 0; i < 0x400; ++i) image[i] = static_cast<unsigned char>(i % 7 + 1);
  Bytes block(ZEMBRIK_ENCODE_BOUND);
  const Bytes old(2048, 0x11);
  const size_t packed = zembrik_encode(old.data(), old.size(), block.data(), block.size(), 0);
  ASSERT_NE(packed, ZEMBRIK_ERROR);
  std::copy_n(block.begin(), packed, image.begin() + 0x400);
  std::mt19937 random(11);
  Bytes noise(2048);
  for (auto& b : noise) b = static_cast<unsigned char>(random());
  const Bytes tooLong(ZEMBRIK_PIECE_SIZE + 1, 0x11);
  const Bytes shorter(100, 0x11);
  zembrik_insert_options plain{};
  zembrik_insert_options atOnly{};
  atOnly.has_at = 1;
  atOnly.at = 0x2000;
  zembrik_insert_options move{};
  move.move = 1;
  // Copied after move was set. Without move the odd place would be refused as a place without
  // move, and the row would not reach its own reason.
  zembrik_insert_options oddAt = move;
  oddAt.has_at = 1;
  oddAt.at = 0x2001;
  // Piece and Options are references, so the rows use the vectors and options above without
  // copying them; changing one of those changes each row that names it.
  struct Case {
    const char* What;
    unsigned long long Offset;
    const Bytes& Piece;
    const zembrik_insert_options& Options;
    int Error, Reason;
    unsigned long long At, Value, Size, Needed;
    const char* Words;  // in the message
  };
  // What a figure means depends on the reason. Size is the piece's 2049 bytes in the first row,
  // the image's 0x4000 in the second, and the old block's 2048 decoded bytes, against the 100
  // given, where the sizes differ.
  const Case cases[] = {
      {"piece too long", 0x400, tooLong, plain, ZEMBRIK_INSERT_BAD_ARGUMENT, ZEMBRIK_INSERT_REASON_PIECE_TOO_LONG, 0, 0,
       2049, 0, "; split it into pieces of at most ZEMBRIK_PIECE_SIZE bytes"},
      {"offset outside", 0x5000, old, plain, ZEMBRIK_INSERT_BAD_ARGUMENT, ZEMBRIK_INSERT_REASON_OFFSET_OUTSIDE, 0x5000,
       0, 0x4000, 0, "lies outside the image"},
      {"a place without move", 0x400, old, atOnly, ZEMBRIK_INSERT_BAD_ARGUMENT, ZEMBRIK_INSERT_REASON_AT_WITHOUT_MOVE,
       0x2000, 0, 0, 0, "; set move to let it move"},
      {"an odd place", 0x400, old, oddAt, ZEMBRIK_INSERT_BAD_ARGUMENT, ZEMBRIK_INSERT_REASON_AT_ODD, 0x2001, 0, 0, 0,
       "at: the place 0x2001 is odd"},
      {"another size", 0x400, shorter, plain, ZEMBRIK_INSERT_SIZE_MISMATCH, ZEMBRIK_INSERT_REASON_DECODED_SIZE, 0x400,
       0, 2048, 100, "or set force to change its size"},
      {"no fit", 0x400, noise, plain, ZEMBRIK_INSERT_DOES_NOT_FIT, ZEMBRIK_INSERT_REASON_SMALLEST_TOO_LONG, 0, 0, 0, 0,
       "; set move to put it elsewhere"},
      {"nothing refers", 0x400, noise, move, ZEMBRIK_INSERT_NO_REFERENCE, ZEMBRIK_INSERT_REASON_NOTHING_REFERS, 0x400,
       0x400, 0, 0, "; give the references the game uses in pointers"},
  };
  Bytes out(image.size() + 0x1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Zeroed for each case, so that no figure from the case before can pass for this one's.
    zembrik_insert_facts facts{};
    ASSERT_EQ(zembrik_insert(image.data(), image.size(), c.Offset, c.Piece.data(), c.Piece.size(), &c.Options,
                             out.data(), out.size(), nullptr, 0, &facts),
              ZEMBRIK_ERROR);
    EXPECT_EQ(facts.error, c.Error);
    EXPECT_EQ(facts.reason, c.Reason);
    EXPECT_EQ(facts.figure_value, c.Value);
    EXPECT_NE(std::string(facts.message).find(c.Words), std::string::npos) << facts.message;
    EXPECT_EQ(std::string(facts.message).find("--"), std::string::npos) << facts.message;
    // The smallest length depends on the encoder, so it is compared with the old block's space and
    // not with a fixed number. The zeros this row has for At, Size and Needed are not checked.
    if (c.Reason == ZEMBRIK_INSERT_REASON_SMALLEST_TOO_LONG) {
      EXPECT_EQ(facts.space, packed);
      EXPECT_GT(facts.figure_needed, packed);
      continue;
    }
    EXPECT_EQ(facts.figure_at, c.At);
    EXPECT_EQ(facts.figure_size, c.Size);
    EXPECT_EQ(facts.figure_needed, c.Needed);
  }
}

}  // namespace
}  // namespace zembrik

namespace {

// The header's version macros, the library's zembrik_version() and the
// build's own version are one.
TEST(CInterface, VersionMacrosAreTheLibrarysVersion) {
  EXPECT_STREQ(zembrik_version(), ZEMBRIK_VERSION_STRING);
  EXPECT_STREQ(zembrik_version(), ZEMBRIK_VERSION_TEXT);
  EXPECT_EQ(std::to_string(ZEMBRIK_VERSION_MAJOR) + "." + std::to_string(ZEMBRIK_VERSION_MINOR) + "." +
                std::to_string(ZEMBRIK_VERSION_PATCH),
            ZEMBRIK_VERSION_STRING);
  EXPECT_EQ(ZEMBRIK_VERSION_NUMBER,
            ZEMBRIK_VERSION_MAJOR * 10000 + ZEMBRIK_VERSION_MINOR * 100 + ZEMBRIK_VERSION_PATCH);
  // Minor and patch have two decimal digits each in the number. With a minor of 100, version
  // 1.100.0 would give 10000 + 10000 = 20000, the same as 2.0.0.
  EXPECT_LT(ZEMBRIK_VERSION_MINOR, 100);
  EXPECT_LT(ZEMBRIK_VERSION_PATCH, 100);
}

TEST(CInterface, OutputOverTheInputIsRefusedWhereItWouldBeGarbage) {
  // A block of 64 bytes, in the first part of a buffer with room after it.
  Bytes piece(64);
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 7 % 13);
  unsigned char block[ZEMBRIK_ENCODE_BOUND];
  const std::size_t length = zembrik_encode(piece.data(), piece.size(), block, sizeof block, 1);
  ASSERT_NE(length, ZEMBRIK_ERROR);
  Bytes buffer(4096, 0xA5);
  std::copy(block, block + length, buffer.begin());
  const Bytes before = buffer;
  struct Case {
    std::size_t OutAt, Capacity;  // where out starts in the buffer, and its capacity
    bool Refused;
  };
  // The input's last byte is at length - 1, so an output starting there still overlaps it, and one
  // starting at length is the first that does not.
  for (const Case& c :
       {Case{0, 2048, true}, Case{4, 2048, true}, Case{length - 1, 2048, true}, Case{length, 2048, false}}) {
    SCOPED_TRACE(c.OutAt);
    buffer = before;
    const std::size_t got = zembrik_decode(buffer.data(), length, buffer.data() + c.OutAt, c.Capacity, nullptr);
    if (c.Refused) {
      EXPECT_EQ(got, ZEMBRIK_ERROR);
      EXPECT_EQ(buffer, before);
    } else {
      ASSERT_EQ(got, piece.size());
      EXPECT_TRUE(std::equal(piece.begin(), piece.end(), buffer.begin() + static_cast<std::ptrdiff_t>(c.OutAt)));
    }
  }
  // An out before the input, ending inside it.
  buffer = before;
  std::copy(block, block + length, buffer.begin() + 100);
  // The capacity decides, not the bytes made: the 64 decoded bytes would end well before the input
  // at 100, but a capacity of 101 takes in its first byte.
  EXPECT_EQ(zembrik_decode(buffer.data() + 100, length, buffer.data(), 101, nullptr), ZEMBRIK_ERROR);

  // The exact-length encoder writes while it reads the piece: refused; the
  // other encoder reads the piece whole first, and takes it.
  Bytes in_place(piece);
  in_place.resize(ZEMBRIK_ENCODE_BOUND);
  // The length is that of the smallest block and the room is ample, so the overlap is what gets
  // this call refused.
  EXPECT_EQ(zembrik_encode_to_length(in_place.data(), piece.size(), length, in_place.data(), in_place.size()),
            ZEMBRIK_ERROR);
  // The next call packs the same buffer, so the refused one must have left the piece whole.
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), in_place.begin()));
  ASSERT_EQ(zembrik_encode(in_place.data(), piece.size(), in_place.data(), in_place.size(), 1), length);
  EXPECT_TRUE(std::equal(block, block + length, in_place.begin()));

  // An insert reads image and piece whole first: its output may be its image.
  Bytes image(256, 0xFF);
  std::copy(block, block + length, image.begin() + 16);
  const Bytes edited(piece.size(), 0x11);  // packs smaller: goes in at the old block's length
  Bytes apart(image.size());
  zembrik_insert_facts facts;
  // The insert into a separate buffer has to come first: the second call overwrites the image, and
  // its result is held to this one.
  ASSERT_EQ(zembrik_insert(image.data(), image.size(), 16, edited.data(), edited.size(), nullptr, apart.data(),
                           apart.size(), nullptr, 0, &facts),
            image.size())
      << facts.message;
  ASSERT_EQ(zembrik_insert(image.data(), image.size(), 16, edited.data(), edited.size(), nullptr, image.data(),
                           image.size(), nullptr, 0, &facts),
            image.size())
      << facts.message;
  EXPECT_EQ(image, apart);
}

}  // namespace
