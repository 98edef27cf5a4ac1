#include "cli/entry.h"

#include <cstdint>
#include <string>

#include "cli/console.h"
#include "cli/extended.h"
#include "cli/file_access.h"
#include "cli/messages.h"
#include "cli/modes.h"
#include "platform/platform.h"
#include "text/number_text.h"
#include "text/path.h"

namespace zembrik {
namespace {

constexpr std::string_view Rule = "-----------------------------";

}  // namespace

void PrintBanner() {
  PrintLine("");
  PrintLine(Rule);
  PrintLine("Compression type: LZ77-Like");
  PrintLine("Decompressor | Compressor: Kelvash");
  PrintLine("Coding: Kelvash");
  PrintLine("Our site: " + std::string(HomeAddress));
  PrintLine(
      "Info: This console tool allows you to compress and decompress\r\n"
      "      all of graphics archives in the \r\n"
      "      \"Tiny Toon Adventures - Buster's Hidden Treasure\" game.\r\n");
  PrintLine(
      "USAGE FOR DECOMPRESSION:\r\n"
      "zembrik.exe [Filename] [HexOffset]\r\n"
      "EXAMPLE:\r\n"
      "zembrik.exe TT.bin 34A2A\r\n");
  PrintLine(
      "USAGE FOR COMPRESSION:\r\n"
      "zembrik.exe [InFilename]\r\n"
      "EXAMPLE:\r\n"
      "zembrik.exe 1E152.bin\r\n" +
      std::string(Rule) + "\r\n");
}

namespace {

// Whether `arg`, given as argument 2, is a second file dropped on the
// program (Explorer, or a file manager's "open with", passes every path)
// rather than an offset: it holds a path separator or a drive colon, which
// no offset text does, and names something that exists.
bool IsDroppedPath(const std::string& arg) {
  return arg.find_first_of(":\\/") != std::string::npos && platform::NameTaken(arg);
}

// The classic run after its banner: argument 1 `path`, `offsetText` for
// argument 2 (empty when there is none) and `count` arguments in all.
int RunClassic(const std::string& path, const std::string& offsetText, std::size_t count) {
  // Opened before it is tested, so that the file tested is the file read.
  InputFile input = OpenInputFile(path);
  const int status = [&] {
    if (!IsExistingFile(input)) {
      PrintLine("File not found: " + Quoted(PathName(path)) + "\r\n");
      return ExitDone;
    }
    const std::uint32_t offset = ParseHex(offsetText);
    if (std::uint64_t{offset} >= input.Size) {
      PrintLine("Specified offset is greater than size of packed data!\r\n");
      return ExitDone;
    }
    if (count == 2) {
      PrintLine("Decompressing " + Quoted(PathName(path)) + " from " + HexNumber(offset) + "...");
      return DecompressFile(path, offset, input) ? ExitDone : ExitFileError;
    }
    if (count == 1) {
      PrintLine("Compressing " + Quoted(PathName(path)) + "...");
      return CompressFile(path, input) ? ExitDone : ExitFileError;
    }
    PrintBanner();
    return ExitDone;
  }();
  CloseInputFile(input);
  return status;
}

}  // namespace

int RunTool(const std::vector<std::string>& args) {
  if (!args.empty() && args[0].starts_with("--")) return RunExtended(args);
  PrintBanner();
  if (args.size() >= 2 && IsDroppedPath(args[1])) {
    // Several files dropped at once: each as if dropped alone, one after
    // the other under the one banner; a file that fails does not stop the
    // others.
    int status = ExitDone;
    for (const std::string& path : args) {
      if (RunClassic(path, std::string(), 1) != ExitDone) status = ExitFileError;
    }
    return status;
  }
  return RunClassic(args.size() >= 1 ? args[0] : std::string(), args.size() >= 2 ? args[1] : std::string(),
                    args.size());
}

}  // namespace zembrik
