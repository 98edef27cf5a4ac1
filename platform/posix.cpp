// The POSIX side of the platform layer.
//
// Saving. A new file is written where no name can point to it while it is
// incomplete: on Linux as an unnamed file in the target's directory
// (O_TMPFILE), given the target's name in one step once it is whole
// (linkat through /proc/self/fd, which needs no privilege), so that no
// signal, not even SIGKILL, can leave a partial file behind. Where the name
// is taken, or the file system has no unnamed files, the file gets a short
// name of fixed length beside the target (never longer for a longer target,
// so a target of 255 bytes still works) and is swapped into place; that
// name is removed by the signal handler should the process be interrupted
// meanwhile. Write-out to disk is started only when an existing file is
// replaced, as ext4 does for a file renamed over another.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace zembrik::platform {
namespace {

#if defined(__linux__) && defined(SYS_renameat2)
// renameat2's flag that swaps the two names (linux/fs.h).
constexpr unsigned RenameExchange = 1u << 1;
#endif

// The named file a save has in progress, for the signal handler: set
// before the name is made, cleared once it is gone or in place. Saves run
// on one thread, so one is enough.
char armedName[4096];
volatile sig_atomic_t armed = 0;

void RemoveArmedAndReraise(int signal) {
  if (armed != 0) unlink(armedName);
  // The handler was installed for one delivery: the signal, raised again,
  // ends the process as it would have without it.
  raise(signal);
}

bool Arm(const std::string& name) {
  if (name.size() >= sizeof armedName) return false;
  armed = 0;
  std::memcpy(armedName, name.c_str(), name.size() + 1);
  armed = 1;
  return true;
}

void Disarm() { armed = 0; }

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

// Console text waits in a buffer unless standard output is a terminal, so
// that a run writing many reports into a file or a pipe makes few writes.
std::string pending;
constexpr std::size_t PendingLimit = 1 << 16;

bool Terminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

}  // namespace

void PrepareProcess() {
  // A closed descriptor 0, 1 or 2 would be taken by the next file opened,
  // and console text written into it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveArmedAndReraise;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &action, nullptr);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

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

OpenedInput OpenInput(const std::string& path) {
  static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");
  OpenedInput input{PathKind::Missing, 0, std::nullopt};
  if (path.empty()) return input;
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd >= 0) {
    if (fstat(fd, &st) != 0) {
      close(fd);
      return input;
    }
    // Reads of a regular file never wait anyway; the flag only kept the
    // open itself from waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    input.Handle = FileHandle{fd};
  } else if (stat(path.c_str(), &st) != 0) {
    return input;
  }
  input.Kind = S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
  input.Size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (input.Kind == PathKind::Directory && input.Handle) {
    close(fd);
    input.Handle.reset();
  }
  return input;
}

bool IsMarkedWritable(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && access(path.c_str(), W_OK) == 0;
}

bool SeekFromStart(FileHandle file, std::uint64_t offset) {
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

namespace {

// The directory part of `path` ("." for none), where the new file must lie
// to take the target's place in one step.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside `path` for a file on its way into place: ".zbk" and 16
// hexadecimal digits of the process and a count, whatever the target's
// length.
std::string StagingName(const std::string& path) {
  static std::atomic<unsigned> serial{0};
  char name[32];
  std::snprintf(name, sizeof name, ".zbk%08x%08x", static_cast<unsigned>(getpid()), serial++);
  const std::size_t slash = path.find_last_of('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

// A file that replaces another takes on its owner and group where the
// process may set them (ownership first: changing it clears set-id bits),
// and its permission bits.
void KeepOwnerAndMode(int fd, const struct stat& old) {
  if (old.st_uid != geteuid() || old.st_gid != getegid()) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Neither may be set: the new file stays the process's own.
    }
  }
  fchmod(fd, old.st_mode & 07777);
}

// Puts the complete file open as `fd` (named `staged`, armed for removal)
// in place of the existing regular file `target`. On Linux the two swap
// names in one step and the old file is removed under the staged name;
// renaming over it would do both in one call, but on ext4 that call alone
// costs more than the swap and the removal together.
bool SwapIntoPlace(const std::string& staged, const std::string& target, std::string* leftover) {
  const char* from = staged.c_str();
  const char* to = target.c_str();
  bool placed = false;
#if defined(__linux__) && defined(SYS_renameat2)
  if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RenameExchange) == 0) {
    if (unlink(from) == 0) {
      Disarm();
      return true;
    }
    if (errno == EISDIR) {
      // The target turned into a directory in between: swap back.
      syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RenameExchange);
    } else {
      // The new file is in place; the old one could not go.
      Disarm();
      if (leftover) *leftover = staged;
      return true;
    }
  } else
#endif
  {
    placed = rename(from, to) == 0;
  }
  if (placed) {
    Disarm();
    return true;
  }
  if (unlink(from) != 0 && leftover) *leftover = staged;
  Disarm();
  return false;
}

// The rest of a save once the bytes are written to `fd`: the target is
// `path`; `named` is the file's name when it has one (armed), else empty.
bool PutInPlace(int fd, std::string named, const std::string& path, std::string* leftover) {
#if defined(__linux__)
  if (named.empty()) {
    // An unnamed file gets the target's name in one step where it is free.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
  }
#endif
  struct stat old;
  const bool replacing = lstat(path.c_str(), &old) == 0;
  if (replacing && !S_ISREG(old.st_mode)) {
    if (!named.empty() && unlink(named.c_str()) != 0 && leftover) *leftover = named;
    Disarm();
    return false;
  }
  if (replacing) {
    KeepOwnerAndMode(fd, old);
#if defined(__linux__)
    // What ext4 does for a file renamed over another: its data goes to the
    // disk before the new name can.
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }
#if defined(__linux__)
  if (named.empty()) {
    named = StagingName(path);
    if (!Arm(named)) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      Disarm();
      return false;
    }
  }
#endif
  if (!replacing) {
    // The name came free in between: a plain rename, which fails on
    // nothing that could be lost.
    if (rename(named.c_str(), path.c_str()) == 0) {
      Disarm();
      return true;
    }
    if (unlink(named.c_str()) != 0 && leftover) *leftover = named;
    Disarm();
    return false;
  }
  return SwapIntoPlace(named, path, leftover);
}

#if defined(__linux__) && defined(O_TMPFILE)
// Whether unnamed files can be given a name here: /proc must be mounted.
bool CanNameUnnamedFiles() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}
#endif

}  // namespace

bool SaveFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* leftover) {
  int fd = -1;
  std::string named;
#if defined(__linux__) && defined(O_TMPFILE)
  if (CanNameUnnamedFiles()) {
    do {
      fd = open(DirectoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
  }
#endif
  if (fd < 0) {
    // A file system without unnamed files: a short name of its own, armed
    // for removal before it exists.
    named = StagingName(path);
    if (!Arm(named)) return false;
    do {
      fd = open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      Disarm();
      return false;
    }
  }
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  if (ok) {
    ok = PutInPlace(fd, named, path, leftover);
  } else if (!named.empty()) {
    if (unlink(named.c_str()) != 0 && leftover) *leftover = named;
    Disarm();
  }
  // A close that fails after the name is in place loses nothing: the data
  // went out with the writes.
  close(fd);
  return ok;
}

}  // namespace zembrik::platform
