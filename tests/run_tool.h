// Runs the built zembrik executable for end-to-end tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zembrik::e2e {

struct RunOptions {
  // Run as an unprivileged user (POSIX, when the tests run as root).
  bool Unprivileged = false;
  // Give the tool a standard output whose reader has already gone.
  bool ClosedStdout = false;
  // Start the tool with standard input and output closed (POSIX) or
  // invalid (Windows); standard error still goes to the capture.
  bool NoStandardStreams = false;
  // Kill the tool when it runs longer (0: wait for ever); ExitCode is then
  // 128 + SIGKILL.
  int TimeoutSeconds = 0;
  // Start the tool allowed this many open descriptors at most (POSIX; 0:
  // the test's own limit).
  int OpenFilesLimit = 0;
  // Standard output into this file instead of the capture (POSIX), e.g.
  // /dev/full or a file on a full file system; Stdout stays empty.
  std::string StdoutPath;
  // Start the tool allowed this many bytes of address space at most
  // (POSIX; 0: no limit of its own).
  std::uint64_t MemoryLimit = 0;
  // NAME=VALUE entries added to the tool's environment.
  std::vector<std::string> Environment;
};

// The line end of the extended forms' output: CR LF on Windows, LF
// elsewhere (the classic forms write CR LF everywhere).
#ifdef _WIN32
inline const std::string NL = "\r\n";
#else
inline const std::string NL = "\n";
#endif

struct RunResult {
  std::string Stdout;  // every byte the tool wrote to standard output
  std::string Stderr;
  int ExitCode = -1;
};

// Runs the tool in `workDir` with the arguments of `commandLine`, the text a
// user types after the program's name (double quotes group, as on Windows).
RunResult RunTool(const std::string& commandLine, const std::filesystem::path& workDir, const RunOptions& options = {});

// Whether RunOptions::Unprivileged can take effect here: the tests run as
// root. The tool then runs from a copy that the other user can reach, as
// the build's folders may not be searchable for it.
bool CanRunUnprivileged();

#ifndef _WIN32
// The tool started in `workDir` and left running, for tests that signal it
// or change its input meanwhile; standard output and error go to
// /dev/null. WaitTool returns its exit code (128 + the signal that ended
// it).
// With `ignored` (a signal number, 0 for none) the tool starts with that
// signal ignored, as nohup starts a program with SIGHUP.
int StartTool(const std::string& commandLine, const std::filesystem::path& workDir, int ignored = 0);
int WaitTool(int pid);
#endif

// The console text of a classic run after its banner (its first 21 lines,
// CR LF each); empty when it has fewer.
std::string AfterBanner(const std::string& console);

// A new empty directory under the system's temporary directory, removed by
// the destructor.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path Path;
};

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace zembrik::e2e
