// File queries, reads and saves over the platform layer. Every failure
// comes with the system's error (std::error_code: its message() is the
// system's words, e.g. "No space left on device"), for messages that say
// why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zembrik {

// An input file, open for the whole run, as the open file reports it.
struct InputFile {
  platform::PathKind Kind;
  std::uint64_t Size;                          // the size taken when it was opened
  std::optional<platform::FileHandle> Handle;  // nothing when it exists but cannot be opened
  bool Regular = false;                        // a regular file (not a pipe, a device, a socket)
  std::error_code Error;                       // why there is no handle
};

// Opens `path` for reading (see platform::OpenInput).
InputFile OpenInputFile(const std::string& path);

// True when the path names an existing file that is not a directory.
inline bool IsExistingFile(const InputFile& file) { return file.Kind == platform::PathKind::File; }

// Whether the file is marked as one that may be written (see the platform
// layer): false for a read-only file, also when the process could write it.
bool IsMarkedWritable(const std::string& path);

// Exactly `count` bytes of the file from `offset` on; nothing when it cannot
// be read or delivers fewer (the file shrank since it was opened), and then
// *error (when given) holds the system's error (io_error for a file that
// shrank). Several threads may read one file at once.
std::optional<std::vector<std::uint8_t>> ReadAt(const InputFile& file, std::uint64_t offset, std::size_t count,
                                                std::error_code* error = nullptr);

void CloseInputFile(InputFile& file);

// An InputFile closed when it goes out of scope.
struct ScopedInputFile {
  explicit ScopedInputFile(const std::string& path) : File(OpenInputFile(path)) {}
  ~ScopedInputFile() { CloseInputFile(File); }
  ScopedInputFile(const ScopedInputFile&) = delete;
  ScopedInputFile& operator=(const ScopedInputFile&) = delete;
  InputFile File;
};

// The whole of the input file `path`, whatever kind it is (a regular file,
// a pipe such as bash's <(...), a FIFO, a device), read to its end: the one
// way the extended forms read an input whole, so that a pipe is never
// taken for an empty file. Nothing on failure, with `error` set:
// no_such_file_or_directory, is_a_directory, file_too_large when it holds
// more than `limit` bytes (a regular file by its size, without reading it;
// anything else without reading more than limit + 1 bytes, so /dev/zero is
// refused at once), else the system's error. A FIFO is waited for as any
// reader waits for its writer. Holds the file's bytes (a pipe's in a
// buffer that doubles as they come: about three times its bytes at the
// peak, 100 MB for 32 MiB).
std::optional<std::vector<std::uint8_t>> ReadWholeInput(const std::string& path, std::size_t limit,
                                                        std::error_code& error);

// Creates or replaces `path` with `bytes`, atomically (see
// platform::SaveFile); false when it could not, and then a file already
// named `path` is as it was and *error (when given) holds the system's
// error (is_a_directory where a folder has the name, file_exists where
// anything else but a regular file has it). `leftover`, when given,
// receives the name of a staging file that could not be removed.
bool SaveFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* leftover = nullptr,
              std::error_code* error = nullptr);

// A file held against every other run that changes it, for the whole of a
// read, change and save: while one run holds it, another one's
// LockImageForChange waits. Released when destroyed. `File` is the locked
// file, open for reading (the one the path named once the lock was held):
// read it with ReadLockedImage, which closes it (on Windows an open file
// cannot be replaced), then save the changed bytes in its place with
// SaveFile, then let the lock go (destroy it). Move-only.
class ImageLock {
 public:
  ImageLock(ImageLock&& other) noexcept : File(other.File), Lock(std::exchange(other.Lock, std::nullopt)) {
    other.File.Handle.reset();
  }
  ImageLock& operator=(ImageLock&&) = delete;
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;
  ~ImageLock() {
    CloseInputFile(File);
    if (Lock) platform::UnlockForChange(*Lock);
  }
  InputFile File;

 private:
  friend std::optional<ImageLock> LockImageForChange(const std::string& path, std::error_code& error);
  explicit ImageLock(const platform::ChangeLock& lock)
      : File{platform::PathKind::File, lock.Size, lock.Read, true, {}}, Lock(lock) {}
  std::optional<platform::ChangeLock> Lock;
};

// Locks the regular file `path` for a change (see ImageLock), waiting while
// another run holds it; once held, makes sure the path still names the file
// locked (a run that held it may have saved a new file in its place) and
// takes the new one otherwise. Nothing on failure, with `error` set:
// no_such_file_or_directory, is_a_directory, invalid_argument when it is
// no regular file (a pipe, a device), else the system's error (e.g.
// permission_denied when it cannot be read). Advisory: it holds off other
// runs that lock, not other programs.
std::optional<ImageLock> LockImageForChange(const std::string& path, std::error_code& error);

// The whole locked file (lock.File.Size bytes, the size once locked), and
// its read handle closed; the lock stays. Nothing, with `error` set, when
// it cannot be read; not_enough_memory when its bytes cannot be held.
std::optional<std::vector<std::uint8_t>> ReadLockedImage(ImageLock& lock, std::error_code& error);

}  // namespace zembrik
