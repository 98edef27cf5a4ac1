/*
 * Turns save-state bytes into a video state or a palette, and failures into printed messages. The
 * two readers that return a value print their own error before returning nothing, so a caller only
 * has to choose an exit code. Both decode with state::ReadState and word a refusal through
 * StateProblem, while IsStateFile looks at the signature alone and prints nothing.
 */
#include "cli/state_files.h"

#include <system_error>

#include "cli/file_access.h"
#include "cli/form_support.h"
#include "cli/messages.h"
#include "text/number_text.h"

namespace zembrik {
namespace {

std::string Dec(std::uint64_t value) { return DecString(static_cast<std::int64_t>(value)); }

// The first bytes of a file, enough for every signature.
constexpr std::size_t SignatureBytes = 16;

}  // namespace

std::string StateProblem(const std::string& path, const state::ReadResult& read) {
  return Quoted(path) + " " + state::FailureText(read);
}

std::optional<state::VideoState> ReadStateFile(const std::string& path) {
  std::error_code error;
  const std::optional<std::vector<std::uint8_t>> bytes = ReadWholeInput(path, state::MaxStateFile, error);
  if (!bytes) {
    // Only the size limit gets its own words here; any other read error is worded by CannotRead.
    DataError(error == std::errc::file_too_large
                  ? Quoted(path) + " holds more than " + Dec(state::MaxStateFile) +
                        " bytes, which no save state does; it reads GST, BlastEm and Genesis Plus GX states"
                  : CannotRead(path, error));
    return std::nullopt;
  }
  state::ReadResult read = state::ReadState(*bytes);
  if (!read.State) {
    DataError(StateProblem(path, read));
    return std::nullopt;
  }
  return std::move(*read.State);
}

std::optional<tiles::Palette> StatePalette(std::span<const std::uint8_t> bytes, std::uint64_t line,
                                           const std::string& path, const std::string& where) {
  if (line > 3) {
    DataError(where + Quoted(path) + " is a save state, whose palette lines are 0 to 3, not " + Dec(line) +
              "; give --palette STATE N with N from 0 to 3");
    return std::nullopt;
  }
  const state::ReadResult read = state::ReadState(bytes);
  if (!read.State) {
    DataError(where + StateProblem(path, read));
    return std::nullopt;
  }
  return tiles::PaletteFromWords(state::PaletteLineWords(*read.State, static_cast<unsigned>(line)));
}

bool IsStateFile(const std::string& path) {
  ScopedInputFile input(path);
  // A pipe is turned away before any byte is taken from it, so its content is still there for a
  // later reader.
  if (!input.File.Handle || !input.File.Regular) return false;
  // A 5-byte file asks for 5 bytes, a larger one for 16 at most.
  const std::size_t n = input.File.Size < SignatureBytes ? static_cast<std::size_t>(input.File.Size) : SignatureBytes;
  std::optional<std::vector<std::uint8_t>> head = ReadAt(input.File, 0, n);
  return head && state::HasStateSignature(*head);
}

}  // namespace zembrik
