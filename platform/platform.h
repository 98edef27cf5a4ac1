// The calls that differ between POSIX and Windows. Nothing else in the code
// includes an OS header; platform/posix.cpp and platform/windows.cpp each
// implement all of this.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zembrik::platform {

// Sets the process up before anything is opened or printed: standard
// input, output and error that are closed are opened on the null device (so
// that no file the tool opens takes their place), a reader of standard
// output that goes away does not end the run, and an interrupt or
// termination signal (Ctrl-C, Ctrl-Break, closing the console) first removes
// the named file a save may have in progress.
void PrepareProcess();

// Places `text` on the clipboard, where the platform has one (Windows);
// false when it could not or has none. A failure changes nothing else.
bool CopyToClipboard(std::string_view text);

// Whether a run waits for a key before it ends: only when the process is
// alone in its console (Windows started it for a file dropped on the
// program, and closes the console with it) and standard output is that
// console; never when it is redirected, piped, or run from a shell or a
// script, which share the console.
constexpr bool ShouldWaitForKey(unsigned processesInConsole, bool outputIsConsole) {
  return processesInConsole == 1 && outputIsConsole;
}

// Around the start of helper threads: with `hold` true the interrupt and
// termination signals are blocked in the calling thread, so that threads
// started meanwhile inherit the block and the handlers run on the saving
// thread only; with `hold` false the calling thread's mask is restored.
void HoldInterruptsForNewThreads(bool hold);

// The processors this process may run on (its affinity, not the
// machine's count), at least 1.
unsigned ProcessorCount();

// Ends a run after its last line: on Windows, where ShouldWaitForKey says
// so, writes "Press any key to close." and waits for a key.
void FinishProcess();

// The arguments after the program's own name, as the platform hands them
// over (POSIX: argv as the shell split it; Windows: the command-line text
// split by SplitCommandLine).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Writes `bytes` to standard output unchanged (no newline translation), at
// once when it is a terminal (a console), else at the latest by the next
// FlushStandardOutput. Returns false when not all of them could be written,
// now or by an earlier write (see StandardOutputError); nothing more is
// written after a failure.
bool WriteStandardOutput(std::string_view bytes);

// Writes whatever WriteStandardOutput still holds; the entry point calls it
// before the process ends. False when standard output failed, now or
// before.
bool FlushStandardOutput();

// The system's error of the first write to standard output that failed,
// empty while none has: broken_pipe when its reader went away.
std::error_code StandardOutputError();

// Writes `bytes` to standard error at once, after what standard output
// still holds. Returns false when not all of them could be written.
bool WriteStandardError(std::string_view bytes);

// The platform's own line end, for the extended forms' output: LF on POSIX,
// CR LF on Windows.
extern const std::string_view NativeLineEnd;

// The platform's separator between the names of a path: '\' on Windows,
// '/' on POSIX.
extern const char PathSeparator;

// `name`, a path relative to the folder `dir` with '/' or the platform's
// separator between its names, as one path: `dir`, a separator unless it
// ends in one (or, on Windows, is a drive alone, "C:"), then `name`, every
// separator of it the platform's own (on Windows, the folder's '/' as '\'
// too). On Windows an extended-length `dir` (\\?\C:\..., which the system
// takes as written) gets the "." and ".." of `name` resolved by name, never
// above its root.
std::string JoinPath(const std::string& dir, const std::string& name);

// `path` as an absolute path, "." and ".." resolved by name: the working
// folder in front of a relative path (POSIX); the system's full path, the
// \\?\ of an extended-length one taken off, its drive letter in upper case
// and '\' between names (Windows). Empty when it cannot be made.
std::string AbsolutePath(const std::string& path);

// The way from the folder `dir` to `file`, names between '/' ("../TT.bin"),
// both made absolute as AbsolutePath makes them; on Windows their drives
// (or servers and shares) and names compared regardless of case, and a
// path's own form counting for nothing (\\?\C:\x and c:/x are one). Nothing
// when no such way leads there: another drive or share.
std::optional<std::string> RelativePath(const std::string& file, const std::string& dir);

// Whether `path` names a regular file, itself no link, that is not marked
// writable (IsMarkedWritable): one that a form replacing files refuses.
bool IsReadOnlyFile(const std::string& path);

// Whether `error` says that another program has the file open and keeps
// others from reading, changing or replacing it (Windows: a sharing or lock
// violation; never on POSIX, where an open file does not stop them).
bool IsHeldByAnotherProgram(std::error_code error);

enum class PathKind { Missing, File, Directory };

struct FileHandle {
  std::intptr_t Value;
};

// An input file as the open file reports it, so that nothing can change
// between the test of what it is and its reading.
struct OpenedInput {
  PathKind Kind;                     // what the path names; anything but a directory counts as a file
  std::uint64_t Size;                // a regular file's size, else 0
  std::optional<FileHandle> Handle;  // open for reading; nothing when it exists but cannot be opened
  bool Regular = false;              // a regular file (not a pipe, a device, a socket)
  std::error_code Error;             // why there is no handle: the system's error
};

// Opens `path` for reading without waiting (a FIFO or device opened by
// mistake never blocks) and reports what the open file is. A path that
// exists but cannot be opened (no permission, locked) reports its kind and
// size from the directory instead, without a handle.
OpenedInput OpenInput(const std::string& path);

