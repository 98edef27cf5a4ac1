// The Windows side of the platform layer. Text inside the program is UTF-8:
// the command line comes from GetCommandLineW and every file function is a
// wide one, so that any name the file system holds can be opened. Text for a
// console goes to it as UTF-16 (WriteConsoleW), so that it shows every name
// as Explorer does, whatever its code pages; text for a file or a pipe is
// written in the ANSI code page, byte for byte as a program of single-byte
// text writes it, with '?' for a character that code page cannot hold, so
// that a redirected stream is in one encoding.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/platform.h"

namespace zembrik::platform {
namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// The wide name the file functions take for `path`: the name itself, or,
// where its full path reaches the length of MAX_PATH less a file name of
// 8.3 (the limit of a folder's path), that full path as an extended-length
// one (\\?\C:\..., \\?\UNC\server\share\...), which Windows opens whatever
// its long-path setting. The full path is the system's (GetFullPathNameW:
// '/' as '\', "." and ".." resolved), as an extended-length path is taken
// as it is written.
std::wstring FileName(const std::string& path) {
  constexpr std::size_t FolderLimit = MAX_PATH - 12;
  std::wstring name = Wide(path);
  if (name.empty() || name.starts_with(L"\\\\?\\") || name.starts_with(L"\\\\.\\")) return name;
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0 || size - 1 < FolderLimit) return name;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return name;
  full.resize(length);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The system's error `code` (GetLastError) as the POSIX error of the same
// cause where there is one, so that messages read the same on both
// platforms; others as Windows words them.
std::error_code ErrorOf(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return {};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::error_code(static_cast<int>(ERROR_SHARING_VIOLATION), std::system_category());
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::is_a_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return std::make_error_code(std::errc::broken_pipe);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::filename_too_long);
    default:
      return std::error_code(static_cast<int>(code), std::system_category());
  }
}

std::error_code LastError() { return ErrorOf(GetLastError()); }

}  // namespace

const char PathSeparator = '\\';

namespace {

// The length of the root of the extended-length path `path` (\\?\C:\ or
// \\?\UNC\server\share\), 0 when it is none.
std::size_t ExtendedRoot(std::string_view path) {
  if (!path.starts_with("\\\\?\\")) return 0;
  if (path.size() >= 7 && path[5] == ':' && path[6] == '\\') return 7;
  if (!path.substr(4).starts_with("UNC\\")) return 4;
  const std::size_t server = path.find('\\', 8);
  if (server == std::string_view::npos) return path.size();
  const std::size_t share = path.find('\\', server + 1);
  return share == std::string_view::npos ? path.size() : share + 1;
}

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
  std::string joined = dir;
  std::replace(joined.begin(), joined.end(), '/', '\\');
  if (!joined.empty() && joined.back() != '\\' && !(joined.size() == 2 && joined[1] == ':')) joined += '\\';
  std::string rest = name;
  std::replace(rest.begin(), rest.end(), '/', '\\');
  const std::size_t root = ExtendedRoot(joined);
  if (root == 0) return joined + rest;
  // The system takes an extended-length path as written: its "." and ".."
  // are resolved here, name by name.
  std::string path = joined.substr(0, root);
  std::vector<std::string> names;
  std::size_t at = root;
  joined += rest;
  while (at <= joined.size()) {
    std::size_t end = joined.find('\\', at);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(at, end - at);
    if (part == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!part.empty() && part != ".") {
      names.push_back(part);
    }
    at = end + 1;
  }
  for (std::size_t i = 0; i < names.size(); ++i) path += (i == 0 ? "" : "\\") + names[i];
  return path;
}

