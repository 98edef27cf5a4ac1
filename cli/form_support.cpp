/*
 * Turns the words of an extended form's command line into checked values, and reads and saves its
 * files, printing the error itself when a step fails. Callers mostly get back an empty optional or
 * false and choose the exit status: ExitUsageError after the command-line checks, ExitDataError
 * after the file checks. WholeRegularFile builds on Readable and WholeFile, and Save on
 * Replaceable. Nothing is remembered between calls.
 */
#include "cli/form_support.h"

#include <algorithm>
#include <filesystem>

#include "cli/extended.h"
#include "cli/messages.h"
#include "platform/platform.h"
#include "text/number_text.h"

namespace zembrik {

int UsageError(const std::string& message) {
  PrintError(message + "; see \"zembrik --help\"");
  return ExitUsageError;
}

int DataError(const std::string& message) {
  PrintError(message);
  return ExitDataError;
}

bool TakesArguments(const std::vector<std::string>& args, std::size_t count, std::string_view usage,
                    std::size_t optional) {
  // The extra 1 is the form's name in args[0]: with count 3 and optional 0, exactly four entries
  // pass. The name must be there, since the error below reads it.
  if (args.size() >= count + 1 && args.size() <= count + optional + 1) return true;
  UsageError(std::string(args[0]) + " takes " + (count == 0 ? "no arguments" : std::string(usage)));
  return false;
}

namespace {

// 1 to `most` in decimal digits only.
std::optional<std::uint32_t> Count(std::string_view text, std::uint32_t most) {
  // Seven digits make at most 9,999,999, so the sum below cannot overflow 32 bits. Leading zeros
  // count as digits: "0000004" gives 4, one more zero is refused.
  if (text.empty() || text.size() > 7) return std::nullopt;
  std::uint32_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n < 1 || n > most) return std::nullopt;
  return n;
}

}  // namespace

bool LayoutOptions(const FormArguments& form, tiles::Layout* layout) {
  // Each value is checked, and a later one replaces an earlier one.
  for (const std::string& text : form.Values("--width")) {
    const std::optional<std::uint32_t> n = Count(text, static_cast<std::uint32_t>(tiles::MaxTiles));
    if (!n) {
      UsageError("--width takes the tiles a row, 1 to " + DecString(static_cast<std::int64_t>(tiles::MaxTiles)) +
                 ", not " + Quoted(text));
      return false;
    }
    layout->PerRow = *n;
  }
  for (const std::string& text : form.Values("--sprite")) {
    // "2x4" splits into 2 and 4. In "2x4x1" the second part is "4x1", which Count refuses, and
    // "x4" fails on its empty first part. Without an x neither substr runs; npos + 1 would wrap to
    // 0 and read the whole text as the height.
    const std::size_t x = text.find_first_of("xX");
    const std::optional<std::uint32_t> w = x == std::string::npos ? std::nullopt : Count(text.substr(0, x), 4);
    const std::optional<std::uint32_t> h = x == std::string::npos ? std::nullopt : Count(text.substr(x + 1), 4);
    if (!w || !h) {
      UsageError("--sprite takes WxH, a sprite's width and height in tiles, each 1 to 4 (as 2x4), not " + Quoted(text));
      return false;
    }
    // Set only once both sides are good, so a bad pair changes neither. A --width taken above
    // stays set even when this option fails, so the layout is not to be used after false.
    layout->SpriteWidth = *w;
    layout->SpriteHeight = *h;
  }
  return true;
}

std::string LayoutWords(tiles::LayoutFault fault, const tiles::Layout& layout) {
  switch (fault) {
    case tiles::LayoutFault::PerRow:
      return "--width takes 1 to " + DecString(static_cast<std::int64_t>(tiles::MaxTiles)) + " tiles a row";
    case tiles::LayoutFault::SpriteSides:
      return "--sprite takes WxH, a sprite's width and height in tiles, each 1 to 4 (as 2x4)";
    // The figures are read from `layout`, so it must be the one the fault was found in: PerRow 5
    // with SpriteWidth 2 gives "--width 5 is not a multiple of the sprite's width (2 tiles)".
    case tiles::LayoutFault::NotMultiple:
      return "--width " + DecString(std::int64_t{layout.PerRow}) + " is not a multiple of the sprite's width (" +
             DecString(std::int64_t{layout.SpriteWidth}) + " tiles)";
    case tiles::LayoutFault::TooManyCells:
      return "give a --width that wastes fewer cells";
    case tiles::LayoutFault::None:
      break;
  }
  return {};
}

