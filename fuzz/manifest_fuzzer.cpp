// Arbitrary bytes as a project's manifest, and as a picture's own record.
// A manifest that reads is written again and must read back to the same
// entries and the same text; every refusal must name a line inside the
// text and say something. A record that reads must be written and read
// back alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "rom/project.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zembrik::project;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ManifestError error;
  const std::optional<Manifest> manifest = ParseManifest(text, &error);
  if (!manifest) {
    FUZZ_CHECK(!error.What.empty());
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    FUZZ_CHECK(error.Line <= lines + 1);
  } else {
    const std::string written = WriteManifest(*manifest);
    ManifestError again;
    const std::optional<Manifest> back = ParseManifest(written, &again);
    FUZZ_CHECK(back);
    FUZZ_CHECK(SameRuns(*manifest, *back));
    FUZZ_CHECK(WriteManifest(*back) == written);
    for (const RunEntry& run : back->Runs) FUZZ_CHECK(run.Offset < back->Original.Size);
  }
  if (const std::optional<PictureRecord> record = ParsePictureRecord(text)) {
    const std::optional<PictureRecord> back = ParsePictureRecord(
        PictureRecordText(record->Offset, record->Layout, record->Colours ? &*record->Colours : nullptr));
    FUZZ_CHECK(back && back->Offset == record->Offset && back->Layout.PerRow == record->Layout.PerRow &&
               back->Layout.SpriteWidth == record->Layout.SpriteWidth);
  }
  return 0;
}
