// The forms that look at blocks in a file and change nothing: --info,
// --scan and --refs. Each reads its file through a bounded window and
// prints as it goes.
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
#include "gfx/palettes.h"
#include "rom/insert.h"
#include "rom/map.h"
#include "rom/references.h"
#include "rom/scan.h"
#include "text/number_text.h"

namespace zembrik {
namespace {

// The bytes of a file that --scan and --refs hold at once.
constexpr std::size_t WindowBytes = std::size_t{4} << 20;

// A pipe, a FIFO or a device has no size to read windows of: it is read to
// its end (at most as much as an image a form takes whole) and looked at in
// memory, its open handle held meanwhile so that a FIFO's writer never
// finds itself without a reader.
constexpr const char* PipeTooLong =
    "a pipe is read whole, and at most 256 MiB (268435456 bytes) of it; give the image as a file";

}  // namespace

int Info(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 2, "FILE HEXOFFSET")) return ExitUsageError;
  const std::string& path = args[1];
  const std::optional<std::uint64_t> offset = OffsetArgument(args[2]);
  if (!offset) return ExitUsageError;
  ScopedInputFile input(path);
  if (!Readable(input.File, path)) return ExitDataError;
  if (!OffsetInside(*offset, input.File.Size, path)) return ExitDataError;
  const std::size_t count = BlockReachAt(input.File.Size, *offset);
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
  const std::string& path = args[1];
  ScopedInputFile input(path);
  if (!Readable(input.File, path)) return ExitDataError;
  ScanState state;
  const auto print = [](const ScanHit& hit) { return PrintFact(ScanLine(hit)); };
  if (!input.File.Regular) {
    const std::optional<std::vector<std::uint8_t>> image = WholeFile(path, MaxInsertImageSize, PipeTooLong);
    if (!image) return ExitDataError;
    ScanWindow(state, *image, 0, true, print);  // a failed write ends the output; the end of the form reports it
    return ExitDone;
  }
  // The image passes through a window of WindowBytes: the scan holds only
  // the open runs' hits besides, whatever the file's size.
  const std::uint64_t size = input.File.Size;
  for (std::uint64_t base = 0;;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(WindowBytes, size - base));
    std::error_code error;
    const std::optional<std::vector<std::uint8_t>> window = ReadAt(input.File, base, count, &error);
    if (!window) return DataError(CannotRead(path, error));
    const bool last = base + count == size;
    // A failed write ends the output; the end of the form reports it.
    if (!ScanWindow(state, *window, base, last, print) || last) break;
    base = state.Next;
  }
  return ExitDone;
}

int Map(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 1, "IMAGE")) return ExitUsageError;
  const std::string& path = args[1];
  ScopedInputFile input(path);
  if (!Readable(input.File, path)) return ExitDataError;
  if (!input.File.Regular) {
    const std::optional<std::vector<std::uint8_t>> image = WholeFile(path, MaxInsertImageSize, PipeTooLong);
    if (!image) return ExitDataError;
    for (const Region& region : BuildMap(*image).Regions) {
      if (!PrintFact(RegionLine(region))) return ExitDone;  // the end of the form reports it
    }
    return ExitDone;
  }
  // The map reads the image twice through its windows; only the blocks and
  // the references are held.
  std::error_code error;
  const ReadImageAt read = [&](std::uint64_t at, std::span<std::uint8_t> into) {
    const std::optional<std::vector<std::uint8_t>> bytes = ReadAt(input.File, at, into.size(), &error);
    if (!bytes || bytes->size() != into.size()) return false;
    std::copy(bytes->begin(), bytes->end(), into.begin());
    return true;
  };
  const std::optional<ImageMap> map = BuildMapFrom(input.File.Size, read);
  if (!map) return DataError(CannotRead(path, error));
  for (const Region& region : map->Regions) {
    if (!PrintFact(RegionLine(region))) return ExitDone;  // the end of the form reports it
  }
  return ExitDone;
}

int Refs(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 2, "IMAGE HEXOFFSET")) return ExitUsageError;
  const std::string& path = args[1];
  const std::optional<std::uint64_t> value = OffsetArgument(args[2]);
  if (!value) return ExitUsageError;
  if (*value > 0xFFFFFFFF) {
    return UsageError(HexNumber(*value) +
                      " is no 32-bit value, and a reference holds one; give an offset up to 0xFFFFFFFF");
  }
  ScopedInputFile input(path);
  if (!Readable(input.File, path)) return ExitDataError;
  const std::uint64_t size = input.File.Size;
  // Windows of an even size that overlap by a reference's 4 bytes, so that
  // even offsets stay even and a reference across an edge is seen once; a
  // window's list holds WindowBytes / 2 offsets at most (16 MiB).
  constexpr std::size_t Long = 4;
  for (std::uint64_t base = 0;;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(WindowBytes, size - base));
    std::error_code error;
    const std::optional<std::vector<std::uint8_t>> window = ReadAt(input.File, base, count, &error);
    if (!window) return DataError(CannotRead(path, error));
    const bool last = base + count == size;
    for (const std::uint64_t at : FindReferences(*window, *value)) {
      if (!last && at + Long >= count) break;                 // the next window starts there
      if (!PrintFact(HexNumber(base + at))) return ExitDone;  // the end of the form reports it
    }
    if (last) break;
    base += count - Long;
  }
  return ExitDone;
}

int Palettes(const std::vector<std::string>& args) {
  if (!TakesArguments(args, 1, "IMAGE")) return ExitUsageError;
  const std::string& path = args[1];
  const std::optional<std::vector<std::uint8_t>> image =
      WholeFile(path, MaxInsertImageSize, "an image holds at most 256 MiB");
  if (!image) return ExitDataError;
  for (const tiles::PaletteCandidate& candidate : tiles::FindPalettes(*image)) {
    std::string text = "0x";
    text += HexDigits(candidate.Offset, 4);
    for (const std::uint16_t word : candidate.Words) {
      text += ' ';
      text += HexDigits(word, 4);
    }
    if (tiles::InPaletteRun(candidate)) {
      text += " palette ";
      text += DecString(static_cast<std::int64_t>(candidate.RunIndex));
      text += " of a run of ";
      text += DecString(static_cast<std::int64_t>(candidate.RunLength));
    }
    if (!PrintFact(text)) return ExitDone;  // the end of the form reports it
  }
  return ExitDone;
}

}  // namespace zembrik
