// The messages that both interfaces share: the classic interface's
// one-line file errors on standard output, and the extended forms' facts
// and errors.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zembrik {

// The classic interface's messages of a file that cannot be read or
// written: one console line and an empty one, on standard output.
void PrintCannotRead(const std::string& path);
void PrintCannotWrite(const std::string& path);

// A staging file that could not be removed (the folder lets files be made
// but not removed): its name, so that the user can remove it. In the
// classic interface's style or the extended forms'.
void ReportLeftover(const std::string& path, bool extended);

// The extended forms' words for a file that cannot be read or written:
// `cannot read "NAME": ` (or `cannot write`), the system's reason (e.g.
// "No space left on device", "Permission denied", "Read-only file system"),
// and advice that follows from it; a missing file or a folder to be read is
// said so ("cannot find", "is a folder"). Without an error (none known) the
// advice is general. A file that another program holds open
// (platform::IsHeldByAnotherProgram) gets words of its own instead: another
// program has the file open; close it and run again. The one wording of a
// file that cannot be read.
std::string CannotRead(const std::string& path, std::error_code error = {});
std::string CannotWriteMessage(const std::string& path, std::error_code error);

// One line of an extended form's result on standard output, ended by the
// platform's line end. False when standard output has failed, now or
// before (its reader gone included): a form may stop producing output then.
// FinishOutput reports it.
bool PrintFact(std::string_view text);

// An extended form's error on standard error: "zembrik: " and `text`, ended
// by the platform's line end.
void PrintError(std::string_view text);

// The end of an extended form: writes what standard output still holds and
// returns `status`, unless a write to standard output failed for another
// reason than its reader going away (EPIPE: the output just ends, as with
// `| head`). Then it prints, once per run, "zembrik: cannot write to
// standard output: " and the system's reason (or, with `done`, a text
// saying what was done, e.g. that "x.bin" was saved: `done`, then ", but its
// report could not be written to standard output: " and the reason) and
// returns 1.
int FinishOutput(int status, std::string_view done = {});

// An extended form that ran out of memory: "zembrik: not enough memory for
// FORM on "FILE"" (its first argument after the form) and advice; returns 1.
int ReportOutOfMemory(const std::vector<std::string>& args);

// `text` between double quotes, as messages show names.
std::string Quoted(std::string_view text);

}  // namespace zembrik
