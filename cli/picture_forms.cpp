// The picture forms: --png (tiles to a PNG) and --from-png (back).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "cli/forms.h"

#include "cli/entry.h"
#include "cli/extended.h"
#include "cli/form_support.h"
#include "cli/messages.h"
#include "util/number_text.h"
#include "util/path.h"
#include "util/png.h"
#include "util/tiles.h"

namespace zembrik {

int ToPng(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 1, "FILE [PALETTE]", 1)) return ExitUsageError;
  const std::string& path = args[1];
  const std::optional<std::vector<std::uint8_t>> bytes = WholeFile(path, SIZE_MAX, "it is too large");
  if (!bytes) return ExitDataError;
  if (bytes->empty()) return DataError(Quoted(path) + " is empty; it holds no tile");
  if (const std::size_t over = bytes->size() % tiles::TileBytes; over != 0) {
    return DataError(Quoted(path) + " holds " + DecString(static_cast<std::int64_t>(bytes->size())) + " bytes, " +
                     DecString(static_cast<std::int64_t>(over)) +
                     " more than a whole number of 32-byte tiles; cut it to whole tiles");
  }
  const std::optional<tiles::Palette> palette = PaletteArgument(args, 2);
  if (!palette) return ExitDataError;
  const std::string out = PathDir(path) + PathStem(path) + ".png";
  const std::vector<std::uint8_t> picture = tiles::TilesToPng(*bytes, *palette);
  if (!Save(out, picture)) return ExitDataError;
  const std::size_t count = bytes->size() / tiles::TileBytes;
  const tiles::PictureSize size = tiles::PictureSizeFor(count);
  PrintFact("picture: " + PathName(out));
  PrintFact("tiles: " + DecString(static_cast<std::int64_t>(count)));
  PrintFact("width: " + DecString(std::int64_t{size.Width}));
  PrintFact("height: " + DecString(std::int64_t{size.Height}));
  return ExitDone;
}

int FromPng(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 1, "PNG [PALETTE]", 1)) return ExitUsageError;
  const std::string& path = args[1];
  const std::optional<std::vector<std::uint8_t>> file = WholeFile(path, std::uint64_t{1} << 30, "it is too large");
  if (!file) return ExitDataError;
  const std::optional<tiles::Palette> palette = PaletteArgument(args, 2);
  if (!palette) return ExitDataError;
  std::string why;
  const std::optional<png::Picture> picture = png::Read(*file, &why);
  if (!picture) return DataError(Quoted(path) + ": " + why + "; nothing was written");
  const std::optional<std::vector<std::uint8_t>> bytes = tiles::TilesFromPicture(*picture, *palette, &why);
  if (!bytes) return DataError(Quoted(path) + ": " + why + "; nothing was written");
  const std::string out = PathDir(path) + PathStem(path) + ".bin";
  if (!Save(out, *bytes)) return ExitDataError;
  PrintFact("tiles file: " + PathName(out));
  PrintFact("tiles: " + DecString(static_cast<std::int64_t>(bytes->size() / tiles::TileBytes)));
  PrintFact("bytes: " + DecString(static_cast<std::int64_t>(bytes->size())));
  return ExitDone;
}

}  // namespace zembrik
