// --patch ORIGINAL CHANGED PATCH, --apply PATCH FILE OUT (rom/patch.h) and
// --find IMAGE TILES (rom/find.h).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/entry.h"
#include "cli/extended.h"
#include "cli/form_support.h"
#include "cli/forms.h"
#include "cli/messages.h"
#include "gfx/picture.h"
#include "gfx/png.h"
#include "gfx/tiles.h"
#include "rom/find.h"
#include "rom/patch.h"
#include "state/save_state.h"
#include "text/hex_text.h"
#include "text/number_text.h"
#include "text/path.h"

namespace zembrik {
namespace {

// The images a patch is made from or applied to are read whole (so is the
// patch): at most MaxPatchedSize each.
constexpr const char* TooLarge = "patches are made and applied for files of at most 256 MiB (268435456 bytes)";
// A tile file or its picture for --find: as --png and --from-png take them.
constexpr std::uint64_t MaxTileFile = std::uint64_t{tiles::MaxTiles} * tiles::TileBytes;
// 128 MiB, built in 64 bits. Find reads TILES under this limit first, since the kind of the file
// is known only from its bytes.
constexpr std::uint64_t MaxPictureFile = std::uint64_t{128} << 20;

// DecString takes a signed number; the cast keeps every value below 2^63.
std::string Dec(std::uint64_t value) { return DecString(static_cast<std::int64_t>(value)); }
// Asks for eight digits, the full width of a 32-bit checksum.
std::string Crc(std::uint32_t value) { return HexDigits(value, 8); }

// Decides by the text after the last dot of the name, in any letter case: "hack.v2.BPS" gives Bps.
// A name without a dot, or with another extension, gives nothing, which Patch turns into a usage
// error before it reads a file.
std::optional<patch::PatchKind> KindByExtension(const std::string& path) {
  std::string name = PathName(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char above 0x7F can be.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "bps") return patch::PatchKind::Bps;
  if (extension == "ips") return patch::PatchKind::Ips;
  return std::nullopt;
}

const char* KindName(patch::PatchKind kind) { return kind == patch::PatchKind::Bps ? "BPS" : "IPS"; }

// The patch size is a parameter because facts.Bytes holds the patch after MakePatch but the output
// file after ApplyPatch. The CRC32 lines are for BPS only, as the IPS format carries no checksums.
void PrintSizes(const patch::PatchResult& facts, std::size_t patchSize) {
  PrintFact(std::string("kind: ") + KindName(facts.Kind));
  PrintFact("patch size: " + Dec(patchSize));
  PrintFact("source size: " + Dec(facts.SourceSize));
  if (facts.Kind == patch::PatchKind::Bps) PrintFact("source CRC32: " + Crc(facts.SourceCrc));
  PrintFact("target size: " + Dec(facts.TargetSize));
  if (facts.Kind == patch::PatchKind::Bps) {
    PrintFact("target CRC32: " + Crc(facts.TargetCrc));
    PrintFact("patch CRC32: " + Crc(facts.PatchCrc));
  }
}

// The words for a patch that cannot be applied; nothing was written.
std::string ApplyProblem(const patch::PatchResult& facts, const std::string& patchPath, const std::string& filePath) {
  // The texts below end without a full stop, since Apply adds ". Nothing was written" to them.
  const std::string p = Quoted(patchPath);
  const std::string f = Quoted(filePath);
  // FoundSize and FoundCrc are what was measured, the other fields what the patch states. What
  // FoundCrc covers depends on the failure: the patch's own bytes, FILE, or the result.
  switch (facts.Failure) {
    case patch::PatchFailure::NotAPatch:
      return p +
             " is no BPS or IPS patch (it starts neither with \"BPS1\" nor with \"PATCH\"); give a .bps or .ips file";
    case patch::PatchFailure::Truncated:
      return p + " ends before the patch does (it was cut short); get the whole patch again";
    case patch::PatchFailure::Malformed:
      return p +
             " is damaged: it reads outside its files, claims a file over 256 MiB or holds bytes after its end; "
             "get the patch again";
    case patch::PatchFailure::PatchCrc:
      return p + " is damaged: its bytes give CRC32 " + Crc(facts.FoundCrc) + " where it says " + Crc(facts.PatchCrc) +
             "; get the patch again";
    case patch::PatchFailure::SourceSize:
      return f + " holds " + Dec(facts.FoundSize) + " bytes, but " + p + " is for a file of " + Dec(facts.SourceSize) +
             " bytes; apply it to the image it was made from";
    case patch::PatchFailure::SourceCrc:
      return f + " has CRC32 " + Crc(facts.FoundCrc) + ", but " + p + " is for a file with CRC32 " +
             Crc(facts.SourceCrc) + "; apply it to the image it was made from (not one already patched)";
    case patch::PatchFailure::TargetCrc:
      return p + " gives a file with CRC32 " + Crc(facts.FoundCrc) + " where it promises " + Crc(facts.TargetCrc) +
             "; the patch is damaged, get it again";
    // Also takes IpsBeyondReach, a failure of making a patch that Patch words itself.
    default:
      return p + " cannot be applied";
  }
}

}  // namespace

// Names are checked first, then both images are read, and PATCH is written only once the whole
// patch is in memory, so a failure before Save leaves an existing file of that name as it was.
int Patch(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 3, "ORIGINAL CHANGED PATCH")) return ExitUsageError;
  const std::string& originalPath = args[1];
  const std::string& changedPath = args[2];
  const std::string& patchPath = args[3];
  const std::optional<patch::PatchKind> kind = KindByExtension(patchPath);
  if (!kind) {
    return UsageError(Quoted(patchPath) +
                      " ends neither in .bps nor in .ips; name the patch PATCH.bps (BPS, with checksums) or "
                      "PATCH.ips");
  }
  // Must come before Save, which would otherwise write the patch over one of the images.
  if (SameFile(patchPath, originalPath) || SameFile(patchPath, changedPath)) {
    return UsageError(Quoted(patchPath) + " names an image the patch is made from; give the patch a name of its own");
  }
  // ORIGINAL is read first, so when neither image can be read only its error appears.
  const std::optional<std::vector<std::uint8_t>> original = WholeFile(originalPath, patch::MaxPatchedSize, TooLarge);
  if (!original) return ExitDataError;
  const std::optional<std::vector<std::uint8_t>> changed = WholeFile(changedPath, patch::MaxPatchedSize, TooLarge);
  if (!changed) return ExitDataError;
  const patch::PatchResult made = patch::MakePatch(*kind, *original, *changed);
  // IPS stores offsets in 24 bits, so a record can start at 0xFFFFFF at most; made.Offset is the
  // place that cannot be reached.
  if (made.Failure == patch::PatchFailure::IpsBeyondReach) {
    // Here the files agree up to CHANGED's end and only the cut is the trouble. With an ORIGINAL
    // of 32 MiB and a CHANGED of 20 MiB that match in the first 20, Offset equals CHANGED's size,
    // so the message speaks of length and not of a differing byte.
    if (changed->size() < original->size() && made.Offset == changed->size()) {
      return DataError(Quoted(changedPath) + " is " + Dec(changed->size()) + " bytes, shorter than " +
                       Quoted(originalPath) +
                       ", and an IPS patch can cut a file only to fewer than 16 MiB; nothing "
                       "was written. Name the patch .bps instead");
    }
    return DataError(Quoted(changedPath) + " differs from " + Quoted(originalPath) + " at 0x" +
                     HexDigits(made.Offset, 1) +
                     ", at 16 MiB or beyond, where an IPS patch cannot reach; nothing was written. Name the patch "
                     ".bps instead");
  }
  // The facts are printed only after the save, so a reported patch is one that was written.
  if (!Save(patchPath, made.Bytes)) return ExitDataError;
  PrintFact("patch: " + PathName(patchPath));
  PrintSizes(made, made.Bytes.size());
  // The second argument makes a failed report still tell that the patch itself was saved.
  return FinishOutput(ExitDone, Quoted(patchPath) + " was saved");
}

