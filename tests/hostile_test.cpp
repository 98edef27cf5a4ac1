// End-to-end runs under hostile conditions: unreadable inputs, outputs that
// cannot be written, a reader that goes away, huge sparse images, long and
// non-ASCII arguments, and two runs writing the same files at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/encoder.h"
#include "tests/run_tool.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace zembrik::e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One complete block of seven bytes that decodes to the six of ABABAB; the reports expected below
// quote both sizes. As input to the encoder it is just seven bytes of data.
const Bytes Example = {0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0};
const Bytes ABABAB = {'A', 'B', 'A', 'B', 'A', 'B'};

// Repeatable data without a random source. The cast keeps the low eight bits: for i = 32, 416 ^ 1
// = 417 becomes 161. Without the i >> 5 part the bytes would repeat every 256.
Bytes Sample(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 5));
  return b;
}

#ifdef _WIN32
// Another program holds the file open and shares it with nobody.
struct Locked {
  // The share mode of 0 makes other attempts to open the file fail while the handle is open.
  // OPEN_EXISTING creates nothing, so the file must be written before the lock is taken.
  explicit Locked(const fs::path& path)
      : Handle(CreateFileA(path.string().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  // Closing the handle ends the lock, so the object's scope decides how long the file stays
  // blocked.
  ~Locked() { CloseHandle(Handle); }
  HANDLE Handle;
};
#endif

TEST(Hostile, UnreadableInputIsReportedAndWritesNothing) {
  TempDir dir;
  // The folder is open to everybody, so that the refusal comes from the file's own permissions and
  // not from the way to it.
  fs::permissions(dir.Path, fs::perms::all);
  WriteFileBytes(dir.Path / "locked.bin", Example);
  RunOptions options;
#ifdef _WIN32
  const Locked lock(dir.Path / "locked.bin");
  ASSERT_NE(lock.Handle, INVALID_HANDLE_VALUE);
#else
  // Root reads every file: then the tool runs as an unprivileged user.
  fs::permissions(dir.Path / "locked.bin", fs::perms::none);
  options.Unprivileged = CanRunUnprivileged();
#endif
  // The same name with an offset decompresses and without one compresses, so both ways of reading
  // the input are covered.
  for (const char* args : {"locked.bin 0", "locked.bin"}) {
    SCOPED_TRACE(args);
    const RunResult run = RunTool(args, dir.Path, options);
    EXPECT_EQ(run.ExitCode, 1);
    // A blank in the arguments marks the run with an offset. The progress line is expected even
    // though the read fails, because it is printed first.
    const std::string progress = std::string(args).find(' ') != std::string::npos
                                     ? "Decompressing \"locked.bin\" from 0x0000...\r\n"
                                     : "Compressing \"locked.bin\"...\r\n";
    EXPECT_EQ(AfterBanner(run.Stdout), progress + "Cannot read file: \"locked.bin\"\r\n\r\n");
  }
  // These are the names the two runs would have given their outputs: the offset in four hex
  // digits, and block number 01.
  EXPECT_FALSE(fs::exists(dir.Path / "locked_0000.bin"));
  EXPECT_FALSE(fs::exists(dir.Path / "locked.01.cmp.bin"));
}

TEST(Hostile, ExistingOutputStaysWhenItsReplacementCannotBeWritten) {
  TempDir dir;
  RunOptions options;
  WriteFileBytes(dir.Path / "TT.bin", Example);
  WriteFileBytes(dir.Path / "TT_0000.bin", {1, 2, 3});
  WriteFileBytes(dir.Path / "TT.01.cmp.bin", {4, 5, 6});
#ifndef _WIN32
  // Root is not held back by permission bits, and an unprivileged test user would own the folder,
  // so the refusal needs a second user.
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs root to run the tool as another user";
  // The directory belongs to root and is not writable for the tool's user.
  fs::permissions(dir.Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  options.Unprivileged = true;
#endif
  {
#ifdef _WIN32
    // The outputs are held open by another program: they cannot be replaced.
    const Locked decodeOut(dir.Path / "TT_0000.bin");
    const Locked encodeOut(dir.Path / "TT.01.cmp.bin");
#endif
    const RunResult decode = RunTool("TT.bin 0", dir.Path, options);
    EXPECT_EQ(decode.ExitCode, 1);
    EXPECT_EQ(AfterBanner(decode.Stdout),
              "Decompressing \"TT.bin\" from 0x0000...\r\nCannot write file: \"TT_0000.bin\"\r\n\r\n");
    const RunResult encode = RunTool("TT.bin", dir.Path, options);
    EXPECT_EQ(encode.ExitCode, 1);
    EXPECT_EQ(AfterBanner(encode.Stdout), "Compressing \"TT.bin\"...\r\nCannot write file: \"TT.01.cmp.bin\"\r\n\r\n");
  }
  // The old bytes are read only after the scope above has closed the Windows handles; while those
  // were open, this read would be refused too.
  EXPECT_EQ(ReadFileBytes(dir.Path / "TT_0000.bin"), (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadFileBytes(dir.Path / "TT.01.cmp.bin"), (Bytes{4, 5, 6}));
  // Just the input and the two old outputs may remain. A temporary file left behind by a failed
  // replacement would make a fourth entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 3);
}

TEST(Hostile, AReaderThatGoesAwayDoesNotStopTheRun) {
  TempDir dir;
  const Bytes input = Sample(5 * 2048 + 3);
  WriteFileBytes(dir.Path / "in.bin", input);
  RunOptions options;
  options.ClosedStdout = true;
  const RunResult run = RunTool("in.bin", dir.Path, options);
  EXPECT_EQ(run.ExitCode, 0);
  // 5 * 2048 + 3 bytes make five full blocks and a sixth of three bytes. The fixed "in.0" fits
  // because the numbers stay below ten.
  for (int b = 1; b <= 6; ++b) EXPECT_TRUE(fs::exists(dir.Path / ("in.0" + std::to_string(b) + ".cmp.bin"))) << b;
  WriteFileBytes(dir.Path / "TT.bin", Example);
  EXPECT_EQ(RunTool("TT.bin 0", dir.Path, options).ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path / "TT_0000.bin"), ABABAB);
}

TEST(Hostile, SparseImageBeyondFourGiBDecodesAtHighOffsets) {
  TempDir dir;
  const fs::path image = dir.Path / "huge.img";
  // A size cut to 32 bits would come out as 4096 and put both offsets used below past the end of
  // the image.
  const std::uint64_t size = (std::uint64_t{1} << 32) + 4096;
  { std::ofstream out(image, std::ios::binary); }
  std::error_code ec;
  fs::resize_file(image, size, ec);
  if (ec) GTEST_SKIP() << "no sparse file here: " << ec.message();
  // The first offset is above the largest signed 32-bit value, so sign extension would show. The
  // second lies 16 bytes below 4 GiB, and its seven-byte block ends before that border.
  for (const std::uint64_t at : {std::uint64_t{0x80000010}, std::uint64_t{0xFFFFFFF0}}) {
    // Opening for reading as well as writing keeps the contents; an output mode alone would
    // truncate the image to nothing.
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(at));
    io.write(reinterpret_cast<const char*>(Example.data()), static_cast<std::streamsize>(Example.size()));
  }
  struct Case {
    const char* args;
    const char* hex;
  } cases[] = {
      {"huge.img 80000010", "80000010"}, {"huge.img FFFFFFF0", "FFFFFFF0"}, {"huge.img 1FFFFFFF0", "FFFFFFF0"}};
  // The last row types nine digits, of which the low 32 bits count: 1FFFFFFF0 reads the block at
  // FFFFFFF0. Report and output name show the offset used, not the text typed, so that run writes
  // the same file as the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult run = RunTool(c.args, dir.Path);
    EXPECT_EQ(run.ExitCode, 0);
    const std::string out = std::string("huge_") + c.hex + ".bin";
    EXPECT_EQ(AfterBanner(run.Stdout), "Decompressing \"huge.img\" from 0x" + std::string(c.hex) +
                                           "...\r\nDecompressed file was save as: \"" + out +
                                           "\";\r\nCompressed size: 7 bytes (this size was copied to clipboard);\r\n"
                                           "Decompressed size: 6 bytes.\r\n");
    EXPECT_EQ(ReadFileBytes(dir.Path / out), ABABAB);
  }
}

TEST(Hostile, LongAndNonAsciiArguments) {
  TempDir dir;
  // A name far longer than any file system takes: not found, shown whole.
  const std::string longName(4000, 'n');
  RunResult run = RunTool(longName + " 0", dir.Path);
  // In the classic interface a missing file ends with 0, whereas a file that exists but cannot be
  // read ends with 1.
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(AfterBanner(run.Stdout), "File not found: \"" + longName + "\"\r\n\r\n");
  // An offset text of thousands of digits: the last eight count.
  WriteFileBytes(dir.Path / "TT.bin", Example);
  // Eight zeros follow the 5000 ones, so the value left is 0 and the block at the start of the
  // file is decoded.
  run = RunTool("TT.bin " + std::string(5000, '1') + "00000000", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Stdout.find("from 0x0000..."), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir.Path / "TT_0000.bin"), ABABAB);
#ifndef _WIN32
  // Bytes outside ASCII in the name pass through unchanged.
  const std::string name =
      "gr\xC3\xA4"
      "fik.bin";
  WriteFileBytes(dir.Path / name, Example);
  run = RunTool(name + " 0", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  // The literal is split after \xA4 because a hex escape takes in all hex digits that follow it,
  // and the f of the next part is one.
  EXPECT_NE(run.Stdout.find("\"gr\xC3\xA4"
                            "fik_0000.bin\""),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir.Path / ("gr\xC3\xA4"
                                      "fik_0000.bin")),
            ABABAB);
#endif
}

