// The POSIX side of the platform layer.
//
// Saving. A new file is written where no name can point to it while it is
// incomplete: on Linux as an unnamed file in the target's directory
// (O_TMPFILE), given the target's name in one step once it is whole
// (linkat by its descriptor, or through /proc/self/fd where the kernel
// asks a privilege for that), so that no signal, not even SIGKILL, can
// leave a partial file behind. Where the name
// is taken, or the file system has no unnamed files, the file gets a short
// name of fixed length beside the target (never longer for a longer target,
// so a target of 255 bytes still works) and is swapped into place; that
// name is removed by the signal handler should the process be interrupted
// meanwhile. Write-out to disk is started only when an existing file is
// replaced, as ext4 does for a file renamed over another.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/statfs.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
// `armed` is a lock-free atomic, which a signal handler may read; its
// release and acquire order the name's bytes before it for a handler that
// runs on another thread.
char armedName[4096];
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void RemoveArmedAndReraise(int signal) {
  const int saved = errno;  // the interrupted code's, whatever unlink does to it
  if (armed.load(std::memory_order_acquire)) unlink(armedName);
  errno = saved;
  // Back to the default action, the signal raised again ends the process as
  // it would have without the handler. (The reset is done here rather than
  // by SA_RESETHAND, which a thread sanitizer's emulation of deferred
  // signals was seen to lose now and then.)
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

bool Arm(const std::string& name) {
  if (name.size() >= sizeof armedName) return false;
  armed.store(false, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(armedName, name.c_str(), name.size() + 1);
  armed.store(true, std::memory_order_release);
  return true;
}

void Disarm() { armed.store(false, std::memory_order_release); }

// The signals that interrupt a run, whose handler removes the armed name.
constexpr int Interrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Writes all of `data`; the system's error (0 when written).
int WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::error_code ErrorOf(int code) {
  return code == 0 ? std::error_code() : std::error_code(code, std::generic_category());
}

// Console text waits in a buffer unless standard output is a terminal, so
// that a run writing many reports into a file or a pipe makes few writes.
std::string pending;
constexpr std::size_t PendingLimit = 1 << 16;
// The first failure of standard output; nothing is written after it.
int outputFailure = 0;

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
  sigemptyset(&action.sa_mask);
  for (const int sig : Interrupts) {
    // A signal the process was started to ignore (nohup, a background job
    // of a script) stays ignored: catching it would let it end the run.
    struct sigaction before;
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

bool CopyToClipboard(std::string_view) { return false; }  // no clipboard a console tool can rely on

void HoldInterruptsForNewThreads(bool hold) {
  static sigset_t saved;
  if (!hold) {
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return;
  }
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int sig : Interrupts) sigaddset(&interrupts, sig);
  pthread_sigmask(SIG_BLOCK, &interrupts, &saved);
}

unsigned ProcessorCount() {
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

void FinishProcess() {}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

bool WriteStandardOutput(std::string_view bytes) {
  if (outputFailure != 0) return false;
  pending.append(bytes);
  if (!Terminal() && pending.size() < PendingLimit) return true;
  return FlushStandardOutput();
}

bool FlushStandardOutput() {
  if (outputFailure == 0) outputFailure = WriteAll(STDOUT_FILENO, pending.data(), pending.size());
  pending.clear();
  return outputFailure == 0;
}

std::error_code StandardOutputError() { return ErrorOf(outputFailure); }

bool WriteStandardError(std::string_view bytes) {
  FlushStandardOutput();
  return WriteAll(STDERR_FILENO, bytes.data(), bytes.size()) == 0;
}

const char PathSeparator = '/';

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::string() : absolute.lexically_normal().string();
}

std::optional<std::string> RelativePath(const std::string& file, const std::string& dir) {
  const std::string target = AbsolutePath(file);
  const std::string base = AbsolutePath(dir);
  if (target.empty() || base.empty()) return std::nullopt;
  const std::filesystem::path relative = std::filesystem::path(target).lexically_relative(base);
  if (relative.empty()) return std::nullopt;
  return relative.string();
}

bool IsReadOnlyFile(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !IsMarkedWritable(path);
}

bool IsHeldByAnotherProgram(std::error_code) { return false; }

const std::string_view NativeLineEnd = "\n";

OpenedInput OpenInput(const std::string& path) {
  static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");
  OpenedInput input{PathKind::Missing, 0, std::nullopt, false, {}};
  if (path.empty()) return input;
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd >= 0) {
    if (fstat(fd, &st) != 0) {
      input.Error = ErrorOf(errno);
      close(fd);
      return input;
    }
    // Reads of a regular file never wait anyway; the flag only kept the
    // open itself from waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    input.Handle = FileHandle{fd};
  } else {
    input.Error = ErrorOf(errno);
    if (stat(path.c_str(), &st) != 0) return input;
  }
  input.Kind = S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
  input.Regular = S_ISREG(st.st_mode);
  input.Size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (input.Kind == PathKind::Directory && input.Handle) {
    close(fd);
    input.Handle.reset();
  }
  return input;
}

std::optional<std::string> FollowLinks(const std::string& path, std::error_code& error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;  // no link: the caller's own checks
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  std::string target(resolved);
  std::free(resolved);
  return target;
}

bool NameTaken(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool IsMarkedWritable(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && access(path.c_str(), W_OK) == 0;
}

std::optional<std::size_t> ReadBytesAt(FileHandle file, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                                       std::error_code* error) {
  std::size_t done = 0;
  while (done < size) {
    if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) {
      if (error) *error = ErrorOf(EOVERFLOW);
      return std::nullopt;
    }
    const ssize_t n =
        pread(static_cast<int>(file.Value), buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = ErrorOf(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void CloseFile(FileHandle file) { close(static_cast<int>(file.Value)); }

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::size_t limit,
                                                       std::error_code& error) {
  error.clear();
  int fd;
  // Not waiting at the open at first: a FIFO is opened again, waiting for
  // its writer, once it is known to be one.
  do {
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    error = ErrorOf(errno);
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    error = ErrorOf(EISDIR);
    return std::nullopt;
  }
  if (S_ISFIFO(st.st_mode)) {
    // Opened again before the first is closed: a writer that the first
    // open let through never finds the FIFO without a reader (and dies of
    // SIGPIPE) in between.
    int waiting;
    do {
      waiting = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (waiting < 0 && errno == EINTR);
    const int opened = errno;
    close(fd);
    fd = waiting;
    if (fd < 0) {
      error = ErrorOf(opened);
      return std::nullopt;
    }
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  std::vector<std::uint8_t> bytes;
  // A byte more than `limit` tells a file that is too long; a regular file
  // of a size above it is not read at all.
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) {
    close(fd);
    error = ErrorOf(EFBIG);
    return std::nullopt;
  }
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  bytes.resize(std::min<std::size_t>(most, S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 4096));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done >= most) break;
      bytes.resize(std::min(most, std::max<std::size_t>(4096, bytes.size() * 2)));
    }
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = ErrorOf(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  if (done > limit) {
    error = ErrorOf(EFBIG);
    return std::nullopt;
  }
  bytes.resize(done);
  return bytes;
}

std::optional<ChangeLock> LockForChange(const std::string& path, std::error_code& error) {
  error.clear();
  for (;;) {
    int fd;
    do {
      fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      error = ErrorOf(errno);
      if (fd >= 0) close(fd);
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
      close(fd);
      error = ErrorOf(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
      return std::nullopt;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int locked;
    do {
      locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      error = ErrorOf(errno);
      close(fd);
      return std::nullopt;
    }
    // The run that held the lock may have put a new file in the old one's
    // place: then that is the one to change.
    struct stat now;
    struct stat named;
    if (fstat(fd, &now) == 0 && stat(path.c_str(), &named) == 0 && named.st_dev == now.st_dev &&
        named.st_ino == now.st_ino) {
      // The reading descriptor shares the lock's open file: closing it
      // alone keeps the lock.
      const int read = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (read < 0) {
        error = ErrorOf(errno);
        close(fd);
        return std::nullopt;
      }
      return ChangeLock{fd, FileHandle{read}, static_cast<std::uint64_t>(now.st_size)};
    }
    close(fd);
  }
}

void UnlockForChange(const ChangeLock& lock) { close(static_cast<int>(lock.Lock)); }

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
  static const auto pid = static_cast<unsigned>(getpid());
  char name[32];
  std::snprintf(name, sizeof name, ".zbk%08x%08x", pid, serial++);
  const std::size_t slash = path.find_last_of('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

// What the file system of a directory makes cheap. ext4 writes a file
// renamed over another out to the disk at the rename, which a swap of the
// two names and a removal do not trigger; in memory nothing is written out
// and a rename over the old file is the one call. Other file systems are
// treated as ext4 is. Whether `directory`, where the file open as `fd`
// lies, is in memory (tmpfs or ramfs): looked up once per directory and
// thread.
bool InMemory(int fd, const std::string& directory) {
  thread_local std::string known;
  thread_local bool inMemory = false;
  if (!known.empty() && known == directory) return inMemory;
  inMemory = false;
#if defined(__linux__)
  struct statfs fs;
  if (fstatfs(fd, &fs) == 0) {
    constexpr long TmpfsMagic = 0x01021994;  // linux/magic.h
    constexpr long RamfsMagic = 0x858458F6;
    inMemory = static_cast<long>(fs.f_type) == TmpfsMagic || static_cast<long>(fs.f_type) == RamfsMagic;
  }
#else
  (void)fd;
#endif
  known = directory;
  return inMemory;
}

// A file that replaces another takes on its owner and group where the
// process may set them (ownership first: changing it clears set-id bits),
// and its permission bits.
void KeepOwnerAndMode(int fd, const struct stat& old) {
  static const uid_t user = geteuid();
  static const gid_t group = getegid();
  // The mode a new file gets: 0666 less the umask, read once (reading it
  // means setting it).
  static const mode_t created = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  const bool owned = old.st_uid == user && old.st_gid == group;
  if (!owned) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Neither may be set: the new file stays the process's own.
    }
  }
  if (!owned || (old.st_mode & 07777) != created) fchmod(fd, old.st_mode & 07777);
}

// Puts the complete file open as `fd` (named `staged`, armed for removal)
// in place of the existing regular file `target`; the system's error. On
// Linux the two swap names in one step and the old file is removed under
// the staged name; renaming over it would do both in one call, but on ext4
// that call alone costs more than the swap and the removal together. In
// memory the rename over it is the cheaper.
int SwapIntoPlace(const std::string& staged, const std::string& target, bool inMemory, std::string* leftover) {
  const char* from = staged.c_str();
  const char* to = target.c_str();
#if defined(__linux__) && defined(SYS_renameat2)
  if (!inMemory && syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RenameExchange) == 0) {
    if (unlink(from) == 0) {
      Disarm();
      return 0;
    }
    if (errno != EISDIR) {
      // The new file is in place; the old one could not go.
      Disarm();
      if (leftover) *leftover = staged;
      return 0;
    }
    // The target turned into a directory in between: swap back.
    syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RenameExchange);
  } else
#endif
  {
    if (rename(from, to) == 0) {
      Disarm();
      return 0;
    }
  }
  const int failure = errno;
  if (unlink(from) != 0 && leftover) *leftover = staged;
  Disarm();
  return failure;
}

#if defined(__linux__)
// linkat of the file open as `fd` to `name` by the descriptor itself.
int LinkByDescriptor(int fd, const std::string& name) {
#if ZEMBRIK_TEST_HOOKS
  // Test builds: ZEMBRIK_TEST_NO_FLINK in the environment refuses it as a
  // kernel before 6.10 does a process without the capability.
  static const bool refused = std::getenv("ZEMBRIK_TEST_NO_FLINK") != nullptr;
  if (refused) {
    errno = ENOENT;
    return -1;
  }
#endif
  return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
}
#endif

// Gives the unnamed file open as `fd` the name `name`, in one step: by the
// descriptor itself where the kernel lets the file's opener do so (Linux
// 6.10 on, or with CAP_DAC_READ_SEARCH), else through its /proc/self/fd
// link, a lookup of three more names.
bool NameUnnamed(int fd, const std::string& name) {
#if defined(__linux__)
  // Cleared once the kernel refused a name by the descriptor.
  static std::atomic<bool> byDescriptor{true};
  if (byDescriptor.load(std::memory_order_relaxed)) {
    if (LinkByDescriptor(fd, name) == 0) return true;
    // ENOENT is also what an older kernel answers a process without the
    // capability; anything else is the name's own failure.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const bool named = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  // The link did what the descriptor could not, or found the name taken
  // (so its folder exists): the refusal was the kernel's rule.
  if (named || errno == EEXIST) byDescriptor.store(false, std::memory_order_relaxed);
  return named;
#else
  (void)fd;
  (void)name;
  errno = ENOTSUP;
  return false;
#endif
}

// Whether `path` names an existing file, as `old`.
bool Exists(const std::string& path, struct stat& old) { return lstat(path.c_str(), &old) == 0; }

// The error of a name held by something that is no regular file.
int RefusedKind(const struct stat& old) { return S_ISDIR(old.st_mode) ? EISDIR : EEXIST; }

// Starts the write-out of a file that is to replace another: what ext4
// does for a file renamed over another, so that its data goes to the disk
// before the new name can.
void StartWriteOut(int fd, bool inMemory) {
#if defined(__linux__)
  if (!inMemory) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)inMemory;
#endif
}

#if defined(__linux__) && defined(O_TMPFILE)
// Whether unnamed files can be given a name here: /proc must be mounted.
bool CanNameUnnamedFiles() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}
#endif

// What Stage holds of a file written ahead.
struct Staging {
  int Handle = -1;
  int Old = -1;
  bool WrittenOut = false;
  bool Found = false;
};

// Writes `bytes` to a new unnamed file beside `path`; with `replacing`, looks
// the target up first, holds it open and lends its mode and owner to the new
// file, and starts the write-out. Handle -1 when nothing could be staged.
Staging StageUnnamed(const std::string& path, std::span<const std::uint8_t> bytes, bool replacing) {
  Staging staged;
#if defined(__linux__) && defined(O_TMPFILE)
  if (!CanNameUnnamedFiles()) return staged;
  // The target looked up here, off the thread that names files: what it
  // finds may change before the file takes its place, which then tells (a
  // target gone is a free name; one turned into a directory refuses the
  // file). It is held open meanwhile, so that once the new file takes its
  // name the last close frees it (its pages, on disk its blocks) on the
  // thread that drops the staged file, not in the rename or the removal on
  // the naming one.
  int held = -1;
  struct stat old;
  if (replacing) {
    do {
      held = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } while (held < 0 && errno == EINTR);
    if (held >= 0 && (fstat(held, &old) != 0 || !S_ISREG(old.st_mode))) {
      close(held);
      held = -1;
    }
  }
  const std::string directory = DirectoryOf(path);
  int fd;
  do {
    fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && WriteAll(fd, bytes.data(), bytes.size()) != 0) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    if (held >= 0) close(held);
    return staged;
  }
  if (held >= 0) {
    KeepOwnerAndMode(fd, old);
    staged.Found = true;
    staged.Old = held;
  }
  if (replacing) {
    StartWriteOut(fd, InMemory(fd, directory));
    staged.WrittenOut = true;
  }
  staged.Handle = fd;
#else
  (void)path;
  (void)bytes;
  (void)replacing;
#endif
  return staged;
}

// The rest of a save once the bytes are in the file open as `staged.Handle`:
// the target is `path`; `named` is the file's name when it has one (armed),
// else empty. With `replacing` the target is looked up first, else its name
// is tried first. Sets `replaced` when the file takes an existing one's
// place, and starts its write-out then unless that is done. The system's
// error.
int PutInPlace(Staging& staged, std::string named, const std::string& path, bool replacing, bool& replaced,
               std::string* leftover) {
  const int fd = staged.Handle;
  if (named.empty() && !replacing) {
    if (NameUnnamed(fd, path)) return 0;
    if (errno != EEXIST) return errno;
  }
  if (!staged.Found) {
    struct stat old;
    if (!Exists(path, old)) {
      if (!named.empty()) {
        // A name of its own, and the target's free: a plain rename, which
        // fails on nothing that could be lost.
        const int failure = rename(named.c_str(), path.c_str()) == 0 ? 0 : errno;
        if (failure != 0 && unlink(named.c_str()) != 0 && leftover) *leftover = named;
        Disarm();
        return failure;
      }
      if (NameUnnamed(fd, path)) return 0;
      // Another run gave the name to a file of its own meanwhile: this one
      // replaces it, as it would have had that file been there first.
      if (errno != EEXIST) return errno;
      if (!Exists(path, old)) return errno;
    }
    if (!S_ISREG(old.st_mode)) {
      if (!named.empty() && unlink(named.c_str()) != 0 && leftover) *leftover = named;
      Disarm();
      return RefusedKind(old);
    }
    KeepOwnerAndMode(fd, old);
  }
  replaced = true;
  const bool inMemory = InMemory(fd, DirectoryOf(path));
  if (!staged.WrittenOut) StartWriteOut(fd, inMemory);
  if (named.empty()) {
    named = StagingName(path);
    if (!Arm(named)) return ENAMETOOLONG;
    if (!NameUnnamed(fd, named)) {
      const int failure = errno;
      Disarm();
      return failure;
    }
  }
  return SwapIntoPlace(named, path, inMemory, leftover);
}

// A save of `path` from `staged`, or from `bytes` when nothing is staged;
// `replacing` and `replaced` as for PutInPlace. The system's error.
int Commit(Staging& staged, const std::string& path, std::span<const std::uint8_t> bytes, bool replacing,
           bool& replaced, std::string* leftover) {
  // Nothing staged yet: an unnamed file now, where there are such.
  if (staged.Handle < 0) staged = StageUnnamed(path, bytes, replacing);
  std::string named;
  if (staged.Handle < 0) {
    // No unnamed files here (or none could be written: the named file then
    // tells why): a file of its own name, armed for removal before it
    // exists.
    named = StagingName(path);
    if (!Arm(named)) return ENAMETOOLONG;
    int fd;
    do {
      fd = open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int failure = errno;
      Disarm();
      // A folder of the target's name says more than the staging file's
      // failure would.
      struct stat old;
      if (Exists(path, old) && !S_ISREG(old.st_mode)) return RefusedKind(old);
      return failure;
    }
    if (const int failure = WriteAll(fd, bytes.data(), bytes.size()); failure != 0) {
      if (unlink(named.c_str()) != 0 && leftover) *leftover = named;
      Disarm();
      close(fd);
      return failure;
    }
    staged.Handle = fd;
  }
  return PutInPlace(staged, named, path, replacing, replaced, leftover);
}

void Close(Staging& staged) {
  // A close that fails after the name is in place loses nothing: the data
  // went out with the writes. Before, the close drops the unnamed file.
  if (staged.Handle >= 0) close(staged.Handle);
  if (staged.Old >= 0) close(staged.Old);
  staged = Staging{};
}

}  // namespace

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    this->~StagedFile();
    Handle = std::exchange(other.Handle, -1);
    Old = std::exchange(other.Old, -1);
    WrittenOut = other.WrittenOut;
    Found = other.Found;
    Counted = std::exchange(other.Counted, nullptr);
  }
  return *this;
}

