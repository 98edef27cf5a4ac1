#pragma once

#include <string_view>

namespace zembrik {

// Line ends of every console line, on every platform.
inline constexpr std::string_view LineEnd = "\r\n";

// Writes `text` unchanged to standard output, then CR LF, in one write. A
// text that itself ends in CR LF is thus followed by an empty line. A failed
// write is not reported: it changes neither the run nor its exit status.
void PrintLine(std::string_view text);

// Writes `text` unchanged to standard output, its line ends included.
void PrintText(std::string_view text);

}  // namespace zembrik