// Text of a u8 literal as the UTF-8 bytes the tool works in.
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// A name as a redirected stream shows it: on Windows in the ANSI code page,
// '?' for each character it cannot hold (a console gets it whole, as
// UTF-16); elsewhere the UTF-8 name itself.
std::string Shown(const std::string& name) {
#ifdef _WIN32
  // UTF-8 never needs more UTF-16 units than it has bytes, so the byte count is a sufficient first
  // size. The 12 bytes of the Japanese stem below become 4 units, and the string is then cut to
  // that count.
  std::wstring wide(name.size(), L'\0');
  wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                                           wide.data(), static_cast<int>(wide.size()))));
  // With UTF-8 as the ANSI code page nothing is lost. The call below could not serve that case
  // either, since Windows rejects its flag and its replacement character for UTF-8.
  if (GetACP() == CP_UTF8) return name;
  // Two bytes for each unit leave room for the double-byte code pages.
  std::string shown(wide.size() * 2, '\0');
  // Without the flag Windows may choose a similar-looking character instead of the '?'.
  shown.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                                            static_cast<int>(wide.size()), shown.data(),
                                                            static_cast<int>(shown.size()), "?", nullptr)));
  return shown;
#else
  return name;
#endif
}

TEST(Hostile, NamesOutsideTheAnsiCodePageAreOpenedWrittenAndShown) {
  // Japanese and Cyrillic: no single-byte code page holds both. On Windows
  // the names reach the tool through the wide command line; the console
  // text, captured in a file, is in the ANSI code page alone.
  for (const std::u8string_view stem : {std::u8string_view(u8"タイニー"), std::u8string_view(u8"Тини")}) {
    TempDir dir;
    const std::string name = Utf8(stem);
    const std::string shown = Shown(name);
    // The path is built from a u8 string so that the library converts it from UTF-8; on Windows a
    // plain string would be taken as ANSI text and name another file.
    WriteFileBytes(dir.Path / std::filesystem::path(std::u8string(stem) + u8".bin"), Example);
    RunResult run = RunTool(name + ".bin 0", dir.Path);
    EXPECT_EQ(run.ExitCode, 0);
    std::string report = "Decompressing \"" + shown + ".bin\" from 0x0000...\r\n";
    report += "Decompressed file was save as: \"" + shown + "_0000.bin\";\r\n";
    report += "Compressed size: 7 bytes (this size was copied to clipboard);\r\nDecompressed size: 6 bytes.\r\n";
    EXPECT_EQ(AfterBanner(run.Stdout), report);
    EXPECT_EQ(ReadFileBytes(dir.Path / std::filesystem::path(std::u8string(stem) + u8"_0000.bin")), ABABAB);
    run = RunTool(name + ".bin", dir.Path);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_NE(run.Stdout.find("Compressed file was save as: \"" + shown + ".01.cmp.bin\";"), std::string::npos)
        << run.Stdout;
    // The seven bytes fit in a single block, so file 01 must equal what the library's encoder
    // returns for the whole input.
    EXPECT_EQ(ReadFileBytes(dir.Path / std::filesystem::path(std::u8string(stem) + u8".01.cmp.bin")),
              EncodeBlock(Example));
    run = RunTool("--info " + name + ".bin 0", dir.Path);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  }
}

