/*
 * Turns a game image into an editable project and builds a changed image back from it. Extraction
 * maps the image, decodes each usable run of blocks into tiles and a PNG, and records offsets,
 * piece sizes, references and free space in a manifest. Building works in steps: it first proves
 * that the original and every manifest entry still match, then goes through the runs by offset and
 * leaves equal ones alone, rewrites changed ones in place or moves them whole, and finishes with
 * the header. The steps share the output image, the free space list and one failure result, and
 * the checks must come first because the later writes rely on what they proved.
 */
#include "rom/project.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/length_encoder.h"
#include "codec/optimal_encoder.h"
#include "gfx/png.h"
#include "gfx/png_text.h"
#include "rom/crc32.h"
#include "rom/insert.h"
#include "rom/insert_steps.h"
#include "rom/map.h"
#include "rom/references.h"
#include "rom/scan.h"
#include "text/hex_text.h"

namespace zembrik::project {
namespace {

// What fills the bytes an image grows by (the space a moved run leaves
// gets the padding byte of the image's map).
constexpr std::uint8_t GrowthFill = 0xFF;
// The most tiles' bytes a run holds: as many pieces as a run can have
// blocks in a 4 MiB image is far beyond any game; one tile file's limit.
constexpr std::size_t MaxRunBytes = tiles::MaxTiles * tiles::TileBytes;
constexpr std::uint64_t LongBytes = 4;  // a reference's bytes

std::string Dec(std::uint64_t value) { return std::to_string(value); }

// SHA-256 (FIPS 180-4).
struct Sha256 {
  static constexpr std::array<std::uint32_t, 64> K = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  // The running state: it starts at the standard's initial values and each Block call adds to it,
  // so one Sha256 object serves one message and the digest is read from here after the last block.
  std::array<std::uint32_t, 8> H = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

  // `n` must lie in 1 to 31, since with 0 the left shift would be by 32, which is undefined for a
  // 32-bit value. Rotate(1, 1) gives 0x80000000.
  static std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  // Mixes exactly 64 bytes from `p` into H. The caller guarantees that they are there; a shorter
  // end of the message has to be padded first, as Sha256Hex does.
  void Block(const std::uint8_t* p) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i) {
      // Words are read with the high byte first whatever the host's byte order: the bytes 61 62 63
      // 80 become 0x61626380. Each is widened before its shift so that a high byte of 0x80 or more
      // does not shift into the sign of an int.
      w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 | std::uint32_t{p[4 * i + 2]} << 8 |
             p[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
      const std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The rounds work on copies, and their outcome is added to the old state, wrapping at 32 bits.
    // H must therefore stay unchanged until the rounds are over.
    const std::array<std::uint32_t, 8> v = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) H[i] += v[i];
  }
};

// The blocks of a run as they lie in an image.
struct Extent {
  std::uint64_t Offset;
  // The block's bytes in the image, size word included, so that Offset + Packed is where the next
  // block of the run begins.
  std::size_t Packed;
};

// The size is tested first, so a short image is turned down before any header byte is read.
// KeepHeader relies on this for its own reads of the checksum and ROM end.
bool HasHeader(std::span<const std::uint8_t> image) {
  return image.size() >= HeaderEnd && std::memcmp(image.data() + HeaderMagicAt, "SEGA", 4) == 0;
}

// Free space of the image being built, in order of offset, never touching.
struct FreeSpace {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Spans;  // [from, to)

  // Puts the span at its sorted place, then joins it with neighbours it overlaps or merely
  // touches, so that a request can be met across the seam. With [0x100, 0x200) present, adding
  // [0x200, 0x300) leaves the single span [0x100, 0x300).
  void Add(std::uint64_t from, std::uint64_t to) {
    auto it = std::lower_bound(Spans.begin(), Spans.end(), std::make_pair(from, to));
    it = Spans.insert(it, {from, to});
    if (it != Spans.begin() && std::prev(it)->second >= it->first) {
      std::prev(it)->second = std::max(std::prev(it)->second, it->second);
      it = std::prev(Spans.erase(it));
    }
    // A wide span can swallow several later ones, hence the loop. With [0x10, 0x20) and [0x30,
    // 0x40) present, adding [0x18, 0x38) first joins the earlier span to give [0x10, 0x38), then
    // this loop takes in the later one: [0x10, 0x40).
    while (std::next(it) != Spans.end() && it->second >= std::next(it)->first) {
      it->second = std::max(it->second, std::next(it)->second);
      Spans.erase(std::next(it));
    }
  }

