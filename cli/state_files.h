// Save states as the extended forms read them: the file read whole (a pipe
// too) within state::MaxStateFile, the library's reasons in words, and a
// palette line taken from a state wherever a palette is given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gfx/tiles.h"
#include "state/save_state.h"

namespace zembrik {

// The words for a state that cannot be read (`read.Why` not None): that
// `path` is no save state zembrik reads, which it reads, and what is wrong.
std::string StateProblem(const std::string& path, const state::ReadResult& read);

// The video state in the file `path`; prints the error otherwise (a file
// over state::MaxStateFile refused before it is read whole).
std::optional<state::VideoState> ReadStateFile(const std::string& path);

// Palette line `line` of the state in `bytes` (the file `path`, told a
// state by its signature) as a palette; prints the error (after `where`)
// otherwise: a line past 3, a state that cannot be read.
std::optional<tiles::Palette> StatePalette(std::span<const std::uint8_t> bytes, std::uint64_t line,
                                           const std::string& path, const std::string& where = "");

// Whether the file `path` begins with a save state's signature (read from
// its first bytes; false when it cannot be read).
bool IsStateFile(const std::string& path);

}  // namespace zembrik
