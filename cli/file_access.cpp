/*
 * Puts the platform layer's file calls into the types the modes and forms use, with failures as an
 * empty optional or false beside an error code. For a change in place, the handle from
 * LockImageForChange is closed by ReadLockedImage while the lock stays held, so that SaveFile can
 * follow under it.
 */
#include "cli/file_access.h"

#include <cstdint>
#include <new>

namespace zembrik {

InputFile OpenInputFile(const std::string& path) {
  const platform::OpenedInput opened = platform::OpenInput(path);
  return InputFile{opened.Kind, opened.Size, opened.Handle, opened.Regular, opened.Error};
}

bool IsMarkedWritable(const std::string& path) { return platform::IsMarkedWritable(path); }

std::optional<std::vector<std::uint8_t>> ReadAt(const InputFile& file, std::uint64_t offset, std::size_t count,
                                                std::error_code* error) {
  if (!file.Handle) {
    // A failed opening keeps its own error; the fallback serves a handle closed since, when Error
    // is clear.
    if (error) *error = file.Error ? file.Error : std::make_error_code(std::errc::bad_file_descriptor);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(count);
  const std::optional<std::size_t> got = platform::ReadBytesAt(*file.Handle, offset, bytes.data(), count, error);
  if (!got) return std::nullopt;
  // A short read is dropped whole: 3000 bytes delivered of 4096 asked for give io_error, not a
  // shorter vector.
  if (*got != count) {
    if (error) *error = std::make_error_code(std::errc::io_error);
    return std::nullopt;
  }
  return bytes;
}

void CloseInputFile(InputFile& file) {
  if (file.Handle) platform::CloseFile(*file.Handle);
  // Makes a second close do nothing: ~ImageLock closes again after ReadLockedImage.
  file.Handle.reset();
}

std::optional<std::vector<std::uint8_t>> ReadWholeInput(const std::string& path, std::size_t limit,
                                                        std::error_code& error) {
  return platform::ReadWholeFile(path, limit, error);
}

bool SaveFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* leftover,
              std::error_code* error) {
  const std::error_code failure = platform::SaveFile(path, bytes, leftover);
  if (error) *error = failure;
  return !failure;
}

std::optional<ImageLock> LockImageForChange(const std::string& path, std::error_code& error) {
  const std::optional<platform::ChangeLock> lock = platform::LockForChange(path, error);
  if (!lock) return std::nullopt;
  return ImageLock(*lock);
}

std::optional<std::vector<std::uint8_t>> ReadLockedImage(ImageLock& lock, std::error_code& error) {
  error.clear();
  // Where size_t has 32 bits, the cast below would turn 4294967296 into 0 and read nothing.
  if (lock.File.Size > SIZE_MAX) {
    error = std::make_error_code(std::errc::not_enough_memory);
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> bytes;
  try {
    bytes = ReadAt(lock.File, 0, static_cast<std::size_t>(lock.File.Size), &error);
  } catch (const std::bad_alloc&) {
    error = std::make_error_code(std::errc::not_enough_memory);
  }
  // Reached after a failed read or allocation too; the return above leaves the closing to
  // ~ImageLock.
  CloseInputFile(lock.File);
  return bytes;
}

}  // namespace zembrik
