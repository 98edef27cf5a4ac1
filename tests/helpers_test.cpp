/*
 * Calls the helpers for numbers, paths, command lines and the platform directly, without running
 * the tool. Larger sets of cases sit in a table walked by one loop, whose failure message prints
 * the input so that the failing row can be told. The processor test alone changes state outside
 * itself, the thread's affinity mask, and puts it back.
 */
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "text/number_text.h"
#include "text/path.h"

namespace zembrik {
namespace {

TEST(ParseHex, ReadsLeadingDigitsWithOptionalPrefixes) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"34A2A", 0x34A2A},
      {"34a2a", 0x34A2A},
      {"$1F", 0x1F},
      {"0x1F", 0x1F},
      {"0X1f", 0x1F},
      {"$0x10", 0x10},
      {"", 0},
      {"$", 0},
      {"0x", 0},
      {"help", 0},
      {"-5", 0},
      {"12G4", 0x12},
      {"0", 0},
      {"00", 0},
      {"$$1", 0},
      {"0x0x1", 0},
      {"123456789", 0x23456789},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"1FFFFFFFF", 0xFFFFFFFF},
      {"x1", 0},
      {"0y1", 0},
  };
  // Reading stops at the first character that is no hex digit, so "12G4" gives 0x12. A $ may
  // precede 0x, but no prefix counts twice: "0x0x1" reads the 0 and stops at the x. Nine digits
  // keep the low 32 bits: 123456789 becomes 0x23456789.
  for (const auto& c : cases) EXPECT_EQ(ParseHex(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumberText, HexDigitsPadsToMinimumAndNeverCuts) {
  EXPECT_EQ(HexDigits(0, 4), "0000");
  EXPECT_EQ(HexDigits(0x1F, 4), "001F");
  EXPECT_EQ(HexDigits(0x34A2A, 4), "34A2A");
  EXPECT_EQ(HexDigits(0xFFFFFFFF, 4), "FFFFFFFF");
  EXPECT_EQ(HexDigits(0xABCD, 4), "ABCD");
  EXPECT_EQ(HexNumber(0x1F), "0x001F");
  EXPECT_EQ(HexNumber(0x1F, 1), "0x1F");
}

TEST(NumberText, DecimalTextAndPadding) {
  EXPECT_EQ(DecString(0), "0");
  EXPECT_EQ(DecString(7), "7");
  EXPECT_EQ(DecString(-42), "-42");
  EXPECT_EQ(DecString(65536), "65536");
  // The magnitude of INT64_MIN does not fit in a signed 64-bit integer, so negating the value to
  // get its digits would overflow.
  EXPECT_EQ(DecString(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(PaddedDecString(7, 2), "07");
  EXPECT_EQ(PaddedDecString(10, 2), "10");
  EXPECT_EQ(PaddedDecString(100, 2), "100");
  EXPECT_EQ(PaddedDecString(0, 2), "00");
}

TEST(Path, SplitsAtColonBackslashAndSlash) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* stem;
  } cases[] = {
      {"TT.bin", "", "TT.bin", "TT"},
      {"data/TT.bin", "data/", "TT.bin", "TT"},
      {"C:\\games\\1E152.bin", "C:\\games\\", "1E152.bin", "1E152"},
      {"C:TT.bin", "C:", "TT.bin", "TT"},
      {"a.b.c", "", "a.b.c", "a.b"},
      {"noext", "", "noext", "noext"},
      {"dir.v2/noext", "dir.v2/", "noext", "noext"},
      {"dir.v2\\file", "dir.v2\\", "file", "file"},
      {"dir/", "dir/", "", ""},
      {".hidden", "", ".hidden", ""},
      {"", "", "", ""},
      {"a/b\\c:d.e", "a/b\\c:", "d.e", "d"},
  };
  // Directory and name joined give the path back, since the directory keeps its separator. The
  // stem ends at the last dot of the name alone: "a.b.c" gives "a.b", and the dot in
  // "dir.v2/noext" does not count.
  for (const auto& c : cases) {
    EXPECT_EQ(PathDir(c.path), c.dir) << c.path;
    EXPECT_EQ(PathName(c.path), c.name) << c.path;
    EXPECT_EQ(PathStem(c.path), c.stem) << c.path;
  }
}

TEST(SplitCommandLine, FollowsBlankAndQuoteRules) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* text;
    Args args;
  } cases[] = {
      {"zembrik.exe", {"zembrik.exe"}},
      {"zembrik.exe TT.bin 34A2A", {"zembrik.exe", "TT.bin", "34A2A"}},
      {"  zembrik.exe\t TT.bin  ", {"zembrik.exe", "TT.bin"}},
      {"\"C:\\Program Files\\z.exe\" \"my file.bin\" 10", {"C:\\Program Files\\z.exe", "my file.bin", "10"}},
      {"z \"\"", {"z", ""}},
      {"z \"\" 5", {"z", "", "5"}},
      {"z a\"b c\"d", {"z", "a\"b c\"d"}},
      {"z \"a b\"c", {"z", "\"a b\"c"}},
      {"z C:\\dir\\ x", {"z", "C:\\dir\\", "x"}},
      {"z \\\"a", {"z", "\\\"a"}},
      {"z \"", {"z", "\""}},
      {"z \"open quote", {"z", "\"open quote"}},
      {"z\x01x\x1Fy", {"z", "x", "y"}},
      {"", {}},
  };
  // Quotes are dropped only when they enclose the whole argument; elsewhere they stay, though a
  // blank between them does not split. A backslash escapes nothing, and control characters
  // separate like blanks.
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.text), c.args) << c.text;
}

TEST(ShouldWaitForKey, OnlyAloneInItsConsoleAndWritingToIt) {
  // Dropped on the program: Windows made a console for it alone.
  EXPECT_TRUE(platform::ShouldWaitForKey(1, true));
  // Run from cmd, PowerShell or a script: the console is shared.
  EXPECT_FALSE(platform::ShouldWaitForKey(2, true));
  EXPECT_FALSE(platform::ShouldWaitForKey(3, true));
  // Redirected or piped, or no console at all.
  EXPECT_FALSE(platform::ShouldWaitForKey(1, false));
  EXPECT_FALSE(platform::ShouldWaitForKey(0, false));
  EXPECT_FALSE(platform::ShouldWaitForKey(0, true));
}

TEST(ProcessorCount, IsWhatTheProcessMayRunOn) {
  EXPECT_GE(platform::ProcessorCount(), 1u);
#if defined(__linux__)
  // Bound to one processor (as by taskset or a container's cpuset), the
  // encode mode must not start threads that would only wait for it.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  // The allowed set need not hold processor 0, so its first member is searched for.
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned bound = platform::ProcessorCount();
  // The mask goes back right after the measurement, so later tests in this process are not left on
  // one processor.
  sched_setaffinity(0, sizeof before, &before);
  EXPECT_EQ(bound, 1u);
  // The count must follow the mask back up: a value remembered from an earlier call would fail one
  // of these two checks wherever several processors are allowed.
  EXPECT_EQ(platform::ProcessorCount(), static_cast<unsigned>(CPU_COUNT(&before)));
#endif
}

}  // namespace
}  // namespace zembrik
