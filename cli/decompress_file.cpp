#include <optional>
#include <vector>

#include "cli/messages.h"
#include "cli/modes.h"
#include "codec/decoder.h"
#include "codec/format.h"
#include "util/console.h"
#include "util/file_access.h"
#include "util/number_text.h"
#include "util/path.h"

namespace zembrik {

bool DecompressFile(const std::string& path, std::uint32_t offset) {
  // Every byte a block can ask for, read in one go; the decoder stands zero
  // bytes in for what lies past the end of the file.
  const std::optional<std::vector<std::uint8_t>> data = ReadFileRange(path, offset, MaxBlockReach);
  if (!data) {
    PrintCannotRead(path);
    return false;
  }
  const DecodedBlock block = DecodeBlock(*data);

  const std::string outName = PathDir(path) + PathStem(path) + "_" + HexString(offset, 4) + ".bin";
  if (!SaveFile(outName, block.Bytes)) {
    PrintCannotWrite(outName);
    return false;
  }
  PrintLine("Decompressed file was save as: \"" + PathName(outName) + "\";");
  PrintLine("Compressed size: " + DecString(static_cast<std::int64_t>(block.Consumed)) +
            " bytes (this size was copied to clipboard);");
  PrintLine("Decompressed size: " + DecString(static_cast<std::int64_t>(block.Bytes.size())) + " bytes.");
  return true;
}

}  // namespace zembrik
