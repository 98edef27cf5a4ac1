#include <optional>
#include <vector>

#include "cli/modes.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "util/console.h"
#include "util/file_access.h"
#include "util/number_text.h"
#include "util/path.h"

namespace zembrik {

bool CompressFile(const std::string& path) {
  // The block count is fixed by the size at the start; each piece then holds
  // whatever the reads deliver.
  const std::uint64_t blockCount = QueryFileSize(path) / BlockSize + 1;
  std::optional<InputFile> input = OpenInputFile(path);
  if (!input) {
    PrintCannotRead(path);
    return false;
  }
  const std::string outBase = PathDir(path) + PathStem(path) + ".";
  std::vector<std::uint8_t> block(MaxEncodedBlockSize);
  bool ok = true;
  for (std::uint64_t number = 1; number <= blockCount; ++number) {
    const std::optional<std::vector<std::uint8_t>> piece = ReadNext(*input, BlockSize);
    if (!piece) {
      PrintCannotRead(path);
      ok = false;
      break;
    }
    const std::size_t length = EncodeBlock(*piece, block);
    const std::string outName = outBase + PaddedDecString(static_cast<std::int64_t>(number), 2) + ".cmp.bin";
    if (!SaveFile(outName, std::span<const std::uint8_t>(block.data(), length))) {
      PrintCannotWrite(outName);
      ok = false;
      break;
    }
    PrintLine("Compressed file was save as: \"" + PathName(outName) + "\";");
    PrintLine("Decompressed size: " + DecString(static_cast<std::int64_t>(piece->size())) + " bytes;");
    PrintLine("Compressed size: " + DecString(static_cast<std::int64_t>(length)) + " bytes.");
  }
  CloseInputFile(*input);
  return ok;
}

}  // namespace zembrik
