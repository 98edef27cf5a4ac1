// Path splitting. ':', '\' and '/' all separate components, on every
// platform, so that names show the same everywhere.
#pragma once

#include <string>
#include <string_view>

namespace zembrik {

// The leading part of `path` up to and including its last separator; empty
// when it holds none.
std::string PathDir(std::string_view path);

// The part of `path` after its last separator: the whole path when it holds
// none, empty when it ends in one.
std::string PathName(std::string_view path);

// PathName(path) without its last '.' and what follows; the whole name when
// it holds no '.'. A '.' in a directory part never counts.
std::string PathStem(std::string_view path);

}  // namespace zembrik
