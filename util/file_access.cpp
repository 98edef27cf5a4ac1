/*
 * Puts the platform layer's file calls behind functions that report a failed read as an empty
 * optional. The InputFile made at opening carries the handle and the size through the reads until
 * it is closed.
 */
#include "util/file_access.h"

namespace zembrik {

InputFile OpenInputFile(const std::string& path) {
  const platform::OpenedInput opened = platform::OpenInput(path);
  return InputFile{opened.Kind, opened.Size, opened.Handle, opened.Regular};
}

bool IsMarkedWritable(const std::string& path) { return platform::IsMarkedWritable(path); }

std::optional<std::vector<std::uint8_t>> ReadAt(const InputFile& file, std::uint64_t offset, std::size_t count) {
  if (!file.Handle) return std::nullopt;
  std::vector<std::uint8_t> bytes(count);
  const std::optional<std::size_t> got = platform::ReadBytesAt(*file.Handle, offset, bytes.data(), count);
  if (!got || *got != count) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> ReadWhole(const InputFile& file, std::size_t limit, bool* over) {
  *over = false;
  if (!file.Handle) return std::nullopt;
  if (file.Regular) {
    // The size is known here, so too large a file is refused before a buffer is allocated.
    if (file.Size > limit) {
      *over = true;
      return std::nullopt;
    }
    return ReadAt(file, 0, static_cast<std::size_t>(file.Size));
  }
  // The one byte beyond the limit tells a full input from an oversized one: with a limit of 100,
  // reading 100 bytes passes and 101 sets *over.
  std::vector<std::uint8_t> bytes(limit + 1);
  const std::optional<std::size_t> got = platform::ReadBytes(*file.Handle, bytes.data(), bytes.size());
  if (!got) return std::nullopt;
  if (*got > limit) {
    *over = true;
    return std::nullopt;
  }
  bytes.resize(*got);
  return bytes;
}

void CloseInputFile(InputFile& file) {
  if (file.Handle) platform::CloseFile(*file.Handle);
  // With the handle cleared, a second close does nothing and later reads return nothing.
  file.Handle.reset();
}

bool SaveFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* leftover) {
  return platform::SaveFile(path, bytes, leftover);
}

}  // namespace zembrik
