// What a Windows user meets beyond the console's bytes. On every platform:
// the README.txt of the zip against the library's exports and its project
// round trip, read-only outputs, manifests saved by Notepad, '\' in a
// manifest's paths, one kind of separator in messages. Under Windows
// (wine): a path of 300 characters, the application manifest, files
// another program holds open, the encoding of a redirected stream, a
// \\?\ project folder, a project on another drive, and Ctrl+C while
// packing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "codec/format.h"
#include "gfx/png.h"
#include "gfx/tiles.h"
#include "tests/data_gen.h"
#include "tests/md_image.h"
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

Bytes Pseudo(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// `text` with its first `from` replaced by `to` (which must be there).
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " is not in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A game image as game.bin in `dir` (a header, a block alone and a run of
// three, padding) extracted into the project folder `project`; the image.
Bytes ExtractedProject(const fs::path& dir, const std::string& project = "proj") {
  Bytes image = testdata::BuildMdImage(0x10000).Image;
  WriteFileBytes(dir / "game.bin", image);
  const RunResult run = RunTool("--extract game.bin " + project, dir);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  return image;
}

// The platform's separator between names, and the other one.
#ifdef _WIN32
constexpr char Native = '\\';
constexpr char Foreign = '/';
#else
constexpr char Native = '/';
constexpr char Foreign = '\\';
#endif

// Marks `path` read-only (the R attribute; no write permission on POSIX),
// or writable again.
void SetReadOnly(const fs::path& path, bool readOnly) {
#ifdef _WIN32
  SetFileAttributesW(path.wstring().c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
#else
  fs::permissions(path, readOnly ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read
                                 : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

bool IsReadOnly(const fs::path& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
#endif
}

TEST(WindowsFiles, EveryFormThatReplacesAFileRefusesAReadOnlyOne) {
  TempDir dir;
  const Bytes image = ExtractedProject(dir.Path);
  Bytes changed = image;
  changed[0x8000] ^= 0xFF;
  WriteFileBytes(dir.Path / "changed.bin", changed);
  ASSERT_EQ(RunTool("--patch game.bin changed.bin made.bps", dir.Path).ExitCode, 0);
  WriteFileBytes(dir.Path / "t.4bpp", Pseudo(5000 - 5000 % 32, 4));
  ASSERT_EQ(RunTool("--png t.4bpp", dir.Path).ExitCode, 0);
  // The picture of the last run, which --extract writes after the others.
  fs::path picture;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path / "proj")) {
    const auto offset = [](const fs::path& path) { return std::stoull(path.stem().string(), nullptr, 16); };
    if (entry.path().extension() == ".png" && (picture.empty() || offset(entry.path()) > offset(picture))) {
      picture = entry.path();
    }
  }
  ASSERT_FALSE(picture.empty());
  const fs::path none;
  struct Case {
    std::string Line;
    fs::path ReadOnly;  // the file the form would replace
    fs::path Absent;    // a file the form would have written first, if any
  };
  const std::vector<Case> cases = {
      {"--build proj out.bin", dir.Path / "out.bin", none},
      {"--apply made.bps game.bin out.bin", dir.Path / "out.bin", none},
      {"--patch game.bin changed.bin p.bps", dir.Path / "p.bps", none},
      {"--png t.4bpp --force", dir.Path / "t.png", none},
      {"--from-png t.png", dir.Path / "t.bin", none},
      {"--extract game.bin proj --force", picture, none},
      {"--extract game.bin proj --force", dir.Path / "proj" / "zembrik.toml", none},
      {"--optimal t.4bpp", dir.Path / "t.03.cmp.bin", dir.Path / "t.01.cmp.bin"},
      {"--insert game.bin 0x10 t.4bpp", dir.Path / "game.bin", none},
  };
  // Every file of the folder with its bytes and its time of writing (a file
  // saved again with the same bytes has a new one).
  const auto files = [&] {
    std::map<fs::path, std::pair<Bytes, fs::file_time_type>> all;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.Path)) {
      if (entry.is_regular_file()) all[entry.path()] = {ReadFileBytes(entry.path()), entry.last_write_time()};
    }
    return all;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line + ", " + c.ReadOnly.filename().string() + " read-only");
    if (!fs::exists(c.ReadOnly)) WriteFileBytes(c.ReadOnly, {'o', 'l', 'd'});
    SetReadOnly(c.ReadOnly, true);
    const auto before = files();
    const RunResult run = RunTool(c.Line, dir.Path);
    EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
    EXPECT_NE(run.Stderr.find("is read-only; make it writable"), std::string::npos) << run.Stderr;
    EXPECT_TRUE(IsReadOnly(c.ReadOnly)) << "the attribute was dropped";
    EXPECT_TRUE(files() == before) << "something was written";
    if (!c.Absent.empty()) {
      EXPECT_FALSE(fs::exists(c.Absent)) << "something was written";
    }
    SetReadOnly(c.ReadOnly, false);
    if (c.ReadOnly.filename() != "zembrik.toml" && c.ReadOnly.extension() != ".png" &&
        c.ReadOnly.filename() != "game.bin") {
      fs::remove(c.ReadOnly);
    }
  }
  // Writable, each one is replaced.
  EXPECT_EQ(RunTool("--build proj out.bin", dir.Path).ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path / "out.bin"), image);
}

