// The forms that look at blocks in a file and change nothing: --info and
// --scan.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "cli/forms.h"

#include "cli/entry.h"
#include "cli/extended.h"
#include "cli/form_support.h"
#include "cli/messages.h"
#include "codec/decoder.h"
#include "codec/format.h"
#include "codec/scan.h"
#include "util/number_text.h"

namespace zembrik {

int Info(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 2, "FILE HEXOFFSET")) return ExitUsageError;
  const std::string& path = args[1];
  const std::optional<std::uint64_t> offset = OffsetArgument(args[2]);
  if (!offset) return ExitUsageError;
  ScopedInputFile input(path);
  if (!Readable(input.File, path)) return ExitDataError;
  if (!OffsetInside(*offset, input.File.Size, path)) return ExitDataError;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(MaxBlockReach, input.File.Size - *offset));
  std::error_code error;
  const std::optional<std::vector<std::uint8_t>> data = ReadAt(input.File, *offset, count, &error);
  if (!data) return DataError(CannotRead(path, error));
  const DecodedBlock block = DecodeBlock(*data);
  PrintFact("size word: " + DecString(block.SizeWord));
  PrintFact("packed size: " + DecString(static_cast<std::int64_t>(block.Consumed)));
  PrintFact("decoded size: " + DecString(static_cast<std::int64_t>(block.Bytes.size())));
  PrintFact(std::string("ends at its size word: ") + YesNo(block.Extent == SizeWordBytes + block.SizeWord));
  PrintFact(std::string("runs past the end of the file: ") + YesNo(block.Extent > data->size()));
  return ExitDone;
}

int Scan(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 1, "IMAGE")) return ExitUsageError;
  const std::optional<std::vector<std::uint8_t>> image = WholeFile(args[1], SIZE_MAX, "it is too large");
  if (!image) return ExitDataError;
  for (const ScanHit& hit : ScanImage(*image)) {
    std::string why = hit.RunLength > 1 ? "block " + DecString(static_cast<std::int64_t>(hit.RunIndex)) +
                                              " of a run of " + DecString(static_cast<std::int64_t>(hit.RunLength))
                                        : std::string("a block alone");
    why += ", no copy shorter than 3";
    if (hit.Greedy) why += ", exactly the greedy encoder's block";
    if (hit.Smallest) why += ", exactly the smallest block";
    if (hit.RunLength == 1 && !hit.Greedy && !hit.Smallest) why += " (weak)";
    PrintFact(HexString(hit.Offset, 4) + " " + DecString(static_cast<std::int64_t>(hit.Packed)) + " " +
              DecString(static_cast<std::int64_t>(hit.Decoded)) + " " + why);
  }
  return ExitDone;
}

}  // namespace zembrik
