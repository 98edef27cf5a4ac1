// The picture forms: --png (tiles to a PNG) and --from-png (back).
#include <cstdint>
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
#include "gfx/picture.h"
#include "gfx/png.h"
#include "gfx/tiles.h"
#include "text/hex_text.h"
#include "text/number_text.h"
#include "text/path.h"

namespace zembrik {
namespace {

// The columns are the name, whether a value follows, whether it may repeat, and the number of
// values. --palette takes two, so ParsePictureCommand may use at[0] and at[1] whenever the option
// was given.
constexpr OptionRule ToPngOptionRules[] = {
    {"--width", true, false},
    {"--sprite", true, false},
    {"--palette", true, false, 2},
    {"--force", false, false},
};
// No --force here: FromPngChecked does not ask whether its output exists, so the option would have
// nothing to switch off.
constexpr OptionRule FromPngOptionRules[] = {
    {"--width", true, false},
    {"--sprite", true, false},
    {"--palette", true, false, 2},
};

// A tile file is at most what the cartridge holds; a PNG of one, even with
// 16-bit samples stored without compression, stays well below its limit.
constexpr std::uint64_t MaxTileFile = std::uint64_t{tiles::MaxTiles} * tiles::TileBytes;
// The largest tile file has 131,072 tiles of 64 pixels, or 8,388,608 pixels; at 8 bytes each (four
// 16-bit samples) they take 64 MiB, half of this limit.
constexpr std::uint64_t MaxPictureFile = std::uint64_t{128} << 20;

// A picture form's command line, checked.
struct PictureCommand {
  // The input file; the output's folder and stem are taken from it too.
  std::string Path;
  // Empty means that no palette was named: ReadPalette then gives the greys, and FromPngChecked
  // leaves the colours to the picture.
  std::string PaletteFile;                     // PALETTE, or --palette's IMAGE
  // Set only by --palette, so it also tells the two ways of naming a palette apart. For a save
  // state it is a palette line, not a byte offset.
  std::optional<std::uint64_t> PaletteOffset;  // --palette's HEXOFFSET
  tiles::Layout Layout;
  // Kept apart because Layout holds values even when neither option was given, and --from-png must
  // know whether the user chose them.
  bool LayoutGiven = false;  // --width or --sprite given
  bool Force = false;
};

// The form's arguments and options; prints the usage error otherwise. A
// form that `reads` a picture takes the tiles a row from it, so its
// --width need not be a multiple of the sprite's width.
std::optional<PictureCommand> ParsePictureCommand(const std::vector<std::string>& args,
                                                  std::span<const OptionRule> rules, std::string_view usage,
                                                  bool reads) {
  const std::optional<FormArguments> form = ParseForm(args, rules);
  if (!form) return std::nullopt;
  // Positional[0] is the form's name, so the file is at 1 and the optional PALETTE at 2.
  if (!TakesArguments(form->Positional, 1, usage, 1)) return std::nullopt;
  PictureCommand command;
  command.Path = form->Positional[1];
  command.Force = form->Has("--force");
  command.LayoutGiven = form->Has("--width") || form->Has("--sprite");
  if (!LayoutOptions(*form, &command.Layout)) return std::nullopt;
  const tiles::LayoutFault fault =
      reads ? tiles::ReadLayoutFaultOf(command.Layout) : tiles::LayoutFaultOf(command.Layout);
  if (fault != tiles::LayoutFault::None) {
    UsageError(LayoutWords(fault, command.Layout));
    return std::nullopt;
  }
  // A view into `form`, which lives until the end of this function; the strings kept are copied
  // into the command.
  const std::span<const std::string> at = form->Values("--palette");
  // More than two positional arguments means that PALETTE was given, as the form's name and the
  // file are the first two.
  if (!at.empty() && form->Positional.size() > 2) {
    UsageError("give the palette once: PALETTE or --palette IMAGE HEXOFFSET");
    return std::nullopt;
  }
  if (!at.empty()) {
    command.PaletteFile = at[0];
    command.PaletteOffset = OffsetArgument(at[1]);
    if (!command.PaletteOffset) return std::nullopt;
  } else if (form->Positional.size() > 2) {
    command.PaletteFile = form->Positional[2];
  }
  return command;
}

// The palette the command names, or the greys when it names none; prints
// the error otherwise. PALETTE is read to its end whatever kind of file it
// is (a pipe too): a save state (told by its signature) gives its palette
// line 0, any other file must be the 32 bytes. --palette's IMAGE must be a
// regular file: a save state gives its line HEXOFFSET (0 to 3), any other
// file the 32 bytes at HEXOFFSET.
std::optional<tiles::Palette> ReadPalette(const PictureCommand& command) {
  if (command.PaletteFile.empty()) return tiles::GreyPalette();
  const std::string& path = command.PaletteFile;
  const std::string palette = "a palette is the 32 bytes of 16 Mega Drive colour words, or a save state";
  // The order of the test matters: without an offset IsStateFile is not called, so a PALETTE that
  // is a pipe is left for ReadWholeInput to open. This branch returns on every path, so the code
  // after it always has an offset.
  if (!command.PaletteOffset || IsStateFile(path)) {
    std::error_code error;
    // The limit is that of a save state, the larger of the two kinds. A file beyond it can be
    // neither, so file_too_large gets the palette's wording and not that of an unreadable file.
    const std::optional<std::vector<std::uint8_t>> words = ReadWholeInput(path, state::MaxStateFile, error);
    if (!words) {
      DataError(error == std::errc::file_too_large ? Quoted(path) + " holds more than 32 bytes; " + palette
                                                   : CannotRead(path, error));
      return std::nullopt;
    }
    if (state::HasStateSignature(*words)) return StatePalette(*words, command.PaletteOffset.value_or(0), path);
    if (words->size() > tiles::PaletteBytes) {
      DataError(Quoted(path) + " holds more than 32 bytes; " + palette);
      return std::nullopt;
    }
    // Only shorter files get here, so the exact count is of use: a file of 30 bytes is told that
    // it holds 30.
    if (words->size() != tiles::PaletteBytes) {
      DataError(Quoted(path) + " holds " + DecString(static_cast<std::int64_t>(words->size())) + " bytes; " + palette);
      return std::nullopt;
    }
    return tiles::PaletteFromWords(*words);
  }
  const std::uint64_t offset = *command.PaletteOffset;
  ScopedInputFile input(path);
  if (!Readable(input.File, path)) return std::nullopt;
  if (!input.File.Regular) {
    DataError(Quoted(path) + " is not a regular file; --palette reads 32 bytes at an offset of a file");
    return std::nullopt;
  }
  // The size is tested first because the subtraction is unsigned and would wrap for a file under
  // 32 bytes. Subtracting from the size also avoids offset + 32, which could overflow. In a file
  // of 100 bytes offset 68 (0x44) is the last that fits.
  if (input.File.Size < tiles::PaletteBytes || offset > input.File.Size - tiles::PaletteBytes) {
    DataError("the 32 bytes of a palette at " + HexNumber(offset) + " run past the end of " + Quoted(path) + " (" +
              DecString(static_cast<std::int64_t>(input.File.Size)) + " bytes); give an offset of at most " +
              HexNumber(input.File.Size < tiles::PaletteBytes ? 0 : input.File.Size - tiles::PaletteBytes));
    return std::nullopt;
  }
  std::error_code error;
  // Can still fail after the range check, for instance when the disk reports an error.
  const std::optional<std::vector<std::uint8_t>> words = ReadAt(input.File, offset, tiles::PaletteBytes, &error);
  if (!words) {
    DataError(CannotRead(path, error));
    return std::nullopt;
  }
  return tiles::PaletteFromWords(*words);
}

// Called from the handlers of ToPng and FromPng, when unwinding has already freed the run's
// buffers, which leaves room to build this message.
int NoMemory(const std::string& path) {
  return DataError("there is not enough memory for " + Quoted(path) + "; nothing was written. Close other programs");
}

// Every check and conversion comes before Save, so an error in the tiles, the palette or the
// layout leaves no picture behind.
int ToPngChecked(const PictureCommand& command) {
  const std::string& path = command.Path;
  // Only the extension changes: "art/font.bin" gives "art/font.png" in the same folder.
  const std::string out = PathDir(path) + PathStem(path) + ".png";
  // Asked before any file is read, so a taken name is refused at once.
  if (!command.Force && platform::NameTaken(out)) {
    return DataError(Quoted(out) + " already exists; nothing was written. Give --force to replace it");
  }
  const std::optional<std::vector<std::uint8_t>> bytes =
      WholeFile(path, MaxTileFile, "a tile file holds at most 131,072 tiles (4 MiB)");
  if (!bytes) return ExitDataError;
  // Both bad counts must end here, since the tile count below is a plain division that would drop
  // a remainder: 100 bytes are 3 tiles and 4 bytes too many.
  const tiles::TileCount count = tiles::CountTiles(bytes->size());
  if (count == tiles::TileCount::Empty) return DataError(Quoted(path) + " is empty; it holds no tile");
  if (count == tiles::TileCount::PartTile) {
    return DataError(Quoted(path) + " holds " + DecString(static_cast<std::int64_t>(bytes->size())) + " bytes, " +
                     DecString(static_cast<std::int64_t>(bytes->size() % tiles::TileBytes)) +
                     " more than a whole number of 32-byte tiles; cut it to whole tiles");
  }
  const std::optional<tiles::Palette> palette = ReadPalette(command);
  if (!palette) return ExitDataError;
  std::string why;
  tiles::LayoutFault fault = tiles::LayoutFault::None;
  // On failure `why` holds the reason and `fault` says whether the layout caused it; only then is
  // the advice of LayoutWords added.
  const std::optional<tiles::Arranged> arranged = tiles::ArrangeTiles(*bytes, command.Layout, &why, &fault);
  if (!arranged) {
    if (fault != tiles::LayoutFault::None) why += "; " + LayoutWords(fault, command.Layout);
    return DataError(Quoted(path) + ": " + why + "; nothing was written");
  }
  const std::vector<std::uint8_t> picture = tiles::ArrangedToPng(*arranged, bytes->size() / tiles::TileBytes, *palette);
  if (!Save(out, picture)) return ExitDataError;
  PrintFact("picture: " + PathName(out));
  PrintFact("tiles: " + DecString(static_cast<std::int64_t>(bytes->size() / tiles::TileBytes)));
  PrintFact("width: " + DecString(std::int64_t{arranged->Width}));
  PrintFact("height: " + DecString(std::int64_t{arranged->Height}));
  return ExitDone;
}

int FromPngChecked(const PictureCommand& command) {
  const std::string& path = command.Path;
  {
    // Looks at the kind of file only. The inner block ends this input's life before WholeFile
    // opens the path again.
    ScopedInputFile input(path);
    if (!Readable(input.File, path)) return ExitDataError;
    if (!input.File.Regular) {
      return DataError(Quoted(path) + " is not a regular file; give a PNG file (its name makes the output's)");
    }
  }
  const std::optional<std::vector<std::uint8_t>> file =
      WholeFile(path, MaxPictureFile, "the PNG of a tile file is never that large (at most 128 MiB are read)");
  if (!file) return ExitDataError;
  // Read even when no palette is named; the greys it then returns are not passed on.
  const std::optional<tiles::Palette> palette = ReadPalette(command);
  if (!palette) return ExitDataError;
  // A picture --extract wrote carries its layout and colours: taken where
  // the command line gives none.
  tiles::PictureGiven given;
  // Set only for a named palette. Passing the greys here would count as the user's choice and push
  // aside the colours of the picture's own record.
  if (!command.PaletteFile.empty()) given.Colours = *palette;
  // Likewise, the default layout must not pass for a given one.
  if (command.LayoutGiven) given.Shape = command.Layout;
  const tiles::PictureRead read = tiles::ReadPicture(*file, given);
  if (!read.Tiles) {
    std::string advice;
    // Advice is added only when the pixels do not match the palette. `whose` follows the order in
    // which colours are chosen: the given palette, then the record's, then the greys.
    if (read.Pixels.PaletteDiffers) {
      // Recoloured, drawn in another palette, or antialiased.
      const char* whose = given.Colours            ? "the palette given"
                          : read.ColoursFromRecord ? "its record's"
                                                   : "the 16 greys";
      advice = "; " + tiles::PaletteDiffersText(read.Pixels, read.Colours, whose) +
               ": give the palette it is drawn in (PALETTE or --palette IMAGE HEXOFFSET), or draw in that "
               "palette's 16 colours only (no antialiasing)";
    }
    return DataError(Quoted(path) + ": " + read.Message + advice + "; nothing was written");
  }
  // A reference into `read`, which therefore has to outlive the save and the facts below.
  const std::vector<std::uint8_t>& bytes = *read.Tiles;
  // "art/font.png" gives "art/font.bin", so a tile file with that extension that went through
  // --png comes back under its first name.
  const std::string out = PathDir(path) + PathStem(path) + ".bin";
  if (!Save(out, bytes)) return ExitDataError;
  // Printed only for a picture that carries a record, with the offset noted in it.
  if (read.Record) PrintFact("made from: 0x" + HexDigits(read.Record->Offset, 4));
  PrintFact("tiles file: " + PathName(out));
  PrintFact("tiles: " + DecString(static_cast<std::int64_t>(bytes.size() / tiles::TileBytes)));
  PrintFact("bytes: " + DecString(static_cast<std::int64_t>(bytes.size())));
  return ExitDone;
}

}  // namespace

// Parsing has printed its own error when it returns nothing, so only the status is left to give.
// The conversion runs inside the try because its buffers grow with the input; `command` stays
// outside, as the handler needs its path.
int ToPng(const std::vector<std::string>& args) {
  const std::optional<PictureCommand> command =
      ParsePictureCommand(args, ToPngOptionRules, "FILE [PALETTE] [--width N] [--sprite WxH] [--force]", false);
  if (!command) return ExitUsageError;
  try {
    return ToPngChecked(*command);
  } catch (const std::bad_alloc&) {
    return NoMemory(command->Path);
  }
}

// Passes true for `reads`, so the layout is checked by the looser rule for pictures that bring
// their own width.
int FromPng(const std::vector<std::string>& args) {
  const std::optional<PictureCommand> command =
      ParsePictureCommand(args, FromPngOptionRules, "PNG [PALETTE] [--width N] [--sprite WxH]", true);
  if (!command) return ExitUsageError;
  try {
    return FromPngChecked(*command);
  } catch (const std::bad_alloc&) {
    return NoMemory(command->Path);
  }
}

}  // namespace zembrik
