// The extended forms: --help, --version, --optimal, --info and --insert.
// Each form checks its command line first (exit 2), then its files and data
// (exit 1), and writes nothing unless the whole job can be done.
#include "cli/extended.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/entry.h"
#include "cli/messages.h"
#include "cli/modes.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/optimal_encoder.h"
#include "codec/scan.h"
#include "util/file_access.h"
#include "util/number_text.h"
#include "util/path.h"
#include "util/png.h"
#include "util/tiles.h"

#ifndef ZEMBRIK_VERSION
#error "ZEMBRIK_VERSION must give the version (CMakeLists.txt sets it)"
#endif

namespace zembrik {
namespace {

constexpr std::string_view HelpText[] = {
    "zembrik packs and unpacks the graphics blocks of \"Tiny Toon Adventures - Buster's Hidden Treasure\".",
    "",
    "The classic forms (a banner first, console lines in CR LF, exit status 0 for refusals):",
    "  zembrik FILE HEXOFFSET   decode the block at HEXOFFSET of FILE into <stem>_<OFFSET>.bin",
    "  zembrik FILE             cut FILE into 2048-byte pieces, each packed into <stem>.<NN>.cmp.bin",
    "",
    "Extended forms (no banner; exit 0 done, 1 the files or data do not allow the job, 2 a malformed",
    "command line; offsets are hexadecimal, with an optional $, 0x or 0X in front):",
    "  zembrik --help                          this text",
    "  zembrik --version                       the version",
    "  zembrik --optimal FILE                  as zembrik FILE, but each block the smallest one that",
    "                                          decodes back to its piece; one line a block",
    "  zembrik --info FILE HEXOFFSET           the block at HEXOFFSET: its size word, packed and decoded",
    "                                          sizes, whether it ends at its size word and whether it",
    "                                          runs past the end of FILE; writes nothing",
    "  zembrik --insert IMAGE HEXOFFSET PIECE  packs PIECE (at most 2048 bytes) and writes the block over",
    "                                          the block at HEXOFFSET of IMAGE if it fits in its space:",
    "                                          the greedy block when it fits, else the smallest one",
    "  zembrik --png FILE [PALETTE]            FILE's 4bpp tiles as <stem>.png, 16 tiles a row, indexed; in",
    "                                          the colours of PALETTE (32 bytes: 16 Mega Drive colour",
    "                                          words) or 16 greys",
    "  zembrik --from-png PNG [PALETTE]        the tiles of a picture back as <stem>.bin",
    "  zembrik --scan IMAGE                    the offsets where a block plausibly starts, with their",
    "                                          packed and decoded sizes and the evidence",
    "",
    "Examples:",
    "  zembrik TT.bin 0x34A2A                  (0x needs no quoting; quote '$34A2A' in bash and PowerShell)",
    "  zembrik --info TT.bin 0x34A2A",
    "  zembrik --insert TT.bin 0x34A2A TT_34A2A.bin",
};

int UsageError(const std::string& message) {
  PrintError(message + "; see \"zembrik --help\"");
  return ExitUsageError;
}

int DataError(const std::string& message) {
  PrintError(message);
  return ExitDataError;
}

// Whether `args` (the form's name first) holds `count` arguments after the
// name; prints the usage error otherwise.
bool TakesArguments(const std::vector<std::string>& args, std::size_t count, std::string_view usage,
                    std::size_t optional = 0) {
  if (args.size() >= count + 1 && args.size() <= count + optional + 1) return true;
  UsageError(std::string(args[0]) + " takes " + (count == 0 ? "no arguments" : std::string(usage)));
  return false;
}

std::optional<std::uint64_t> OffsetArgument(const std::string& text) {
  const std::optional<std::uint64_t> offset = ParseStrictHex(text);
  if (!offset) {
    UsageError(Quoted(text) + " is not a hexadecimal offset (1 to 16 digits 0-9, A-F, after an optional $, 0x or 0X)");
  }
  return offset;
}

std::string CannotRead(const std::string& path) {
  return "cannot read " + Quoted(path) + "; check that you may read it and that no other program holds it";
}

// Whether `input` (of `path`) is an existing file that can be read; prints
// the error otherwise.
bool Readable(const InputFile& input, const std::string& path) {
  if (input.Kind == platform::PathKind::Directory) {
    DataError(Quoted(path) + " is a folder; give the name of a file");
  } else if (input.Kind == platform::PathKind::Missing) {
    DataError("cannot find " + Quoted(path) + "; check the name and the folder");
  } else if (!input.Handle) {
    DataError(CannotRead(path));
  } else {
    return true;
  }
  return false;
}

// The whole of the file `path`, at most `limit` bytes of it; prints the
// error otherwise (also when it holds more than `limit`).
std::optional<std::vector<std::uint8_t>> WholeFile(const std::string& path, std::uint64_t limit,
                                                   std::string_view tooLong) {
  ScopedInputFile input(path);
  if (!Readable(input.File, path)) return std::nullopt;
  if (input.File.Size > limit) {
    DataError(Quoted(path) + " holds " + DecString(static_cast<std::int64_t>(input.File.Size)) + " bytes; " +
              std::string(tooLong));
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> bytes = ReadAt(input.File, 0, static_cast<std::size_t>(input.File.Size));
  if (!bytes) DataError(CannotRead(path));
  return bytes;
}

// The offset must lie inside a file of `size` bytes.
bool OffsetInside(std::uint64_t offset, std::uint64_t size, const std::string& path) {
  if (offset < size) return true;
  DataError("offset 0x" + HexString(offset, 4) + " lies outside " + Quoted(path) + " (" +
            DecString(static_cast<std::int64_t>(size)) + " bytes); give an offset below 0x" + HexString(size, 4));
  return false;
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// The palette of a picture form: PALETTE's 32 bytes, or the greys.
std::optional<tiles::Palette> PaletteArgument(const std::vector<std::string>& args, std::size_t at) {
  if (args.size() <= at) return tiles::GreyPalette();
  const std::string& path = args[at];
  const std::optional<std::vector<std::uint8_t>> words =
      WholeFile(path, tiles::PaletteBytes, "a palette is the 32 bytes of 16 Mega Drive colour words");
  if (!words) return std::nullopt;
  if (words->size() != tiles::PaletteBytes) {
    DataError(Quoted(path) + " holds " + DecString(static_cast<std::int64_t>(words->size())) +
              " bytes; a palette is the 32 bytes of 16 Mega Drive colour words");
    return std::nullopt;
  }
  return tiles::PaletteFromWords(*words);
}

// Saves `bytes` as `path`; prints the error, with `whatToDo`, otherwise.
bool Save(const std::string& path, std::span<const std::uint8_t> bytes,
          std::string_view whatToDo = "check that its folder exists and may be written") {
  std::string leftover;
  const bool saved = SaveFile(path, bytes, &leftover);
  if (!leftover.empty()) ReportLeftover(leftover, true);
  if (!saved) DataError("cannot write " + Quoted(path) + "; " + std::string(whatToDo));
  return saved;
}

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

int Optimal(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 1, "FILE")) return ExitUsageError;
  const std::string& path = args[1];
  ScopedInputFile input(path);
  if (!Readable(input.File, path)) return ExitDataError;
  if (input.File.Size == 0) return DataError(Quoted(path) + " is empty; there is nothing to pack");
  CompressOptions options;
  options.Optimal = true;
  options.Extended = true;
  return CompressFile(path, input.File, options) ? ExitDone : ExitDataError;
}

int Info(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 2, "FILE HEXOFFSET")) return ExitUsageError;
  const std::string& path = args[1];
  const std::optional<std::uint64_t> offset = OffsetArgument(args[2]);
  if (!offset) return ExitUsageError;
  ScopedInputFile input(path);
  if (!Readable(input.File, path)) return ExitDataError;
  if (!OffsetInside(*offset, input.File.Size, path)) return ExitDataError;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(MaxBlockReach, input.File.Size - *offset));
  const std::optional<std::vector<std::uint8_t>> data = ReadAt(input.File, *offset, count);
  if (!data) return DataError(CannotRead(path));
  const DecodedBlock block = DecodeBlock(*data);
  PrintFact("size word: " + DecString(block.SizeWord));
  PrintFact("packed size: " + DecString(static_cast<std::int64_t>(block.Consumed)));
  PrintFact("decoded size: " + DecString(static_cast<std::int64_t>(block.Bytes.size())));
  PrintFact(std::string("ends at its size word: ") + YesNo(block.Extent == SizeWordBytes + block.SizeWord));
  PrintFact(std::string("runs past the end of the file: ") + YesNo(block.Extent > data->size()));
  return ExitDone;
}

