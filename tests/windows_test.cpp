// What a Windows user meets beyond the console's bytes: the README.txt of
// the zip against the library's exports (on every platform), and under
// Windows (wine) a path of 300 characters, the application manifest, files
// another program holds open, and the encoding of a redirected stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "tests/run_tool.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#ifndef ZEMBRIK_SOURCE_DIR
#error "ZEMBRIK_SOURCE_DIR must name the source folder"
#endif

namespace zembrik::e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string ReadSource(const std::string& name) {
  std::ifstream in(fs::path(ZEMBRIK_SOURCE_DIR) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WindowsReadme, NamesEveryFunctionOfTheLibrary) {
  const std::string header = ReadSource("include/zembrik.h");
  const std::string readme = ReadSource("docs/README-windows.txt");
  ASSERT_FALSE(header.empty());
  ASSERT_FALSE(readme.empty());
  // Every exported function is declared on a line of its own that begins
  // with ZEMBRIK_API (the rule cmake/install.cmake writes zembrik.def by):
  // its name is the word before the first '('. Plain string searches, not
  // <regex>, whose code GCC 12 warns about under the sanitizers.
  const auto isNameChar = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  int functions = 0;
  const std::string api = "ZEMBRIK_API ";
  for (std::size_t at = header.find(api); at != std::string::npos; at = header.find(api, at + 1)) {
    if (at != 0 && header[at - 1] != '\n') continue;
    const std::size_t paren = header.find('(', at);
    const std::size_t lineEnd = header.find('\n', at);
    if (paren == std::string::npos || paren > lineEnd) continue;
    std::size_t first = paren;
    while (first > at && isNameChar(header[first - 1])) --first;
    const std::string name = header.substr(first, paren - first);
    if (name.empty()) continue;
    ++functions;
    // The whole name, not a longer one that holds it (zembrik_decode in
    // zembrik_decode_bound).
    bool named = false;
    for (std::size_t k = readme.find(name); k != std::string::npos && !named; k = readme.find(name, k + 1)) {
      const bool before = k == 0 || !isNameChar(readme[k - 1]);
      const bool after = k + name.size() == readme.size() || !isNameChar(readme[k + name.size()]);
      named = before && after;
    }
    EXPECT_TRUE(named) << "README-windows.txt does not name " << name;
  }
  EXPECT_GE(functions, 6);
}

TEST(WindowsReadme, OpensWithThePage) {
  const std::string readme = ReadSource("docs/README-windows.txt");
  // The first paragraph after the title says to double-click the page.
  const std::size_t start = readme.find("\n\n");
  ASSERT_NE(start, std::string::npos);
  const std::string first = readme.substr(start, readme.find("\n\n", start + 2) - start);
  EXPECT_NE(first.find("zembrik.html"), std::string::npos) << first;
  EXPECT_NE(first.find("double-click"), std::string::npos) << first;
}

#ifdef _WIN32

Bytes Pseudo(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

// The file held open by this process, which the tool is another to, as an
// emulator holds the image it has loaded: open for reading, shared with
// readers only (`share` FILE_SHARE_READ), or with nobody (0).
struct Held {
  Held(const fs::path& path, DWORD share)
      : Handle(CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr)) {}
  ~Held() { CloseHandle(Handle); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  HANDLE Handle;
};

// `path` between double quotes, one argument of a command line.
std::string QuotedPath(const fs::path& path) {
  std::string quoted(1, '"');
  quoted.append(path.string()).push_back('"');
  return quoted;
}

const std::string HeldWords = ": another program has the file open; close it";

TEST(WindowsFiles, APathOfThreeHundredCharacters) {
  TempDir dir;
  // Folders of 50 characters each under the temporary folder, to past 300.
  fs::path folder = dir.Path;
  for (char c = 'a'; folder.wstring().size() < 300 - 9; ++c) folder /= std::string(50, c);
  fs::create_directories(folder);
  const fs::path input = folder / "tiles.bin";
  ASSERT_GE(input.wstring().size(), 300u);
  const Bytes tiles = Pseudo(3000, 1);
  WriteFileBytes(input, tiles);
  RunResult run = RunTool(QuotedPath(input), dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stdout;
  EXPECT_EQ(AfterBanner(run.Stdout).rfind("Compressing \"tiles.bin\"...\r\n", 0), 0u) << run.Stdout;
  ASSERT_TRUE(fs::exists(folder / "tiles.02.cmp.bin"));
  // And back: the second block decoded beside it.
  run = RunTool(QuotedPath(folder / "tiles.02.cmp.bin") + " 0", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stdout;
  EXPECT_EQ(ReadFileBytes(folder / "tiles.02.cmp_0000.bin"), Bytes(tiles.begin() + 2048, tiles.end()));
  // An extended form too.
  run = RunTool("--scan " + QuotedPath(input), dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
}

TEST(WindowsFiles, TheManifestDeclaresLongPathsAndNoOtherCodePage) {
  const std::wstring exe = fs::path(ZEMBRIK_EXE).wstring();
  const HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr) << "zembrik.exe has no application manifest";
  const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::string manifest(data, SizeofResource(module, found));
  FreeLibrary(module);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
  // The console gets UTF-16; a UTF-8 process code page would change the
  // bytes of a redirected stream.
  EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos) << manifest;
}

TEST(WindowsFiles, AFileAnotherProgramHoldsOpenGetsItsOwnWords) {
  TempDir dir;
  const Bytes before = Pseudo(0x333, 1);
  const Bytes piece = Pseudo(600, 2);
  const Bytes image = [&] {
    Bytes b = before;
    const Bytes block = EncodeBlock(piece);
    b.insert(b.end(), block.begin(), block.end());
    b.resize(b.size() + 500, 0x11);
    return b;
  }();
  WriteFileBytes(dir.Path / "rom2.bin", image);
  WriteFileBytes(dir.Path / "piece.bin", piece);
  {
    // An emulator with the image loaded: it may be read, not replaced.
    const Held emulator(dir.Path / "rom2.bin", FILE_SHARE_READ);
    ASSERT_NE(emulator.Handle, INVALID_HANDLE_VALUE);
    const RunResult run = RunTool("--insert rom2.bin 0x333 piece.bin", dir.Path);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Stderr.find(std::string("zembrik: cannot write \"rom2.bin\"").append(HeldWords)), std::string::npos)
        << run.Stderr;
  }
  {
    // Held by a program that lets nobody else read it.
    const Held holder(dir.Path / "rom2.bin", 0);
    ASSERT_NE(holder.Handle, INVALID_HANDLE_VALUE);
    for (const char* line : {"--scan rom2.bin", "--insert rom2.bin 0x333 piece.bin"}) {
      SCOPED_TRACE(line);
      const RunResult run = RunTool(line, dir.Path);
      EXPECT_EQ(run.ExitCode, 1);
      EXPECT_NE(run.Stderr.find(std::string("zembrik: cannot read \"rom2.bin\"").append(HeldWords)), std::string::npos)
          << run.Stderr;
    }
  }
  EXPECT_EQ(ReadFileBytes(dir.Path / "rom2.bin"), image);
  // The same for a new file put in the place of one held open; not for a
  // file refused for another reason.
  WriteFileBytes(dir.Path / "t.4bpp", Pseudo(64, 3));
  WriteFileBytes(dir.Path / "t.png", {1});
  {
    const Held viewer(dir.Path / "t.png", FILE_SHARE_READ);
    ASSERT_NE(viewer.Handle, INVALID_HANDLE_VALUE);
    const RunResult run = RunTool("--png t.4bpp --force", dir.Path);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Stderr.find(std::string("zembrik: cannot write \"t.png\"").append(HeldWords)), std::string::npos)
        << run.Stderr;
  }
  EXPECT_EQ(ReadFileBytes(dir.Path / "t.png"), Bytes{1});
  fs::remove(dir.Path / "t.png");
  fs::create_directories(dir.Path / "t.png");
  const RunResult run = RunTool("--png t.4bpp --force", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Stderr.find(HeldWords), std::string::npos) << run.Stderr;
}

// The bytes of `text` (UTF-16) in the ANSI code page, '?' for what it
// cannot hold.
std::string Ansi(const std::wstring& text) {
  std::string bytes(text.size() * 4, '\0');
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                       bytes.data(), static_cast<int>(bytes.size()), "?", nullptr);
  bytes.resize(static_cast<std::size_t>(size));
  return bytes;
}

