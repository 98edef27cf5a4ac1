/*
 * Splits a path at its last separator. The directory and the name are cut at the same index, so
 * joining the two gives the path back.
 */
#include "text/path.h"

namespace zembrik {
namespace {

constexpr std::string_view Separators = ":\\/";

std::size_t NameStart(std::string_view path) {
  const std::size_t last = path.find_last_of(Separators);
  return last == std::string_view::npos ? 0 : last + 1;
}

}  // namespace

std::string PathDir(std::string_view path) { return std::string(path.substr(0, NameStart(path))); }

std::string PathName(std::string_view path) { return std::string(path.substr(NameStart(path))); }

std::string PathStem(std::string_view path) {
  const std::string_view name = path.substr(NameStart(path));
  // Without a '.' the search gives npos, which substr takes as the whole name.
  return std::string(name.substr(0, name.find_last_of('.')));
}

}  // namespace zembrik
