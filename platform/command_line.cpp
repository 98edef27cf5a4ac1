/*
 * Cuts a command line into arguments in one left-to-right pass that ends at the first NUL or the
 * text's end.
 */
#include "platform/command_line.h"

namespace zembrik::platform {
namespace {

bool IsBlank(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size() || text[i] == '\0') break;
    std::string arg;
    bool quoted = false;
    // A quote left open takes in everything up to that end, blanks included.
    while (i < text.size() && text[i] != '\0' && (quoted || !IsBlank(text[i]))) {
      if (text[i] == '"') quoted = !quoted;
      arg.push_back(text[i++]);
    }
    // The loop copied the quotes too: "a b" becomes a b here, while x"a b" keeps both.
    if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"') arg = arg.substr(1, arg.size() - 2);
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace zembrik::platform
