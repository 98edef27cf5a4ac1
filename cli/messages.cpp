#include "cli/messages.h"

#include "platform/platform.h"
#include "util/console.h"
#include "util/path.h"

namespace zembrik {

std::string Quoted(std::string_view text) {
  std::string quoted;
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

bool PrintFact(std::string_view text) {
  std::string line(text);
  line.append(platform::NativeLineEnd);
  return platform::WriteStandardOutput(line);
}

void PrintError(std::string_view text) {
  std::string line = "zembrik: ";
  line.append(text).append(platform::NativeLineEnd);
  platform::WriteStandardError(line);
}

}  // namespace zembrik
