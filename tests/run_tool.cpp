#include "tests/run_tool.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "util/command_line.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef ZEMBRIK_EXE
#error "ZEMBRIK_EXE must name the built executable"
#endif

namespace zembrik::e2e {

namespace fs = std::filesystem;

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
  Path = fs::temp_directory_path() /
         ("zembrik-e2e-" + std::to_string(pid) + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(Path);
}

TempDir::~TempDir() {
  std::error_code ec;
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
  HANDLE out = CreateFileA(outPath.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(errPath.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (options.ClosedStdout) {
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    CloseHandle(readEnd);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = options.ClosedStdout ? writeEnd : out;
  startup.hStdError = err;
  std::string line = "\"" + std::string(ZEMBRIK_EXE) + "\"";
  if (!commandLine.empty()) line += " " + commandLine;
  PROCESS_INFORMATION process{};
  RunResult result;
  const bool started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      workDir.string().c_str(), &startup, &process) != 0;
  CloseHandle(out);
  CloseHandle(err);
  if (writeEnd) CloseHandle(writeEnd);
  lock.unlock();
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.ExitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  result.Stdout = ReadText(outPath);
  result.Stderr = ReadText(errPath);
  std::error_code ec;
  fs::remove(outPath, ec);
  fs::remove(errPath, ec);
  return result;
}

#else

bool CanRunUnprivileged() { return geteuid() == 0; }

RunResult RunTool(const std::string& commandLine, const fs::path& workDir, const RunOptions& options) {
  // The same splitting as on Windows, so that one table of command lines
  // serves both platforms.
  std::vector<std::string> args = SplitCommandLine("zembrik " + commandLine);
  args[0] = ZEMBRIK_EXE;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const fs::path outPath = workDir / CaptureName("stdout");
  const fs::path errPath = workDir / CaptureName("stderr");
  int pipeEnds[2] = {-1, -1};
  if (options.ClosedStdout && pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = options.ClosedStdout ? pipeEnds[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.ClosedStdout) close(pipeEnds[0]);
    if (out < 0 || err < 0) _exit(124);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    if (options.Unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  RunResult result;
  if (options.ClosedStdout) {
    // A reader that takes a few bytes and goes away.
    close(pipeEnds[1]);
    char few[16];
    const ssize_t got = read(pipeEnds[0], few, sizeof few);
    if (got > 0) result.Stdout.assign(few, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!options.ClosedStdout) result.Stdout = ReadText(outPath);
  result.Stderr = ReadText(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return result;
}

#endif

}  // namespace zembrik::e2e