// ApplyPatch builds the whole result in memory and its failure is tested before Save, so a damaged
// patch or a wrong FILE leaves OUT untouched.
int Apply(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 3, "PATCH FILE OUT")) return ExitUsageError;
  const std::string& patchPath = args[1];
  const std::string& filePath = args[2];
  const std::string& outPath = args[3];
  // Compared by SameFile and not as text, before anything is read. When OUT is both FILE and the
  // patch, the message names FILE.
  if (SameFile(outPath, filePath) || SameFile(outPath, patchPath)) {
    return UsageError(Quoted(outPath) + " names " + (SameFile(outPath, filePath) ? "FILE" : "the patch") +
                      ", which --apply never writes; give OUT a name of its own");
  }
  const std::optional<std::vector<std::uint8_t>> patchBytes = WholeFile(patchPath, patch::MaxPatchedSize, TooLarge);
  if (!patchBytes) return ExitDataError;
  const std::optional<std::vector<std::uint8_t>> file = WholeFile(filePath, patch::MaxPatchedSize, TooLarge);
  if (!file) return ExitDataError;
  // Bytes may be used only when Failure is None; every other value ends the form here.
  const patch::PatchResult applied = patch::ApplyPatch(*patchBytes, *file);
  if (applied.Failure != patch::PatchFailure::None) {
    return DataError(ApplyProblem(applied, patchPath, filePath) + ". Nothing was written");
  }
  if (!Save(outPath, applied.Bytes)) return ExitDataError;
  PrintFact("output: " + PathName(outPath));
  PrintSizes(applied, patchBytes->size());
  return FinishOutput(ExitDone, Quoted(outPath) + " was saved");
}