TEST(WindowsConsole, ARedirectedStreamIsInTheAnsiCodePageAlone) {
  if (GetACP() != 1252) GTEST_SKIP() << "written for the ANSI code page 1252 (wine's in an English or German locale)";
  TempDir dir;
  // "Müll.bin" the code page holds; "Łódź.bin" only in part.
  const std::wstring held = L"M\u00fcll.bin";
  const std::wstring beyond = L"\u0141\u00f3d\u017a.bin";
  WriteFileBytes(dir.Path / held, {0x41});
  WriteFileBytes(dir.Path / beyond, {0x42});
  ASSERT_EQ(Ansi(held), "M\xfcll.bin");
  ASSERT_EQ(Ansi(beyond),
            "?\xf3"
            "d?.bin");
  const std::string utf8Held = "M\xc3\xbcll.bin";
  const std::string utf8Beyond =
      "\xc5\x81\xc3\xb3"
      "d\xc5\xba.bin";
  RunResult run = RunTool(utf8Held, dir.Path);
  EXPECT_EQ(AfterBanner(run.Stdout).substr(0, 27), "Compressing \"M\xfcll.bin\"...\r\n");
  EXPECT_NE(run.Stdout.find("save as: \"M\xfcll.01.cmp.bin\""), std::string::npos);
  run = RunTool(utf8Beyond, dir.Path);
  EXPECT_EQ(AfterBanner(run.Stdout).substr(0, 27),
            "Compressing \"?\xf3"
            "d?.bin\"...\r\n");
  EXPECT_TRUE(fs::exists(dir.Path / (L"\u0141\u00f3d\u017a.01.cmp.bin")));
  // The extended forms' errors alike.
  run = RunTool("--png " + utf8Beyond, dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("\"?\xf3"
                            "d?.bin\""),
            std::string::npos)
      << run.Stderr;
}

#endif

}  // namespace
}  // namespace zembrik::e2e
