#include "tests/run_tool.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "platform/command_line.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef ZEMBRIK_EXE
#error "ZEMBRIK_EXE must name the built executable"
#endif

namespace zembrik::e2e {

namespace fs = std::filesystem;

std::string AfterBanner(const std::string& console) {
  std::size_t at = 0;
  for (int line = 0; line < 21 && at != std::string::npos; ++line) {
    at = console.find("\r\n", at);
    if (at != std::string::npos) at += 2;
  }
  return at == std::string::npos ? std::string() : console.substr(at);
}

// A file that cannot be opened reads as empty, the same as an empty file.
std::vector<std::uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
#ifdef _WIN32
  const auto pid = GetCurrentProcessId();
#else
  const auto pid = getpid();
#endif
  // The process id keeps test processes apart, and the counter keeps apart directories made in one
  // process at the same clock reading.
  Path = fs::temp_directory_path() /
         ("zembrik-e2e-" + std::to_string(pid) + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(Path);
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away write access to the directory, and then its entries could not be
  // removed, so access is given back first. The error_code forms keep a failed cleanup from
  // throwing out of the destructor.
  fs::permissions(Path, fs::perms::all, ec);
  fs::remove_all(Path, ec);
}

namespace {

// Names for the files that catch one run's output, unique within the process
// so that runs in the same directory at once do not share them.
std::string CaptureName(const char* what) {
  static std::atomic<unsigned> runs{0};
  return std::string(".zembrik-") + what + "-" + std::to_string(runs++);
}

std::string ReadText(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

#ifdef _WIN32

bool CanRunUnprivileged() { return false; }

RunResult RunTool(const std::string& commandLine, const fs::path& workDir, const RunOptions& options) {
  const fs::path outPath = workDir / CaptureName("stdout");
  const fs::path errPath = workDir / CaptureName("stderr");
  // Inheritable handles exist only while one process is started, so that
  // runs started at once from other threads do not inherit each other's.
  static std::mutex starting;
  std::unique_lock<std::mutex> lock(starting);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileW(outPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileW(errPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (options.ClosedStdout) {
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    CloseHandle(readEnd);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.NoStandardStreams ? INVALID_HANDLE_VALUE : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = options.NoStandardStreams ? INVALID_HANDLE_VALUE : options.ClosedStdout ? writeEnd : out;
  startup.hStdError = err;
  std::string line = "\"" + std::string(ZEMBRIK_EXE) + "\"";
  if (!commandLine.empty()) line += " " + commandLine;
  PROCESS_INFORMATION process{};
  RunResult result;
  // The command line is UTF-8 text; the tool reads it as the wide one.
  std::wstring wideLine(
      static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wideLine.data(),
                      static_cast<int>(wideLine.size()));
  // The environment entries are this process's while the tool starts and
  // inherits them.
  std::vector<std::string> names;
  for (const std::string& entry : options.Environment) {
    const std::size_t equals = entry.find('=');
    names.push_back(entry.substr(0, equals));
    SetEnvironmentVariableA(names.back().c_str(), entry.substr(equals + 1).c_str());
  }
  // Starting is tried again a few times: under wine on a loaded machine a
  // start has been seen to fail now and then, which is no fault of the
  // tool's; one that keeps failing is said in Stderr.
  bool started = false;
  DWORD startError = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr, TRUE, 0, nullptr, workDir.wstring().c_str(),
                             &startup, &process) != 0;
    if (!started) startError = GetLastError();
  }
  for (const std::string& name : names) SetEnvironmentVariableA(name.c_str(), nullptr);
  CloseHandle(out);
  CloseHandle(err);
  if (writeEnd) CloseHandle(writeEnd);
  lock.unlock();
  if (started) {
    const DWORD limit = options.TimeoutSeconds > 0 ? static_cast<DWORD>(options.TimeoutSeconds) * 1000 : INFINITE;
    if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, 128 + 9);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.ExitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  result.Stdout = ReadText(outPath);
  result.Stderr = started ? ReadText(errPath) : "the tool could not be started: error " + std::to_string(startError);
  std::error_code ec;
  fs::remove(outPath, ec);
  fs::remove(errPath, ec);
  return result;
}

#else

namespace {

constexpr uid_t Nobody = 65534;

// The executable as the other user runs it: the build's own where that user
// can reach it, else a copy in a folder of its own under the temporary
// directory, made once.
std::string UnprivilegedExecutable() {
  // The static makes this run once, even with several threads calling. The probe is a child
  // process because giving up root cannot be undone here. Exit code 0 means the other user can run
  // the build's own file; 1, not reachable, and 2, the change of user failed, both lead to the
  // copy.
  static const std::string path = [] {
    const pid_t probe = fork();
    if (probe == 0) {
      // The user id goes last: once it is changed, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(2);
      _exit(access(ZEMBRIK_EXE, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string(ZEMBRIK_EXE);
    const fs::path dir = fs::temp_directory_path() / ("zembrik-e2e-exe-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Set explicitly because the umask may have taken rights away from the new directory, and the
    // other user must be able to enter it.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    const fs::path copy = dir / "zembrik";
    fs::copy_file(ZEMBRIK_EXE, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy.string();
  }();
  return path;
}

std::vector<std::string> ToolArguments(const std::string& commandLine, bool unprivileged) {
  // The same splitting as on Windows, so that one table of command lines
  // serves both platforms.
  std::vector<std::string> args = platform::SplitCommandLine("zembrik " + commandLine);
  args[0] = unprivileged ? UnprivilegedExecutable() : std::string(ZEMBRIK_EXE);
  return args;
}

// The pointers lead into the strings of args, which must stay unchanged until execv. That call
// returns only on failure; _exit then ends the child without running the exit handlers or flushing
// the stream buffers it got from the parent.
[[noreturn]] void Exec(std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// In a child before it runs the tool: no signal blocked, as a shell starts
// a program (a thread sanitizer in this process may hold some blocked
// across fork, and the tool would inherit that).
void UnblockSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A child ended by a signal gives 128 plus its number, as shells do: SIGKILL, 9, becomes 137.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

// Changing to another user needs root.
bool CanRunUnprivileged() { return geteuid() == 0; }

RunResult RunTool(const std::string& commandLine, const fs::path& workDir, const RunOptions& options) {
  const bool unprivileged = options.Unprivileged && geteuid() == 0;
  // Done before the fork, so that finding or copying the executable happens in the parent and not
  // in the child.
  std::vector<std::string> args = ToolArguments(commandLine, unprivileged);
  const fs::path outPath = workDir / CaptureName("stdout");
  const fs::path errPath = workDir / CaptureName("stderr");
  int pipeEnds[2] = {-1, -1};
  if (options.ClosedStdout && pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    // The files are opened before chdir, as their paths may be relative to the parent's directory,
    // and before the limits and the change of user, which could forbid it. Each setup step that is
    // checked has its own exit code, from 122 to 126, and 127 is a failed exec.
    const int out = options.ClosedStdout ? pipeEnds[1]
                    : !options.StdoutPath.empty() ? open(options.StdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                                  : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Otherwise the child would itself hold a reader of the pipe, and the tool's writes would not
    // fail after the parent closes its end.
    if (options.ClosedStdout) close(pipeEnds[0]);
    if (out < 0 || err < 0) _exit(124);
    dup2(out, 1);
    dup2(err, 2);
    if (options.NoStandardStreams) {
      close(0);
      close(1);
    }
    if (chdir(workDir.c_str()) != 0) _exit(126);
    UnblockSignals();
    for (const std::string& entry : options.Environment) {
      const std::size_t equals = entry.find('=');
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    if (options.OpenFilesLimit > 0) {
      // The soft and the hard limit are the same, so the tool cannot raise its soft limit later.
      const rlimit few{static_cast<rlim_t>(options.OpenFilesLimit), static_cast<rlim_t>(options.OpenFilesLimit)};
      if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(123);
    }
    if (options.MemoryLimit > 0) {
      const rlimit little{static_cast<rlim_t>(options.MemoryLimit), static_cast<rlim_t>(options.MemoryLimit)};
      if (setrlimit(RLIMIT_AS, &little) != 0) _exit(122);
    }
    if (unprivileged) {
      if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(125);
    }
    Exec(args);
  }
  RunResult result;
  if (options.ClosedStdout) {
    // A reader that takes a few bytes and goes away.
    close(pipeEnds[1]);
    char few[16];
    // The parent's write end is closed by now, so a tool that prints nothing gives an end of file
    // here once it exits. At most 16 bytes reach Stdout.
    const ssize_t got = read(pipeEnds[0], few, sizeof few);
    if (got > 0) result.Stdout.assign(few, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
  }
  int status = 0;
  if (options.TimeoutSeconds > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.TimeoutSeconds);
    // WNOHANG gives 0 while the child runs, so this looks every 10 ms until it ends or the
    // deadline passes. After a kill, the second waitpid collects the child and the status that
    // becomes 137.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(10000);
    }
  } else {
    waitpid(pid, &status, 0);
  }
  result.ExitCode = ExitCodeOf(status);
  // With StdoutPath the output stays in that file for the caller, and outPath was not created.
  if (!options.ClosedStdout && options.StdoutPath.empty()) result.Stdout = ReadText(outPath);
  result.Stderr = ReadText(errPath);
  std::error_code ignored;
  fs::remove(outPath, ignored);
  fs::remove(errPath);
  return result;
}

// Returns at once with the process id, which the caller passes to WaitTool. Both output streams go
// to /dev/null, so only the exit code and the files the tool writes can be checked.
int StartTool(const std::string& commandLine, const fs::path& workDir, int ignored) {
  std::vector<std::string> args = ToolArguments(commandLine, false);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    // A signal that dumps core must not leave a core file among the outputs.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    UnblockSignals();
    // An ignored signal stays ignored across execv, while a handler would be reset, so the tool
    // starts with it ignored.
    if (ignored != 0) signal(ignored, SIG_IGN);
    Exec(args);
  }
  return pid;
}

// Call it once for each StartTool: the wait collects the child, and its status cannot be had a
// second time.
int WaitTool(int pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return ExitCodeOf(status);
}

#endif

}  // namespace zembrik::e2e