namespace {

// The full path of `path` as the system resolves it ("." and ".." gone),
// '/' read as '\', the \\?\ of an extended-length path taken off (\\?\C:\x
// as C:\x, \\?\UNC\server\share as \\server\share) and the drive letter in
// upper case; empty when the system cannot make it.
std::wstring PlainFullPath(const std::string& path) {
  std::wstring name = Wide(path);
  std::replace(name.begin(), name.end(), L'/', L'\\');
  if (name.starts_with(L"\\\\?\\UNC\\")) {
    name = L"\\\\" + name.substr(8);
  } else if (name.starts_with(L"\\\\?\\") && name.size() >= 6 && name[5] == L':') {
    name = name.substr(4);
  }
  if (name.empty()) return name;
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  if (full.size() >= 2 && full[1] == L':' && full[0] >= L'a' && full[0] <= L'z') full[0] = towupper(full[0]);
  return full;
}

// The root of a plain full path (C: or \\server\share) and its names.
std::pair<std::wstring, std::vector<std::wstring>> RootAndNames(const std::wstring& full) {
  std::vector<std::wstring> parts;
  std::size_t at = full.starts_with(L"\\\\") ? 2 : 0;
  while (at <= full.size()) {
    std::size_t end = full.find(L'\\', at);
    if (end == std::wstring::npos) end = full.size();
    if (end > at) parts.push_back(full.substr(at, end - at));
    at = end + 1;
  }
  std::wstring root;
  std::size_t names = 0;
  if (full.starts_with(L"\\\\")) {
    root = L"\\\\";
    for (; names < 2 && names < parts.size(); ++names) root += (names == 0 ? L"" : L"\\") + parts[names];
  } else if (!parts.empty()) {
    root = parts[0];
    names = 1;
  }
  return {root, std::vector<std::wstring>(parts.begin() + static_cast<std::ptrdiff_t>(names), parts.end())};
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

std::string AbsolutePath(const std::string& path) { return Utf8(PlainFullPath(path)); }

std::optional<std::string> RelativePath(const std::string& file, const std::string& dir) {
  const std::wstring target = PlainFullPath(file);
  const std::wstring base = PlainFullPath(dir);
  if (target.empty() || base.empty()) return std::nullopt;
  const auto [targetRoot, targetNames] = RootAndNames(target);
  const auto [baseRoot, baseNames] = RootAndNames(base);
  if (targetRoot.empty() || !SameName(targetRoot, baseRoot)) return std::nullopt;
  std::size_t common = 0;
  while (common < targetNames.size() && common < baseNames.size() && SameName(targetNames[common], baseNames[common])) {
    ++common;
  }
  std::wstring relative;
  for (std::size_t i = common; i < baseNames.size(); ++i) relative += L"../";
  for (std::size_t i = common; i < targetNames.size(); ++i) {
    relative += targetNames[i] + (i + 1 < targetNames.size() ? L"/" : L"");
  }
  if (relative.empty()) return std::nullopt;
  return Utf8(relative);
}

bool IsReadOnlyFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(FileName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool IsHeldByAnotherProgram(std::error_code error) {
  return error == std::error_code(static_cast<int>(ERROR_SHARING_VIOLATION), std::system_category());
}

namespace {

// The first failure of standard output; nothing is written after it.
std::error_code outputFailure;

// The named file a save has in progress, for the console control handler,
// which runs on a thread of its own while the save goes on. armLock orders
// the two: the handler finds either nothing armed, or a staging file that
// exists, open with delete sharing (so that it can be removed while open)
// and marked to go when its handle closes, or one that is closed and on its
// way into place. Once an interrupt came (`ending`) no save goes a step
// further; the process ends as the handler returns.
SRWLOCK armLock = SRWLOCK_INIT;
wchar_t armedName[32768];
bool armed = false;
bool ending = false;

// Removes the staging file `name`; a removal refused by a sharing
// violation (a program that opened it meanwhile, a virus scanner) is tried
// again for up to about half a second.
void RemoveStaged(const wchar_t* name) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (DeleteFileW(name) || GetLastError() != ERROR_SHARING_VIOLATION) return;
    Sleep(10);
  }
}

// The process then ends at once, with the status the default handling
// gives (STATUS_CONTROL_C_EXIT), but through TerminateProcess rather than
// the default handling's ExitProcess: ExitProcess ends the other threads
// wherever they are and then runs the run-time's exit code on this one,
// which waits for ever on a lock an ended thread held (seen under wine:
// the encoding threads' heap and stream locks). Nothing is left to flush:
// the console lines are written as they come.
BOOL WINAPI RemoveArmedOnInterrupt(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    AcquireSRWLockExclusive(&armLock);
    ending = true;
    if (armed) RemoveStaged(armedName);
    armed = false;
    ReleaseSRWLockExclusive(&armLock);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
  return FALSE;  // any other event: the default handling
}

// Takes armLock for a step of a save; after an interrupt, never returns:
// the handler has removed the staging file and the process is ending.
void LockForSaveStep() {
  AcquireSRWLockExclusive(&armLock);
  if (!ending) return;
  ReleaseSRWLockExclusive(&armLock);
  for (;;) Sleep(INFINITE);
}

void UnlockSaveStep() { ReleaseSRWLockExclusive(&armLock); }

// Marks the open file `file` to be removed when its last handle closes
// (`remove`), or no longer; false when the file system refuses.
bool RemoveOnClose(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool WriteAll(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// Writes UTF-16 `wide` to the console `out`, in pieces that every version
// of the console takes (older ones refuse a write of more than 64 KiB),
// none of them splitting a surrogate pair.
bool WriteConsoleText(HANDLE out, std::wstring_view wide) {
  constexpr std::size_t Piece = 8192;
  while (!wide.empty()) {
    std::size_t size = std::min(Piece, wide.size());
    if (size < wide.size() && IS_HIGH_SURROGATE(wide[size - 1])) --size;
    DWORD written = 0;
    if (!WriteConsoleW(out, wide.data(), static_cast<DWORD>(size), &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    wide.remove_prefix(written);
  }
  return true;
}

// UTF-8 `text` in the ANSI code page, '?' standing for each character it
// cannot hold (no look-alike: an L with a stroke does not turn into "L", which
// may name another file). Where the ANSI code page is UTF-8 itself, `text`.
std::string AnsiText(std::string_view text) {
  if (GetACP() == CP_UTF8 || text.empty()) return std::string(text);
  const std::wstring wide = Wide(text);
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, "?", nullptr);
  std::string ansi(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), ansi.data(), size, "?",
                      nullptr);
  return ansi;
}

// Writes UTF-8 `text` to the standard handle `which`: as UTF-16 to a
// console, in the ANSI code page to anything else. An invalid handle writes
// nothing.
bool WriteText(DWORD which, std::string_view text) {
  const HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const bool character = GetFileType(out) == FILE_TYPE_CHAR;
  DWORD mode = 0;
  bool ok = false;
  if (character && GetConsoleMode(out, &mode)) {
    ok = WriteConsoleText(out, Wide(text));
  } else {
    const std::string ansi = AnsiText(text);
    ok = WriteAll(out, ansi.data(), ansi.size());
  }
  const DWORD failure = ok ? ERROR_SUCCESS : GetLastError();
  // A character device (the console, NUL) gets the text at once.
  if (character) FlushFileBuffers(out);
  SetLastError(failure);
  return ok;
}

}  // namespace

void PrepareProcess() {
  // No dialog boxes for a missing disk or a crash: this is a console tool.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(RemoveArmedOnInterrupt, TRUE);
}

bool CopyToClipboard(std::string_view text) {
  const std::wstring wide = Wide(text);
  if (!OpenClipboard(nullptr)) return false;
  bool ok = false;
  if (EmptyClipboard()) {
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (memory != nullptr) {
      if (auto* target = static_cast<wchar_t*>(GlobalLock(memory))) {
        wide.copy(target, wide.size());
        target[wide.size()] = L'\0';
        GlobalUnlock(memory);
        ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
      }
      if (!ok) GlobalFree(memory);  // the clipboard owns it once set
    }
  }
  CloseClipboard();
  return ok;
}

unsigned ProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++count;
  }
  return count > 0 ? count : 1;
}

void HoldInterruptsForNewThreads(bool) {}  // the console control handler runs on a thread of its own

void FinishProcess() {
  DWORD processes[2];
  const DWORD count = GetConsoleProcessList(processes, 2);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const bool console = out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR &&
                       GetConsoleMode(out, &mode) != 0;
  if (!ShouldWaitForKey(count, console)) return;
  WriteText(STD_OUTPUT_HANDLE, "Press any key to close.\r\n");
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(in, &record, 1, &got) || got == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args = SplitCommandLine(Utf8(GetCommandLineW()));
  if (!args.empty()) args.erase(args.begin());  // the program's own name
  return args;
}

bool WriteStandardOutput(std::string_view bytes) {
  if (outputFailure) return false;
  // No standard output at all takes the text as the null device does, as
  // on POSIX, where a closed one is opened on /dev/null.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return true;
  if (!WriteText(STD_OUTPUT_HANDLE, bytes)) {
    outputFailure = LastError();
    if (!outputFailure) outputFailure = std::make_error_code(std::errc::io_error);
  }
  return !outputFailure;
}

bool FlushStandardOutput() { return !outputFailure; }  // nothing is held back

std::error_code StandardOutputError() { return outputFailure; }

bool WriteStandardError(std::string_view bytes) { return WriteText(STD_ERROR_HANDLE, bytes); }

const std::string_view NativeLineEnd = "\r\n";

OpenedInput OpenInput(const std::string& path) {
  OpenedInput input{PathKind::Missing, 0, std::nullopt, false, {}};
  if (path.empty()) return input;
  const std::wstring name = FileName(path);
  // Backup semantics let a directory be opened too, so that its kind comes
  // from the handle like a file's.
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
      CloseHandle(file);
      return input;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(file);
      input.Kind = PathKind::Directory;
      return input;
    }
    input.Kind = PathKind::File;
    input.Regular = GetFileType(file) == FILE_TYPE_DISK;
    if (input.Regular) input.Size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    input.Handle = FileHandle{reinterpret_cast<std::intptr_t>(file)};
    return input;
  }
  // It exists but cannot be opened (held by another program, no access):
  // its kind and size from the directory.
  input.Error = LastError();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return input;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    input.Kind = PathKind::Directory;
  } else {
    input.Kind = PathKind::File;
    input.Regular = true;
    input.Size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  }
  return input;
}