int Insert(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 3, "IMAGE HEXOFFSET PIECE")) return ExitUsageError;
  const std::string& imagePath = args[1];
  const std::string& piecePath = args[3];
  const std::optional<std::uint64_t> offset = OffsetArgument(args[2]);
  if (!offset) return ExitUsageError;

  const std::optional<std::vector<std::uint8_t>> piece =
      WholeFile(piecePath, BlockSize, "a block holds at most 2048; split it (zembrik --optimal does)");
  if (!piece) return ExitDataError;
  std::optional<std::vector<std::uint8_t>> image =
      WholeFile(imagePath, SIZE_MAX, "it is too large to be held in memory");
  if (!image) return ExitDataError;
  if (!OffsetInside(*offset, image->size(), imagePath)) return ExitDataError;
  if (!IsMarkedWritable(imagePath)) {
    return DataError(Quoted(imagePath) + " is read-only; make it writable to insert into it");
  }

  // The old block's space: the bytes it reads, to the end of the image when
  // it runs past it.
  const std::size_t at = static_cast<std::size_t>(*offset);
  const std::span<const std::uint8_t> from(image->data() + at, image->size() - at);
  const std::size_t space = DecodeBlock(from.first(std::min(from.size(), MaxBlockReach))).Consumed;

  const char* encoder = "greedy";
  std::vector<std::uint8_t> block = EncodeBlock(*piece);
  if (block.size() > space) {
    encoder = "optimal";
    block = EncodeBlockOptimal(*piece);
  }
  if (block.size() > space) {
    return DataError(
        "the packed piece " + Quoted(piecePath) + " needs " + DecString(static_cast<std::int64_t>(block.size())) +
        " bytes, the block at 0x" + HexString(*offset, 4) + " of " + Quoted(imagePath) + " has " +
        DecString(static_cast<std::int64_t>(space)) + "; nothing was written. Shorten the piece or move the block");
  }
  std::copy(block.begin(), block.end(), image->begin() + static_cast<std::ptrdiff_t>(at));
  if (!Save(imagePath, *image, "it is as it was. Check that its folder may be written")) return ExitDataError;
  PrintFact(std::string("encoder: ") + encoder);
  PrintFact("packed size: " + DecString(static_cast<std::int64_t>(block.size())));
  PrintFact("space: " + DecString(static_cast<std::int64_t>(space)));
  PrintFact("bytes left: " + DecString(static_cast<std::int64_t>(space - block.size())));
  return ExitDone;
}

