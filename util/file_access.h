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

// True when the file system reports `path` and not as a directory; false for
// a missing path, an empty path and a directory.
bool IsExistingFile(const std::string& path);

// The file's size in bytes from a directory lookup; 0 when it finds nothing.
std::uint64_t QueryFileSize(const std::string& path);

// Whether the file is marked as one that may be written (see the platform
// layer): false for a read-only file, also when the process could write it.
bool IsMarkedWritable(const std::string& path);

// Up to `maxBytes` bytes of the file from `offset` on: fewer when the file
// ends first, none when the offset is at or past its end. Nothing when the
// file cannot be opened, positioned or read.
std::optional<std::vector<std::uint8_t>> ReadFileRange(const std::string& path, std::uint64_t offset,
                                                       std::size_t maxBytes);

// An input file read from front to back.
struct InputFile {
  platform::FileHandle Handle;
};

std::optional<InputFile> OpenInputFile(const std::string& path);

// The next up to `maxBytes` bytes, fewer only at the end of the file; nothing
// when the read fails.
std::optional<std::vector<std::uint8_t>> ReadNext(InputFile& file, std::size_t maxBytes);

void CloseInputFile(InputFile& file);

// Creates or replaces `path` with `bytes`, atomically; false when it could
// not, and then a file already named `path` is as it was.
bool SaveFile(const std::string& path, std::span<const std::uint8_t> bytes);

// SaveFile in two steps, so that the writing can run ahead of the
// replacing: StageFile writes the bytes to a new file beside `path`
// (nothing when it cannot, and then nothing is left of it), CommitFile puts
// it in place of `path` as SaveFile does (removing it on failure), and
// DiscardFile removes one that is not to be put in place.
using platform::StagedFile;
std::optional<StagedFile> StageFile(const std::string& path, std::span<const std::uint8_t> bytes);
bool CommitFile(const StagedFile& file);
void DiscardFile(const StagedFile& file);

}  // namespace zembrik