std::optional<std::string> FollowLinks(const std::string& path, std::error_code& error) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT: the system follows the
  // links, and the handle is the final file's.
  const HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return std::nullopt;
  }
  std::wstring target(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), 0);
  if (length >= target.size()) {
    target.resize(length);
    length = GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), 0);
  }
  const DWORD failure = GetLastError();
  CloseHandle(file);
  if (length == 0 || length >= target.size()) {
    error = std::error_code(static_cast<int>(failure), std::system_category());
    return std::nullopt;
  }
  target.resize(length);
  return Utf8(target);  // \\?\ in front: a path every wide call takes, of any length
}

bool NameTaken(const std::string& path) {
  return !path.empty() && GetFileAttributesW(FileName(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsMarkedWritable(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(FileName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

std::optional<std::size_t> ReadBytesAt(FileHandle file, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                                       std::error_code* error) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    // The offset goes with each read, so that reads of one handle from
    // several threads do not share a file position.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file.Value), buffer + done, chunk, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      if (error) *error = LastError();
      return std::nullopt;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void CloseFile(FileHandle file) { CloseHandle(reinterpret_cast<HANDLE>(file.Value)); }

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::size_t limit,
                                                       std::error_code& error) {
  error.clear();
  const HANDLE file = CreateFileW(FileName(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastError();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  if (disk && GetFileInformationByHandle(file, &info)) {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(file);
      error = std::make_error_code(std::errc::is_a_directory);
      return std::nullopt;
    }
    if (((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow) > limit) {
      CloseHandle(file);
      error = std::make_error_code(std::errc::file_too_large);
      return std::nullopt;
    }
  }
  // A byte more than `limit` tells a file that is too long.
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(most, 4096));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done >= most) break;
      bytes.resize(std::min(most, bytes.size() * 2));
    }
    const std::size_t left = bytes.size() - done;
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + done, chunk, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;  // the writer is done
      CloseHandle(file);
      error = ErrorOf(code);
      return std::nullopt;
    }
    if (got == 0) break;
    done += got;
  }
  CloseHandle(file);
  if (done > limit) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  bytes.resize(done);
  return bytes;
}

std::optional<ChangeLock> LockForChange(const std::string& path, std::error_code& error) {
  error.clear();
  const std::wstring name = FileName(path);
  // The file as the path names it now: its handle and its identity.
  const auto open = [&](BY_HANDLE_FILE_INFORMATION& info) -> HANDLE {
    const HANDLE file =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = LastError();
      return file;
    }
    if (!GetFileInformationByHandle(file, &info)) {
      error = LastError();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = std::make_error_code(std::errc::is_a_directory);
    } else if (GetFileType(file) != FILE_TYPE_DISK) {
      error = std::make_error_code(std::errc::invalid_argument);
    } else {
      return file;
    }
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  };
  for (;;) {
    // Not held open while waiting: an open file cannot be replaced by the
    // run that holds the lock.
    BY_HANDLE_FILE_INFORMATION info;
    const HANDLE probe = open(info);
    if (probe == INVALID_HANDLE_VALUE) return std::nullopt;
    CloseHandle(probe);
    // A mutex of the session named after the file's volume and index: a
    // lock on the file itself would keep the save from replacing it.
    wchar_t mutexName[64];
    swprintf(mutexName, sizeof mutexName / sizeof mutexName[0], L"Local\\zembrik-change-%08lx-%08lx%08lx",
             static_cast<unsigned long>(info.dwVolumeSerialNumber), static_cast<unsigned long>(info.nFileIndexHigh),
             static_cast<unsigned long>(info.nFileIndexLow));
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName);
    if (mutex == nullptr) {
      error = LastError();
      return std::nullopt;
    }
    // A holder that ended without letting go (WAIT_ABANDONED) hands it over.
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      error = LastError();
      CloseHandle(mutex);
      return std::nullopt;
    }
    // The run that held the lock may have put a new file in the old one's
    // place: then that is the one to change.
    BY_HANDLE_FILE_INFORMATION current;
    const HANDLE file = open(current);
    if (file != INVALID_HANDLE_VALUE && current.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
        current.nFileIndexHigh == info.nFileIndexHigh && current.nFileIndexLow == info.nFileIndexLow) {
      const std::uint64_t size = (std::uint64_t{current.nFileSizeHigh} << 32) | current.nFileSizeLow;
      return ChangeLock{reinterpret_cast<std::intptr_t>(mutex), FileHandle{reinterpret_cast<std::intptr_t>(file)},
                        size};
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    CloseHandle(file);
  }
}

