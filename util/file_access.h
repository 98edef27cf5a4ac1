// File queries, reads and saves over the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zembrik {

// An input file, open for the whole run, as the open file reports it.
struct InputFile {
  platform::PathKind Kind;
  std::uint64_t Size;                          // the size taken when it was opened
  std::optional<platform::FileHandle> Handle;  // nothing when it exists but cannot be opened
  bool Regular = false;                        // a regular file (not a pipe or a device)
};

// Opens `path` for reading (see platform::OpenInput).
InputFile OpenInputFile(const std::string& path);

// True when the path names an existing file that is not a directory.
inline bool IsExistingFile(const InputFile& file) { return file.Kind == platform::PathKind::File; }

// Whether the file is marked as one that may be written (see the platform
// layer): false for a read-only file, also when the process could write it.
bool IsMarkedWritable(const std::string& path);

// Exactly `count` bytes of the file from `offset` on; nothing when it cannot
// be read or delivers fewer (the file shrank since it was opened). Several
// threads may read one file at once.
std::optional<std::vector<std::uint8_t>> ReadAt(const InputFile& file, std::uint64_t offset, std::size_t count);

// The file's bytes from its start to its end, whatever kind of file it is
// (a pipe is read as it comes), when they are at most `limit`; nothing when
// it cannot be read. *over is set when it holds more, which is found
// reading at most `limit` + 1 bytes (a pipe that never ends is no wait).
// Call once, on a file just opened.
std::optional<std::vector<std::uint8_t>> ReadWhole(const InputFile& file, std::size_t limit, bool* over);

void CloseInputFile(InputFile& file);

// An InputFile closed when it goes out of scope.
struct ScopedInputFile {
  explicit ScopedInputFile(const std::string& path) : File(OpenInputFile(path)) {}
  ~ScopedInputFile() { CloseInputFile(File); }
  ScopedInputFile(const ScopedInputFile&) = delete;
  ScopedInputFile& operator=(const ScopedInputFile&) = delete;
  InputFile File;
};

// Creates or replaces `path` with `bytes`, atomically (see
// platform::SaveFile); false when it could not, and then a file already
// named `path` is as it was. `leftover`, when given, receives the name of a
// staging file that could not be removed.
bool SaveFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* leftover = nullptr);

// SaveFile in two steps, the writing on any thread ahead of the naming on
// the saving one (see platform::StageFile).
using platform::CommitFile;
using platform::DiscardFile;
using platform::StagedFile;
using platform::StageFile;

}  // namespace zembrik
