// Arbitrary bytes as a project's manifest, and as a picture's own record.
// A manifest that reads is written again and must read back to the same
// entries and the same text; read a [[run]] table at a time it reads as it
// reads whole (the same entries, or the same fault at the same line); every
// refusal must name a line inside the text and say something. A record that
// reads must be written and read back alike.
//
// A manifest of the stand-in image's size is also built against it (its
// checksums taken as the stand-in's): a small cartridge image with a
// header, a pointer table, a run of two blocks and a block alone, a sound
// sample whose silence is zero bytes, and zero padding at the end. A
// picture named "n..." gets noise (its run moves), "e..." one byte changed,
// any other its run's own tiles. Free space is what the tool knows is free:
// a build that succeeds wrote nothing outside the header's checksum and ROM
// end, the runs' own spaces, the references of the runs it moved, the
// manifest's free spans and past the end; and every span of those (and
// every reference the manifest lists) is one the model takes: outside the
// header, the runs, the blocks and the references, nothing but zero bytes.
// A build refused for its free space has a span the model refuses too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "fuzz/fuzz_check.h"
#include "rom/crc32.h"
#include "rom/project.h"
#include "rom/scan.h"
#include "tests/md_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool SameRuns(const zembrik::project::Manifest& a, const zembrik::project::Manifest& b) {
  if (a.Runs.size() != b.Runs.size()) return false;
  for (std::size_t i = 0; i < a.Runs.size(); ++i) {
    const auto& x = a.Runs[i];
    const auto& y = b.Runs[i];
    if (x.Offset != y.Offset || x.Pieces != y.Pieces || x.References != y.References || x.Picture != y.Picture ||
        !(x.Palette == y.Palette) || x.Layout.PerRow != y.Layout.PerRow ||
        x.Layout.SpriteWidth != y.Layout.SpriteWidth || x.Layout.SpriteHeight != y.Layout.SpriteHeight ||
        x.Resize != y.Resize) {
      return false;
    }
  }
  return a.Original.Free == b.Original.Free && a.Original.Padding == b.Original.Padding &&
         a.Original.Path == b.Original.Path && a.Original.Size == b.Original.Size &&
         a.Original.Crc32 == b.Original.Crc32 && a.Original.Sha256 == b.Original.Sha256;
}

