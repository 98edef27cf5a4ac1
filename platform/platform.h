// The calls that differ between POSIX and Windows. Nothing else in the code
// includes an OS header; platform/posix.cpp and platform/windows.cpp each
// implement all of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
// FlushStandardOutput. Returns false when not all of them could be written;
// callers go on.
bool WriteStandardOutput(std::string_view bytes);

// Writes whatever WriteStandardOutput still holds; the entry point calls it
// before the process ends.
bool FlushStandardOutput();

// Writes `bytes` to standard error at once, after what standard output
// still holds. Returns false when not all of them could be written.
bool WriteStandardError(std::string_view bytes);

// The platform's own line end, for the extended forms' output: LF on POSIX,
// CR LF on Windows.
extern const std::string_view NativeLineEnd;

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
  bool Regular = false;              // a regular file (not a pipe, a device or a directory)
};

// Opens `path` for reading without waiting (a FIFO or device opened by
// mistake never blocks) and reports what the open file is. A path that
// exists but cannot be opened (no permission, locked) reports its kind and
// size from the directory instead, without a handle.
OpenedInput OpenInput(const std::string& path);

// Whether anything has the name `path`: a file, a folder, a link.
bool NameTaken(const std::string& path);

// Whether the file `path` is marked as one that may be written: a write
// permission bit set (POSIX) or no read-only attribute (Windows). Root's
// power to write anyway does not count, so that a file a user made
// read-only is left alone.
bool IsMarkedWritable(const std::string& path);

// Reads up to `size` bytes from `offset` (64-bit) on: fewer only at the end
// of the file. Nothing when the read fails. Several threads may read one
// file at once.
std::optional<std::size_t> ReadBytesAt(FileHandle file, std::uint64_t offset, std::uint8_t* buffer, std::size_t size);

// Reads up to `size` bytes from the file's own position on, waiting for
// them where the file is a pipe: fewer only at its end. Nothing when the
// read fails. For files read from one thread, once, from their start.
std::optional<std::size_t> ReadBytes(FileHandle file, std::uint8_t* buffer, std::size_t size);

void CloseFile(FileHandle file);

// Creates or replaces `path` with `bytes`, atomically: `path` names either
// what it named before or the complete new file, never nothing and never a
// part of it, also when the process is killed. A file that is replaced
// keeps its permission bits, and its owner and group where the process may
// set them. On failure nothing is left of the new file (or, where a named
// one could not be removed, *leftover holds its name) and a file already
// named `path` is as it was. Call from one thread at a time.
bool SaveFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* leftover);

// SaveFile in steps, so that the writing and the closing can run on other
// threads than the naming. StageFile, from any thread, writes `bytes` to a
// new unnamed file beside `path` (which no signal can leave behind) and
// touches no name; where the platform has no unnamed files, or on failure,
// it stages nothing (Handle -1). CommitFile, from the saving thread,
// completes the save as SaveFile does: it puts the staged file in place,
// or saves `bytes` from scratch when nothing was staged; the file stays
// open. DiscardFile, from any thread, closes what a StagedFile holds: it
// drops a staged file that was not put in place, and lets go of one that
// was (and of the file it replaced, which StageFile may hold open so that
// its freeing falls to this call).
// `replacing` is the caller's guess that `path` exists (from the last
// commit's Replaced): StageFile then looks the target up and starts the
// write-out at once, as it is when a file replaces another, and CommitFile
// looks the target up first instead of trying the name. CommitFile sets
// Replaced when the file took the place of an existing one. A StagedFile
// with nothing staged carries the guess too.
struct StagedFile {
  std::intptr_t Handle = -1;
  std::intptr_t Old = -1;   // the file to be replaced, held open, or -1
  bool Replacing = false;   // the guess that the target exists
  bool WrittenOut = false;  // its write-out has been started, or is not needed
  bool Found = false;       // the target was found a regular file, and lent the file its mode and owner
  bool Replaced = false;    // set by CommitFile
};
StagedFile StageFile(const std::string& path, std::span<const std::uint8_t> bytes, bool replacing);
bool CommitFile(StagedFile& staged, const std::string& path, std::span<const std::uint8_t> bytes,
                std::string* leftover);
void DiscardFile(StagedFile& staged);

}  // namespace zembrik::platform
