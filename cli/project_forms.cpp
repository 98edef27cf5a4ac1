// The project forms: --extract IMAGE DIR (every run of an image as a
// picture, with the manifest DIR/zembrik.toml) and --build DIR OUT (the
// image rebuilt from the original with the pictures as they are now). The
// rules are the library's (rom/project.h); here are the files.
#include <cstdint>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/entry.h"
#include "cli/extended.h"
#include "cli/file_access.h"
#include "cli/form_support.h"
#include "cli/forms.h"
#include "cli/messages.h"
#include "gfx/tiles.h"
#include "rom/insert.h"
#include "rom/project.h"
#include "text/hex_text.h"
#include "text/number_text.h"

namespace zembrik {
namespace {

namespace fs = std::filesystem;

constexpr OptionRule ExtractOptionRules[] = {
    {"--width", true, false},
    {"--sprite", true, false},
    {"--palette", true, false, 2},
    {"--force", false, false},
};

// The largest manifest and picture read: far above any project's.
constexpr std::uint64_t MaxManifestFile = std::uint64_t{64} << 20;
constexpr std::uint64_t MaxPictureFile = std::uint64_t{128} << 20;

// Paths in UTF-8 (the front end's strings) to and from std::filesystem.
fs::path PathOf(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }
std::string TextOf(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// `file` relative to the folder `dir`, with '/' between names; nothing
// when it cannot be put so (another drive).
std::optional<std::string> RelativeTo(const std::string& file, const std::string& dir) {
  std::error_code error;
  const fs::path target = fs::absolute(PathOf(file), error).lexically_normal();
  if (error) return std::nullopt;
  const fs::path base = fs::absolute(PathOf(dir), error).lexically_normal();
  if (error) return std::nullopt;
  const fs::path relative = target.lexically_relative(base);
  if (relative.empty()) return std::nullopt;
  return TextOf(relative);
}

std::string InFolder(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' || dir.back() == '\\' ? dir + name : dir + "/" + name;
}

// The 32 bytes of a palette at `offset` of `bytes` (the file `path`);
// prints the error otherwise.
std::optional<tiles::Palette> PaletteAt(const std::vector<std::uint8_t>& bytes, std::uint64_t offset,
                                        const std::string& path, const std::string& where) {
  if (bytes.size() < tiles::PaletteBytes || offset > bytes.size() - tiles::PaletteBytes) {
    DataError(where + "the 32 bytes of a palette at 0x" + HexDigits(offset, 4) + " run past the end of " +
              Quoted(path) + " (" + DecString(static_cast<std::int64_t>(bytes.size())) +
              " bytes); give a palette's offset inside it");
    return std::nullopt;
  }
  return tiles::PaletteFromWords(std::span(bytes).subspan(static_cast<std::size_t>(offset), tiles::PaletteBytes));
}

std::optional<tiles::Palette> PaletteOfFile(const std::vector<std::uint8_t>& bytes, const std::string& path,
                                            const std::string& where) {
  if (bytes.size() != tiles::PaletteBytes) {
    DataError(where + Quoted(path) + " holds " + DecString(static_cast<std::int64_t>(bytes.size())) +
              " bytes; a palette is the 32 bytes of 16 Mega Drive colour words");
    return std::nullopt;
  }
  return tiles::PaletteFromWords(bytes);
}

int ExtractChecked(const std::vector<std::string>& args) {
  const std::optional<FormArguments> form = ParseForm(args, ExtractOptionRules);
  if (!form) return ExitUsageError;
  if (!TakesArguments(form->Positional, 2, "IMAGE DIR [PALETTE | --palette IMAGE HEXOFFSET] [--width N] [--sprite WxH]",
                      1)) {
    return ExitUsageError;
  }
  const std::string& imagePath = form->Positional[1];
  const std::string& dir = form->Positional[2];
  project::ExtractOptions options;
  if (!LayoutOptions(*form, &options.Layout)) return ExitUsageError;
  std::string why;
  if (!tiles::CheckLayout(options.Layout, &why)) return UsageError(why);
  const std::span<const std::string> paletteAt = form->Values("--palette");
  if (!paletteAt.empty() && form->Positional.size() > 3) {
    return UsageError("give the palette once: PALETTE or --palette IMAGE HEXOFFSET");
  }
  std::string paletteFile;
  if (!paletteAt.empty()) {
    paletteFile = paletteAt[0];
    options.Palette.Offset = OffsetArgument(paletteAt[1]);
    if (!options.Palette.Offset) return ExitUsageError;
  } else if (form->Positional.size() > 3) {
    paletteFile = form->Positional[3];
  }

  // DIR: made, or an empty folder, or any folder with --force.
  std::error_code error;
  const fs::path folder = PathOf(dir);
  const fs::file_status status = fs::status(folder, error);
  if (fs::exists(status) && !fs::is_directory(status)) {
    return DataError(Quoted(dir) + " is no folder; give a new or empty folder for the project");
  }
  if (fs::is_directory(status) && !form->Has("--force") && !fs::is_empty(folder, error)) {
    return DataError(Quoted(dir) +
                     " is not empty; nothing was written. Give a new folder, or --force to write "
                     "the project into it");
  }

  const std::optional<std::vector<std::uint8_t>> image =
      WholeFile(imagePath, MaxInsertImageSize, "images of at most 256 MiB (268435456 bytes) are taken");
  if (!image) return ExitDataError;
  if (image->empty()) return DataError(Quoted(imagePath) + " is empty; it holds no blocks");
  if (!paletteFile.empty()) {
    const std::optional<std::vector<std::uint8_t>> bytes =
        WholeFile(paletteFile, MaxInsertImageSize, "a palette is 32 bytes of a file of at most 256 MiB");
    if (!bytes) return ExitDataError;
    const std::optional<tiles::Palette> palette = options.Palette.Offset
                                                      ? PaletteAt(*bytes, *options.Palette.Offset, paletteFile, "")
                                                      : PaletteOfFile(*bytes, paletteFile, "");
    if (!palette) return ExitDataError;
    options.Colours = *palette;
  }
  const std::optional<std::string> imageRelative = RelativeTo(imagePath, dir);
  const std::optional<std::string> paletteRelative =
      paletteFile.empty() ? std::optional<std::string>("") : RelativeTo(paletteFile, dir);
  if (!imageRelative || !paletteRelative) {
    return DataError(Quoted(imageRelative ? paletteFile : imagePath) + " cannot be named from " + Quoted(dir) +
                     " (another drive?); put the project's folder on the same drive");
  }
  options.ImagePath = *imageRelative;
  options.Palette.File = *paletteRelative;

  const project::Extraction extraction = project::ExtractProject(*image, options);
  fs::create_directories(folder, error);
  if (error) return DataError(CannotWriteMessage(dir, error));
  for (const project::ExtractedPicture& picture : extraction.Pictures) {
    if (!Save(InFolder(dir, picture.Name), picture.Png)) return ExitDataError;
  }
  const std::string manifest = project::WriteManifest(extraction.Project);
  const std::string manifestPath = InFolder(dir, std::string(project::ManifestName));
  if (!Save(manifestPath, std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()))) {
    return ExitDataError;
  }
  std::size_t blocks = 0;
  for (const project::RunEntry& run : extraction.Project.Runs) blocks += run.Pieces.size();
  PrintFact("manifest: " + manifestPath);
  PrintFact("pictures: " + DecString(static_cast<std::int64_t>(extraction.Pictures.size())));
  PrintFact("blocks: " + DecString(static_cast<std::int64_t>(blocks)));
  if (extraction.Skipped != 0) {
    PrintFact("skipped: " + DecString(static_cast<std::int64_t>(extraction.Skipped)) +
              " (runs that decode to no whole number of tiles)");
  }
  return FinishOutput(ExitDone, Quoted(manifestPath) + " was saved");
}

// What the file `out` is of the files a build of `manifest` (in the folder
// `dir`, at `manifestPath`) reads, compared by identity (the same file by
// another name or through a link), in words; nothing when it is none of
// them or does not exist.
std::optional<std::string> FileTheBuildReads(const std::string& out, const std::string& dir,
                                             const std::string& manifestPath, const project::Manifest& manifest) {
  std::error_code error;
  const fs::path target = PathOf(out);
  if (!fs::exists(target, error)) return std::nullopt;
  const auto is = [&](const std::string& path) {
    std::error_code ignored;
    return fs::equivalent(target, PathOf(path), ignored);
  };
  if (is(InFolder(dir, manifest.Original.Path))) return "the original image";
  if (is(manifestPath)) return "the manifest " + Quoted(manifestPath);
  for (const project::RunEntry& run : manifest.Runs) {
    const std::string of = " of the run at " + HexNumber(run.Offset) + " (";
    if (is(InFolder(dir, run.Picture))) return "the picture" + of + Quoted(InFolder(dir, run.Picture)) + ")";
    if (!run.Palette.File.empty() && is(InFolder(dir, run.Palette.File))) {
      return "the palette" + of + Quoted(InFolder(dir, run.Palette.File)) + ")";
    }
  }
  return std::nullopt;
}

int BuildChecked(const std::vector<std::string>& args) {
  const std::optional<FormArguments> form = ParseForm(args, {});
  if (!form) return ExitUsageError;
  if (!TakesArguments(form->Positional, 2, "DIR OUT")) return ExitUsageError;
  const std::string& dir = form->Positional[1];
  const std::string& out = form->Positional[2];
  const std::string manifestPath = InFolder(dir, std::string(project::ManifestName));
  const std::optional<std::vector<std::uint8_t>> text =
      WholeFile(manifestPath, MaxManifestFile, "a manifest is never that large");
  if (!text) return ExitDataError;
  project::ManifestError bad;
  const std::optional<project::Manifest> manifest =
      project::ParseManifest(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), &bad);
  const std::string nothing = ". Nothing was written";
  if (!manifest) {
    return DataError(Quoted(manifestPath) +
                     (bad.Line ? " line " + DecString(static_cast<std::int64_t>(bad.Line)) : "") + ": " + bad.What +
                     nothing);
  }
  const auto at = [&](const project::RunEntry& run) {
    return Quoted(manifestPath) + " line " + DecString(static_cast<std::int64_t>(run.Line)) + ": ";
  };
  const std::string originalPath = InFolder(dir, manifest->Original.Path);
  if (const std::optional<std::string> read = FileTheBuildReads(out, dir, manifestPath, *manifest)) {
    return DataError(Quoted(out) + " is " + *read + ", which a build reads and never writes; give another OUT");
  }
  const std::optional<std::vector<std::uint8_t>> original =
      WholeFile(originalPath, MaxInsertImageSize, "images of at most 256 MiB (268435456 bytes) are taken");
  if (!original) return ExitDataError;
  // Size and CRC-32 first, before any picture is read; the SHA-256 too is
  // checked by the build itself.
  if (original->size() != manifest->Original.Size || project::Crc32(*original) != manifest->Original.Crc32) {
    return DataError(Quoted(originalPath) + " has changed since it was extracted (" +
                     DecString(static_cast<std::int64_t>(original->size())) + " bytes, CRC32 0x" +
                     HexDigits(project::Crc32(*original), 8) + "; " + Quoted(manifestPath) + " records " +
                     DecString(static_cast<std::int64_t>(manifest->Original.Size)) + " bytes, CRC32 0x" +
                     HexDigits(manifest->Original.Crc32, 8) +
                     "); put the original image back, or extract the project again" + nothing);
  }
  // The palettes, each file read once.
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<std::vector<std::uint8_t>> runTiles;
  for (const project::RunEntry& run : manifest->Runs) {
    tiles::Palette colours = tiles::GreyPalette();
    if (!run.Palette.File.empty()) {
      const std::string path = InFolder(dir, run.Palette.File);
      auto it = files.find(path);
      if (it == files.end()) {
        std::optional<std::vector<std::uint8_t>> bytes =
            WholeFile(path, MaxInsertImageSize, "a palette is 32 bytes of a file of at most 256 MiB");
        if (!bytes) return DataError(at(run) + "its palette cannot be read; correct \"palette\"" + nothing);
        it = files.emplace(path, std::move(*bytes)).first;
      }
      const std::optional<tiles::Palette> palette = run.Palette.Offset
                                                        ? PaletteAt(it->second, *run.Palette.Offset, path, at(run))
                                                        : PaletteOfFile(it->second, path, at(run));
      if (!palette) return ExitDataError;
      colours = *palette;
    }
    const std::string picturePath = InFolder(dir, run.Picture);
    {
      ScopedInputFile input(picturePath);
      if (!IsExistingFile(input.File)) {
        return DataError(at(run) + "the picture " + Quoted(picturePath) +
                         " is missing; put it back (zembrik --extract makes it) or remove the run's entry" + nothing);
      }
    }
    const std::optional<std::vector<std::uint8_t>> png =
        WholeFile(picturePath, MaxPictureFile, "the PNG of a run is never that large (at most 128 MiB are read)");
    if (!png) return ExitDataError;
    project::PictureTiles read = project::ReadPictureTiles(*png, run, colours);
    if (!read.Tiles) {
      return DataError(at(run) + Quoted(picturePath) + ": " + read.Error +
                       "; save it in the entry's layout and palette, or correct the entry's \"width\", \"sprite\" "
                       "and \"palette\"" +
                       nothing);
    }
    if (!read.Warning.empty()) PrintError("warning: " + Quoted(picturePath) + ": " + read.Warning);
    runTiles.push_back(std::move(*read.Tiles));
  }
  const project::BuildResult result = project::BuildProject(*original, *manifest, runTiles);
  if (result.Failure != project::BuildFailure::None) {
    const std::string where =
        result.Line != 0 ? Quoted(manifestPath) + " line " + DecString(static_cast<std::int64_t>(result.Line)) + ": "
                         : Quoted(originalPath) + ": ";
    const std::string whatToDo = result.Failure == project::BuildFailure::ImageChanged
                                     ? "; put the original image back, or extract the project again"
                                     : "";
    return DataError(where + result.Message + whatToDo + nothing);
  }
  if (!Save(out, result.Image)) return ExitDataError;
  for (const std::string& line : result.Lines) PrintFact(line);
  return FinishOutput(ExitDone, Quoted(out) + " was saved");
}

}  // namespace

int Extract(const std::vector<std::string>& args) {
  try {
    return ExtractChecked(args);
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory(args);
  } catch (const fs::filesystem_error& e) {
    return DataError(std::string(e.what()) + "; nothing more was written");
  }
}

int Build(const std::vector<std::string>& args) {
  try {
    return BuildChecked(args);
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory(args);
  } catch (const fs::filesystem_error& e) {
    return DataError(std::string(e.what()) + "; nothing was written");
  }
}

}  // namespace zembrik
