#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zembrik {

// The project's home, shown on banner line 6.
inline constexpr std::string_view HomeAddress = "https://zembrik.example";

// Exit statuses: every outcome of the argument checks is 0; a file that could
// not be read or written is 1.
inline constexpr int ExitDone = 0;
inline constexpr int ExitFileError = 1;

// Writes the banner and usage block: 21 console lines.
void PrintBanner();

// One run of the tool on the arguments after the program's name: the banner,
// the checks of argument 1 and of the offset, then decode mode (two
// arguments), encode mode (one) or the banner again (three or more).
// Several files dropped at once (argument 2 a path that exists, with a
// separator or a drive colon, never an offset) are each packed as one file
// dropped alone would be, under one banner. Returns the exit status.
int RunTool(const std::vector<std::string>& args);

}  // namespace zembrik
