// What the extended forms share: their errors, the checks of their
// arguments and the reading and saving of their files. Each form checks its
// command line first (exit 2), then its files and data (exit 1), and writes
// nothing unless the whole job can be done.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/file_access.h"
#include "cli/options.h"
#include "gfx/tiles.h"

namespace zembrik {

// Prints a malformed command line's error (with the pointer to --help) and
// returns ExitUsageError.
int UsageError(const std::string& message);

// Prints the error of a file or data that does not allow the job and
// returns ExitDataError.
int DataError(const std::string& message);

// Whether `args` (the form's name first) holds `count` arguments after the
// name, and at most `optional` more; prints the usage error otherwise.
bool TakesArguments(const std::vector<std::string>& args, std::size_t count, std::string_view usage,
                    std::size_t optional = 0);

// `args` split by the options in `rules` (see SplitFormArguments); prints
// the usage error otherwise.
std::optional<FormArguments> ParseForm(const std::vector<std::string>& args, std::span<const OptionRule> rules);

// The layout that --width N (tiles a row, 1 to tiles::MaxTiles) and
// --sprite WxH (each side 1 to 4) of `form` give, set into `layout` (the
// fields of options not given left as they are); prints the usage error
// and returns false otherwise. The layout's own checks are the caller's.
bool LayoutOptions(const FormArguments& form, tiles::Layout* layout);

// A layout's fault (tiles::LayoutFaultOf) in the words of --width and
// --sprite.
std::string LayoutWords(tiles::LayoutFault fault, const tiles::Layout& layout);

// A strict hexadecimal offset; prints the usage error otherwise.
std::optional<std::uint64_t> OffsetArgument(const std::string& text);

// Whether `input` (of `path`) is an existing file that can be read; prints
// the error otherwise.
bool Readable(const InputFile& input, const std::string& path);

// The whole of the file `path`, at most `limit` bytes of it, whatever kind
// of file it is (ReadWholeInput: a pipe or FIFO read to its end); prints
// the error otherwise (also when it holds more than `limit`, with
// `tooLong`).
std::optional<std::vector<std::uint8_t>> WholeFile(const std::string& path, std::uint64_t limit,
                                                   std::string_view tooLong);

// WholeFile for a file that must be a regular one, as the files a project
// names are (a build reads them again and again): anything else (a pipe, a
// FIFO, a device) is refused at once, without waiting for a FIFO's writer,
// with "... is not a regular file; " and `why`.
std::optional<std::vector<std::uint8_t>> WholeRegularFile(const std::string& path, std::uint64_t limit,
                                                          std::string_view tooLong, std::string_view why);

// The offset must lie inside a file of `size` bytes; prints the error
// otherwise.
bool OffsetInside(std::uint64_t offset, std::uint64_t size, const std::string& path);

const char* YesNo(bool value);

// Whether two paths name one file (the same text, or the same existing
// file). The paths are UTF-8, which a std::filesystem::path made from a
// std::string is not on Windows.
bool SameFile(const std::string& a, const std::string& b);

// Whether the file `path` may be replaced: not a read-only file (the R
// attribute on Windows, no write permission on POSIX), which every form
// that replaces files refuses in --insert's words, "is read-only; make it
// writable"; prints the error otherwise.
bool Replaceable(const std::string& path);

// Saves `bytes` as `path` (refused, with nothing written, where
// Replaceable refuses it); prints the error otherwise: the system's reason
// and the advice that follows from it (CannotWriteMessage), then
// `whatToDo` when given.
bool Save(const std::string& path, std::span<const std::uint8_t> bytes, std::string_view whatToDo = {});

}  // namespace zembrik