TEST(WindowsProject, AManifestNotepadSavedInAnotherEncodingIsNamedSo) {
  TempDir dir;
  ExtractedProject(dir.Path);
  const std::string good = Text(ReadFileBytes(dir.Path / "proj" / "zembrik.toml"));
  // The text as Notepad saves it: CR LF, then in the encoding asked for.
  std::string crlf;
  for (const char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto utf16 = [&](bool bigEndian, bool mark) {
    std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (const char c : crlf) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  // A comment with an e acute, in Windows-1252 (one byte) on its own line.
  const std::string comment = "# d\xE9mo\r\n";
  const std::size_t commentLine = 3;
  std::string ansi = crlf;
  ansi.insert(ansi.find("format = 1"), comment);
  struct Case {
    const char* Name;
    std::string Text;
    std::string Words;
  };
  const std::vector<Case> cases = {
      {"UTF-16 LE with its mark", utf16(false, true), ": it is saved as UTF-16 LE; save it as UTF-8"},
      {"UTF-16 BE with its mark", utf16(true, true), ": it is saved as UTF-16 BE; save it as UTF-8"},
      {"UTF-16 LE without a mark", utf16(false, false), ": it is saved as UTF-16 LE; save it as UTF-8"},
      {"Windows-1252", ansi,
       " line " + std::to_string(commentLine) + ": it is saved as Windows-1252 (Notepad's \"ANSI\") or another " +
           "code page, not as UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(dir.Path / "proj" / "zembrik.toml", BytesOf(c.Text));
    const RunResult run = RunTool("--build proj out.bin", dir.Path);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Stderr.find("zembrik.toml\"" + c.Words), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("save it as UTF-8"), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("Nothing was written"), std::string::npos) << run.Stderr;
    EXPECT_FALSE(fs::exists(dir.Path / "out.bin"));
  }
  // UTF-8 as Notepad saves it (CR LF, with or without its mark) builds.
  for (const std::string& text : {crlf, "\xEF\xBB\xBF" + crlf}) {
    WriteFileBytes(dir.Path / "proj" / "zembrik.toml", BytesOf(text));
    const RunResult run = RunTool("--build proj out.bin", dir.Path);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  }
}

TEST(WindowsProject, BackslashesInTheManifestSeparateNamesOnEveryPlatform) {
  // A project edited on Windows: its paths with '\' between names.
  TempDir dir;
  const Bytes image = ExtractedProject(dir.Path, "work/proj");
  const fs::path folder = dir.Path / "work" / "proj";
  std::string manifest = Text(ReadFileBytes(folder / "zembrik.toml"));
  // Written with '/' between names, whatever the platform.
  EXPECT_NE(manifest.find("path = \"../../game.bin\""), std::string::npos) << manifest;
  fs::path picture;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") picture = entry.path();
  }
  ASSERT_FALSE(picture.empty());
  // The picture moved into a folder of its own and drawn again in a palette
  // of a file beside the project: the same tiles.
  std::string why;
  const std::optional<png::Picture> drawn = png::Read(ReadFileBytes(picture), &why);
  ASSERT_TRUE(drawn) << why;
  const std::optional<Bytes> tiles = tiles::TilesFromPicture(*drawn, tiles::GreyPalette(), tiles::Layout{}, &why);
  ASSERT_TRUE(tiles) << why;
  Bytes words;
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned word = (i & 7) << 1 | (i >> 3) << 5;
    words.insert(words.end(), {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
  }
  WriteFileBytes(dir.Path / "work" / "colours.bin", words);
  const std::string name = picture.filename().string();
  fs::create_directories(folder / "pictures");
  fs::remove(picture);
  WriteFileBytes(folder / "pictures" / name, tiles::TilesToPng(*tiles, tiles::PaletteFromWords(words)));
  // Its entry (the keys are in order of name: the palette before the
  // picture) and the original, with '\' between names.
  const std::size_t entry = manifest.rfind("[[run]]", manifest.find("picture = \"" + name + "\""));
  ASSERT_NE(entry, std::string::npos);
  std::string run = manifest.substr(entry);
  run = Replaced(run, "palette = \"greys\"", "palette = '..\\colours.bin'");
  run = Replaced(run, "picture = \"" + name + "\"", "picture = 'pictures\\" + name + "'");
  manifest = Replaced(manifest.substr(0, entry), "path = \"../../game.bin\"", "path = '..\\..\\game.bin'") + run;
  WriteFileBytes(folder / "zembrik.toml", BytesOf(manifest));
  const RunResult built = RunTool("--build work/proj out.bin", dir.Path);
  ASSERT_EQ(built.ExitCode, 0) << built.Stderr << manifest;
  EXPECT_NE(built.Stdout.find("changed: 0"), std::string::npos) << built.Stdout;
  EXPECT_EQ(ReadFileBytes(dir.Path / "out.bin"), image);
  // The original by its absolute path (as a project on another drive names
  // it) is taken as it is.
  fs::remove(dir.Path / "out.bin");
  const std::string absolute = fs::absolute(dir.Path / "game.bin").generic_string();
  WriteFileBytes(folder / "zembrik.toml",
                 BytesOf(Replaced(manifest, "path = '..\\..\\game.bin'", "path = \"" + absolute + "\"")));
  EXPECT_EQ(RunTool("--build work/proj out.bin", dir.Path).ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path / "out.bin"), image);
}

TEST(WindowsProject, MessagesNameAPathWithOneKindOfSeparator) {
  TempDir dir;
  ExtractedProject(dir.Path, "first");
  // The folder as a user may give it: its own separators, the other kind
  // too where the platform takes both.
  std::vector<std::string> folders = {"proj", std::string("sub") + Native + "proj"};
  if (Native == '\\') folders.push_back("sub/proj2");
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    RunResult run = RunTool("--extract game.bin " + folder, dir.Path);
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    const std::size_t at = run.Stdout.find("manifest: ");
    ASSERT_NE(at, std::string::npos) << run.Stdout;
    const std::string line = run.Stdout.substr(at, run.Stdout.find('\n', at) - at);
    EXPECT_EQ(line.find(Foreign), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(1, Native) + "zembrik.toml"), std::string::npos) << line;
    // A missing picture, named as it is looked for.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path / fs::path(folder))) {
      if (entry.path().extension() == ".png") fs::remove(entry.path());
    }
    run = RunTool("--build " + folder + " out.bin", dir.Path);
    EXPECT_EQ(run.ExitCode, 1);
    const std::size_t quote = run.Stderr.find("the picture \"");
    ASSERT_NE(quote, std::string::npos) << run.Stderr;
    const std::string named = run.Stderr.substr(quote + 13, run.Stderr.find('"', quote + 13) - quote - 13);
    EXPECT_EQ(named.find(Foreign), std::string::npos) << named;
    EXPECT_FALSE(fs::exists(dir.Path / "out.bin"));
  }
}

