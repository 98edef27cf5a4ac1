// The save-state forms: --state STATE (the facts of its video state),
// --screen STATE [OUT.png] (the screen drawn from it) and --find IMAGE STATE
// (where each of its VRAM tiles came from). The rules are the library's
// (state/); here are the files and the words.
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "cli/extended.h"
#include "cli/file_access.h"
#include "cli/form_support.h"
#include "cli/forms.h"
#include "cli/messages.h"
#include "cli/state_files.h"
#include "rom/patch.h"
#include "state/screen.h"
#include "state/trace.h"
#include "text/path.h"

namespace zembrik {
namespace {

// The argument count is checked first, because args[1] is read without a further test; args[0] is
// not the STATE.
int StateChecked(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 1, "STATE")) return ExitUsageError;
  const std::optional<state::VideoState> video = ReadStateFile(args[1]);
  if (!video) return ExitDataError;
  for (const std::string& line : state::StateFactLines(*video)) {
    if (!PrintFact(line)) break;  // the end of the form reports it
  }
  return ExitDone;
}

int ScreenChecked(const std::vector<std::string>& args) {
  const std::optional<FormArguments> form = ParseForm(args, {});
  if (!form) return ExitUsageError;
  if (!TakesArguments(form->Positional, 1, "STATE [OUT.png]", 1)) return ExitUsageError;
  const std::string& path = form->Positional[1];
  // Without OUT.png the picture goes beside the state: saves/level.gst gives
  // saves/level.screen.png.
  const std::string out =
      form->Positional.size() > 2 ? form->Positional[2] : PathDir(path) + PathStem(path) + ".screen.png";
  // Compared as files, not as text, so a link to the state is refused too. This has to come before
  // Save, which would otherwise write the picture over the state.
  if (SameFile(out, path)) {
    return UsageError(Quoted(out) + " names the state, which --screen never writes; give OUT.png a name of its own");
  }
  const std::optional<state::VideoState> video = ReadStateFile(path);
  if (!video) return ExitDataError;
  const state::Screen screen = state::DrawScreen(*video);
  // Saved before any fact is printed, so a failed write leaves no facts about a picture that was
  // not made.
  if (!Save(out, state::ScreenPng(screen))) return ExitDataError;
  const state::Display display = state::DisplayOf(*video);
  PrintFact("picture: " + PathName(out));
  PrintFact("width: " + std::to_string(screen.Width));
  PrintFact("height: " + std::to_string(screen.Height));
  // This line and the next appear only when the picture departs from what the state's own display
  // settings would show.
  if (display.Interlace != 0) PrintFact("interlace: drawn as the non-interlaced frame");
  if (!display.DisplayOn) PrintFact("display: off in the state, drawn as if on");
  return FinishOutput(ExitDone, Quoted(out) + " was saved");
}

}  // namespace

// Memory running out anywhere in the form, while reading or decoding, ends as a reported exit
// code; other exceptions pass through to the caller.
int State(const std::vector<std::string>& args) {
  try {
    return StateChecked(args);
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory(args);
  }
}

int Screen(const std::vector<std::string>& args) {
  try {
    return ScreenChecked(args);
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory(args);
  }
}

// Takes the state's bytes already read by the caller; statePath serves only the error message.
// Nothing is caught here, so std::bad_alloc reaches the caller.
int FindState(const std::string& imagePath, const std::string& statePath, std::span<const std::uint8_t> bytes) {
  // Decoded before the image is opened, so a bad state is refused without reading up to 256 MiB.
  const state::ReadResult read = state::ReadState(bytes);
  if (!read.State) return DataError(StateProblem(statePath, read));
  const std::optional<std::vector<std::uint8_t>> image =
      WholeFile(imagePath, patch::MaxPatchedSize, "--find reads images of at most 256 MiB");
  if (!image) return ExitDataError;
  const state::Trace trace = state::TraceTiles(*image, read.State->Vram);
  for (const state::Stretch& stretch : trace.Stretches) {
    // Returning here also skips drawing the screen, which is needed only for the closing count.
    if (!PrintFact(state::StretchLine(stretch))) return ExitDone;  // the end of the form reports it
  }
  const state::Screen screen = state::DrawScreen(*read.State);
  // Joins the two results: the trace says where tiles came from, the drawn screen which tiles it
  // used.
  PrintFact(state::OnScreenLine(state::CountOnScreen(trace, screen.TilesOnScreen)));
  return ExitDone;
}

}  // namespace zembrik