int Scan(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 1, "IMAGE")) return ExitUsageError;
  const std::optional<std::vector<std::uint8_t>> image = WholeFile(args[1], SIZE_MAX, "it is too large");
  if (!image) return ExitDataError;
  for (const ScanHit& hit : ScanImage(*image)) {
    std::string why = hit.RunLength > 1 ? "block " + DecString(static_cast<std::int64_t>(hit.RunIndex)) +
                                              " of a run of " + DecString(static_cast<std::int64_t>(hit.RunLength))
                                        : std::string("a block alone");
    why += ", no copy shorter than 3";
    if (hit.Greedy) why += ", exactly the greedy encoder's block";
    if (hit.Smallest) why += ", exactly the smallest block";
    if (hit.RunLength == 1 && !hit.Greedy && !hit.Smallest) why += " (weak)";
    PrintFact(HexString(hit.Offset, 4) + " " + DecString(static_cast<std::int64_t>(hit.Packed)) + " " +
              DecString(static_cast<std::int64_t>(hit.Decoded)) + " " + why);
  }
  return ExitDone;
}

}  // namespace

int RunExtended(const std::vector<std::string>& args) {
  const std::string& form = args[0];
  if (form == "--help") {
    if (!TakesArguments(args, 0, "")) return ExitUsageError;
    for (const std::string_view line : HelpText) PrintFact(line);
    return ExitDone;
  }
  if (form == "--version") {
    if (!TakesArguments(args, 0, "")) return ExitUsageError;
    PrintFact("zembrik " ZEMBRIK_VERSION);
    return ExitDone;
  }
  if (form == "--optimal") return Optimal(args);
  if (form == "--info") return Info(args);
  if (form == "--insert") return Insert(args);
  if (form == "--png") return ToPng(args);
  if (form == "--from-png") return FromPng(args);
  if (form == "--scan") return Scan(args);
  return UsageError("unknown option " + Quoted(form));
}

}  // namespace zembrik
