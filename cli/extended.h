// The extended command forms: argument 1 begins with "--". They print no
// banner; results go to standard output one fact a line, errors to standard
// error as "zembrik: " and a message naming the file and what to do.
#pragma once

#include <string>
#include <vector>

namespace zembrik {

// Exit statuses of the extended forms.
inline constexpr int ExitDataError = 1;   // a file cannot be read or written, or the data does not allow the job
inline constexpr int ExitUsageError = 2;  // a malformed command line

// Runs the extended form named by args[0] (which begins with "--") on the
// arguments after it. Returns the exit status: 0 done, ExitDataError or
// ExitUsageError.
int RunExtended(const std::vector<std::string>& args);

}  // namespace zembrik
