#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace zembrik::platform {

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

bool ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The new file lies beside the target (its name with a suffix of this
  // process and a count), so that the rename stays within one file system
  // and replaces the target in one step. It is created like any new file,
  // with the mode that the umask leaves of 0666.
  static unsigned serial = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + ".zbk-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace zembrik::platform
