// The project forms: --extract IMAGE DIR (every run of an image as a
// picture, with the manifest DIR/zembrik.toml) and --build DIR OUT (the
// image rebuilt from the original with the pictures as they are now). The
// rules are the library's (rom/project.h); here are the files.
#include <algorithm>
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
#include "cli/state_files.h"
#include "gfx/tiles.h"
#include "platform/platform.h"
#include "rom/crc32.h"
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

// A path of the manifest (names between '/' or '\', read alike on every
// platform, so that a project edited on Windows builds on Linux) as the
// name of its file: inside the project's folder `dir`, or as it is when it
// is absolute (the original on another drive); with the platform's
// separator throughout.
std::string InFolder(const std::string& dir, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (project::IsAbsoluteManifestPath(name)) {
    std::replace(name.begin(), name.end(), '/', platform::PathSeparator);
    return name;
  }
  return platform::JoinPath(dir, name);
}

// How the manifest of the folder `dir` names `file`: the way from the
// folder with '/' between names, or, where none leads (another drive), the
// absolute path with '/' between names, with `absolute` set. Nothing, with
// the error printed, for a name holding a '\' on a platform whose names
// may (the manifest reads it as a separator).
std::optional<std::string> ManifestName(const std::string& file, const std::string& dir, bool& absolute) {
  std::optional<std::string> name = platform::RelativePath(file, dir);
  absolute = !name;
  if (absolute) name = platform::AbsolutePath(file);
  if (name->empty()) {
    DataError(Quoted(file) + " cannot be named from " + Quoted(dir) + "; give the project's folder another path");
    return std::nullopt;
  }
  if (platform::PathSeparator != '\\' && name->find('\\') != std::string::npos) {
    DataError(Quoted(file) + " holds a \\, which a manifest reads as a separator between names (as Windows does); " +
              "rename it (or its folder) without one");
    return std::nullopt;
  }
  std::replace(name->begin(), name->end(), '\\', '/');
  return name;
}

// The 32 bytes of a palette at `offset` of `bytes` (the file `path`), or
// line `offset` of a save state; prints the error otherwise.
std::optional<tiles::Palette> PaletteAt(const std::vector<std::uint8_t>& bytes, std::uint64_t offset,
                                        const std::string& path, const std::string& where) {
  if (state::HasStateSignature(bytes)) return StatePalette(bytes, offset, path, where);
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
  if (state::HasStateSignature(bytes)) return StatePalette(bytes, 0, path, where);
  if (bytes.size() != tiles::PaletteBytes) {
    DataError(where + Quoted(path) + " holds " + DecString(static_cast<std::int64_t>(bytes.size())) +
              " bytes; a palette is the 32 bytes of 16 Mega Drive colour words");
    return std::nullopt;
  }
  return tiles::PaletteFromWords(bytes);
}

// Files a project names are read again by every build: they must be files.
constexpr const char* ProjectFileOnly =
    "a project names files that every build reads again: give the file itself, not a pipe or a device";

// The colours of a run's entry, its palette file read through `files` (one
// read a file); nothing, with the refusal printed (`at` before it), when
// it cannot be read or holds no palette there.
std::optional<tiles::Palette> EntryColours(const std::string& dir, const project::RunEntry& run,
                                           std::map<std::string, std::vector<std::uint8_t>>& files,
                                           const std::string& at) {
  if (run.Palette.File.empty()) return tiles::GreyPalette();
  const std::string path = InFolder(dir, run.Palette.File);
  auto it = files.find(path);
  if (it == files.end()) {
    std::optional<std::vector<std::uint8_t>> bytes = WholeRegularFile(
        path, MaxInsertImageSize, "a palette is 32 bytes of a file of at most 256 MiB", ProjectFileOnly);
    if (!bytes) {
      DataError(at + "its palette cannot be read; correct \"palette\". Nothing was written");
      return std::nullopt;
    }
    it = files.emplace(path, std::move(*bytes)).first;
  }
  return run.Palette.Offset ? PaletteAt(it->second, *run.Palette.Offset, path, at)
                            : PaletteOfFile(it->second, path, at);
}

