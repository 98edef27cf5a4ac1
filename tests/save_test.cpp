// The save path under hostile conditions, through the built executable:
// closed standard streams, signals in mid-run, names of 255 bytes, an input
// that shrinks or grows meanwhile, an append-only folder, replaced files'
// mode and owner, and a FIFO where the input should be.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/encoder.h"
#include "codec/format.h"
#include "tests/run_tool.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zembrik::e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string BlockName(const std::string& stem, std::size_t number) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%02zu.cmp.bin", number);
  return stem + suffix;
}

// The block of piece `number` (from 1) of `input`.
Bytes ExpectedBlock(const Bytes& input, std::size_t number) {
  const std::size_t at = (number - 1) * BlockSize;
  if (at >= input.size()) return {0, 0};
  return EncodeBlock(std::span<const std::uint8_t>(input.data() + at, std::min(BlockSize, input.size() - at)));
}

// Bytes that do not pack: the largest blocks, the longest writes.
Bytes Noise(std::size_t n) {
  Bytes b(n);
  std::uint64_t x = 88172645463325252ull;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    v = static_cast<std::uint8_t>(x);
  }
  return b;
}

TEST(SavePath, ClosedStandardStreamsLeaveEveryBlockWhole) {
  // Closed, descriptors 0 and 1 would go to the input and a block file,
  // and the console text (some 60 bytes a block) into that block.
  TempDir dir;
  const Bytes input = Noise(16 << 20);
  WriteFileBytes(dir.Path / "f.bin", input);
  RunOptions options;
  options.NoStandardStreams = true;
  EXPECT_EQ(RunTool("f.bin", dir.Path, options).ExitCode, 0);
  const std::size_t blocks = input.size() / BlockSize + 1;
  for (std::size_t b = 1; b <= blocks; ++b) {
    ASSERT_EQ(ReadFileBytes(dir.Path / BlockName("f", b)), ExpectedBlock(input, b)) << "block " << b;
  }
  EXPECT_EQ(RunTool("f.01.cmp.bin 0", dir.Path, options).ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path / "f.01.cmp_0000.bin"), Bytes(input.begin(), input.begin() + BlockSize));
}

// Encodes `input` as f.bin in `dir` with `options` twice, to new names and
// then over them, and requires each round to exit 0 with every block exact
// and nothing in the folder besides the input and its blocks.
void EncodeToNewThenOldNames(const fs::path& dir, const Bytes& input, const RunOptions& options) {
  WriteFileBytes(dir / "f.bin", input);
  const std::size_t blocks = input.size() / BlockSize + 1;
  for (const char* round : {"new names", "old names"}) {
    const RunResult run = RunTool("f.bin", dir, options);
    ASSERT_EQ(run.ExitCode, 0) << round << ": "
                               << run.Stdout.substr(run.Stdout.size() - std::min<std::size_t>(run.Stdout.size(), 200));
    for (std::size_t b = 1; b <= blocks; ++b) {
      ASSERT_EQ(ReadFileBytes(dir / BlockName("f", b)), ExpectedBlock(input, b)) << round << ", block " << b;
    }
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())),
              blocks + 1)
        << round << ": files besides the input and its blocks";
  }
}

TEST(SavePath, PiecesMadeAgainForALateThreadAreTheRightBlocks) {
  // Every 5th piece's encoding thread stands still for 3 ms after it took
  // the piece (the test build's hook), as a thread of a virtual machine
  // may: pieces come in another order than they are saved, the saving
  // thread waits for the late one, and no slot is taken again before its
  // piece is saved. (The name is that of an earlier design, in which the
  // saving thread made such a piece again itself.) New names, then old ones
  // (whose files are held open).
  TempDir dir;
  RunOptions options;
  options.Environment = {"ZEMBRIK_TEST_LATE=5"};
  options.OpenFilesLimit = 64;
  EncodeToNewThenOldNames(dir.Path, Noise(1 << 20), options);
}

#ifndef _WIN32

// Bytes that pack to blocks of varied sizes.
Bytes Sample(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(((i * 13) ^ (i >> 5)) & (i % 3 ? 0xFF : 0x0F));
  return b;
}

TEST(SavePath, AFewDescriptorsServeAnyNumberOfBlocks) {
  // Each block's file, and the file it replaces, stay open until their
  // slot takes a later piece: a run holds a fixed number of descriptors,
  // however many blocks it writes, new or over old ones.
  TempDir dir;
  RunOptions options;
  options.OpenFilesLimit = 64;
  EncodeToNewThenOldNames(dir.Path, Sample(1 << 20), options);  // 513 blocks, eight times the limit
}