  // The lowest even offset where `size` bytes are free, taken.
  std::optional<std::uint64_t> Take(std::uint64_t size) {
    // First fit in order of offset, which keeps builds repeatable. Taking 6 bytes from [0x101,
    // 0x110) returns 0x102 and leaves [0x101, 0x102) and [0x108, 0x110); the odd byte in front
    // stays listed, because a later Add may join it to a freed neighbour.
    for (auto it = Spans.begin(); it != Spans.end(); ++it) {
      const std::uint64_t from = it->first + it->first % 2;
      if (from + size > it->second) continue;
      // Both ends are copied before the erase, which invalidates `it`; the Add calls change the
      // vector again, so the function returns without going on with the loop.
      const std::uint64_t to = it->second;
      const std::uint64_t start = it->first;
      Spans.erase(it);
      if (from + size < to) Add(from + size, to);
      if (start < from) Add(start, from);
      return from;
    }
    return std::nullopt;
  }
};

// Line is the manifest line the user should look at; 0 means that the failure belongs to no single
// line, as when the whole image has changed.
BuildResult Failed(BuildFailure failure, std::string message, std::size_t line = 0) {
  BuildResult result;
  result.Failure = failure;
  result.Message = std::move(message);
  result.Line = line;
  return result;
}

}  // namespace

// Hashes the whole 64-byte blocks straight from the input and only the remainder through a padded
// copy. Empty input works too: it becomes one block of padding. The result is in lower case, and
// CheckOriginal compares it as text, so a manifest has to hold it in the same case.
std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  Sha256 sha;
  std::size_t at = 0;
  for (; bytes.size() - at >= 64; at += 64) sha.Block(bytes.data() + at);
  std::array<std::uint8_t, 128> tail{};
  const std::size_t rest = bytes.size() - at;
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), tail.begin());
  tail[rest] = 0x80;
  // The remainder, the 0x80 byte and the 8-byte length must fit together. A remainder of 55 bytes
  // makes 64 and needs one block; 56 makes 65 and needs two, which is why `tail` has room for 128
  // bytes.
  const std::size_t blocks = rest + 9 <= 64 ? 1 : 2;
  const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
  // The length in bits goes into the last 8 bytes, high byte first. A message of 3 bytes has 24
  // bits, so the final byte is 24 and the seven before it stay 0.
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t b = 0; b < blocks; ++b) sha.Block(tail.data() + 64 * b);
  std::string out;
  for (const std::uint32_t h : sha.H) out += HexDigits(h, 8);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c; });
  return out;
}

std::string PictureName(std::uint64_t offset) { return HexDigits(offset, 4) + ".png"; }

