#include <algorithm>
#include <optional>
#include <vector>

#include "cli/console.h"
#include "cli/file_access.h"
#include "cli/messages.h"
#include "cli/modes.h"
#include "codec/decoder.h"
#include "codec/format.h"
#include "platform/platform.h"
#include "text/number_text.h"
#include "text/path.h"

namespace zembrik {

bool DecompressFile(const std::string& path, std::uint32_t offset, InputFile& input) {
  // Every byte a block can ask for, read in one go; the decoder stands zero
  // bytes in for what lies past the end of the file. A file that shrank
  // since it was opened delivers fewer, which is a read failure.
  const std::size_t count = BlockReachAt(input.Size, offset);
  const std::optional<std::vector<std::uint8_t>> data = ReadAt(input, offset, count);
  if (!data) {
    PrintCannotRead(path);
    return false;
  }
  const DecodedBlock block = DecodeBlock(*data);

  const std::string outName = PathDir(path) + PathStem(path) + "_" + HexDigits(offset, 4) + ".bin";
  std::string leftover;
  const bool saved = SaveFile(outName, block.Bytes, &leftover);
  if (!saved) PrintCannotWrite(outName);
  if (!leftover.empty()) ReportLeftover(leftover, false);
  if (!saved) return false;
  // The report says the packed size was copied: where there is a clipboard,
  // it is. Whether that worked changes nothing of the run.
  const std::string packed = DecString(static_cast<std::int64_t>(block.Consumed));
  platform::CopyToClipboard(packed);
  PrintLine("Decompressed file was save as: \"" + PathName(outName) + "\";");
  PrintLine("Compressed size: " + packed + " bytes (this size was copied to clipboard);");
  PrintLine("Decompressed size: " + DecString(static_cast<std::int64_t>(block.Bytes.size())) + " bytes.");
  return true;
}

}  // namespace zembrik