TEST(SavePath, UnnamedFilesAreNamedThroughProcWhereTheKernelRefusesTheDescriptor) {
  // Linux before 6.10 names an unnamed file by its descriptor only for a
  // process with CAP_DAC_READ_SEARCH: the others (most users) take the
  // /proc/self/fd link, here forced by the test build's hook.
  TempDir dir;
  const Bytes input = Sample(1 << 20);
  RunOptions options;
  options.Environment = {"ZEMBRIK_TEST_NO_FLINK=1"};
  EncodeToNewThenOldNames(dir.Path, input, options);
  if (HasFatalFailure()) return;
  ASSERT_EQ(RunTool("f.01.cmp.bin 0", dir.Path, options).ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path / "f.01.cmp_0000.bin"), Bytes(input.begin(), input.begin() + BlockSize));
}

TEST(SavePath, NamesOf255BytesAreWritten) {
  TempDir dir;
  // Encode: stem + ".NN.cmp.bin" is 255 bytes for blocks 1 to 99.
  const std::string stem(244, 'e');
  const Bytes input = Sample(11 * BlockSize + 5);
  WriteFileBytes(dir.Path / (stem + ".bin"), input);
  RunResult run = RunTool(stem + ".bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stdout.substr(run.Stdout.size() > 300 ? run.Stdout.size() - 300 : 0);
  for (std::size_t b = 1; b <= 12; ++b) {
    ASSERT_EQ(BlockName(stem, b).size(), 255u);
    EXPECT_EQ(ReadFileBytes(dir.Path / BlockName(stem, b)), ExpectedBlock(input, b)) << "block " << b;
  }
  // Decode: stem + "_0000.bin" is 255 bytes.
  const std::string decodeStem(246, 'd');
  fs::copy_file(dir.Path / BlockName(stem, 1), dir.Path / (decodeStem + ".b"));
  run = RunTool(decodeStem + ".b 0", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path / (decodeStem + "_0000.bin")), Bytes(input.begin(), input.begin() + BlockSize));
}

// Waits until `path` exists (at most ten seconds).
bool AwaitFile(const fs::path& path) {
  for (int i = 0; i < 10000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return fs::exists(path);
}

// Waits until `path` holds other bytes than `old` (at most ten seconds).
bool AwaitReplaced(const fs::path& path, const Bytes& old) {
  for (int i = 0; i < 10000 && ReadFileBytes(path) == old; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ReadFileBytes(path) != old;
}

// Every entry of `dir` is the input or a block file equal to its block of
// `input` (or, with `old`, to what was there before); none other is left
// but, when `staging` is set, at most one staging file.
void ExpectOnlyWholeBlocks(const fs::path& dir, const Bytes& input, const Bytes* old, bool staging = false) {
  int stagingFiles = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "in.bin") continue;
    if (staging && name.rfind(".zbk", 0) == 0) {
      EXPECT_LE(++stagingFiles, 1) << "left behind: " << name;
      continue;
    }
    unsigned number = 0;
    char tail[16] = {};
    ASSERT_EQ(std::sscanf(name.c_str(), "in.%u.cmp.%3s", &number, tail), 2) << "left behind: " << name;
    ASSERT_EQ(name, BlockName("in", number)) << "left behind: " << name;
    const Bytes bytes = ReadFileBytes(entry.path());
    if (old && bytes == *old) continue;
    ASSERT_EQ(bytes, ExpectedBlock(input, number)) << name << " is not whole";
  }
}

TEST(SavePath, SignalsInMidRunLeaveNoTemporaryFileAndWholeBlocks) {
  const Bytes input = Sample(8 << 20);
  const std::size_t blocks = input.size() / BlockSize + 1;
  const Bytes old = {0xAB, 0xCD};
  for (const bool present : {false, true}) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL}) {
      SCOPED_TRACE(std::string(present ? "outputs present, " : "fresh, ") + "signal " + std::to_string(sig));
      TempDir dir;
      WriteFileBytes(dir.Path / "in.bin", input);
      if (present) {
        for (std::size_t b = 1; b <= blocks; ++b) WriteFileBytes(dir.Path / BlockName("in", b), old);
      }
      const int pid = StartTool("in.bin", dir.Path);
      // Some blocks in: the run is in its save loop.
      if (present) {
        ASSERT_TRUE(AwaitReplaced(dir.Path / BlockName("in", 40), old));
      } else {
        ASSERT_TRUE(AwaitFile(dir.Path / BlockName("in", 40)));
      }
      kill(pid, sig);
      const int code = WaitTool(pid);
      EXPECT_EQ(code, 128 + sig) << "the run ended by the signal";
      // A file that replaces another needs a name of its own for a moment
      // (no call replaces a file by an unnamed one); only SIGKILL, which
      // cannot be caught, can leave it, and only that one.
      ExpectOnlyWholeBlocks(dir.Path, input, present ? &old : nullptr, present && sig == SIGKILL);
    }
  }
}