// Works from the map of the image alone and changes nothing in it. A run that cannot become a
// picture is reported in Skipped with its reason and gets neither picture nor entry, so one
// awkward run does not stop the extraction.
Extraction ExtractProject(std::span<const std::uint8_t> image, const ExtractOptions& options) {
  Extraction out;
  // The 0xFF here holds the place of the padding byte until the map is built; the map's own value
  // replaces it below.
  out.Project.Original = {options.ImagePath, image.size(), Crc32(image), Sha256Hex(image), {}, {}, 0xFF};
  const ImageMap map = BuildMap(image);
  out.Project.Original.Padding = map.PaddingByte;
  // Map regions end at their last byte, while the manifest's free spans end one past it, hence the
  // + 1. A region of 0x1000 to 0x1FFF is stored as [0x1000, 0x2000).
  for (const Region& region : map.Regions) {
    // The map's free space, the padding that ends the image: never a fill,
    // which may be the game's data.
    if (region.Kind == RegionKind::Free) out.Project.Original.Free.emplace_back(region.Start, region.End + 1);
    if (region.Kind != RegionKind::Run && region.Kind != RegionKind::Block) continue;
    const std::uint64_t first = region.Blocks.front().Offset;
    std::size_t blocks = region.Blocks.size();
    std::size_t decoded = 0;
    for (const ScanHit& h : region.Blocks) decoded += h.Decoded;
    // A run of one block is not shortened, as nothing would be left of it.
    if (decoded % tiles::TileBytes != 0 && blocks > 1) {
      // A weak last block that spoils the tiles is left out, when the run
      // before it is whole tiles.
      ScanHit last = region.Blocks.back();
      JudgeEvidence(image, last);
      const bool weak = !last.Greedy && !last.Smallest && !last.ExactLength;
      if (weak && (decoded - last.Decoded) % tiles::TileBytes == 0) {
        out.Shortened.push_back({first, last.Offset, last.Decoded});
        --blocks;
        decoded -= last.Decoded;
      }
    }
    // When a run is both too large and not whole tiles, TooLarge is the reason given.
    if (decoded % tiles::TileBytes != 0 || decoded > MaxRunBytes) {
      out.Skipped.push_back({first, decoded, decoded > MaxRunBytes ? SkipReason::TooLarge : SkipReason::PartTile});
      // The run may have been noted as shortened just above. As it is now skipped, that note is
      // withdrawn, so that a run is not reported both ways; comparing the offset keeps an earlier
      // run's note in place.
      if (!out.Shortened.empty() && out.Shortened.back().Offset == first) out.Shortened.pop_back();
      continue;
    }
    RunEntry entry;
    entry.Offset = first;
    entry.Picture = PictureName(entry.Offset);
    entry.Palette = options.Palette;
    entry.Layout = options.Layout;
    std::vector<std::uint8_t> tiles;
    std::vector<std::vector<std::uint64_t>> references = ReferencesOfBlocks(region);
    // Goes up to `blocks`, not to the region's full count, so a last block left out above
    // contributes no piece, no tiles and no references to the entry. Pieces and References grow
    // together and stay parallel, one item for each block.
    for (std::size_t k = 0; k < blocks; ++k) {
      const ScanHit& h = region.Blocks[k];
      entry.Pieces.push_back(h.Decoded);
      entry.References.push_back(std::move(references[k]));
      const std::vector<std::uint8_t> bytes =
          DecodeBlock(image.subspan(static_cast<std::size_t>(h.Offset), h.Packed)).Bytes;
      tiles.insert(tiles.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> picture = tiles::TilesToPng(tiles, options.Colours, options.Layout);
    // An empty picture means that the tiles could not be laid out as asked. The entry filled in
    // above is dropped with it, since it is not in the manifest yet.
    if (picture.empty()) {
      out.Skipped.push_back({first, decoded, SkipReason::TooWide});
      if (!out.Shortened.empty() && out.Shortened.back().Offset == first) out.Shortened.pop_back();
      continue;
    }
    // The picture carries its run's offset and layout in a text record, so that ReadPictureTiles
    // can tell when a file is put into another run. The colours are recorded as well when no
    // palette file is named.
    picture = png::WithText(
        picture, PictureKeyword,
        PictureRecordText(entry.Offset, options.Layout, options.Palette.File.empty() ? nullptr : &options.Colours));
    // The picture and its manifest entry are added together, after the last reason to skip, so
    // Pictures[i] belongs to Runs[i].
    out.Pictures.push_back({entry.Picture, std::move(picture), std::move(tiles)});
    out.Project.Runs.push_back(std::move(entry));
  }
  return out;
}

// Passes on what the picture reader found, its error text included. A record naming another run
// gives a warning and not an error, so the tiles are still returned; a picture without a record
// gives no warning.
PictureTiles ReadPictureTiles(std::span<const std::uint8_t> file, const RunEntry& entry,
                              const tiles::Palette& colours) {
  PictureTiles out;
  tiles::PictureRead read = tiles::ReadPicture(file, tiles::PictureGiven{colours, entry.Layout});
  out.Tiles = std::move(read.Tiles);
  out.Error = std::move(read.Message);
  out.Pixels = std::move(read.Pixels);
  if (read.Record && read.Record->Offset != entry.Offset) {
    out.Warning = "it was made from the run at " + HexNumber(read.Record->Offset) + ", not from the run at " +
                  HexNumber(entry.Offset) + " it is put into";
  }
  return out;
}

namespace {

// A run of the manifest as it lies in the original: its blocks and what
// each decodes to.
struct LocatedRun {
  // Points into the manifest's runs, so the manifest must outlive the located runs and its list
  // must not be changed meanwhile.
  const RunEntry* Entry = nullptr;
  std::size_t Index = 0;  // in the manifest's runs (and the tiles given)
  std::vector<Extent> Blocks;
  std::vector<std::vector<std::uint8_t>> Pieces;
  std::size_t Packed = 0;  // its blocks' bytes, size words included
};

std::string RunName(const RunEntry& run) { return "the run at " + HexNumber(run.Offset) + " (" + run.Picture + ")"; }

// Step 1: the original is the image the manifest was extracted from.
bool CheckOriginal(std::span<const std::uint8_t> original, const OriginalImage& o, BuildResult& failure) {
  // The size is compared first and SHA-256 last, so an image of another length is refused without
  // the longer hash being computed for the test.
  if (original.size() == o.Size && Crc32(original) == o.Crc32 && Sha256Hex(original) == o.Sha256) return true;
  failure = Failed(BuildFailure::ImageChanged, "the original image has changed since it was extracted (" +
                                                   Dec(original.size()) + " bytes, CRC32 " +
                                                   HexNumber(Crc32(original)) + "; the manifest records " +
                                                   Dec(o.Size) + " bytes, CRC32 " + HexNumber(o.Crc32) + ")");
  return false;
}

// Step 2: every run's blocks where the manifest says they are, decoding to
// its pieces' sizes, in order of offset, none overlapping the run before.
std::optional<std::vector<LocatedRun>> LocateRuns(std::span<const std::uint8_t> original, const Manifest& manifest,
                                                  BuildResult& failure) {
  // Sorts indices and not the runs themselves: the tiles given to BuildProject are in the
  // manifest's order, and LocatedRun::Index keeps that link.
  std::vector<std::size_t> order(manifest.Runs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return manifest.Runs[a].Offset < manifest.Runs[b].Offset; });
  std::vector<LocatedRun> located;
  std::uint64_t previousEnd = 0;
  for (const std::size_t i : order) {
    const RunEntry& run = manifest.Runs[i];
    LocatedRun l;
    l.Entry = &run;
    l.Index = i;
    std::uint64_t at = run.Offset;
    for (std::size_t k = 0; k < run.Pieces.size(); ++k) {
      if (at >= original.size()) {
        failure = Failed(BuildFailure::NotTheImage, RunName(run) + " reaches past the original image's end", run.Line);
        return std::nullopt;
      }
      const auto from = original.subspan(static_cast<std::size_t>(at));
      // The decoder gets at most MaxBlockReach bytes, so an offset that points at no block cannot
      // send it through the rest of the image.
      DecodedBlock block = DecodeBlock(from.subspan(0, std::min(from.size(), MaxBlockReach)));
      // Three things must agree: the bytes the decoder used with what the size word states, the
      // block with the end of the image, and the decoded size with the manifest's piece. Each
      // block's place follows from the one before it, so a wrong extent would misplace all the
      // later ones.
      if (block.Extent != SizeWordBytes + block.SizeWord || block.Extent > from.size() ||
          block.Bytes.size() != run.Pieces[k]) {
        failure = Failed(BuildFailure::NotTheImage,
                         RunName(run) + ": no block of " + Dec(run.Pieces[k]) + " bytes lies at " + HexNumber(at) +
                             " of the original image; extract the project again",
                         run.Line);
        return std::nullopt;
      }
      l.Blocks.push_back({at, block.Extent});
      l.Pieces.push_back(std::move(block.Bytes));
      at += block.Extent;
    }
    // Runs come in order of offset, so comparing with the end of the one before finds any overlap.
    // Two entries with the same offset are caught here as well, and the later one in the manifest
    // is named.
    if (run.Offset < previousEnd) {
      failure =
          Failed(BuildFailure::NotTheImage, RunName(run) + " overlaps the run before it; remove one of them", run.Line);
      return std::nullopt;
    }
    previousEnd = at;
    l.Packed = static_cast<std::size_t>(at - run.Offset);
    located.push_back(std::move(l));
  }
  return located;
}

// A reference of the manifest: where it lies, the run and block it holds.
struct ListedReference {
  std::uint64_t At = 0;
  const LocatedRun* Run = nullptr;
  std::size_t Block = 0;
};

// The entries point into `runs`, so that vector must stay as it is while the list is in use.
std::vector<ListedReference> ListedReferences(const std::vector<LocatedRun>& runs) {
  std::vector<ListedReference> out;
  for (const LocatedRun& run : runs) {
    for (std::size_t k = 0; k < run.Entry->References.size(); ++k) {
      for (const std::uint64_t r : run.Entry->References[k]) out.push_back({r, &run, k});
    }
  }
  return out;
}

// The run of `runs` (in order, none overlapping) that overlaps [from, to),
// or nullptr.
const LocatedRun* RunOver(const std::vector<LocatedRun>& runs, std::uint64_t from, std::uint64_t to) {
  // Finds the first run that starts after `from`. As runs do not overlap, just the one before it
  // can reach into the range: a run at 0x1000 of 0x100 bytes overlaps a reference at 0x10FE,
  // because 0x1100 lies past 0x10FE. Otherwise the run found overlaps if it starts before `to`.
  const auto after = std::upper_bound(runs.begin(), runs.end(), from,
                                      [](std::uint64_t at, const LocatedRun& r) { return at < r.Entry->Offset; });
  if (after != runs.begin()) {
    const LocatedRun& before = *(after - 1);
    if (before.Entry->Offset + before.Packed > from) return &before;
  }
  return after != runs.end() && after->Entry->Offset < to ? &*after : nullptr;
}

// The first block of the map's runs and blocks that overlaps [from, to),
// or nullopt.
std::optional<std::uint64_t> MapBlockOver(const ImageMap& map, std::uint64_t from, std::uint64_t to) {
  // Starts at the region that holds `from` and walks on through the neighbouring regions until one
  // starts at or past `to`, so a range that crosses a region's edge is checked on both sides.
  for (const Region* r = RegionAt(map, from);
       r != nullptr && r != map.Regions.data() + map.Regions.size() && r->Start < to; ++r) {
    for (const ScanHit& h : r->Blocks) {
      if (h.Offset < to && h.Offset + h.Packed > from) return h.Offset;
    }
  }
  return std::nullopt;
}

// Step 3: every reference the manifest lists, on every build (whether its
// run moves or not): its 4 bytes inside the original, holding its block's
// offset, outside the header and every run and block, and overlapping no
// other reference.
bool CheckReferences(std::span<const std::uint8_t> original, const ImageMap& map, const std::vector<LocatedRun>& runs,
                     BuildResult& failure) {
  std::vector<ListedReference> all = ListedReferences(runs);
  for (const ListedReference& l : all) {
    const RunEntry& run = *l.Run->Entry;
    const std::uint64_t block = l.Run->Blocks[l.Block].Offset;
    const std::string what = RunName(run) + ": the reference at " + HexNumber(l.At);
    std::string wrong;
    // The bounds come first in the chain, because ReadLong below needs all 4 bytes. The limit is
    // subtracted from the size, not added to the offset, so that a huge offset from the manifest
    // cannot wrap round and pass.
    if (original.size() < LongBytes || l.At > original.size() - LongBytes) {
      wrong = " does not lie with its 4 bytes inside the original image (" + Dec(original.size()) + " bytes)";
    } else if (ReadLong(original, static_cast<std::size_t>(l.At)) != block) {
      wrong = " does not hold " + HexNumber(block);
    } else if (map.Header && l.At < HeaderEnd) {
      wrong = " lies in the header (0x0000-0x01FF), which a build writes only for its checksum and ROM end";
    } else if (const LocatedRun* in = RunOver(runs, l.At, l.At + LongBytes)) {
      wrong = " lies inside the run at " + HexNumber(in->Entry->Offset) + " (line " + Dec(in->Entry->Line) + ")";
    } else if (const std::optional<std::uint64_t> in = MapBlockOver(map, l.At, l.At + LongBytes)) {
      wrong = " lies inside the block at " + HexNumber(*in) + " of the original's map";
    }
    if (!wrong.empty()) {
      failure = Failed(BuildFailure::NotTheImage,
                       what + wrong + "; correct its \"references\" or extract the project again", run.Line);
      return false;
    }
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const ListedReference& a, const ListedReference& b) { return a.At < b.At; });
  for (std::size_t i = 1; i < all.size(); ++i) {
    // After sorting it is enough to compare neighbours. References at 0x1000 and 0x1002 share two
    // bytes, so writing one during a move would damage the other; a distance of 4 is the closest
    // allowed.
    if (all[i].At - all[i - 1].At < LongBytes) {
      const RunEntry& run = *all[i].Run->Entry;
      const std::string other = all[i].At == all[i - 1].At
                                    ? " is listed twice ("
                                    : " overlaps the reference at " + HexNumber(all[i - 1].At) + " (";
      failure = Failed(BuildFailure::NotTheImage,
                       RunName(run) + ": the reference at " + HexNumber(all[i].At) + other + "of the run at " +
                           HexNumber(all[i - 1].Run->Entry->Offset) +
                           "); correct its \"references\" or extract the project again",
                       run.Line);
      return false;
    }
  }
  return true;
}

// Step 4: every span of the manifest's free space, against the original
// before anything is written there: outside the header, every run and
// block (the manifest's and the map's) and every reference (the
// manifest's and the map's), and nothing but the padding byte.
bool CheckFreeSpans(std::span<const std::uint8_t> original, const ImageMap& map, const std::vector<LocatedRun>& runs,
                    const OriginalImage& o, BuildResult& failure) {
  std::vector<std::uint64_t> references;
  for (const ListedReference& l : ListedReferences(runs)) references.push_back(l.At);
  for (const Region& r : map.Regions) {
    for (const MapReference& m : r.References) references.push_back(m.At);
  }
  std::sort(references.begin(), references.end());
  for (std::size_t i = 0; i < o.Free.size(); ++i) {
    const auto [from, to] = o.Free[i];
    std::string wrong;
    // The first reference that could touch the span, as one starting up to 3 bytes before it still
    // reaches in. For a span from 0x2000 the search starts at 0x1FFD, whose last byte is 0x2000;
    // one at 0x1FFC ends at 0x1FFF and is clear. The test against 4 keeps the subtraction from
    // going below 0.
    const auto reference = std::lower_bound(references.begin(), references.end(), from < LongBytes ? 0 : from - 3);
    if (map.Header && from < HeaderEnd) {
      wrong = "lies over the header (0x0000-0x01FF), which a build writes only for its checksum and ROM end";
    } else if (const LocatedRun* in = RunOver(runs, from, to)) {
      wrong = "lies over the run at " + HexNumber(in->Entry->Offset) + " (line " + Dec(in->Entry->Line) + ")";
    } else if (const std::optional<std::uint64_t> in = MapBlockOver(map, from, to)) {
      wrong = "lies over the block at " + HexNumber(*in) + " of the original's map";
    } else if (reference != references.end() && *reference < to) {
      wrong = "lies over the reference at " + HexNumber(*reference);
    } else {
      const auto other = std::find_if(original.begin() + static_cast<std::ptrdiff_t>(from),
                                      original.begin() + static_cast<std::ptrdiff_t>(to),
                                      [&](std::uint8_t b) { return b != o.Padding; });
      if (other != original.begin() + static_cast<std::ptrdiff_t>(to)) {
        const auto at = static_cast<std::uint64_t>(other - original.begin());
        wrong = "holds " + HexNumber(*other, 2) + " at " + HexNumber(at) + ", not the padding byte " +
                HexNumber(o.Padding, 2) + ": it is the original's data, not free space";
      }
    }
    // The first bad span ends the check. The message shows the span with its last byte included,
    // while `to` is one past it.
    if (!wrong.empty()) {
      failure = Failed(BuildFailure::NotFree,
                       "the free space " + HexNumber(from) + "-" + HexNumber(to - 1) + " " + wrong +
                           "; correct the span in \"free\" or remove it",
                       i < o.FreeLines.size() ? o.FreeLines[i] : 0);
      return false;
    }
  }
  return true;
}

// A changed run's tiles cut into BlockSize pieces again, each marked when
// it is the original's piece at its place.
struct CutRun {
  std::vector<std::span<const std::uint8_t>> Pieces;
  std::vector<bool> Same;
};

// The pieces are views into `tiles`, which must outlive the result. The last may be shorter than
// BlockSize. Pieces are compared by position, so a tile put in at the start of a run shifts the
// rest and usually marks the later pieces as changed too.
CutRun Cut(const std::vector<std::uint8_t>& tiles, const LocatedRun& run) {
  CutRun cut;
  for (std::size_t k = 0; k < tiles.size(); k += BlockSize) {
    cut.Pieces.push_back(std::span(tiles).subspan(k, std::min(BlockSize, tiles.size() - k)));
  }
  for (std::size_t k = 0; k < cut.Pieces.size(); ++k) {
    cut.Same.push_back(k < run.Pieces.size() && std::equal(cut.Pieces[k].begin(), cut.Pieces[k].end(),
                                                           run.Pieces[k].begin(), run.Pieces[k].end()));
  }
  return cut;
}

// Step 5a: a changed run in place, every changed piece by --insert's rule
// for a block in place (the old block's length; the run's last block may
// end short of it), written into `out`. False, `out` untouched, when a
// piece does not fit so or the run has another number of blocks now.
bool PutInPlace(const LocatedRun& run, const CutRun& cut, std::vector<std::uint8_t>& out, RunChange& change) {
  // Another number of blocks cannot keep the old places, so the run is left for MoveRun to handle.
  if (cut.Pieces.size() != run.Blocks.size()) return false;
  // All the new blocks are made before the first is written. If the third one does not fit, the
  // first two have not touched `out`, and MoveRun starts from an unchanged run.
  std::vector<std::vector<std::uint8_t>> placed(cut.Pieces.size());
  for (std::size_t k = 0; k < cut.Pieces.size(); ++k) {
    if (cut.Same[k]) continue;
    InsertResult refused;
    // A block with another after it must keep its old length exactly, since the next one has to
    // begin where it did; the run's last block has no such neighbour.
    std::optional<ChosenBlock> block =
        ChooseInPlace(cut.Pieces[k], run.Blocks[k].Packed, k + 1 < cut.Pieces.size(), run.Blocks[k].Offset, refused);
    if (!block) return false;
    placed[k] = std::move(block->Bytes);
  }
  for (std::size_t k = 0; k < cut.Pieces.size(); ++k) {
    if (cut.Same[k]) {
      change.NewSize += run.Blocks[k].Packed;
      continue;
    }
    std::copy(placed[k].begin(), placed[k].end(), out.begin() + static_cast<std::ptrdiff_t>(run.Blocks[k].Offset));
    change.NewSize += placed[k].size();
  }
  return true;
}

// Step 5b: a changed run that does not fit in place moves whole: its blocks
// in order (the changed ones as their smallest blocks) into the first free
// space that holds them, else at the image's end; its references
// rewritten, its old space filled with the padding byte and free from then
// on.
bool MoveRun(std::span<const std::uint8_t> original, const LocatedRun& located, const CutRun& cut, std::uint8_t padding,
             FreeSpace& free, std::vector<std::uint8_t>& out, RunChange& change, BuildResult& failure) {
  const RunEntry& run = *located.Entry;
  const std::string name = RunName(run);
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> placeInRun;
  for (std::size_t k = 0; k < cut.Pieces.size(); ++k) {
    // Where each block starts within the moved run. The blocks' lengths may change, so their
    // references cannot all be shifted by one common distance.
    placeInRun.push_back(bytes.size());
    if (cut.Same[k]) {
      // Unchanged blocks are copied from the original byte for byte and not encoded again. Reading
      // from `original` also means that no earlier write to `out` can affect them.
      const auto b = original.begin() + static_cast<std::ptrdiff_t>(located.Blocks[k].Offset);
      bytes.insert(bytes.end(), b, b + static_cast<std::ptrdiff_t>(located.Blocks[k].Packed));
    } else {
      const std::vector<std::uint8_t> smallest = EncodeBlockOptimal(cut.Pieces[k]);
      bytes.insert(bytes.end(), smallest.begin(), smallest.end());
    }
  }
  std::vector<std::pair<std::uint64_t, std::size_t>> rewrites;  // reference, block of the run
  for (std::size_t k = 0; k < located.Blocks.size(); ++k) {
    for (const std::uint64_t r : run.References[k]) {  // each checked in step 3
      // A run with fewer blocks may move as long as nothing refers to the ones that are gone; a
      // reference left over would have no block to point at.
      if (k >= cut.Pieces.size()) {
        failure = Failed(BuildFailure::NoReference,
                         name + " has fewer blocks now, and the reference at " + HexNumber(r) +
                             " points at a block that would go; give the picture its tiles back",
                         run.Line);
        return false;
      }
      rewrites.emplace_back(r, k);
    }
  }
  std::sort(rewrites.begin(), rewrites.end());
  // Checked before anything is written: without a reference to rewrite, the game would go on
  // reading the old place, which is about to be filled with padding.
  if (rewrites.empty()) {
    failure = Failed(BuildFailure::NoReference,
                     name + " does not fit in place (" + Dec(bytes.size()) + " bytes for " + Dec(change.OldSize) +
                         ") and nothing refers to it, so it cannot move; make the picture simpler, or give its "
                         "entry the \"references\" the game uses",
                     run.Line);
    return false;
  }
  // Its old space is free from now on.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(run.Offset),
            out.begin() + static_cast<std::ptrdiff_t>(run.Offset + change.OldSize), padding);
  // Freed before the search, so the run may land in its own old space joined with free space
  // beside it. That is possible because `bytes` already holds every block. Later runs can use what
  // remains.
  free.Add(run.Offset, run.Offset + change.OldSize);
  std::optional<std::uint64_t> to = free.Take(bytes.size());
  if (!to) {
    // Growth starts at an even offset. An image of 0x1FFFFF bytes gets the run at 0x200000, and
    // the byte skipped at 0x1FFFFF is filled with GrowthFill by the resize.
    const std::uint64_t from = out.size() + out.size() % 2;
    if (from + bytes.size() > MaxMovedImageSize) {
      failure = Failed(BuildFailure::NoRoom,
                       name + " needs " + Dec(bytes.size()) +
                           " bytes elsewhere, and no free space holds them: the image would grow past 4 MiB "
                           "(0x400000, the cartridge space the 68000 sees without bank switching)",
                       run.Line);
      return false;
    }
    out.resize(static_cast<std::size_t>(from + bytes.size()), GrowthFill);
    to = from;
  }
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(*to));
  for (const auto& [r, k] : rewrites) {
    // Each reference gets the new place of its own block: with the run at 0x8000 and its third
    // block 0x120 bytes in, a reference to that block becomes 0x8120. The earlier checks keep
    // references out of runs and free spans, so the blocks just copied are not hit.
    WriteLong(out, static_cast<std::size_t>(r), static_cast<std::uint32_t>(*to + placeInRun[k]));
    change.References.push_back(r);
  }
  change.MovedTo = *to;
  change.NewSize = bytes.size();
  return true;
}

