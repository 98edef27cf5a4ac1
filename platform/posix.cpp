#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace zembrik::platform {

#if defined(__linux__) && defined(SYS_renameat2)
// renameat2's flag that swaps the two names (linux/fs.h).
constexpr unsigned RenameExchange = 1u << 1;
#endif

void PrepareProcess() { signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

namespace {

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

// Console text waits in a buffer unless standard output is a terminal, so
// that a run writing many reports into a file or a pipe makes few writes.
std::string pending;
constexpr std::size_t PendingLimit = 1 << 16;

bool Terminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

}  // namespace

bool WriteStandardOutput(std::string_view bytes) {
  pending.append(bytes);
  if (!Terminal() && pending.size() < PendingLimit) return true;
  return FlushStandardOutput();
}

bool FlushStandardOutput() {
  const bool ok = WriteAll(STDOUT_FILENO, pending.data(), pending.size());
  pending.clear();
  return ok;
}

bool WriteStandardError(std::string_view bytes) {
  FlushStandardOutput();
  return WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

const std::string_view NativeLineEnd = "\n";

PathKind QueryPathKind(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return PathKind::Missing;
  return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
}

std::optional<std::uint64_t> LookupFileSize(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool IsMarkedWritable(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && access(path.c_str(), W_OK) == 0;
}

std::optional<FileHandle> OpenForReading(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  return FileHandle{fd};
}

bool SeekFromStart(FileHandle file, std::uint64_t offset) {
  static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return lseek(static_cast<int>(file.Value), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::optional<std::size_t> ReadBytes(FileHandle file, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(static_cast<int>(file.Value), buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void CloseFile(FileHandle file) { close(static_cast<int>(file.Value)); }

std::optional<StagedFile> StageFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The new file lies beside the target, so that it stays within one file
  // system and can take the target's place in one step. It is created like
  // any new file, with the mode that the umask leaves of 0666.
  static std::atomic<unsigned> serial{0};
  StagedFile staged{path, {}};
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    staged.Temp = path + ".zbk-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    fd = open(staged.Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return std::nullopt;
  }
  if (fd < 0) return std::nullopt;
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
#if defined(__linux__)
  // What ext4 and others do when a file is renamed over another: start
  // writing the data out before the new name can reach the disk.
  if (ok) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  ok = (close(fd) == 0) && ok;
  if (!ok) {
    unlink(staged.Temp.c_str());
    return std::nullopt;
  }
  return staged;
}

namespace {

// A file that replaces another takes on its owner and group where the
// process may set them (ownership first: changing it clears set-id bits),
// and its permission bits.
void KeepOwnerAndMode(const char* temp, const struct stat& old) {
  if (old.st_uid != geteuid() || old.st_gid != getegid()) {
    if (chown(temp, old.st_uid, old.st_gid) != 0 && chown(temp, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Neither may be set: the new file stays the process's own.
    }
  }
  chmod(temp, old.st_mode & 07777);
}

}  // namespace

bool CommitStagedFile(const StagedFile& file) {
  const char* temp = file.Temp.c_str();
  const char* target = file.Target.c_str();
#if defined(__linux__) && defined(SYS_renameat2)
  // A file already there swaps names with the new one in one step, and is
  // then removed under the temporary name. Renaming over it would do both
  // in one call, but on ext4 that call alone costs more than writing the
  // whole file, the swap and the removal together.
  struct stat st;
  if (lstat(target, &st) == 0 && S_ISREG(st.st_mode)) {
    KeepOwnerAndMode(temp, st);
    if (syscall(SYS_renameat2, AT_FDCWD, temp, AT_FDCWD, target, RenameExchange) == 0) {
      // The new file is in place; should the old one fail to go for any
      // other reason, it stays under the temporary name.
      if (unlink(temp) == 0 || errno != EISDIR) return true;
      // The target turned into a directory in between: swap back.
      syscall(SYS_renameat2, AT_FDCWD, temp, AT_FDCWD, target, RenameExchange);
      unlink(temp);
      return false;
    }
    // Other errors (a file system without the swap, the target gone in
    // between) leave both as they were; the plain rename decides.
  }
#endif
  if (rename(temp, target) == 0) return true;
  unlink(temp);
  return false;
}

void DiscardStagedFile(const StagedFile& file) { unlink(file.Temp.c_str()); }

}  // namespace zembrik::platform