std::optional<std::uint64_t> OffsetArgument(const std::string& text) {
  // Offset 0 is a valid result, so callers must test the optional and not the number.
  const std::optional<std::uint64_t> offset = ParseStrictHex(text);
  if (!offset) {
    UsageError(Quoted(text) + " is not a hexadecimal offset (1 to 16 digits 0-9, A-F, after an optional $, 0x or 0X)");
  }
  return offset;
}

bool Readable(const InputFile& input, const std::string& path) {
  // The kind is looked at before the handle, and each kind gets a fixed code that CannotRead turns
  // into its own sentence. input.Error is used only for a path that is neither a directory nor
  // missing.
  if (input.Kind == platform::PathKind::Directory) {
    DataError(CannotRead(path, std::make_error_code(std::errc::is_a_directory)));
  } else if (input.Kind == platform::PathKind::Missing) {
    DataError(CannotRead(path, std::make_error_code(std::errc::no_such_file_or_directory)));
  } else if (!input.Handle) {
    DataError(CannotRead(path, input.Error));
  } else {
    return true;
  }
  return false;
}

std::optional<std::vector<std::uint8_t>> WholeFile(const std::string& path, std::uint64_t limit,
                                                   std::string_view tooLong) {
  std::error_code error;
  std::optional<std::vector<std::uint8_t>> bytes =
      ReadWholeInput(path, static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)), error);
  if (bytes) return bytes;
  if (error == std::errc::file_too_large) {
    // A regular file says how much it holds; a pipe only that it held more.
    ScopedInputFile input(path);
    // The size comes from opening the path again after the refused read, so it is the file's size
    // now.
    DataError(Quoted(path) + " holds " +
              (input.File.Regular ? DecString(static_cast<std::int64_t>(input.File.Size))
                                  : "more than " + DecString(static_cast<std::int64_t>(limit))) +
              " bytes; " + std::string(tooLong));
  } else {
    DataError(CannotRead(path, error));
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> WholeRegularFile(const std::string& path, std::uint64_t limit,
                                                          std::string_view tooLong, std::string_view why) {
  {
    // The inner block ends this input's lifetime before WholeFile opens the path anew.
    ScopedInputFile input(path);
    if (!Readable(input.File, path)) return std::nullopt;
    if (!input.File.Regular) {
      DataError(Quoted(path) + " is not a regular file; " + std::string(why));
      return std::nullopt;
    }
  }
  return WholeFile(path, limit, tooLong);
}

bool OffsetInside(std::uint64_t offset, std::uint64_t size, const std::string& path) {
  // An offset equal to the size is already outside: with 16 bytes, 15 passes and 16 fails. An
  // empty file has no valid offset.
  if (offset < size) return true;
  DataError("offset " + HexNumber(offset) + " lies outside " + Quoted(path) + " (" +
            DecString(static_cast<std::int64_t>(size)) + " bytes); give an offset below " + HexNumber(size));
  return false;
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

bool SameFile(const std::string& a, const std::string& b) {
  // Needed for names of files that do not exist yet, which equivalent below cannot match.
  if (a == b) return true;
  const auto path = [](const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  };
  std::error_code error;
  // With `error` passed, a failed lookup does not throw but gives false, so false can also mean
  // that the files could not be compared.
  return std::filesystem::equivalent(path(a), path(b), error) && !error;
}

bool Replaceable(const std::string& path) {
  if (!platform::IsReadOnlyFile(path)) return true;
  DataError(Quoted(path) + " is read-only; make it writable to replace it. Nothing was written");
  return false;
}

bool Save(const std::string& path, std::span<const std::uint8_t> bytes, std::string_view whatToDo) {
  if (!Replaceable(path)) return false;
  std::string leftover;
  std::error_code error;
  const bool saved = SaveFile(path, bytes, &leftover, &error);
  // Reported whether or not the save succeeded, and before the save's own error.
  if (!leftover.empty()) ReportLeftover(leftover, true);
  if (!saved) DataError(CannotWriteMessage(path, error) + (whatToDo.empty() ? "" : "; " + std::string(whatToDo)));
  return saved;
}

std::optional<FormArguments> ParseForm(const std::vector<std::string>& args, std::span<const OptionRule> rules) {
  std::string why;
  std::optional<FormArguments> parsed = SplitFormArguments(args, rules, &why);
  if (!parsed) UsageError(why);
  return parsed;
}

}  // namespace zembrik