void UnlockForChange(const ChangeLock& lock) {
  const auto mutex = reinterpret_cast<HANDLE>(lock.Lock);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

namespace {

// A name beside `path` for a file on its way into place: "zbk", 16
// hexadecimal digits of the process and a count, and ".tmp", whatever the
// target's length.
std::wstring StagingName(const std::wstring& path) {
  static std::atomic<unsigned> serial{0};
  wchar_t name[40];
  swprintf(name, sizeof name / sizeof name[0], L"zbk%08lx%08x.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
           serial++);
  const std::size_t separator = path.find_last_of(L":\\/");
  return (separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1)) + name;
}

// Moves the finished file over the target. A target that another process
// has open or is replacing at the same moment refuses for a while; the move
// is tried again for up to about 0.4 seconds before it counts as failed.
bool MoveIntoPlace(const std::wstring& from, const std::wstring& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    const DWORD error = GetLastError();
    const bool transient =
        error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!transient || attempt == 11) return false;
    Sleep(static_cast<DWORD>(5 * (attempt + 1)));
  }
}

}  // namespace

std::error_code SaveFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* leftover) {
  const std::wstring target = FileName(path);
  const std::wstring staged = StagingName(target);
  if (staged.size() >= sizeof armedName / sizeof armedName[0]) {
    return std::make_error_code(std::errc::filename_too_long);
  }
  // Made, with delete sharing and marked to go when closed, in one step
  // against the console control handler: an interrupt, or the end of the
  // process by any means, removes it while it is being written.
  LockForSaveStep();
  staged.copy(armedName, staged.size());
  armedName[staged.size()] = L'\0';
  const HANDLE file = CreateFileW(staged.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const std::error_code failure = LastError();
    UnlockSaveStep();
    return failure;
  }
  armed = true;
  // Where the file system cannot mark it, the handler's removal alone
  // stands for it.
  const bool marked = RemoveOnClose(file, true);
  UnlockSaveStep();
  std::error_code failure;
  if (!WriteAll(file, reinterpret_cast<const char*>(bytes.data()), bytes.size()) || !SetEndOfFile(file)) {
    failure = LastError();
  }
  // Kept, closed and put in place in one step against the handler, which
  // otherwise finds it armed and removes it.
  LockForSaveStep();
  if (!failure && marked && !RemoveOnClose(file, false)) failure = LastError();
  if (!CloseHandle(file) && !failure) failure = LastError();
  if (!failure && !MoveIntoPlace(staged, target)) {
    failure = LastError();
    // A folder of the target's name refuses the move as access denied; so
    // does a target that another program holds open without letting it be
    // deleted (an emulator with the image loaded), which an open for
    // deletion then tells by a sharing violation.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      failure = std::make_error_code(std::errc::is_a_directory);
    } else if (failure == std::errc::permission_denied && attributes != INVALID_FILE_ATTRIBUTES) {
      const HANDLE probe = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
      } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
        failure = ErrorOf(ERROR_SHARING_VIOLATION);
      }
    }
  }
  // A file marked to go went with its handle when the save failed before
  // the move; one not marked, or refused by the move, is removed here.
  if (failure && !DeleteFileW(staged.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND && leftover) {
    *leftover = Utf8(staged);
  }
  armed = false;
  UnlockSaveStep();
  return failure;
}

// No unnamed files here: everything happens when the file is committed.
StagedFile& StagedFile::operator=(StagedFile&&) noexcept { return *this; }

StagedFile::~StagedFile() = default;

BlockSaver::BlockSaver(const std::string&) : Replacing(false) {}

StagedFile BlockSaver::Stage(const std::string&, std::span<const std::uint8_t>) const { return StagedFile{}; }

std::error_code BlockSaver::Commit(StagedFile&, const std::string& path, std::span<const std::uint8_t> bytes,
                                   std::string* leftover) {
  return SaveFile(path, bytes, leftover);
}

}  // namespace zembrik::platform
