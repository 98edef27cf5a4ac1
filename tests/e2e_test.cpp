// End-to-end: the built executable, its console bytes, its files and its exit
// status, from one table of command lines that serves every platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_tool.h"

namespace zembrik::e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The console is compared byte for byte, so an expected line has to carry the carriage return on
// every platform, not just the line feed.
std::string Line(const std::string& text) { return text + "\r\n"; }

// Every row of the table starts its expected console with this text, errors included, and the row
// with three arguments and an offset inside the file expects it twice. The comparison is exact, so
// the empty lines at both ends and the blank before the line break after "in the" count as well.
const std::string Banner =
    "\r\n"
    "-----------------------------\r\n"
    "Compression type: LZ77-Like\r\n"
    "Decompressor | Compressor: Kelvash\r\n"
    "Coding: Kelvash\r\n"
    "Our site: https://zembrik.example\r\n"
    "Info: This console tool allows you to compress and decompress\r\n"
    "      all of graphics archives in the \r\n"
    "      \"Tiny Toon Adventures - Buster's Hidden Treasure\" game.\r\n"
    "\r\n"
    "USAGE FOR DECOMPRESSION:\r\n"
    "zembrik.exe [Filename] [HexOffset]\r\n"
    "EXAMPLE:\r\n"
    "zembrik.exe TT.bin 34A2A\r\n"
    "\r\n"
    "USAGE FOR COMPRESSION:\r\n"
    "zembrik.exe [InFilename]\r\n"
    "EXAMPLE:\r\n"
    "zembrik.exe 1E152.bin\r\n"
    "-----------------------------\r\n"
    "\r\n";

// The name is given without its directory part: "d/e" is reported as "e", and "sub/" as an empty
// name. The extra line break leaves an empty line after the message, which the reports of finished
// work below do not have.
std::string NotFound(const std::string& name) { return Line("File not found: \"" + name + "\"") + "\r\n"; }
// Expected when the offset is equal to the file size or beyond it, so offset 7 in a 7-byte file is
// refused and 6 is accepted. An empty file in encode mode gets the same text.
const std::string OffsetRefusal = Line("Specified offset is greater than size of packed data!") + "\r\n";
// The hex digits are passed in as text, already in upper case and padded to four places, because
// the same digits appear in the output name: 34a2a on the command line gives "34A2A" here and
// TT_34A2A.bin there.
std::string Decoding(const std::string& name, const std::string& hex) {
  return Line("Decompressing \"" + name + "\" from 0x" + hex + "...");
}
// The packed count is what the decoder consumed, size word included, not the size of the file. The
// worked example gives 7 and 6 whether it stands alone or behind 0x34A2A bytes of padding.
std::string DecodeReport(const std::string& out, long long packed, long long unpacked) {
  // The first two lines end in a semicolon and the last in a full stop. The compressed size comes
  // first here and last in EncodeReport, so neither the texts nor the argument orders can be
  // swapped.
  return Line("Decompressed file was save as: \"" + out + "\";") +
         Line("Compressed size: " + std::to_string(packed) + " bytes (this size was copied to clipboard);") +
         Line("Decompressed size: " + std::to_string(unpacked) + " bytes.");
}
// Expected once for each input file, however many blocks follow; each block then adds one
// EncodeReport.
std::string Encoding(const std::string& name) { return Line("Compressing \"" + name + "\"..."); }
// The unpacked size comes before the packed one, the reverse of DecodeReport. A packed size of -1
// marks a value that Resolve replaces after the run.
std::string EncodeReport(const std::string& out, long long unpacked, long long packed) {
  return Line("Compressed file was save as: \"" + out + "\";") +
         Line("Decompressed size: " + std::to_string(unpacked) + " bytes;") +
         Line("Compressed size: " + std::to_string(packed) + " bytes.");
}