// One line of the report for a changed run. References appear for moved runs, as a run changed in
// place leaves that list empty.
std::string ChangeLine(const RunChange& change) {
  std::string line = HexNumber(change.Offset) + ": ";
  if (change.MovedTo) {
    line += "moved to ";
    line += HexNumber(*change.MovedTo);
  } else {
    line += "in place";
  }
  line += ", " + Dec(change.OldSize) + " -> " + Dec(change.NewSize) + " bytes";
  if (!change.References.empty()) {
    line += ", references";
    for (const std::uint64_t r : change.References) {
      line += ' ';
      line += HexNumber(r);
    }
  }
  return line;
}

// Step 6: a Mega Drive header's checksum and ROM end, as --insert keeps
// them: the ROM end follows growth when it named the original's last byte,
// the checksum is recomputed when it was right (and reported when a run
// changed).
void KeepHeader(std::span<const std::uint8_t> original, std::vector<std::uint8_t>& out, BuildResult& result) {
  if (!HasHeader(original)) return;
  // An original of 0x80000 bytes that names 0x7FFFF as its end and grows to 0x80400 bytes gets
  // 0x803FF. A header with any other ROM end keeps it.
  if (out.size() > original.size() && ReadLong(original, RomEndAt) == original.size() - 1) {
    WriteLong(out, RomEndAt, static_cast<std::uint32_t>(out.size() - 1));
  }
  const std::uint16_t was = static_cast<std::uint16_t>(original[ChecksumAt] << 8 | original[ChecksumAt + 1]);
  // The stored checksum is judged against the original, not against `out`, which already holds the
  // changes. One that was wrong from the start is left as it was.
  if (was == HeaderChecksum(original)) {
    const std::uint16_t sum = HeaderChecksum(out);
    out[ChecksumAt] = static_cast<std::uint8_t>(sum >> 8);
    out[ChecksumAt + 1] = static_cast<std::uint8_t>(sum);
    if (!result.Changes.empty()) result.Checksum = sum;
  }
}

}  // namespace

