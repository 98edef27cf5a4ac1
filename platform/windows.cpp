// The Windows side of the platform layer: the 'A' functions of the Win32
// API, so that names pass through as the single-byte text they came as.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "util/command_line.h"

namespace zembrik::platform {

void PrepareProcess() {
  // No dialog boxes for a missing disk or a crash: this is a console tool.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args = SplitCommandLine(GetCommandLineA());
  if (!args.empty()) args.erase(args.begin());  // the program's own name
  return args;
}

namespace {

bool WriteAll(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

bool WriteStandardOutput(std::string_view bytes) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  // WriteFile passes the bytes on unchanged, CR LF included; a character
  // device (the console) gets them at once, and so is flushed line by line.
  const bool ok = WriteAll(out, bytes.data(), bytes.size());
  if (GetFileType(out) == FILE_TYPE_CHAR) FlushFileBuffers(out);
  return ok;
}

bool FlushStandardOutput() { return true; }  // nothing is held back

bool WriteStandardError(std::string_view bytes) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return false;
  return WriteAll(err, bytes.data(), bytes.size());
}

const std::string_view NativeLineEnd = "\r\n";

PathKind QueryPathKind(const std::string& path) {
  if (path.empty()) return PathKind::Missing;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::File;
}

std::optional<std::uint64_t> LookupFileSize(const std::string& path) {
  if (path.empty()) return std::nullopt;
  WIN32_FIND_DATAA found;
  const HANDLE find = FindFirstFileA(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(find);
  return (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
}

bool IsMarkedWritable(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

std::optional<FileHandle> OpenForReading(const std::string& path) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  return FileHandle{reinterpret_cast<std::intptr_t>(file)};
}

bool SeekFromStart(FileHandle file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(reinterpret_cast<HANDLE>(file.Value), distance, nullptr, FILE_BEGIN) != 0;
}

std::optional<std::size_t> ReadBytes(FileHandle file, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file.Value), buffer + done, chunk, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    done += got;
  }
  return done;
}

void CloseFile(FileHandle file) { CloseHandle(reinterpret_cast<HANDLE>(file.Value)); }

namespace {

// Moves the finished file over the target. A target that another process
// has open or is replacing at the same moment refuses for a while; the move
// is tried again for up to about 0.4 seconds before it counts as failed.
bool MoveIntoPlace(const std::string& from, const std::string& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    const DWORD error = GetLastError();
    const bool transient =
        error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!transient || attempt == 11) return false;
    Sleep(static_cast<DWORD>(5 * (attempt + 1)));
  }
}

}  // namespace

std::optional<StagedFile> StageFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // A new file beside the target, named after it, the process and a count.
  static std::atomic<unsigned> serial{0};
  StagedFile staged{path, {}};
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    staged.Temp = path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++) + ".tmp";
    file = CreateFileA(staged.Temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  bool ok = WriteAll(file, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ok = SetEndOfFile(file) != 0 && ok;
  ok = CloseHandle(file) != 0 && ok;
  if (!ok) {
    DeleteFileA(staged.Temp.c_str());
    return std::nullopt;
  }
  return staged;
}

bool CommitStagedFile(const StagedFile& file) {
  if (MoveIntoPlace(file.Temp, file.Target)) return true;
  DeleteFileA(file.Temp.c_str());
  return false;
}

void DiscardStagedFile(const StagedFile& file) { DeleteFileA(file.Temp.c_str()); }

}  // namespace zembrik::platform