StagedFile::~StagedFile() {
  const int open = (Handle >= 0 ? 1 : 0) + (Old >= 0 ? 1 : 0);
  Staging mine{static_cast<int>(Handle), static_cast<int>(Old), WrittenOut, Found};
  Close(mine);
  if (Counted != nullptr && open > 0) Counted->fetch_sub(open, std::memory_order_relaxed);
  Handle = -1;
  Old = -1;
  Counted = nullptr;
}

BlockSaver::BlockSaver(const std::string& firstPath) : Replacing(NameTaken(firstPath)) {
  // Half the descriptors the process may open, less a few for the rest of
  // the run; a limit of 64 leaves 24.
  struct rlimit open;
  const long limit = getrlimit(RLIMIT_NOFILE, &open) == 0 && open.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(std::min<rlim_t>(open.rlim_cur, 1 << 20))
                         : 1024;
  Budget = static_cast<int>(std::max(0L, limit / 2 - 8));
}

StagedFile BlockSaver::Stage(const std::string& path, std::span<const std::uint8_t> bytes) const {
  StagedFile staged;
  // Two descriptors at most (the new file and the one it replaces).
  if (Descriptors.fetch_add(2, std::memory_order_relaxed) + 2 > Budget) {
    Descriptors.fetch_sub(2, std::memory_order_relaxed);
    return staged;
  }
  const Staging made = StageUnnamed(path, bytes, Replacing.load(std::memory_order_relaxed));
  const int open = (made.Handle >= 0 ? 1 : 0) + (made.Old >= 0 ? 1 : 0);
  if (open < 2) Descriptors.fetch_sub(2 - open, std::memory_order_relaxed);
  staged.Handle = made.Handle;
  staged.Old = made.Old;
  staged.WrittenOut = made.WrittenOut;
  staged.Found = made.Found;
  staged.Counted = &Descriptors;
  return staged;
}

std::error_code BlockSaver::Commit(StagedFile& staged, const std::string& path, std::span<const std::uint8_t> bytes,
                                   std::string* leftover) {
  Staging mine{static_cast<int>(staged.Handle), static_cast<int>(staged.Old), staged.WrittenOut, staged.Found};
  const bool fromScratch = mine.Handle < 0;
  bool replaced = false;
  const int failure =
      zembrik::platform::Commit(mine, path, bytes, Replacing.load(std::memory_order_relaxed), replaced, leftover);
  if (fromScratch) {
    Close(mine);  // outside the budget: not held
  } else {
    // The file stays open in `staged`, to be closed by whoever drops it.
    staged.Handle = mine.Handle;
    staged.Old = mine.Old;
    staged.WrittenOut = mine.WrittenOut;
    staged.Found = mine.Found;
  }
  // The next block likely replaces a file if this one did.
  Replacing.store(replaced, std::memory_order_relaxed);
  return ErrorOf(failure);
}

std::error_code SaveFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* leftover) {
  Staging staged;
  bool replaced = false;
  const int failure = Commit(staged, path, bytes, false, replaced, leftover);
  Close(staged);
  return ErrorOf(failure);
}

}  // namespace zembrik::platform
