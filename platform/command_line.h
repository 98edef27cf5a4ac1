#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zembrik::platform {

// Splits Windows command-line text into arguments, the program's own name
// first. Blanks are the codes 1 to 32; a stretch between double quotes keeps
// its blanks; an argument of at least two characters that begins and ends
// with a double quote loses those two; backslashes mean nothing special.
std::vector<std::string> SplitCommandLine(std::string_view text);

}  // namespace zembrik::platform