// The pictures of `extraction` that would replace a picture in `dir` whose
// tiles differ from the original's: a hacker's edits, when `dir` holds a
// project of the same original (its manifest's checksums the extraction's).
// Each existing picture is read as the build reads it (its entry's palette
// and layout, or, with no entry, the extraction's); one that cannot be
// read counts as edited.
std::vector<std::string> EditedPictures(const std::string& dir, const project::Extraction& extraction,
                                        const project::ExtractOptions& options) {
  std::vector<std::string> edited;
  const std::string manifestPath = InFolder(dir, std::string(project::ManifestName));
  std::error_code error;
  const std::optional<std::vector<std::uint8_t>> text = ReadWholeInput(manifestPath, MaxManifestFile, error);
  if (!text) return edited;
  const std::optional<project::Manifest> old =
      project::ParseManifest(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), nullptr);
  const project::OriginalImage& now = extraction.Project.Original;
  if (!old || old->Original.Size != now.Size || old->Original.Crc32 != now.Crc32 ||
      old->Original.Sha256 != now.Sha256) {
    return edited;
  }
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const project::ExtractedPicture& picture : extraction.Pictures) {
    const std::string path = InFolder(dir, picture.Name);
    const std::optional<std::vector<std::uint8_t>> png = ReadWholeInput(path, MaxPictureFile, error);
    if (!png) {
      if (platform::NameTaken(path)) edited.push_back(picture.Name);
      continue;
    }
    project::RunEntry entry;
    entry.Layout = options.Layout;
    std::optional<tiles::Palette> colours = options.Colours;
    for (const project::RunEntry& run : old->Runs) {
      if (run.Picture != picture.Name) continue;
      entry = run;
      // Quietly: a palette that cannot be read leaves the picture unread.
      colours = run.Palette.File.empty() ? std::optional<tiles::Palette>(tiles::GreyPalette()) : std::nullopt;
      const std::string palettePath = InFolder(dir, run.Palette.File);
      std::error_code paletteError;
      const std::optional<std::vector<std::uint8_t>> bytes =
          run.Palette.File.empty() ? std::nullopt : ReadWholeInput(palettePath, MaxInsertImageSize, paletteError);
      const std::uint64_t at = run.Palette.Offset.value_or(0);
      if (bytes &&
          (run.Palette.Offset ? bytes->size() >= tiles::PaletteBytes && at <= bytes->size() - tiles::PaletteBytes
                              : bytes->size() == tiles::PaletteBytes)) {
        colours = tiles::PaletteFromWords(std::span(*bytes).subspan(static_cast<std::size_t>(at), tiles::PaletteBytes));
      }
      break;
    }
    const project::PictureTiles read =
        colours ? project::ReadPictureTiles(*png, entry, *colours) : project::PictureTiles{};
    if (!read.Tiles || *read.Tiles != picture.Tiles) edited.push_back(picture.Name);
  }
  return edited;
}