// TILES may be a save state, a PNG or raw tiles, told apart by the content and not by the
// extension. The last two become plain tile bytes in `wanted` and share the search below; a save
// state goes to FindState.
int Find(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 2, "IMAGE TILES")) return ExitUsageError;
  const std::string& imagePath = args[1];
  const std::string& tilesPath = args[2];
  const std::optional<std::vector<std::uint8_t>> file = WholeFile(
      tilesPath, MaxPictureFile,
      "a tile file holds at most 131,072 tiles (4 MiB), its PNG at most 128 MiB, a save state at most 16 MiB");
  if (!file) return ExitDataError;
  if (state::HasStateSignature(*file)) {
    // The first read allowed 128 MiB, so the smaller limit of a save state has to be applied here.
    if (file->size() > state::MaxStateFile) {
      return DataError(Quoted(tilesPath) + " holds " + Dec(file->size()) +
                       " bytes, which no save state does; it reads GST, BlastEm and Genesis Plus GX states");
    }
    return FindState(imagePath, tilesPath, *file);
  }
  std::vector<std::uint8_t> wanted;
  if (png::HasSignature(*file)) {
    // A picture: read as --from-png reads one without a palette or layout.
    tiles::PictureRead read = tiles::ReadPicture(*file, {});
    if (!read.Tiles) return DataError(Quoted(tilesPath) + ": " + read.Message);
    wanted = std::move(*read.Tiles);
  } else {
    // Tested before the division into tiles, so that an oversized file is told its limit, whatever
    // its remainder.
    if (file->size() > MaxTileFile) {
      return DataError(Quoted(tilesPath) + " holds " + Dec(file->size()) +
                       " bytes; a tile file holds at most 131,072 tiles (4 MiB)");
    }
    // Emptiness needs its own test because 0 % 32 is 0. A file of 100 bytes fails with a remainder
    // of 4.
    if (file->empty() || file->size() % tiles::TileBytes != 0) {
      return DataError(Quoted(tilesPath) + " holds " + Dec(file->size()) +
                       " bytes, no whole number of 32-byte tiles; give whole 4bpp tiles or a PNG");
    }
    wanted = *file;
  }
  // Counted before the image is read, so hopeless tiles are refused without loading up to 256 MiB.
  // The count also goes into each result line.
  const std::size_t evident = CountEvidentTiles(wanted);
  if (evident == 0) {
    return DataError(Quoted(tilesPath) +
                     " holds only tiles of one colour, which are everywhere and tell nothing; give tiles with a "
                     "drawing");
  }
  const std::optional<std::vector<std::uint8_t>> image =
      WholeFile(imagePath, patch::MaxPatchedSize, "--find reads images of at most 256 MiB");
  if (!image) return ExitDataError;
  FindSearch searched;
  const std::vector<TileMatch> matches = FindTiles(*image, wanted, &searched);
  // Finding nothing is a result and not an error: it prints its own line, which draws on what
  // FindTiles left in `searched`, and the form still returns ExitDone.
  if (matches.empty()) PrintFact(NothingFoundLine(evident, searched));
  for (const TileMatch& m : matches) {
    if (!PrintFact(TileMatchLine(m, evident))) break;  // the end of the form reports it
  }
  return ExitDone;
}

}  // namespace zembrik
