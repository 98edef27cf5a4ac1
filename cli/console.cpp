/*
 * Passes console text on to the platform layer's standard output.
 */
#include "cli/console.h"

#include <string>

#include "platform/platform.h"

namespace zembrik {

void PrintLine(std::string_view text) {
  // Joined first, so that text and line end go out in one call.
  std::string line;
  line.reserve(text.size() + LineEnd.size());
  line.append(text).append(LineEnd);
  platform::WriteStandardOutput(line);
}

void PrintText(std::string_view text) { platform::WriteStandardOutput(text); }

}  // namespace zembrik