// The file `path` names with its symbolic links followed to the end (as
// an editor that saves through a link changes the file the link names):
// `path` itself when it is no link, else the final target's path. Nothing,
// with `error` set, for a link that leads nowhere (no_such_file_or_directory)
// or in a loop, or the system's error.
std::optional<std::string> FollowLinks(const std::string& path, std::error_code& error);

// Whether anything has the name `path`: a file, a folder, a link.
bool NameTaken(const std::string& path);

// Whether the file `path` is marked as one that may be written: a write
// permission bit set (POSIX) or no read-only attribute (Windows). Root's
// power to write anyway does not count, so that a file a user made
// read-only is left alone.
bool IsMarkedWritable(const std::string& path);

// Reads up to `size` bytes from `offset` (64-bit) on: fewer only at the end
// of the file. Nothing when the read fails, and then *error (when given)
// holds the system's error. Several threads may read one file at once.
std::optional<std::size_t> ReadBytesAt(FileHandle file, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                                       std::error_code* error = nullptr);

// The whole of `path`, whatever kind of file it is (a regular file, a pipe,
// a FIFO, a device), read from its start to its end: at most `limit` bytes.
// Nothing on failure, with `error` set: no_such_file_or_directory,
// is_a_directory, file_too_large once more than `limit` bytes came (it
// reads no further), or the system's error of the open or a read. Waits, as
// any reader of a FIFO does, for its writer.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::size_t limit,
                                                       std::error_code& error);

// The hold of a run that changes a file, against other runs that change
// it: Lock is the lock itself (POSIX: a descriptor of the file holding an
// flock; Windows: a mutex named after the file's identity, as a lock on an
// open file would keep it from being replaced); Read is the file, open for
// reading; Size its size once locked.
struct ChangeLock {
  std::intptr_t Lock;
  FileHandle Read;
  std::uint64_t Size;
};

// Takes the change lock of the regular file `path`, waiting for a run that
// holds it. Once held, checks that `path` still names the file locked (a
// run that held it may have put a new file in its place) and, if not,
// takes the new one's instead. The file stays free to be read by others,
// and, once Read is closed, to be replaced. Nothing on failure, with
// `error` set: no_such_file_or_directory, is_a_directory, invalid_argument
// for anything but a regular file, or the system's error.
std::optional<ChangeLock> LockForChange(const std::string& path, std::error_code& error);

// Lets go of the lock (Read is closed by the caller, with CloseFile).
void UnlockForChange(const ChangeLock& lock);

void CloseFile(FileHandle file);

// Creates or replaces `path` with `bytes`, atomically: `path` names either
// what it named before or the complete new file, never nothing and never a
// part of it, also when the process is killed. A file that is replaced
// keeps its permission bits, and its owner and group where the process may
// set them. Returns the system's error, empty when saved. On failure nothing
// is left of the new file (or, where a named one could not be removed,
// *leftover holds its name) and a file already named `path` is as it was.
// A name held by anything but a regular file is refused (a folder:
// is_a_directory; anything else: file_exists). Call from one thread at a
// time.
std::error_code SaveFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* leftover);

// A file written ahead by a BlockSaver, not yet in place: what it holds is
// the saver's own. Closed (dropped if never put in place) when it is
// destroyed or replaced, on whichever thread that happens.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(StagedFile&& other) noexcept { *this = std::move(other); }
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

 private:
  friend class BlockSaver;
  std::intptr_t Handle = -1;            // the new file, or -1
  std::intptr_t Old = -1;               // the file it is to replace, held open, or -1
  bool WrittenOut = false;              // its write-out has been started, or is not needed
  bool Found = false;                   // the target was found a regular file, and lent the file its mode and owner
  std::atomic<int>* Counted = nullptr;  // the saver's count of open descriptors, which these two are part of
};

// SaveFile for a run of many files in one folder, in two steps, so that the
// writing and the closing run on other threads than the naming: Stage, on
// any thread, writes a file ahead where no name points to it (an unnamed
// file, which no signal can leave behind); Commit, on one thread at a time,
// puts it in place as SaveFile would. The saver keeps to itself whether the
// next targets likely exist (runs mostly write all new names or replace all
// old ones): where they do, Stage looks the target up and starts the
// write-out at once, as ext4 does for a file that replaces another, and
// Commit looks the target up before trying the name. The files staged and
// not yet dropped stay within a share of the descriptors the process may
// open (a few dozen where the limit is low, which then stages fewer).
class BlockSaver {
 public:
  // The first guess comes from whether `firstPath` exists.
  explicit BlockSaver(const std::string& firstPath);
  // Writes `bytes` ahead for `path`; stages nothing where the platform has
  // no unnamed files or on failure (Commit then saves from scratch). Touches
  // no name.
  StagedFile Stage(const std::string& path, std::span<const std::uint8_t> bytes) const;
  // Completes the save of `path` as SaveFile does, from `staged` or from
  // `bytes` when nothing was staged; returns the system's error, empty when
  // saved. A staged file stays open in `staged` (its close, and the freeing
  // of the file it replaced, fall to whoever drops `staged`); one saved
  // from scratch is closed here.
  std::error_code Commit(StagedFile& staged, const std::string& path, std::span<const std::uint8_t> bytes,
                         std::string* leftover);

 private:
  std::atomic<bool> Replacing;
  mutable std::atomic<int> Descriptors{0};  // open in staged files
  int Budget = 0;                           // at most that many
};

}  // namespace zembrik::platform
