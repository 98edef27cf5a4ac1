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
  const std::string name(state::FormatName(read.Kind));
  std::string head = Quoted(path) + " is no save state zembrik reads: it reads GST, BlastEm and Genesis Plus GX states";
  const std::string tag = read.Tag.empty() ? std::string("a tag that is not text") : "the tag " + Quoted(read.Tag);
  switch (read.Why) {
    case state::Failure::None:
    case state::Failure::NotAState:
      break;
    case state::Failure::Truncated:
      return head + "; it begins as a" + (read.Kind == state::Format::Gst ? " " : "n ") + name + " state but ends at " +
             Dec(read.Have) + " bytes, before its video memory ends at " + Dec(read.Need) + " (cut short?)";
    case state::Failure::NoVdp:
      return head + "; it is a BlastEm state without a VDP section";
    case state::Failure::VdpShort:
      return head + "; it is a BlastEm state whose VDP section holds " + Dec(read.Have) + " bytes, not the " +
             Dec(read.Need) + " it takes";
    case state::Failure::VramSize:
      return head + "; it is a BlastEm state of " + Dec(read.Have) +
             " KiB of video memory, not a Mega Drive's 64 (a Master System's or Game Gear's?)";
    case state::Failure::OtherTag:
      return head + " (Genesis Plus GX's of its version 1.7.6, tagged \"GENPLUS-GX 1.7.6\"); this one has " + tag +
             ", whose layout zembrik does not know";
    case state::Failure::OtherCore:
      return head + "; it is a RetroArch state of another core than Genesis Plus GX (its state begins with " + tag +
             ")";
    case state::Failure::NoCoreState:
      return head + "; it is a RetroArch state that holds no core state (no \"MEM \" block)";
    case state::Failure::BadContainer:
      return head + "; it is a RetroArch state whose blocks run past its end (to " + Dec(read.Need) + " of " +
             Dec(read.Have) + " bytes; cut short?)";
    case state::Failure::OtherContainer:
      return head + "; it is a RetroArch state of container version " + Dec(read.Have) + ", where 1 is read";
    case state::Failure::NotMegaDrive:
      return head +
             "; it is a Genesis Plus GX state, but its colours are not a Mega Drive's (a Master System's or "
             "Game Gear's state?)";
  }
  return head;
}

std::optional<state::VideoState> ReadStateFile(const std::string& path) {
  std::error_code error;
  const std::optional<std::vector<std::uint8_t>> bytes = ReadWholeInput(path, state::MaxStateFile, error);
  if (!bytes) {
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
  if (!input.File.Handle || !input.File.Regular) return false;
  const std::size_t n = input.File.Size < SignatureBytes ? static_cast<std::size_t>(input.File.Size) : SignatureBytes;
  std::optional<std::vector<std::uint8_t>> head = ReadAt(input.File, 0, n);
  return head && state::HasStateSignature(*head);
}

}  // namespace zembrik