TEST(SavePath, ASignalTheRunWasStartedToIgnoreDoesNotEndIt) {
  // nohup starts a program with SIGHUP ignored, a script its background
  // jobs with SIGINT and SIGQUIT ignored: such a run goes on to the end.
  const Bytes input = Sample(8 << 20);
  const std::size_t blocks = input.size() / BlockSize + 1;
  for (const int sig : {SIGHUP, SIGINT}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    TempDir dir;
    WriteFileBytes(dir.Path / "in.bin", input);
    const int pid = StartTool("in.bin", dir.Path, sig);
    ASSERT_TRUE(AwaitFile(dir.Path / BlockName("in", 40)));
    kill(pid, sig);
    EXPECT_EQ(WaitTool(pid), 0);
    EXPECT_TRUE(fs::exists(dir.Path / BlockName("in", blocks)));
    ExpectOnlyWholeBlocks(dir.Path, input, nullptr);
  }
}

TEST(SavePath, InterruptsAtRandomMomentsLeaveNoStagingFile) {
  // SIGINT (Ctrl+C) 20 times at moments drawn over the time an
  // uninterrupted run takes: zembrik FILE and --optimal, to new names and
  // over old ones (which a named staging file replaces). Each run cut short
  // leaves whole blocks, new or old, and no staging file.
  const Bytes input = Sample(4 << 20);
  const std::size_t blocks = input.size() / BlockSize + 1;
  const Bytes old = {0xAB, 0xCD};
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  const auto draw = [&](std::uint64_t below) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return (x >> 33) % below;
  };
  for (const char* form : {"", "--optimal "}) {
    SCOPED_TRACE(std::string("form \"") + form + "\"");
    TempDir reference;
    WriteFileBytes(reference.Path / "in.bin", input);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunTool(std::string(form) + "in.bin", reference.Path).ExitCode, 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::vector<Bytes> want(blocks + 1);
    for (std::size_t b = 1; b <= blocks; ++b) want[b] = ReadFileBytes(reference.Path / BlockName("in", b));
    // The moments are drawn over a span that shrinks each time a run ends
    // before its interrupt: a loaded machine (or a sanitizer's build) runs
    // at another speed than the timed run did.
    std::uint64_t span = static_cast<std::uint64_t>(took.count()) * 9 / 10 + 1;
    int cut = 0;
    for (int attempt = 0; cut < 10 && attempt < 60; ++attempt) {
      const bool present = attempt % 2 == 1;
      TempDir dir;
      WriteFileBytes(dir.Path / "in.bin", input);
      if (present) {
        for (std::size_t b = 1; b <= blocks; ++b) WriteFileBytes(dir.Path / BlockName("in", b), old);
      }
      const std::chrono::microseconds delay(draw(span));
      SCOPED_TRACE(std::string(present ? "over old blocks" : "to new names") + ", SIGINT after " +
                   std::to_string(delay.count()) + " us of " + std::to_string(took.count()));
      const int pid = StartTool(std::string(form) + "in.bin", dir.Path);
      std::this_thread::sleep_for(delay);
      kill(pid, SIGINT);
      const int code = WaitTool(pid);
      std::size_t done = 0;
      for (const auto& entry : fs::directory_iterator(dir.Path)) {
        const std::string name = entry.path().filename().string();
        if (name == "in.bin") continue;
        unsigned number = 0;
        ASSERT_TRUE(std::sscanf(name.c_str(), "in.%u.cmp.bin", &number) == 1 && name == BlockName("in", number))
            << "left behind: " << name;
        const Bytes bytes = ReadFileBytes(entry.path());
        if (bytes == want[number]) {
          ++done;
        } else {
          ASSERT_TRUE(present && bytes == old) << name << " is no whole block";
        }
      }
      if (code == 128 + SIGINT && done < blocks) {
        ++cut;
      } else {
        span = span * 2 / 3 + 1;
      }
    }
    EXPECT_EQ(cut, 10) << "too few runs were cut short by SIGINT";
  }
}

