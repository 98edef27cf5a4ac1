/*
 * Words the tool's errors and results and writes them out. PrintCannotRead, PrintCannotWrite and
 * the plain case of ReportLeftover end their lines in a fixed CR LF and show PathName of the path;
 * the extended forms' errors go through PrintError, with its prefix and the platform's line end.
 * CannotRead and CannotWriteMessage only build text, which the caller prints. Facts go to standard
 * output, and FinishOutput comes after them to flush it and settle the exit status.
 */
#include "cli/messages.h"

#include <cerrno>

#include "cli/console.h"
#include "cli/entry.h"
#include "cli/extended.h"
#include "platform/platform.h"
#include "text/path.h"

namespace zembrik {
namespace {

// The system's words for `error`, or nothing when none is known.
std::string Reason(std::error_code error) { return error ? ": " + error.message() : std::string(); }

// Whether `error` is `code`, in whichever category the platform gave it.
bool Is(std::error_code error, std::errc code) { return error == std::make_error_condition(code); }

// Whether `error` is a disk quota's refusal, where the system has quotas.
bool IsQuota(std::error_code error) {
#ifdef EDQUOT
  // std::errc has no name for a quota refusal, so the errno value itself is compared.
  return error == std::error_code(EDQUOT, std::generic_category());
#else
  (void)error;
  return false;
#endif
}

}  // namespace

std::string Quoted(std::string_view text) {
  std::string quoted;
  // The two extra characters are the quotes; the text between them is copied unescaped.
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

void PrintCannotRead(const std::string& path) { PrintLine("Cannot read file: " + Quoted(PathName(path)) + "\r\n"); }

void PrintCannotWrite(const std::string& path) { PrintLine("Cannot write file: " + Quoted(PathName(path)) + "\r\n"); }

void ReportLeftover(const std::string& path, bool extended) {
  if (extended) {
    PrintError("could not remove the staging file " + Quoted(path) + "; remove it by hand");
  } else {
    PrintLine("Cannot remove file: " + Quoted(PathName(path)) + "\r\n");
  }
}

namespace {

// The words for a file that another program holds open, for either job.
std::string HeldOpenMessage(std::string_view job, const std::string& path) {
  return std::string(job) + " " + Quoted(path) +
         ": another program has the file open; close it (an emulator that has the image loaded, say) and run again";
}

}  // namespace

std::string CannotRead(const std::string& path, std::error_code error) {
  // Asked before the other tests, so that a held file gets the advice to close the other program
  // even if its code would match one of them too.
  if (platform::IsHeldByAnotherProgram(error)) return HeldOpenMessage("cannot read", path);
  if (Is(error, std::errc::no_such_file_or_directory)) {
    return "cannot find " + Quoted(path) + "; check the name and the folder";
  }
  // This sentence and the one for a missing file leave out the system's reason. Readable passes in
  // exactly these two codes for a directory and a missing path.
  if (Is(error, std::errc::is_a_directory)) return Quoted(path) + " is a folder; give the name of a file";
  // Stands when no test below matches. With an empty error Reason adds nothing, and the text
  // reads: cannot read "a.bin"; check that you may read it and so on.
  std::string advice = "check that you may read it and that no other program holds it";
  if (Is(error, std::errc::permission_denied) || Is(error, std::errc::operation_not_permitted)) {
    advice = "check that you may read it";
  } else if (Is(error, std::errc::io_error)) {
    advice = "check that it did not shrink meanwhile and that its disk is sound";
  } else if (Is(error, std::errc::not_enough_memory)) {
    advice = "close other programs and try again";
  }
  return "cannot read " + Quoted(path) + Reason(error) + "; " + advice;
}

std::string CannotWriteMessage(const std::string& path, std::error_code error) {
  if (platform::IsHeldByAnotherProgram(error)) return HeldOpenMessage("cannot write", path);
  std::string advice = "check that its folder exists and may be written, and that no folder has its name";
  // A used-up quota and a full disk are both helped by freeing space, so they share their advice.
  if (Is(error, std::errc::no_space_on_device) || IsQuota(error)) {
    advice = "free some space there (or write elsewhere) and try again";
  } else if (Is(error, std::errc::permission_denied) || Is(error, std::errc::operation_not_permitted)) {
    advice = "check that you may write in its folder";
  } else if (Is(error, std::errc::read_only_file_system)) {
    advice = "its folder cannot be written at all; work in a folder on a writable file system";
  } else if (Is(error, std::errc::is_a_directory)) {
    advice = "a folder has its name; rename or remove that folder";
  } else if (Is(error, std::errc::file_exists)) {
    advice = "something that is no regular file (a link, a device) has its name; remove it";
  } else if (Is(error, std::errc::no_such_file_or_directory) || Is(error, std::errc::not_a_directory)) {
    // A target that does not exist yet is normal when writing, so this code is put down to the
    // folder, where CannotRead blames the name as well.
    advice = "check that its folder exists";
  } else if (Is(error, std::errc::filename_too_long)) {
    advice = "give its file a shorter name";
  } else if (Is(error, std::errc::file_too_large)) {
    advice = "its file system does not hold files of that size";
  }
  return "cannot write " + Quoted(path) + Reason(error) + "; " + advice;
}

bool PrintFact(std::string_view text) {
  // Text and line end are joined first so that they go out in one write.
  std::string line(text);
  line.append(platform::NativeLineEnd);
  return platform::WriteStandardOutput(line);
}

void PrintError(std::string_view text) {
  std::string line = "zembrik: ";
  line.append(text).append(platform::NativeLineEnd);
  platform::WriteStandardError(line);
}

int FinishOutput(int status, std::string_view done) {
  // Lasts for the whole run: a second call prints no second error, but still changes the status.
  static bool reported = false;
  if (platform::FlushStandardOutput()) return status;
  const std::error_code error = platform::StandardOutputError();
  // The reader closed the pipe because it wanted no more, as head does; that is no failure of the
  // job, so the status stays.
  if (Is(error, std::errc::broken_pipe)) return status;
  if (!reported) {
    reported = true;
    const std::string reason = error ? error.message() : std::string("the write failed");
    // `done` names work that is already finished, so that a lost report is not taken for a failed
    // save: "a.bin" was saved, but its report could not be written.
    if (done.empty()) {
      PrintError("cannot write to standard output: " + reason + "; check where it goes (a full disk, a closed file)");
    } else {
      PrintError(std::string(done) + ", but its report could not be written to standard output: " + reason);
    }
  }
  // Only success is turned into ExitDataError; a status that already tells of a failure is kept.
  return status == ExitDone ? ExitDataError : status;
}

int ReportOutOfMemory(const std::vector<std::string>& args) {
  // Works with any number of arguments: none gives "this form", while --info and a.bin give: not
  // enough memory for --info on "a.bin".
  std::string what = args.empty() ? std::string("this form") : args[0];
  if (args.size() >= 2) what += " on " + Quoted(args[1]);
  PrintError("not enough memory for " + what + "; close other programs, or give a smaller file");
  return ExitDataError;
}

}  // namespace zembrik