// The worked example block: decodes to ABABAB.
const Bytes Example = {0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0};
// The copy word 0F C0 has 3 in its top six bits, so length 4, and 960 in its low ten. Cells 960
// and 961 hold A and B, and the copy's last two bytes come from cells it has just written itself.
const Bytes ABABAB = {'A', 'B', 'A', 'B', 'A', 'B'};

// Serves both as padding in front of a block, to place it at a given offset, and as expected
// output made of one value.
Bytes Filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }
// The first operand is taken by value and extended, so a shared piece such as piece2048 stays
// unchanged and can be used by several rows.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Used for input and expectation alike; the path is relative to the row's own temporary directory.
struct File {
  std::string path;
  Bytes bytes;
};

// Rows are filled in by position, so the order of the members is part of the table: moving or
// inserting one shifts the meaning of the rows. The exit code stands last with a default so that
// most rows can leave it out.
struct Case {
  const char* name;
  std::vector<File> files;          // made before the run
  std::vector<std::string> dirs;    // made before the run
  // This is one string, not a list of arguments, so a row can hold its own double quotes, as the
  // names with blanks and the empty name do.
  std::string commandLine;          // what follows the program's name
  // May contain sizes of -1, so it has to go through Resolve before it is compared.
  std::string console;              // every byte of standard output
  // Blocks whose bytes depend on the encoder's choices are not listed; for them the row checks the
  // reported size against the file's length.
  std::vector<File> expectFiles;    // files with these exact bytes afterwards
  std::vector<std::string> absent;  // paths that must not exist afterwards
  // A missing file or a refused offset still ends with 0. The rows that expect 1 are those where
  // an output name is taken by a directory.
  int exitCode = 0;
};