// A new folder beside `dir` (in its parent, so that a rename puts its files
// in place), DIR.zembrik-new-K, for the project to be written into first;
// nothing, with the error printed, when it cannot be made.
std::optional<fs::path> MakeStaging(const std::string& dir) {
  // The platform's absolute path: std::filesystem's takes \\?\C:\x for a
  // relative path on Windows.
  const fs::path absolute = PathOf(platform::AbsolutePath(dir));
  const fs::path target = absolute.has_filename() ? absolute : absolute.parent_path();
  std::error_code error;
  // DIR's parent folders are made first when missing (as they always were).
  if (!fs::exists(target.parent_path(), error)) fs::create_directories(target.parent_path(), error);
  for (unsigned k = 0; k < 100; ++k) {
    fs::path staging = target;
    staging += PathOf(".zembrik-new-" + std::to_string(k));
    if (fs::create_directory(staging, error)) return staging;
    if (error) break;
  }
  DataError(CannotWriteMessage(dir, error ? error : std::make_error_code(std::errc::file_exists)) +
            "; nothing was written");
  return std::nullopt;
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
  if (const tiles::LayoutFault fault = tiles::LayoutFaultOf(options.Layout); fault != tiles::LayoutFault::None) {
    return UsageError(LayoutWords(fault, options.Layout));
  }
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
  const bool force = form->Has("--force");
  if (fs::is_directory(status) && !force && !fs::is_empty(folder, error)) {
    return DataError(Quoted(dir) +
                     " is not empty; nothing was written. Give a new folder, or --force to write "
                     "the project into it");
  }

  // The manifest names the image and the palette file: every build reads
  // them again, so they must be files.
  const std::optional<std::vector<std::uint8_t>> image =
      WholeRegularFile(imagePath, MaxInsertImageSize, "images of at most 256 MiB (268435456 bytes) are taken",
                       "the project's manifest names the original image, which every build reads again; give the "
                       "image as a file");
  if (!image) return ExitDataError;
  if (image->empty()) return DataError(Quoted(imagePath) + " is empty; it holds no blocks");
  if (!paletteFile.empty()) {
    const std::optional<std::vector<std::uint8_t>> bytes =
        WholeRegularFile(paletteFile, MaxInsertImageSize, "a palette is 32 bytes of a file of at most 256 MiB",
                         "the project's manifest names the palette's file, which every build reads again; give "
                         "the palette as a file");
    if (!bytes) return ExitDataError;
    const std::optional<tiles::Palette> palette = options.Palette.Offset
                                                      ? PaletteAt(*bytes, *options.Palette.Offset, paletteFile, "")
                                                      : PaletteOfFile(*bytes, paletteFile, "");
    if (!palette) return ExitDataError;
    options.Colours = *palette;
  }
  bool imageAbsolute = false;
  bool paletteAbsolute = false;
  const std::optional<std::string> imageName = ManifestName(imagePath, dir, imageAbsolute);
  if (!imageName) return ExitDataError;
  const std::optional<std::string> paletteName =
      paletteFile.empty() ? std::optional<std::string>("") : ManifestName(paletteFile, dir, paletteAbsolute);
  if (!paletteName) return ExitDataError;
  options.ImagePath = *imageName;
  options.Palette.File = *paletteName;

  const project::Extraction extraction = project::ExtractProject(*image, options);
  if (force && fs::is_directory(status)) {
    const std::vector<std::string> edited = EditedPictures(dir, extraction, options);
    if (!edited.empty()) {
      std::string names;
      for (const std::string& name : edited) names += (names.empty() ? "" : ", ") + Quoted(InFolder(dir, name));
      return DataError(Quoted(dir) + " holds a project of this image whose pictures " + names +
                       " differ from the original's tiles (edits not built yet); --force never replaces them, and "
                       "nothing was written. Build them, or move them away, then extract again");
    }
  }

  // No file of the folder is replaced unless all may be: a read-only one
  // (--force into a folder in use) is refused before anything is written.
  const std::string manifestPath = InFolder(dir, std::string(project::ManifestName));
  for (const project::ExtractedPicture& picture : extraction.Pictures) {
    if (!Replaceable(InFolder(dir, picture.Name))) return ExitDataError;
  }
  if (!Replaceable(manifestPath)) return ExitDataError;
  // Written into a folder beside DIR, then put in place by renames, so that
  // a full disk or any failure leaves nothing behind.
  const std::optional<fs::path> staging = MakeStaging(dir);
  if (!staging) return ExitDataError;
  const auto abandon = [&] {
    std::error_code ignored;
    fs::remove_all(*staging, ignored);
    PrintError("nothing was written into " + Quoted(dir));
    return ExitDataError;
  };
  const std::string stagingDir = TextOf(*staging);
  std::vector<std::string> names;
  // Saved under the staging folder, named in messages as in DIR.
  const auto save = [&](const std::string& name, std::span<const std::uint8_t> bytes) {
    std::string leftover;
    if (SaveFile(InFolder(stagingDir, name), bytes, &leftover, &error)) {
      names.push_back(name);
      return true;
    }
    DataError(CannotWriteMessage(InFolder(dir, name), error));
    return false;
  };
  for (const project::ExtractedPicture& picture : extraction.Pictures) {
    if (!save(picture.Name, picture.Png)) return abandon();
  }
  const std::string manifest = project::WriteManifest(extraction.Project);
  const std::string manifestName(project::ManifestName);
  if (!save(manifestName, std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()))) {
    return abandon();
  }
  if (!fs::exists(folder, error)) {
    fs::create_directories(folder.parent_path().empty() ? fs::path(".") : folder.parent_path(), error);
    fs::rename(*staging, folder, error);
    if (error) {
      DataError(CannotWriteMessage(dir, error));
      return abandon();
    }
  } else {
    // Into the folder there, file by file; the manifest last, so that a
    // folder whose renames stopped part way holds no new manifest.
    for (const std::string& name : names) {
      const fs::path to = folder / PathOf(name);
      fs::rename(*staging / PathOf(name), to, error);
      if (error) {
        // Windows renames onto no existing file.
        std::error_code removed;
        fs::remove(to, removed);
        error.clear();
        fs::rename(*staging / PathOf(name), to, error);
      }
      if (error) {
        DataError(CannotWriteMessage(InFolder(dir, name), error) + "; the project in " + Quoted(dir) +
                  " is incomplete: free the cause and extract again with --force");
        std::error_code ignored;
        fs::remove_all(*staging, ignored);
        return ExitDataError;
      }
    }
    fs::remove(*staging, error);
  }

  for (const auto& [absolute, file] : {std::pair(imageAbsolute, imagePath), std::pair(paletteAbsolute, paletteFile)}) {
    if (!absolute) continue;
    PrintError("warning: " + Quoted(file) + " lies on another drive than " + Quoted(dir) +
               ": the manifest names it by its absolute path, so the project names this machine's drive");
  }
  std::size_t blocks = 0;
  for (const project::RunEntry& run : extraction.Project.Runs) blocks += run.Pieces.size();
  PrintFact("manifest: " + manifestPath);
  PrintFact("pictures: " + DecString(static_cast<std::int64_t>(extraction.Pictures.size())));
  PrintFact("blocks: " + DecString(static_cast<std::int64_t>(blocks)));
  for (const project::ShortenedRun& run : extraction.Shortened) {
    PrintFact("shortened: " + HexNumber(run.Offset) + ", its last block " + HexNumber(run.LeftOut) + " left out (" +
              DecString(static_cast<std::int64_t>(run.LeftOutDecoded)) +
              " bytes, no whole tiles, and weak: no encoder's block)");
  }
  for (const project::SkippedRun& run : extraction.Skipped) {
    const std::string why = run.Why == project::SkipReason::PartTile   ? "no whole tiles"
                            : run.Why == project::SkipReason::TooLarge ? "more than a picture holds"
                                                                       : "too many cells in this layout";
    PrintFact("skipped: " + HexNumber(run.Offset) + ", decodes to " +
              DecString(static_cast<std::int64_t>(run.Decoded)) + " bytes, " + why);
  }
  return FinishOutput(ExitDone, Quoted(manifestPath) + " was saved");
}