TEST(WindowsReadme, TellsTheProjectRoundTripWithBpsFirst) {
  // The commands themselves are run by wine's cmd (readme_project_test.sh).
  const std::string readme = ReadSource("docs/README-windows.txt");
  const std::size_t start = readme.find("A whole game as a project");
  ASSERT_NE(start, std::string::npos);
  const std::string part = readme.substr(start, readme.find("\nDecode the block", start) - start);
  std::size_t at = 0;
  for (const char* form : {"--extract", "--build", "--patch", "--apply"}) {
    at = part.find(std::string("    zembrik.exe ") + form + " ", at);
    EXPECT_NE(at, std::string::npos) << form << " is not among the commands, in order";
  }
  EXPECT_NE(part.find("\"TT Grafik\""), std::string::npos) << "a folder with a space, in quotes";
  const std::size_t bps = part.find("BPS");
  ASSERT_NE(bps, std::string::npos);
  EXPECT_LT(bps, part.find("IPS"));
  EXPECT_NE(part.find("Save BPS patch"), std::string::npos);
  EXPECT_NE(part.find("Save IPS patch"), std::string::npos);
}

#ifdef _WIN32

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

// The extended-length form of the absolute path `path`: \\?\C:\...
std::string ExtendedLength(const fs::path& path) {
  std::wstring wide = fs::absolute(path).wstring();
  for (wchar_t& c : wide) c = c == L'/' ? L'\\' : c;
  std::string utf8(wide.size() * 3, '\0');
  utf8.resize(
      static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                                                   static_cast<int>(utf8.size()), nullptr, nullptr)));
  return "\\\\?\\" + utf8;
}