// Each row is a complete run of its own and relies on no other row, so rows can be added or
// reordered freely.
std::vector<Case> Cases() {
  const Bytes empty;
  // Exactly one full block of input. The values step by 7 and wrap within each 256 bytes, and each
  // further 256 bytes are shifted up by one: byte 0 is 0, byte 1 is 7, byte 256 is 1.
  const Bytes piece2048 = [] {
    Bytes b(2048);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return b;
  }();
  // Twelve bytes, which also matters for the dropped-files row: "b/one.bin" read as a hex offset
  // would be B, or 11, still inside this file. That is why the row requires a/abc_000B.bin to be
  // absent.
  const Bytes abc = {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C'};
  // Six counted bytes: flags 07 for three literals and a copy, the literals, and the word 23 C0.
  // Its top six bits hold 8, so length 9, and its low ten hold 960; 3 + 9 gives the twelve bytes
  // back. With the size word the file has 8 bytes.
  const Bytes abcBlock = {0x00, 0x06, 0x07, 0x41, 0x42, 0x43, 0x23, 0xC0};
  return {
      {"no arguments", {}, {}, "", Banner + NotFound(""), {}, {}},
      {"missing file", {}, {}, "nope.bin 0", Banner + NotFound("nope.bin"), {}, {}},
      {"directory", {}, {"sub"}, "sub", Banner + NotFound("sub"), {}, {}},
      {"directory ending in a separator", {}, {"sub"}, "sub/", Banner + NotFound(""), {}, {}},
      {"two double quotes read as an empty name", {{"x.bin", Example}}, {}, "\"\" 0", Banner + NotFound(""), {}, {}},
      {"decode the worked example",
       {{"TT.bin", Example}},
       {},
       "TT.bin 0",
       Banner + Decoding("TT.bin", "0000") + DecodeReport("TT_0000.bin", 7, 6),
       {{"TT_0000.bin", ABABAB}},
       {}},
      {"decode with a directory part",
       {{"data/TT.bin", Example}},
       {"data"},
       "data/TT.bin 0",
       Banner + Decoding("TT.bin", "0000") + DecodeReport("TT_0000.bin", 7, 6),
       {{"data/TT_0000.bin", ABABAB}},
       {"TT_0000.bin"}},
      {"quoted name with blanks",
       {{"my file.bin", Example}},
       {},
       "\"my file.bin\" 0",
       Banner + Decoding("my file.bin", "0000") + DecodeReport("my file_0000.bin", 7, 6),
       {{"my file_0000.bin", ABABAB}},
       {}},
      {"several dots lose only the last extension",
       {{"a.b.c", Example}},
       {},
       "a.b.c 0",
       Banner + Decoding("a.b.c", "0000") + DecodeReport("a.b_0000.bin", 7, 6),
       {{"a.b_0000.bin", ABABAB}},
       {}},
      {"no dot keeps the whole name",
       {{"noext", Example}},
       {},
       "noext 0",
       Banner + Decoding("noext", "0000") + DecodeReport("noext_0000.bin", 7, 6),
       {{"noext_0000.bin", ABABAB}},
       {}},
      {"dot in a directory name is no extension",
       {{"v1.2/raw", Example}},
       {"v1.2"},
       "v1.2/raw 0",
       Banner + Decoding("raw", "0000") + DecodeReport("raw_0000.bin", 7, 6),
       {{"v1.2/raw_0000.bin", ABABAB}},
       {}},
      {"offset in lower case, shown upper case with 4+ digits",
       {{"TT.bin", Concat(Filled(0x34A2A, 0x55), Example)}},
       {},
       "TT.bin 34a2a",
       Banner + Decoding("TT.bin", "34A2A") + DecodeReport("TT_34A2A.bin", 7, 6),
       {{"TT_34A2A.bin", ABABAB}},
       {}},
      {"dollar sign is skipped",
       {{"TT.bin", Concat(Filled(0x1F, 0x55), Example)}},
       {},
       "TT.bin $1F",
       Banner + Decoding("TT.bin", "001F") + DecodeReport("TT_001F.bin", 7, 6),
       {{"TT_001F.bin", ABABAB}},
       {}},
      {"0x prefix is skipped",
       {{"TT.bin", Concat(Filled(0x1F, 0x55), Example)}},
       {},
       "TT.bin 0x1F",
       Banner + Decoding("TT.bin", "001F") + DecodeReport("TT_001F.bin", 7, 6),
       {{"TT_001F.bin", ABABAB}},
       {}},
      {"a word reads as offset 0",
       {{"TT.bin", Example}},
       {},
       "TT.bin help",
       Banner + Decoding("TT.bin", "0000") + DecodeReport("TT_0000.bin", 7, 6),
       {{"TT_0000.bin", ABABAB}},
       {}},
      {"a minus sign reads as offset 0",
       {{"TT.bin", Example}},
       {},
       "TT.bin -5",
       Banner + Decoding("TT.bin", "0000") + DecodeReport("TT_0000.bin", 7, 6),
       {{"TT_0000.bin", ABABAB}},
       {}},
      {"only $ reads as offset 0",
       {{"TT.bin", Example}},
       {},
       "TT.bin $",
       Banner + Decoding("TT.bin", "0000") + DecodeReport("TT_0000.bin", 7, 6),
       {{"TT_0000.bin", ABABAB}},
       {}},
      {"only 0x reads as offset 0",
       {{"TT.bin", Example}},
       {},
       "TT.bin 0x",
       Banner + Decoding("TT.bin", "0000") + DecodeReport("TT_0000.bin", 7, 6),
       {{"TT_0000.bin", ABABAB}},
       {}},
      {"more than eight digits: the last eight count",
       {{"TT.bin", Concat(Filled(3, 0x55), Example)}},
       {},
       "TT.bin 1200000003",
       Banner + Decoding("TT.bin", "0003") + DecodeReport("TT_0003.bin", 7, 6),
       {{"TT_0003.bin", ABABAB}},
       {}},
      {"offset equal to the size is refused",
       {{"TT.bin", Example}},
       {},
       "TT.bin 7",
       Banner + OffsetRefusal,
       {},
       {"TT_0007.bin"}},
      // The last byte is C0: with a zero for the missing low byte the size
      // word is 0xC000, and zero flags and copy words (length 1 from cell 0,
      // still fill) stand in for the rest: 2891 groups of 8 and 2 more.
      {"last byte as offset is accepted",
       {{"TT.bin", Example}},
       {},
       "TT.bin 6",
       Banner + Decoding("TT.bin", "0006") + DecodeReport("TT_0006.bin", 1, 23130),
       {{"TT_0006.bin", Filled(23130, 0x20)}},
       {}},
      {"size word 0 gives an empty file",
       {{"z.bin", {0x00, 0x00, 0x41}}},
       {},
       "z.bin 0",
       Banner + Decoding("z.bin", "0000") + DecodeReport("z_0000.bin", 2, 0),
       {{"z_0000.bin", empty}},
       {}},
      {"flags byte as the last counted byte",
       {{"f.bin", {0x00, 0x01, 0x01, 0x5A}}},
       {},
       "f.bin 0",
       Banner + Decoding("f.bin", "0000") + DecodeReport("f_0000.bin", 4, 1),
       {{"f_0000.bin", {0x5A}}},
       {}},
      {"block running past the end of the file",
       {{"p.bin", {0x00, 0x10, 0xFF, 'a', 'b'}}},
       {},
       "p.bin 0",
       Banner + Decoding("p.bin", "0000") + DecodeReport("p_0000.bin", 5, 11),
       {{"p_0000.bin", {'a', 'b', 0, 0, 0, 0, 0, 0, 0x20, 0x20, 0x20}}},
       {}},
      {"decoding again replaces the output",
       {{"TT.bin", Example}, {"TT_0000.bin", Filled(100, 1)}},
       {},
       "TT.bin 0",
       Banner + Decoding("TT.bin", "0000") + DecodeReport("TT_0000.bin", 7, 6),
       {{"TT_0000.bin", ABABAB}},
       {}},
      {"three arguments, offset inside: the banner twice",
       {{"TT.bin", Example}},
       {},
       "TT.bin 0 extra",
       Banner + Banner,
       {},
       {"TT_0000.bin"}},
      {"three arguments, offset outside: the refusal",
       {{"TT.bin", Example}},
       {},
       "TT.bin 99 extra",
       Banner + OffsetRefusal,
       {},
       {}},
      {"empty file in encode mode is refused",
       {{"e.bin", empty}},
       {},
       "e.bin",
       Banner + OffsetRefusal,
       {},
       {"e.01.cmp.bin"}},
      {"encode one byte",
       {{"one.bin", {0x41}}},
       {},
       "one.bin",
       Banner + Encoding("one.bin") + EncodeReport("one.01.cmp.bin", 1, 4),
       {{"one.01.cmp.bin", {0x00, 0x02, 0x01, 0x41}}},
       {"one.02.cmp.bin"}},
      {"encode with a directory part",
       {{"d/abc.txt", abc}},
       {"d"},
       "d/abc.txt",
       Banner + Encoding("abc.txt") + EncodeReport("abc.01.cmp.bin", 12, 8),
       {{"d/abc.01.cmp.bin", abcBlock}},
       {"abc.01.cmp.bin"}},
      // Several files dropped on the program at once: argument 2 holds a
      // separator (or a drive colon) and names something that exists.
      {"two files dropped: each packed beside itself, not the second read as an offset",
       {{"a/abc.txt", abc}, {"b/one.bin", {0x41}}},
       {"a", "b"},
       "a/abc.txt b/one.bin",
       Banner + Encoding("abc.txt") + EncodeReport("abc.01.cmp.bin", 12, 8) + Encoding("one.bin") +
           EncodeReport("one.01.cmp.bin", 1, 4),
       {{"a/abc.01.cmp.bin", abcBlock}, {"b/one.01.cmp.bin", {0x00, 0x02, 0x01, 0x41}}},
       {"a/abc_000B.bin", "abc.01.cmp.bin", "one.01.cmp.bin"}},
      {"three dropped, one of them gone meanwhile: the others are packed",
       {{"a/abc.txt", abc}, {"b/one.bin", {0x41}}},
       {"a", "b"},
       "a/abc.txt b/one.bin a/gone.bin",
       Banner + Encoding("abc.txt") + EncodeReport("abc.01.cmp.bin", 12, 8) + Encoding("one.bin") +
           EncodeReport("one.01.cmp.bin", 1, 4) + NotFound("gone.bin"),
       {{"a/abc.01.cmp.bin", abcBlock}, {"b/one.01.cmp.bin", {0x00, 0x02, 0x01, 0x41}}},
       {}},
      {"a file and a folder dropped: the folder is no file, the file is packed",
       {{"abc.txt", abc}},
       {"d/e"},
       "abc.txt d/e",
       Banner + Encoding("abc.txt") + EncodeReport("abc.01.cmp.bin", 12, 8) + NotFound("e"),
       {{"abc.01.cmp.bin", abcBlock}},
       {"abc_000D.bin"}},
      {"argument 2 names a file but holds no separator: an offset as ever",
       {{"TT.bin", Example}, {"0", {1}}},
       {},
       "TT.bin 0",
       Banner + Decoding("TT.bin", "0000") + DecodeReport("TT_0000.bin", 7, 6),
       {{"TT_0000.bin", ABABAB}},
       {"TT.01.cmp.bin"}},
      {"argument 2 holds a separator but names nothing: an offset as ever",
       {{"TT.bin", Example}},
       {},
       "TT.bin 0/x",
       Banner + Decoding("TT.bin", "0000") + DecodeReport("TT_0000.bin", 7, 6),
       {{"TT_0000.bin", ABABAB}},
       {"TT.01.cmp.bin"}},
#ifdef _WIN32
      {"two files dropped, the second named with a drive colon alone",
       {{"abc.txt", abc}, {"one.bin", {0x41}}},
       {},
       "abc.txt " + fs::temp_directory_path().root_name().string() + "one.bin",
       Banner + Encoding("abc.txt") + EncodeReport("abc.01.cmp.bin", 12, 8) + Encoding("one.bin") +
           EncodeReport("one.01.cmp.bin", 1, 4),
       {{"abc.01.cmp.bin", abcBlock}, {"one.01.cmp.bin", {0x00, 0x02, 0x01, 0x41}}},
       {}},
#endif
      {"an exact multiple of 2048 ends in an empty block",
       {{"full.bin", piece2048}},
       {},
       "full.bin",
       Banner + Encoding("full.bin") + EncodeReport("full.01.cmp.bin", 2048, -1) +
           EncodeReport("full.02.cmp.bin", 0, 2),
       {{"full.02.cmp.bin", {0x00, 0x00}}},
       {"full.03.cmp.bin"}},
      {"2049 bytes: the second block holds the last byte",
       {{"odd.bin", Concat(piece2048, {0x99})}},
       {},
       "odd.bin",
       Banner + Encoding("odd.bin") + EncodeReport("odd.01.cmp.bin", 2048, -1) + EncodeReport("odd.02.cmp.bin", 1, 4),
       {{"odd.02.cmp.bin", {0x00, 0x02, 0x01, 0x99}}},
       {}},
      {"decoded sizes of 65536 and more are shown as they are",
       {{"big.bin",
         [] {
           // 65535 counted bytes: groups of a zero flags byte and eight
           // copies of 64 from cell 0, 3855 groups exactly.
           Bytes b{0xFF, 0xFF};
           // A group is 1 + 8 * 2 = 17 bytes, and 3855 * 17 = 65535 fills the counted length with
           // no partial group. With the size word 65537 bytes are consumed, and 3855 * 8 * 64 =
           // 1973760 come out, so both reported sizes exceed 16 bits.
           for (int g = 0; g < 3855; ++g) {
             // A clear flag bit announces a copy and a set one a literal, so a zero byte covers
             // eight copy words.
             b.push_back(0x00);
             // FC 00 has 63 in its top six bits, so the largest length, 64, and cell 0 in its low
             // ten.
             for (int i = 0; i < 8; ++i) b.insert(b.end(), {0xFC, 0x00});
           }
           return b;
         }()}},
       {},
       "big.bin 0",
       Banner + Decoding("big.bin", "0000") + DecodeReport("big_0000.bin", 65537, 3855LL * 8 * 64),
       {},
       {}},
      {"output name taken by a directory",
       {{"TT.bin", Example}},
       {"TT_0000.bin"},
       "TT.bin 0",
       Banner + Decoding("TT.bin", "0000") + Line("Cannot write file: \"TT_0000.bin\"") + "\r\n",
       {},
       {},
       1},
      {"block 2 taken by a directory: block 1 stays, the run stops",
       {{"two.bin", Concat(piece2048, piece2048)}},
       {"two.02.cmp.bin"},
       "two.bin",
       Banner + Encoding("two.bin") + EncodeReport("two.01.cmp.bin", 2048, -1) +
           Line("Cannot write file: \"two.02.cmp.bin\"") + "\r\n",
       {},
       {"two.03.cmp.bin"},
       1},
      {"block 3 of 12 taken by a directory: blocks 1 and 2 stay, none after is left",
       {{"long.bin",
         [&] {
           Bytes b;
           // Eleven full blocks and one more byte make 22529 bytes, hence twelve blocks. The
           // blocked name is the third, so many later blocks could leave files behind if the run
           // did not stop cleanly.
           for (int i = 0; i < 11; ++i) b = Concat(b, piece2048);
           return Concat(b, {0x99});
         }()}},
       {"long.03.cmp.bin"},
       "long.bin",
       Banner + Encoding("long.bin") + EncodeReport("long.01.cmp.bin", 2048, -1) +
           EncodeReport("long.02.cmp.bin", 2048, -1) + Line("Cannot write file: \"long.03.cmp.bin\"") + "\r\n",
       {},
       {"long.04.cmp.bin", "long.05.cmp.bin", "long.08.cmp.bin", "long.11.cmp.bin", "long.12.cmp.bin"},
       1},
      {"encoding again replaces the outputs",
       {{"again.bin", Concat(piece2048, {0x99})}, {"again.01.cmp.bin", Filled(5000, 1)}, {"again.02.cmp.bin", {7}}},
       {},
       "again.bin",
       Banner + Encoding("again.bin") + EncodeReport("again.01.cmp.bin", 2048, -1) +
           EncodeReport("again.02.cmp.bin", 1, 4),
       {{"again.02.cmp.bin", {0x00, 0x02, 0x01, 0x99}}},
       {}},
  };
}

// Reports of blocks whose compressed size depends on the encoder are given
// as -1 above: fill in the length of the file the run wrote.
std::string Resolve(std::string console, const fs::path& dir) {
  // The full stop belongs to the marker: it matches the line EncodeReport ends with, while the
  // compressed size in a decode report goes on with "(this size".
  const std::string marker = "Compressed size: -1 bytes.";
  // Searching from the start each time is enough, since every pass removes one marker and a real
  // size cannot form a new one.
  for (std::size_t at; (at = console.find(marker)) != std::string::npos;) {
    // Searching backwards from the marker finds the output name of the same report, even when
    // several blocks are listed. The 10 is the length of the searched text with its opening quote.
    const std::size_t name = console.rfind("save as: \"", at) + 10;
    const std::string file = console.substr(name, console.find('"', name) - name);
    std::error_code ec;
    // Reports show names without a directory, so -1 works just for outputs that lie directly in
    // the run's directory. The error code keeps a missing file from throwing here.
    const auto size = fs::file_size(dir / file, ec);
    // A missing file puts 0 in the text, a size no block can have because the size word alone
    // takes two bytes; the console comparison then shows the difference.
    console.replace(at, marker.size(), "Compressed size: " + std::to_string(ec ? 0 : size) + " bytes.");
  }
  return console;
}

// The checks on a run are expectations, not assertions, so one failing row still has all its
// differences shown and the rows after it still run.
TEST(EndToEnd, EveryCommandLineGivesItsConsoleFilesAndStatus) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each row keeps the outputs of one from satisfying or disturbing the
    // checks of another; many rows use the same names.
    TempDir dir;
    // Directories come first because some input files lie inside them. Some also carry the name of
    // an output file, which is how a row makes a write fail.
    for (const auto& d : c.dirs) fs::create_directories(dir.Path / d);
    for (const auto& f : c.files) WriteFileBytes(dir.Path / f.path, f.bytes);
    const RunResult run = RunTool(c.commandLine, dir.Path);
    // Resolve has to be called after the run, because it reads the lengths of the files the run
    // wrote.
    EXPECT_EQ(run.Stdout, Resolve(c.console, dir.Path));
    // Error messages are expected on standard output, so this stays empty even for rows with exit
    // code 1.
    EXPECT_EQ(run.Stderr, "");
    EXPECT_EQ(run.ExitCode, c.exitCode);
    for (const auto& f : c.expectFiles) EXPECT_EQ(ReadFileBytes(dir.Path / f.path), f.bytes) << f.path;
    // A directory of that name would fail this check too.
    for (const auto& a : c.absent) EXPECT_FALSE(fs::exists(dir.Path / a)) << a;
    // No temporary file is left behind.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path)) {
      // Output names end in ".bin", so a ".bin." inside a name means something was appended to
      // one. The search covers subdirectories and the row's own inputs, so a new row must not use
      // a name with ".bin." in it.
      EXPECT_EQ(entry.path().filename().string().find(".bin."), std::string::npos) << entry.path();
    }
  }
}