TEST(SavePath, AnInputThatShrinksIsAReadFailureAndOneThatGrowsKeepsItsFirstSize) {
  const Bytes input = Sample(32 << 20);
  {
    TempDir dir;
    WriteFileBytes(dir.Path / "in.bin", input);
    const int pid = StartTool("in.bin", dir.Path);
    ASSERT_TRUE(AwaitFile(dir.Path / BlockName("in", 1)));
    fs::resize_file(dir.Path / "in.bin", 1 << 20);
    EXPECT_EQ(WaitTool(pid), 1);
    ExpectOnlyWholeBlocks(dir.Path, input, nullptr);
    EXPECT_FALSE(fs::exists(dir.Path / BlockName("in", input.size() / BlockSize + 1)));
  }
  {
    // 8 MiB, an exact multiple of 2048: 4097 blocks, the last one empty,
    // however much is added meanwhile.
    TempDir dir;
    const Bytes first(input.begin(), input.begin() + (8 << 20));
    WriteFileBytes(dir.Path / "in.bin", first);
    const int pid = StartTool("in.bin", dir.Path);
    ASSERT_TRUE(AwaitFile(dir.Path / BlockName("in", 1)));
    {
      std::ofstream grow(dir.Path / "in.bin", std::ios::binary | std::ios::app);
      grow.write(reinterpret_cast<const char*>(input.data()), 1 << 20);
    }
    EXPECT_EQ(WaitTool(pid), 0);
    EXPECT_EQ(ReadFileBytes(dir.Path / BlockName("in", 4097)), (Bytes{0, 0}));
    EXPECT_FALSE(fs::exists(dir.Path / BlockName("in", 4098)));
    ExpectOnlyWholeBlocks(dir.Path, first, nullptr);
  }
}

TEST(SavePath, AReplacedFileKeepsItsModeAndOwner) {
  TempDir dir;
  const Bytes example = {0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0};
  WriteFileBytes(dir.Path / "TT.bin", example);
  const fs::path out = dir.Path / "TT_0000.bin";
  WriteFileBytes(out, {1, 2, 3});
  ASSERT_EQ(chmod(out.c_str(), 0600), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(RunTool("TT.bin 0", dir.Path).ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(out), (Bytes{'A', 'B', 'A', 'B', 'A', 'B'}));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

TEST(SavePath, AnAppendOnlyFolderKeepsNoStagingFileOfANewName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only";
  TempDir dir;
  const fs::path folder = dir.Path / "a";
  fs::create_directories(folder);
  if (std::system(("chattr +a '" + folder.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system has no append-only folders";
  }
  const Bytes input = Sample(3 * BlockSize);
  WriteFileBytes(folder / "in.bin", input);
  RunResult run = RunTool("a/in.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  ExpectOnlyWholeBlocks(folder, input, nullptr);
  // Replacing needs a name that cannot be removed again there: the run
  // fails and says which file is left.
  run = RunTool("a/in.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stdout.find("Cannot write file: \"in.01.cmp.bin\""), std::string::npos) << run.Stdout;
  EXPECT_NE(run.Stdout.find("Cannot remove file: \".zbk"), std::string::npos) << run.Stdout;
  EXPECT_EQ(ReadFileBytes(folder / "in.01.cmp.bin"), ExpectedBlock(input, 1));
  ASSERT_EQ(std::system(("chattr -a '" + folder.string() + "'").c_str()), 0);
}

TEST(SavePath, AFifoInPlaceOfTheInputDoesNotHang) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.Path / "in.bin").c_str(), 0644), 0);
  RunOptions options;
  options.TimeoutSeconds = 20;
  for (const char* line : {"in.bin", "in.bin 0", "--info in.bin 0", "--optimal in.bin"}) {
    SCOPED_TRACE(line);
    const RunResult run = RunTool(line, dir.Path, options);
    EXPECT_NE(run.ExitCode, 128 + SIGKILL) << "hung";
    if (line[0] != '-') {
      EXPECT_EQ(run.ExitCode, 0);
      EXPECT_NE(run.Stdout.find("Specified offset is greater than size of packed data!"), std::string::npos);
    } else {
      EXPECT_EQ(run.ExitCode, 1);
    }
  }
}

#endif

}  // namespace
}  // namespace zembrik::e2e
