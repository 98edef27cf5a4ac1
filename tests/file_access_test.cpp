// cli/file_access: small files read to their end whatever they are, and
// the lock that keeps runs changing one file from losing each other's edits.
#include "cli/file_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zembrik {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder for one test, removed with all it holds when the object goes. The clock value
// tells separate processes apart, and the counter tells folders apart that one process makes
// within the same tick.
struct Folder {
  Folder() {
    static std::atomic<unsigned> count{0};
    Path = fs::temp_directory_path() /
           ("zembrik-unit-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(count++));
    fs::create_directories(Path);
  }
  ~Folder() {
    std::error_code ignored;
    // The form with an error code is used because an exception leaving a destructor would end the
    // test program.
    fs::remove_all(Path, ignored);
  }
  fs::path Path;
};

// Replaces the whole file. The stream closes on return, so the bytes are there for the code under
// test to read.
void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators hand over raw bytes, where formatted reading would skip white space. A
  // file that cannot be opened gives an empty result.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ReadWholeInput, ReadsToTheEndWithinTheLimitAndRefusesMore) {
  Folder dir;
  const Bytes piece(2048, 0x5A);
  Write(dir.Path / "piece.bin", piece);
  Write(dir.Path / "long.bin", Bytes(2049, 1));
  Write(dir.Path / "empty.bin", {});
  fs::create_directories(dir.Path / "folder");
  std::error_code error;
  // The limit is inclusive: 2048 bytes pass at a limit of 2048, and the 2049 of long.bin are
  // refused below.
  EXPECT_EQ(ReadWholeInput((dir.Path / "piece.bin").string(), 2048, error), piece);
  EXPECT_FALSE(error);
  // An empty file is a success with no bytes, distinct from the missing value that reports a
  // failure.
  EXPECT_EQ(ReadWholeInput((dir.Path / "empty.bin").string(), 2048, error), Bytes{});
  struct Case {
    const char* name;
    std::errc why;
  } refused[] = {{"long.bin", std::errc::file_too_large},
                 {"missing.bin", std::errc::no_such_file_or_directory},
                 {"folder", std::errc::is_a_directory}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadWholeInput((dir.Path / c.name).string(), 2048, error).has_value());
    // Compared as a condition, so system codes that differ between platforms still match the same
    // portable meaning.
    EXPECT_EQ(error, std::make_error_condition(c.why)) << error.message();
  }
}

#ifndef _WIN32
TEST(ReadWholeInput, PipesAndDevicesAreReadToTheirEndOrRefusedAtTheLimit) {
  Folder dir;
  // A FIFO whose writer comes later and writes in several steps, as
  // bash's <(cat piece.bin) does.
  const fs::path fifo = dir.Path / "piece.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes piece(2000);
  // Factor 7 is odd, so the low byte takes all 256 values before it repeats, and a lost or
  // repeated chunk of 300 shows.
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(i * 7);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int fd = open(fifo.c_str(), O_WRONLY);
    // Six writes of 300 bytes and one of 200, so no single read can be counted on to return the
    // whole piece.
    for (std::size_t at = 0; at < piece.size(); at += 300) {
      const std::size_t n = std::min<std::size_t>(300, piece.size() - at);
      EXPECT_EQ(write(fd, piece.data() + at, n), static_cast<ssize_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
  });
  std::error_code error;
  EXPECT_EQ(ReadWholeInput(fifo.string(), 2048, error), piece) << error.message();
  writer.join();
  // A device without end: refused once the limit is passed.
  EXPECT_FALSE(ReadWholeInput("/dev/zero", 2048, error).has_value());
  EXPECT_EQ(error, std::errc::file_too_large);
}
#endif

// Runs that each add 1 to their own byte of one file, many times over,
// each read, change and save under the lock: no edit may be lost, whoever
// waits for whom and whatever file the name holds by then.
TEST(LockImageForChange, TwoChangingRunsAtOnceLoseNoEdit) {
  Folder dir;
  const fs::path image = dir.Path / "image.bin";
  Write(image, Bytes(4096, 0));
  constexpr int Rounds = 300;
  const auto run = [&](std::size_t at) {
    for (int round = 0; round < Rounds; ++round) {
      std::error_code error;
      // Declared inside the loop, so the lock is released at the end of each round, after the
      // save, and the other thread gets its turn.
      std::optional<ImageLock> lock = LockImageForChange(image.string(), error);
      ASSERT_TRUE(lock.has_value()) << error.message();
      // Read after the lock is held: bytes read earlier could lack the other thread's latest
      // change, and the save below would undo it.
      std::optional<Bytes> bytes = ReadLockedImage(*lock, error);
      ASSERT_TRUE(bytes.has_value()) << error.message();
      ++(*bytes)[at];
      ASSERT_TRUE(SaveFile(image.string(), *bytes, nullptr, &error)) << error.message();
    }
  };
  std::thread first(run, 0x10);
  std::thread second(run, 0x800);
  first.join();
  second.join();
  const Bytes result = Read(image);
  ASSERT_EQ(result.size(), 4096u);
  // A byte wraps at 256, so 300 additions leave 44, and a single lost edit would leave 43. A
  // thread stopped by a failed assertion shows here as well.
  EXPECT_EQ(result[0x10], Rounds % 256);
  EXPECT_EQ(result[0x800], Rounds % 256);
}

TEST(LockImageForChange, OnlyARegularFileIsLocked) {
  Folder dir;
  fs::create_directories(dir.Path / "folder");
  std::error_code error;
  EXPECT_FALSE(LockImageForChange((dir.Path / "folder").string(), error).has_value());
  EXPECT_EQ(error, std::errc::is_a_directory);
  EXPECT_FALSE(LockImageForChange((dir.Path / "missing.bin").string(), error).has_value());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
#ifndef _WIN32
  const fs::path fifo = dir.Path / "image.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // No process writes to this FIFO, so the call has to refuse it without waiting for one.
  EXPECT_FALSE(LockImageForChange(fifo.string(), error).has_value());
  EXPECT_EQ(error, std::errc::invalid_argument);
#endif
}

}  // namespace
}  // namespace zembrik