TEST(Hostile, TwoEncodersWritingTheSameFilesLeaveCompleteBlocks) {
  TempDir dir;
  // 40 full blocks of 2048 bytes and one of 100 make 41 outputs, enough work for the two runs to
  // overlap.
  const Bytes input = Sample(40 * 2048 + 100);
  WriteFileBytes(dir.Path / "same.bin", input);
  // The blocks one run writes alone.
  TempDir alone;
  WriteFileBytes(alone.Path / "same.bin", input);
  ASSERT_EQ(RunTool("same.bin", alone.Path).ExitCode, 0);
  // The first round starts without outputs; the later ones replace files that already exist.
  for (int round = 0; round < 3; ++round) {
    RunResult runs[2];
    // Each thread writes its own element of the array, and both are joined before either is read,
    // so no lock is needed.
    std::thread first([&] { runs[0] = RunTool("same.bin", dir.Path); });
    std::thread second([&] { runs[1] = RunTool("same.bin", dir.Path); });
    first.join();
    second.join();
    for (const RunResult& run : runs) {
      // The search for the last line starts two characters from the end to pass over the final
      // newline: in "ab\ncd\n" it finds the newline at 2 and prints from 3. If there is none, npos
      // + 1 is 0 and the whole text is shown.
      EXPECT_EQ(run.ExitCode, 0) << "round " << round << ", standard error: " << run.Stderr
                                 << "\nlast line of standard output: "
                                 << run.Stdout.substr(run.Stdout.rfind('\n', run.Stdout.size() - 2) + 1);
    }
    // Both runs produce the same bytes, so it does not matter whose file stays, but a mixture or a
    // half-written one differs from the reference.
    for (int b = 1; b <= 41; ++b) {
      char name[32];
      std::snprintf(name, sizeof name, "same.%02d.cmp.bin", b);
      EXPECT_EQ(ReadFileBytes(dir.Path / name), ReadFileBytes(alone.Path / name)) << name;
    }
  }
}

