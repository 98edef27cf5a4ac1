// The messages that both interfaces share: the described tool's one-line
// file errors on standard output, and the extended forms' facts and errors.
#pragma once

#include <string>
#include <string_view>

namespace zembrik {

// The described interface's messages of a file that cannot be read or
// written: one console line and an empty one, on standard output.
void PrintCannotRead(const std::string& path);
void PrintCannotWrite(const std::string& path);

// A staging file that could not be removed (the folder lets files be made
// but not removed): its name, so that the user can remove it. In the
// described interface's style or the extended forms'.
void ReportLeftover(const std::string& path, bool extended);

// One line of an extended form's result on standard output, ended by the
// platform's line end. False when standard output has failed, now or
// before: a form may stop producing output then.
bool PrintFact(std::string_view text);

// An extended form's error on standard error: "zembrik: " and `text`, ended
// by the platform's line end.
void PrintError(std::string_view text);

// `text` between double quotes, as messages show names.
std::string Quoted(std::string_view text);

}  // namespace zembrik