// Returns either a failure or a complete result. `out` is a local copy that reaches the result at
// the very end, so a build that fails halfway hands out no partly changed image.
BuildResult BuildProject(std::span<const std::uint8_t> original, const Manifest& manifest,
                         std::span<const std::vector<std::uint8_t>> runTiles) {
  BuildResult failure;
  if (!CheckOriginal(original, manifest.Original, failure)) return failure;
  // Tiles are matched to runs by index, so the two counts must agree before any run is looked up.
  if (runTiles.size() != manifest.Runs.size()) {
    return Failed(BuildFailure::TooLarge, "the tiles of " + Dec(runTiles.size()) + " runs were given for " +
                                              Dec(manifest.Runs.size()) + " runs");
  }
  const std::optional<std::vector<LocatedRun>> runs = LocateRuns(original, manifest, failure);
  if (!runs) return failure;
  const ImageMap map = BuildMap(original);
  if (!CheckReferences(original, map, *runs, failure) ||
      !CheckFreeSpans(original, map, *runs, manifest.Original, failure)) {
    return failure;
  }

  BuildResult result;
  std::vector<std::uint8_t> out(original.begin(), original.end());
  FreeSpace free;
  // The manifest's free space (the map's at extraction, and what a user
  // added), checked above.
  for (const auto& [from, to] : manifest.Original.Free) free.Add(from, to);
  std::size_t inPlace = 0;
  std::size_t moved = 0;
  // Runs are handled by offset, whatever the manifest's order. A moved run's old space therefore
  // helps the runs after it and not those already placed, and the report lists changes by offset.
  for (const LocatedRun& located : *runs) {
    const RunEntry& run = *located.Entry;
    std::vector<std::uint8_t> oldTiles;
    for (const auto& piece : located.Pieces) oldTiles.insert(oldTiles.end(), piece.begin(), piece.end());
    const std::vector<std::uint8_t>& tiles = runTiles[located.Index];
    // Compared as decoded tiles, so a picture that was saved again without a change in its tiles
    // leaves the run's bytes exactly as they were, however the original had packed them.
    if (tiles == oldTiles) continue;
    if (tiles.size() != oldTiles.size() && !run.Resize) {
      return Failed(BuildFailure::TileCount,
                    run.Picture + " holds " + Dec(tiles.size() / tiles::TileBytes) + " tiles and the run at " +
                        HexNumber(run.Offset) + " " + Dec(oldTiles.size() / tiles::TileBytes) +
                        "; give the picture its tile count back, or resize = true in its entry when the game's code "
                        "that loads it was changed to match",
                    run.Line);
    }
    // A run that may be resized still needs at least one tile and must stay within the limit used
    // at extraction.
    if (tiles.empty() || tiles.size() > MaxRunBytes) {
      return Failed(BuildFailure::TooLarge, run.Picture + " holds no tiles or more than a run can", run.Line);
    }
    const CutRun cut = Cut(tiles, located);
    RunChange change;
    change.Offset = run.Offset;
    change.OldSize = located.Packed;
    // In place is tried first because it touches no reference and uses no free space. A refusal
    // leaves `out` and `change` as they were, which MoveRun depends on.
    if (PutInPlace(located, cut, out, change)) {
      ++inPlace;
    } else if (MoveRun(original, located, cut, manifest.Original.Padding, free, out, change, failure)) {
      ++moved;
    } else {
      return failure;
    }
    result.Lines.push_back(ChangeLine(change));
    result.Changes.push_back(std::move(change));
  }

  // Must follow the last run: the ROM end depends on the final size and the checksum on the final
  // bytes.
  KeepHeader(original, out, result);
  // ImageSize is set for a grown image alone, while the report line below gives the size in either
  // case.
  if (out.size() > original.size()) result.ImageSize = out.size();
  result.Lines.push_back("runs: " + Dec(manifest.Runs.size()));
  result.Lines.push_back("changed: " + Dec(result.Changes.size()));
  result.Lines.push_back("in place: " + Dec(inPlace));
  result.Lines.push_back("moved: " + Dec(moved));
  if (result.Checksum) result.Lines.push_back("checksum: " + HexNumber(*result.Checksum));
  result.Lines.push_back("image size: " + Dec(out.size()));
  result.Image = std::move(out);
  return result;
}

}  // namespace zembrik::project