TEST(Hostile, ExtendedErrorsNameTheSystemsReasonAndTheClassicConsoleStaysAsItWas) {
  TempDir dir;
  const Bytes input = Sample(std::size_t{3} * 2048);
  WriteFileBytes(dir.Path / "in.bin", input);
  // A folder has the first block's name.
  fs::create_directories(dir.Path / "in.01.cmp.bin");
  RunResult run = RunTool("--optimal in.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  // rfind with position 0 can match only at the start, so this checks how the message begins and
  // leaves its ending open.
  EXPECT_EQ(run.Stderr.rfind("zembrik: cannot write \"in.01.cmp.bin\": Is a directory; a folder has its name", 0), 0u)
      << run.Stderr;
  run = RunTool("in.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(AfterBanner(run.Stdout), "Compressing \"in.bin\"...\r\nCannot write file: \"in.01.cmp.bin\"\r\n\r\n");
  // With the folder gone the name is free again, and the failures below have their own causes.
  fs::remove(dir.Path / "in.01.cmp.bin");
#ifndef _WIN32
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs root to mount file systems and to run as another user";
  // A folder the tool's user may not write.
  RunOptions other;
  other.Unprivileged = true;
  fs::permissions(dir.Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  run = RunTool("--optimal in.bin", dir.Path, other);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("cannot write \"in.01.cmp.bin\": Permission denied; check that you may write in its"),
            std::string::npos)
      << run.Stderr;
  // Write permission for everybody is given back after the refusal above, before the mount folders
  // are made.
  fs::permissions(dir.Path, fs::perms::all);
  // A file system too small for the blocks, and one mounted read-only.
  struct Mount {
    // A refused mount does not throw; it leaves Done false, and the test skips itself.
    explicit Mount(const fs::path& at) : At(at) {
      fs::create_directories(At);
      Done = mount("zembrik-test", At.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    // A detached mount leaves the folder tree at once even if something still uses it. Both mounts
    // are declared after the temporary folder, so they are destroyed, and unmounted, before it.
    ~Mount() {
      if (Done) umount2(At.c_str(), MNT_DETACH);
    }
    fs::path At;
    bool Done;
  };
  const Mount full(dir.Path / "full");
  const Mount readOnly(dir.Path / "ro");
  if (!full.Done || !readOnly.Done) GTEST_SKIP() << "cannot mount a tmpfs here";
  // The input takes 200 of the 256 KiB, and noise hardly compresses, so its blocks cannot fit in
  // the 56 KiB left. The generator's fixed, nonzero start gives the same bytes each time; from
  // zero it would yield only zeros.
  const Bytes noise = [] {
    Bytes b(std::size_t{200} * 1024);
    std::uint64_t x = 88172645463325252ull;
    for (auto& v : b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = static_cast<std::uint8_t>(x);
    }
    return b;
  }();
  WriteFileBytes(full.At / "in.bin", noise);
  WriteFileBytes(readOnly.At / "in.bin", input);
  // The input is written before this step because nothing can be added afterwards. A remount
  // changes the mode and keeps the files.
  ASSERT_EQ(mount("zembrik-test", readOnly.At.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"--optimal full/in.bin", ": No space left on device; free some space there"},
      {"--optimal ro/in.bin", "cannot write \"ro/in.01.cmp.bin\": Read-only file system; its folder cannot be written"},
      {"--png ro/in.bin", "cannot write \"ro/in.png\": Read-only file system"},
  };
  // The row for the full disk names no file, since which block first finds no room depends on the
  // packed sizes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run = RunTool(c.line, dir.Path);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Stderr.rfind("zembrik: ", 0), 0u) << run.Stderr;
    EXPECT_NE(run.Stderr.find(c.reason), std::string::npos) << run.Stderr;
  }
  // The classic interface's console is the same whatever the cause.
  run = RunTool("full/in.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stdout.find("\r\nCannot write file: \"in."), std::string::npos) << run.Stdout;
  // The system's reason contains this word, so its absence shows that the classic console does not
  // pass the reason on.
  EXPECT_EQ(run.Stdout.find("space"), std::string::npos) << run.Stdout;
  EXPECT_EQ(run.Stderr, "");
#endif
}

#ifndef _WIN32
TEST(Hostile, AFailedWriteToStandardOutputIsAnErrorAndAReaderGoneIsNot) {
  TempDir dir;
  WriteFileBytes(dir.Path / "TT.bin", Example);
  RunOptions full;
  // On Linux every write to this device fails as if the disk were full.
  full.StdoutPath = "/dev/full";
  for (const char* line : {"--version", "--help", "--info TT.bin 0"}) {
    SCOPED_TRACE(line);
    const RunResult run = RunTool(line, dir.Path, full);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Stderr,
              "zembrik: cannot write to standard output: No space left on device; check where it goes "
              "(a full disk, a closed file)\n");
  }
  // The classic interface goes on as before.
  EXPECT_EQ(RunTool("TT.bin 0", dir.Path, full).ExitCode, 0);
  // A reader that goes away after a few bytes, with far more to come than
  // a pipe holds: the output ends, the run does not fail.
  WriteFileBytes(dir.Path / "zeros.bin", Bytes(4 << 20, 0));
  RunOptions gone;
  gone.ClosedStdout = true;
  const RunResult run = RunTool("--optimal zeros.bin", dir.Path, gone);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Stderr, "");
  // 4 MiB are 2048 full blocks, and the name looked for is numbered one past them, so the run must
  // have gone on to its end after the reader left.
  EXPECT_TRUE(fs::exists(dir.Path / "zeros.2049.cmp.bin"));
}

TEST(Hostile, RunningOutOfMemoryIsAnErrorNamingTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  TempDir dir;
  const fs::path big = dir.Path / "big.4bpp";
  { std::ofstream out(big, std::ios::binary); }
  std::error_code ec;
  // The file has a length of 1 GiB but needs almost no disk space, and it is four times the 256
  // MiB the tool is allowed below.
  fs::resize_file(big, std::uint64_t{1} << 30, ec);
  if (ec) GTEST_SKIP() << "no sparse file here: " << ec.message();
  RunOptions little;
  little.MemoryLimit = 256u << 20;
  const RunResult run = RunTool("--png big.4bpp", dir.Path, little);
  EXPECT_EQ(run.ExitCode, 1);
  // The message must come from the tool itself, with its prefix and the file's name, which a
  // process that simply aborted would not print.
  EXPECT_EQ(run.Stderr.rfind("zembrik: ", 0), 0u) << run.Stderr;
  EXPECT_NE(run.Stderr.find("\"big.4bpp\""), std::string::npos) << run.Stderr;
  EXPECT_FALSE(fs::exists(dir.Path / "big.png"));
#endif
}
#endif

}  // namespace
}  // namespace zembrik::e2e
