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

// Sets the process up before anything is printed: a reader of standard
// output that goes away must not end the run.
void PrepareProcess();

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

// What the file system reports for `path`: nothing, a directory, or anything
// else (which counts as a file).
PathKind QueryPathKind(const std::string& path);

// The size the file system reports for `path`, if it reports one.
std::optional<std::uint64_t> LookupFileSize(const std::string& path);

// Whether the file `path` is marked as one that may be written: a write
// permission bit set (POSIX) or no read-only attribute (Windows). Root's
// power to write anyway does not count, so that a file a user made
// read-only is left alone.
bool IsMarkedWritable(const std::string& path);

struct FileHandle {
  std::intptr_t Value;
};

// Opens an existing file for reading; nothing when it cannot be opened.
std::optional<FileHandle> OpenForReading(const std::string& path);

// Moves the read position to `offset` bytes from the start (64-bit).
bool SeekFromStart(FileHandle file, std::uint64_t offset);

// Reads up to `size` bytes at the read position: fewer only at the end of the
// file. Nothing when the read fails.
std::optional<std::size_t> ReadBytes(FileHandle file, std::uint8_t* buffer, std::size_t size);

void CloseFile(FileHandle file);

// A new file written beside the one it is to replace, not yet in place.
struct StagedFile {
  std::string Target;
  std::string Temp;
};

// Writes `bytes` to a new file beside `path`, named after it, the process
// and a count, and (where the platform can) starts writing it to the disk,
// as a file system does for a file that replaces another. Nothing when it
// cannot be created or written; then nothing is left of it.
std::optional<StagedFile> StageFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Puts a staged file in place of its target in one step: a file already
// named so is replaced and is never missing meanwhile. On failure the
// staged file is removed and a file already named so is left as it was.
bool CommitStagedFile(const StagedFile& file);

// Removes a staged file that is not to be put in place.
void DiscardStagedFile(const StagedFile& file);

}  // namespace zembrik::platform