// Encodes one file into several blocks, then decodes each in a separate run and joins the pieces,
// so the result does not depend on which matches the encoder picks.
TEST(EndToEnd, EncodedBlocksDecodeBackToTheInput) {
  TempDir dir;
  Bytes input;
  // 6921 bytes: three full blocks and one of 777. The squares grow slowly at first, so the input
  // opens with twelve zeros, and later values change faster from byte to byte.
  for (std::size_t i = 0; i < 3 * 2048 + 777; ++i) input.push_back(static_cast<std::uint8_t>((i * i) >> 7));
  WriteFileBytes(dir.Path / "in.bin", input);
  // Without a successful run there are no blocks to rename, so the test stops here.
  ASSERT_EQ(RunTool("in.bin", dir.Path).ExitCode, 0);
  Bytes joined;
  // The count of 4 follows from the input size above, and the names built below allow for a single
  // digit; a longer input needs both looked at.
  for (int b = 1; b <= 4; ++b) {
    const std::string name = "in.0" + std::to_string(b) + ".cmp.bin";
    // The new name has no dot, so decoding keeps it whole and writes blk1_0000.bin. Under the old
    // name just the last extension would go, giving in.01.cmp_0000.bin.
    fs::rename(dir.Path / name, dir.Path / ("blk" + std::to_string(b)));
    // The offset argument selects decoding; with the name alone the tool would compress the block
    // again.
    const RunResult run = RunTool("blk" + std::to_string(b) + " 0", dir.Path);
    ASSERT_EQ(run.ExitCode, 0);
    const std::string size = std::to_string(fs::file_size(dir.Path / ("blk" + std::to_string(b))));
    // The consumed count has to equal the file's length, so the block carries no surplus bytes and
    // the decoder reads right to its end. The text around the number keeps a longer number from
    // matching.
    EXPECT_NE(run.Stdout.find("Compressed size: " + size + " bytes (this"), std::string::npos);
    const Bytes piece = ReadFileBytes(dir.Path / ("blk" + std::to_string(b) + "_0000.bin"));
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(joined, input);
}

}  // namespace
}  // namespace zembrik::e2e