// What the file `out` is of the files a build of `manifest` (in the folder
// `dir`, at `manifestPath`) reads, compared by identity (SameFile: the same
// file by another name or through a link), in words; nothing when it is
// none of them.
std::optional<std::string> FileTheBuildReads(const std::string& out, const std::string& dir,
                                             const std::string& manifestPath, const project::Manifest& manifest) {
  const auto is = [&](const std::string& path) { return SameFile(out, path); };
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
      WholeRegularFile(manifestPath, MaxManifestFile, "a manifest is never that large", ProjectFileOnly);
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
  const std::optional<std::vector<std::uint8_t>> original = WholeRegularFile(
      originalPath, MaxInsertImageSize, "images of at most 256 MiB (268435456 bytes) are taken", ProjectFileOnly);
  if (!original) return ExitDataError;
  // Size and CRC-32 first, before any picture is read; the SHA-256 too is
  // checked by the build itself.
  if (original->size() != manifest->Original.Size || Crc32(*original) != manifest->Original.Crc32) {
    return DataError(Quoted(originalPath) + " has changed since it was extracted (" +
                     DecString(static_cast<std::int64_t>(original->size())) + " bytes, CRC32 0x" +
                     HexDigits(Crc32(*original), 8) + "; " + Quoted(manifestPath) + " records " +
                     DecString(static_cast<std::int64_t>(manifest->Original.Size)) + " bytes, CRC32 0x" +
                     HexDigits(manifest->Original.Crc32, 8) +
                     "); put the original image back, or extract the project again" + nothing);
  }
  // The palettes, each file read once.
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<std::vector<std::uint8_t>> runTiles;
  for (const project::RunEntry& run : manifest->Runs) {
    const std::optional<tiles::Palette> palette = EntryColours(dir, run, files, at(run));
    if (!palette) return ExitDataError;
    const tiles::Palette& colours = *palette;
    const std::string picturePath = InFolder(dir, run.Picture);
    {
      ScopedInputFile input(picturePath);
      if (!IsExistingFile(input.File)) {
        return DataError(at(run) + "the picture " + Quoted(picturePath) +
                         " is missing; put it back (zembrik --extract makes it) or remove the run's entry" + nothing);
      }
    }
    const std::optional<std::vector<std::uint8_t>> png =
        WholeRegularFile(picturePath, MaxPictureFile, "the PNG of a run is never that large (at most 128 MiB are read)",
                         ProjectFileOnly);
    if (!png) return ExitDataError;
    project::PictureTiles read = project::ReadPictureTiles(*png, run, colours);
    if (!read.Tiles && read.Pixels.PaletteDiffers) {
      // Recoloured in an editor (its indices kept), or antialiased: the
      // run's colours are the entry's palette, never the picture's.
      return DataError(at(run) + Quoted(picturePath) + ": " + read.Error + "; " +
                       tiles::PaletteDiffersText(read.Pixels, colours, "the run's") +
                       ", and a picture's palette never recolours the run: change the run's \"palette\" in the "
                       "manifest to recolour it, or draw in the run's 16 colours only (no antialiasing)" +
                       nothing);
    }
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