std::uint32_t Long(const Bytes& b, std::uint64_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void PutLong(Bytes& b, std::uint64_t at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The stand-in and what is live in it.
struct StandIn {
  Bytes Image;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Blocks;  // [from, to) of every block placed
  std::vector<std::uint64_t> Table;                             // the pointers placed
};

constexpr std::uint64_t HeaderBytes = 0x200;
constexpr std::uint64_t TableAt = 0x200;
constexpr std::uint64_t RunAt = 0x400;
constexpr std::uint64_t SilenceAt = 0x1000;
constexpr std::uint64_t SilenceEnd = 0x1800;
constexpr std::uint64_t PaddingAt = 0x2000;
constexpr std::uint64_t StandInSize = 0x4000;

const StandIn& TheStandIn() {
  static const StandIn s = [] {
    StandIn s;
    s.Image = Bytes(StandInSize, 0x00);
    for (std::uint64_t i = HeaderBytes; i < PaddingAt; ++i) s.Image[i] = static_cast<std::uint8_t>(i % 251 + 1);
    for (std::uint64_t i = SilenceAt; i < SilenceEnd; ++i) s.Image[i] = 0x00;
    for (std::uint64_t v = 0; v < 0x100; v += 4) PutLong(s.Image, v, TableAt + 0x20);
    const char* magic = "SEGA MEGA DRIVE ";
    std::copy(magic, magic + 16, s.Image.begin() + 0x100);
    std::uint64_t at = RunAt;
    for (const auto& [size, seed, gap] :
         {std::tuple<std::size_t, std::uint32_t, std::uint64_t>{2048, 1, 0}, {512, 2, 0x40}, {256, 3, 0}}) {
      const Bytes block = zembrik::EncodeBlock(zembrik::testdata::TileBytes(size, seed));
      FUZZ_CHECK(at + block.size() < SilenceAt);
      for (std::size_t i = 0; i < block.size(); ++i) s.Image[at + i] = block[i];
      s.Blocks.emplace_back(at, at + block.size());
      at += block.size() + gap;
    }
    for (std::size_t k = 0; k < s.Blocks.size(); ++k) {
      PutLong(s.Image, TableAt + 4 * k, s.Blocks[k].first);
      s.Table.push_back(TableAt + 4 * k);
    }
    PutLong(s.Image, 0x1A4, StandInSize - 1);
    std::uint32_t sum = 0;
    for (std::uint64_t i = HeaderBytes; i < StandInSize; i += 2) sum += std::uint32_t{s.Image[i]} << 8 | s.Image[i + 1];
    s.Image[0x18E] = static_cast<std::uint8_t>(sum >> 8);
    s.Image[0x18F] = static_cast<std::uint8_t>(sum);
    // The model's premise: the scan lists the blocks placed and no other.
    const std::vector<zembrik::ScanHit> hits = zembrik::ScanImage(s.Image);
    FUZZ_CHECK(hits.size() == s.Blocks.size());
    for (std::size_t k = 0; k < hits.size(); ++k) FUZZ_CHECK(hits[k].Offset == s.Blocks[k].first);
    return s;
  }();
  return s;
}

// Whether [from, to) overlaps [a, b).
bool Overlap(std::uint64_t from, std::uint64_t to, std::uint64_t a, std::uint64_t b) { return from < b && a < to; }

// The decoded pieces of a run of `manifest` in the stand-in, or nothing
// when its blocks are not there.
std::optional<std::vector<Bytes>> RunPieces(const Bytes& image, const zembrik::project::RunEntry& run,
                                            std::uint64_t* end) {
  std::vector<Bytes> pieces;
  std::uint64_t at = run.Offset;
  for (const std::size_t size : run.Pieces) {
    if (at >= image.size()) return std::nullopt;
    const zembrik::DecodedBlock block =
        zembrik::DecodeBlock(std::span<const std::uint8_t>(image).subspan(static_cast<std::size_t>(at)));
    if (block.Extent != zembrik::SizeWordBytes + block.SizeWord || block.Extent > image.size() - at ||
        block.Bytes.size() != size) {
      return std::nullopt;
    }
    pieces.push_back(block.Bytes);
    at += block.Extent;
  }
  *end = at;
  return pieces;
}

// The manifest built against the stand-in, and the outcome held to the
// model of free space.
void BuildAgainstTheStandIn(zembrik::project::Manifest manifest) {
  using namespace zembrik::project;
  const StandIn& s = TheStandIn();
  const Bytes& image = s.Image;
  if (manifest.Original.Size != image.size()) return;
  manifest.Original.Crc32 = zembrik::Crc32(image);
  manifest.Original.Sha256 = Sha256Hex(image);
  // Each run's tiles, and the spans the runs take.
  std::vector<Bytes> tiles;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runSpans;
  bool located = true;
  for (std::size_t i = 0; i < manifest.Runs.size(); ++i) {
    const RunEntry& run = manifest.Runs[i];
    std::uint64_t end = 0;
    const std::optional<std::vector<Bytes>> pieces = RunPieces(image, run, &end);
    Bytes joined;
    if (pieces) {
      for (const Bytes& p : *pieces) joined.insert(joined.end(), p.begin(), p.end());
      runSpans.emplace_back(run.Offset, end);
    }
    located = located && pieces;
    if (!run.Picture.empty() && run.Picture[0] == 'n') {
      std::uint32_t x = static_cast<std::uint32_t>(i + 1);
      for (auto& b : joined) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
      }
    } else if (!run.Picture.empty() && run.Picture[0] == 'e' && !joined.empty()) {
      joined[joined.size() / 2] ^= 0x11;
    }
    tiles.push_back(std::move(joined));
  }
  const BuildResult result = BuildProject(image, manifest, tiles);

  // The model: what a reference and a span of free space may be.
  std::vector<std::uint64_t> references(s.Table.begin(), s.Table.end());
  for (const RunEntry& run : manifest.Runs) {
    for (const auto& block : run.References) references.insert(references.end(), block.begin(), block.end());
  }
  const auto live = [&](std::uint64_t from, std::uint64_t to) {
    if (from < HeaderBytes) return true;
    for (const auto& [a, b] : runSpans) {
      if (Overlap(from, to, a, b)) return true;
    }
    for (const auto& [a, b] : s.Blocks) {
      if (Overlap(from, to, a, b)) return true;
    }
    return false;
  };
  const auto spanTaken = [&](std::uint64_t from, std::uint64_t to) {
    if (live(from, to)) return false;
    for (const std::uint64_t r : references) {
      if (Overlap(from, to, r, r + 4)) return false;
    }
    for (std::uint64_t i = from; i < to; ++i) {
      if (image[i] != manifest.Original.Padding) return false;
    }
    return true;
  };
  bool allTaken = true;
  for (const auto& [from, to] : manifest.Original.Free) allTaken = allTaken && spanTaken(from, to);
  if (result.Failure == BuildFailure::NotFree) FUZZ_CHECK(!allTaken);
  if (result.Failure != BuildFailure::None) {
    FUZZ_CHECK(result.Image.empty());
    FUZZ_CHECK(!result.Message.empty());
    return;
  }
  FUZZ_CHECK(located);
  FUZZ_CHECK(allTaken);
  // Every reference listed held its block and lies outside everything live.
  for (std::size_t i = 0; i < manifest.Runs.size(); ++i) {
    const RunEntry& run = manifest.Runs[i];
    std::uint64_t at = run.Offset;
    for (std::size_t k = 0; k < run.Pieces.size(); ++k) {
      for (const std::uint64_t r : run.References[k]) {
        FUZZ_CHECK(r + 4 <= image.size() && Long(image, r) == at && !live(r, r + 4));
      }
      at += zembrik::DecodeBlock(std::span<const std::uint8_t>(image).subspan(static_cast<std::size_t>(at))).Extent;
    }
  }
  // Nothing written but where a build may write.
  const Bytes& out = result.Image;
  FUZZ_CHECK(out.size() >= image.size());
  std::vector<bool> may(image.size(), false);
  const auto allow = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to && i < may.size(); ++i) may[i] = true;
  };
  allow(0x18E, 0x190);
  allow(0x1A4, 0x1A8);
  for (const auto& [a, b] : runSpans) allow(a, b);
  for (const auto& [from, to] : manifest.Original.Free) allow(from, to);
  for (const RunChange& change : result.Changes) {
    for (const std::uint64_t r : change.References) allow(r, r + 4);
  }
  for (std::uint64_t i = 0; i < image.size(); ++i) {
    if (!may[i]) FUZZ_CHECK(out[i] == image[i]);
  }
  // Every changed run decodes to its tiles where it now lies.
  for (const RunChange& change : result.Changes) {
    const auto run = std::find_if(manifest.Runs.begin(), manifest.Runs.end(),
                                  [&](const RunEntry& r) { return r.Offset == change.Offset; });
    FUZZ_CHECK(run != manifest.Runs.end());
    const Bytes& want = tiles[static_cast<std::size_t>(run - manifest.Runs.begin())];
    Bytes got;
    std::uint64_t at = change.MovedTo.value_or(change.Offset);
    while (got.size() < want.size() && at < out.size()) {
      const zembrik::DecodedBlock block =
          zembrik::DecodeBlock(std::span<const std::uint8_t>(out).subspan(static_cast<std::size_t>(at)));
      if (block.Bytes.empty()) break;
      got.insert(got.end(), block.Bytes.begin(), block.Bytes.end());
      at += block.Extent;
    }
    FUZZ_CHECK(got == want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zembrik::project;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ManifestError error;
  const std::optional<Manifest> manifest = ParseManifest(text, &error);
  // A [[run]] table at a time, as whole.
  ManifestError inPieces;
  const std::optional<Manifest> pieces = ParseManifest(text, &inPieces, 1);
  FUZZ_CHECK(pieces.has_value() == manifest.has_value());
  if (!manifest) {
    FUZZ_CHECK(!error.What.empty());
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    FUZZ_CHECK(error.Line <= lines + 1);
    // toml++ finds an invalid UTF-8 sequence as far ahead as its reader has
    // looked, which depends on where it began: such a fault, or one before
    // it, may be the one named.
    const bool utf8 = error.What.find("invalid utf-8") != std::string::npos ||
                      inPieces.What.find("invalid utf-8") != std::string::npos;
    FUZZ_CHECK(utf8 || (inPieces.Line == error.Line && inPieces.What == error.What));
  } else {
    FUZZ_CHECK(SameRuns(*manifest, *pieces));
    const std::string written = WriteManifest(*manifest);
    ManifestError again;
    const std::optional<Manifest> back = ParseManifest(written, &again);
    FUZZ_CHECK(back);
    FUZZ_CHECK(SameRuns(*manifest, *back));
    FUZZ_CHECK(WriteManifest(*back) == written);
    for (const RunEntry& run : back->Runs) FUZZ_CHECK(run.Offset < back->Original.Size);
    BuildAgainstTheStandIn(*manifest);
  }
  if (const std::optional<PictureRecord> record = ParsePictureRecord(text)) {
    const std::optional<PictureRecord> back = ParsePictureRecord(
        PictureRecordText(record->Offset, record->Layout, record->Colours ? &*record->Colours : nullptr));
    FUZZ_CHECK(back && back->Offset == record->Offset && back->Layout.PerRow == record->Layout.PerRow &&
               back->Layout.SpriteWidth == record->Layout.SpriteWidth);
  }
  if (const char* path = std::getenv("ZEMBRIK_FUZZ_STAND_IN")) {
    // The stand-in's extracted manifest, for a seed.
    ExtractOptions options;
    options.ImagePath = "stand-in.bin";
    const std::string seed = WriteManifest(ExtractProject(TheStandIn().Image, options).Project);
    if (std::FILE* f = std::fopen(path, "wb")) {
      std::fwrite(seed.data(), 1, seed.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