TEST(WindowsProject, AnExtendedLengthFolderServesExtractAndBuild) {
  // The folder as \\?\C:\...\Projekt Müll, where '/' separates nothing and
  // ".." is a name, given in the form the image is not.
  TempDir dir;
  const Bytes image = testdata::BuildMdImage(0x10000).Image;
  WriteFileBytes(dir.Path / "game.bin", image);
  const std::string folder = ExtendedLength(dir.Path / L"Projekt M\u00fcll");
  for (const std::string& imagePath : {std::string("game.bin"), fs::absolute(dir.Path / "game.bin").string()}) {
    SCOPED_TRACE(imagePath);
    RunResult run = RunTool("--extract " + QuotedPath(imagePath) + " \"" + folder + "\" --force", dir.Path);
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    const std::string manifest = Text(ReadFileBytes(dir.Path / L"Projekt M\u00fcll" / "zembrik.toml"));
    EXPECT_NE(manifest.find("path = \"../game.bin\""), std::string::npos) << manifest;
    run = RunTool("--build \"" + folder + "\" out.bin", dir.Path);
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(ReadFileBytes(dir.Path / "out.bin"), image);
    fs::remove(dir.Path / "out.bin");
  }
  // The same drive in another case, and '/' between names, is the same
  // drive too.
  std::string lower = fs::absolute(dir.Path).string();
  for (char& c : lower) c = c == '\\' ? '/' : c;
  lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
  const RunResult run = RunTool("--extract game.bin \"" + lower + "/p2\"", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(Text(ReadFileBytes(dir.Path / "p2" / "zembrik.toml")).find("path = \"../game.bin\""), std::string::npos);
}

TEST(WindowsProject, AProjectOnAnotherDriveNamesTheOriginalByItsAbsolutePath) {
  // The game on one drive, the work on another: the build's folder (wine's
  // Z:) and the temporary folder (its C:).
  TempDir work;
  const fs::path game =
      fs::absolute(fs::path(ZEMBRIK_EXE).parent_path() / ("another-drive-" + work.Path.filename().string()));
  if (std::towupper(game.wstring()[0]) == std::towupper(fs::absolute(work.Path).wstring()[0])) {
    GTEST_SKIP() << "the build and the temporary folder are on one drive";
  }
  fs::create_directories(game);
  const Bytes image = testdata::BuildMdImage(0x10000).Image;
  WriteFileBytes(game / "TT.bin", image);
  const std::string imagePath = (game / "TT.bin").string();
  RunResult run = RunTool("--extract " + QuotedPath(game / "TT.bin") + " proj", work.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stderr.find("warning: " + QuotedPath(game / "TT.bin") + " lies on another drive than \"proj\""),
            std::string::npos)
      << run.Stderr;
  EXPECT_NE(run.Stderr.find("the project names this machine's drive"), std::string::npos) << run.Stderr;
  const std::string manifest = Text(ReadFileBytes(work.Path / "proj" / "zembrik.toml"));
  std::string recorded = fs::absolute(game / "TT.bin").string();
  for (char& c : recorded) c = c == '\\' ? '/' : c;
  recorded[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(recorded[0])));
  EXPECT_NE(manifest.find("path = \"" + recorded + "\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("# the project names this machine's drive"), std::string::npos) << manifest;
  run = RunTool("--build proj out.bin", work.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(work.Path / "out.bin"), image);
  std::error_code ignored;
  fs::remove_all(game, ignored);
}

#ifndef ZEMBRIK_CTRL_C
#error "ZEMBRIK_CTRL_C must name the helper that presses Ctrl+C"
#endif

// A run of the tool, started in `dir` by the helper that presses Ctrl+C
// after `delay` in a console of their own; the helper's exit status (100:
// the run ended first).
int InterruptedRun(const std::string& arguments, const fs::path& dir, std::chrono::milliseconds delay) {
  std::wstring line = L"\"" + fs::path(ZEMBRIK_CTRL_C).wstring() + L"\" " + std::to_wstring(delay.count()) + L" \"" +
                      fs::path(ZEMBRIK_EXE).wstring() + L"\" " + fs::path(arguments).wstring();
  // The helper's standard streams (and so those of its console and of the
  // run) are the null device: under wine a run that a Ctrl+C caught at the
  // wrong moment has been seen never to end, and one that held this test's
  // output would keep ctest waiting for it.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                  OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      dir.wstring().c_str(), &startup, &process);
  CloseHandle(null);
  if (!started) return -1;
  CloseHandle(process.hThread);
  // The helper bounds its own wait for the run; this bounds the helper
  // (102, as the helper says it).
  if (WaitForSingleObject(process.hProcess, 40000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 102);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);
    return 102;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::string BlockName(std::size_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "in.%02zu.cmp.bin", number);
  return name;
}

TEST(WindowsInterrupt, CtrlCWhilePackingLeavesNoStagingFile) {
  // 2 MiB (1025 blocks) of graphics-like bytes, packed as zembrik FILE and
  // as --optimal, to new names and over old ones; 20 presses of Ctrl+C at
  // moments drawn over the time an uninterrupted run takes. Each run cut
  // short leaves whole blocks (the new one or the old one) and no
  // zbk....tmp staging file.
  const Bytes input = testdata::Generate(testdata::Kind::Tiles, 2 << 20, 5);
  const std::size_t blocks = input.size() / BlockSize + 1;
  const Bytes old = {0xAB, 0xCD};
  const std::uint64_t seed = testdata::TestSeed();
  std::printf("seed %llu (ZEMBRIK_SEED replays it)\n", static_cast<unsigned long long>(seed));
  std::uint64_t x = seed * 6364136223846793005ull + 1442695040888963407ull;
  const auto draw = [&](std::uint64_t below) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return (x >> 33) % below;
  };
  for (const char* form : {"", "--optimal "}) {
    SCOPED_TRACE(std::string("form \"") + form + "\"");
    // An uninterrupted run: every block, and how long a run takes.
    TempDir reference;
    WriteFileBytes(reference.Path / "in.bin", input);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunTool(std::string(form) + "in.bin", reference.Path).ExitCode, 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::vector<Bytes> want(blocks + 1);
    for (std::size_t b = 1; b <= blocks; ++b) want[b] = ReadFileBytes(reference.Path / BlockName(b));
    // The moments are drawn over a span that shrinks each time a run ends
    // before its press (a loaded machine runs at another speed than the
    // timed run did), never below the first Floor ms: under wine a press
    // in the run's first milliseconds, before the process joins the
    // console, reaches nothing and the run goes on to its end.
    constexpr std::uint64_t Floor = 40;
    std::uint64_t span = static_cast<std::uint64_t>(took.count()) * 9 / 10 + 1;
    int cut = 0;
    int unseen = 0;
    for (int attempt = 0; cut < 10 && attempt < 60; ++attempt) {
      const bool present = attempt % 2 == 1;
      TempDir dir;
      WriteFileBytes(dir.Path / "in.bin", input);
      if (present) {
        for (std::size_t b = 1; b <= blocks; ++b) WriteFileBytes(dir.Path / BlockName(b), old);
      }
      const std::chrono::milliseconds delay(span > 2 * Floor ? Floor + draw(span - Floor) : draw(span));
      SCOPED_TRACE(std::string(present ? "over old blocks" : "to new names") + ", Ctrl+C after " +
                   std::to_string(delay.count()) + " ms of " + std::to_string(took.count()));
      const int code = InterruptedRun(std::string(form) + "in.bin", dir.Path, delay);
      ASSERT_NE(code, -1) << "the helper did not start";
      ASSERT_NE(code, 101) << "the helper did not start the tool";
      std::size_t done = 0;
      for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("zbk")) ADD_FAILURE() << name << " was left behind";
        if (name == "in.bin" || name.starts_with("zbk")) continue;
        std::size_t number = 0;
        ASSERT_EQ(std::sscanf(name.c_str(), "in.%zu.cmp.bin", &number), 1) << name;
        ASSERT_TRUE(number >= 1 && number <= blocks) << name;
        const Bytes bytes = ReadFileBytes(entry.path());
        if (bytes == want[number]) {
          ++done;
        } else {
          EXPECT_TRUE(present && bytes == old) << name << " is no whole block";
        }
      }
      // A run that ended before the press, or whose last block was saved
      // as it came, was not cut short: drawn again.
      // 102: the end of the run was not seen (a fault of the console
      // under wine, never of the run): its files are checked all the same,
      // but it is drawn again.
      // More than five times is taken for a run that hangs.
      if (code == 102) {
        std::printf("the helper did not see the run end (%s); drawn again\n", present ? "over old" : "new");
        ASSERT_LE(++unseen, 5) << "runs not seen to end after Ctrl+C";
        continue;
      }
      if (code != 100 && done < blocks) {
        ++cut;
      } else {
        span = std::max(span * 2 / 3, 3 * Floor);
      }
    }
    EXPECT_EQ(cut, 10) << "too few runs were cut short by Ctrl+C";
  }
}

#endif

}  // namespace
}  // namespace zembrik::e2e
