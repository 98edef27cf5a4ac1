// Encode mode. A second thread reads the pieces, encodes them and writes
// each block to its staged file a few blocks ahead, while this one puts the
// staged files in place and reports them in order: the file system's work
// for one file costs far more than encoding a block, and the two threads'
// shares of it overlap. What the run leaves and prints is as if it went
// block by block: it stops at the first piece it cannot read or block it
// cannot save, and the staged files of blocks after that are removed.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/messages.h"
#include "cli/modes.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/optimal_encoder.h"
#include "util/console.h"
#include "util/file_access.h"
#include "util/number_text.h"
#include "util/path.h"

namespace zembrik {
namespace {

// Pieces made (read, encoded and staged) ahead of the one being put in
// place, at most.
constexpr std::size_t AheadSlots = 8;

struct EncodedPiece {
  bool Read;                         // false: the piece could not be read, and the run ends here
  std::size_t PieceBytes;            // input bytes of the piece
  std::size_t BlockLength;           // bytes of the encoded block
  std::string OutName;               // the block's file
  std::optional<StagedFile> Staged;  // nothing when it could not be written, and the run ends here
};

// The pieces between the thread that makes them and the one that puts them
// in place. Slot k % AheadSlots holds piece k (from 0) from when Made passes k
// until Saved does; only the encoding side writes it, only before that.
struct Pipeline {
  Pipeline(InputFile& input, std::uint64_t blockCount, std::string outBase, bool optimal)
      : Input(input), BlockCount(blockCount), OutBase(std::move(outBase)), Optimal(optimal) {}
  InputFile& Input;
  std::uint64_t BlockCount;
  std::string OutBase;  // output names up to the block number
  bool Optimal;         // the smallest blocks instead of the greedy ones
  std::array<EncodedPiece, AheadSlots> Slots{};
  std::mutex Lock;
  std::condition_variable Changed;
  std::uint64_t Made = 0;   // pieces in slots, a failed read included
  std::uint64_t Saved = 0;  // pieces the saving side is done with
  bool Stop = false;        // the saving side needs no more pieces
};

// Reads, encodes and stages the next piece into its slot; false when the
// run needs no piece after this one (the last piece, a failed read or a
// failed write).
bool MakeNext(Pipeline& p) {
  EncodedPiece& slot = p.Slots[p.Made % AheadSlots];
  const std::optional<std::vector<std::uint8_t>> piece = ReadNext(p.Input, BlockSize);
  slot.Read = piece.has_value();
  slot.Staged.reset();
  if (piece) {
    std::array<std::uint8_t, MaxEncodedBlockSize> block;
    slot.PieceBytes = piece->size();
    slot.BlockLength = p.Optimal ? EncodeBlockOptimal(*piece, block) : EncodeBlock(*piece, block);
    slot.OutName = p.OutBase + PaddedDecString(static_cast<std::int64_t>(p.Made + 1), 2) + ".cmp.bin";
    slot.Staged = StageFile(slot.OutName, std::span<const std::uint8_t>(block.data(), slot.BlockLength));
  }
  // The slot belongs to the saving side once Made counts it.
  const bool more = slot.Staged.has_value() && p.Made + 1 < p.BlockCount;
  {
    const std::lock_guard<std::mutex> hold(p.Lock);
    ++p.Made;
  }
  p.Changed.notify_all();
  return more;
}

void EncodeAhead(Pipeline& p) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(p.Lock);
      p.Changed.wait(hold, [&] { return p.Stop || p.Made - p.Saved < AheadSlots; });
      if (p.Stop) return;
    }
    if (!MakeNext(p)) return;
  }
}

}  // namespace

namespace {

void ReportCannotRead(const std::string& path, const CompressOptions& options) {
  if (!options.Extended) return PrintCannotRead(path);
  PrintError("cannot read " + Quoted(path) + "; check that it exists and that you may read it");
}

void ReportCannotWrite(const std::string& path, const CompressOptions& options) {
  if (!options.Extended) return PrintCannotWrite(path);
  PrintError("cannot write " + Quoted(path) +
             "; check that its folder exists and may be written, and that no folder has its name");
}

void ReportBlock(const EncodedPiece& piece, const CompressOptions& options) {
  const std::string packed = DecString(static_cast<std::int64_t>(piece.BlockLength));
  const std::string unpacked = DecString(static_cast<std::int64_t>(piece.PieceBytes));
  if (options.Extended) {
    PrintFact(PathName(piece.OutName) + ": packed size " + packed + ", piece size " + unpacked);
    return;
  }
  PrintLine("Compressed file was save as: \"" + PathName(piece.OutName) + "\";");
  PrintLine("Decompressed size: " + unpacked + " bytes;");
  PrintLine("Compressed size: " + packed + " bytes.");
}

}  // namespace

bool CompressFile(const std::string& path, const CompressOptions& options) {
  // The block count is fixed by the size at the start; each piece then holds
  // whatever the reads deliver.
  const std::uint64_t blockCount = QueryFileSize(path) / BlockSize + 1;
  std::optional<InputFile> input = OpenInputFile(path);
  if (!input) {
    ReportCannotRead(path, options);
    return false;
  }
  Pipeline pipeline(*input, blockCount, PathDir(path) + PathStem(path) + ".", options.Optimal);
  std::thread encoder;
  try {
    encoder = std::thread(EncodeAhead, std::ref(pipeline));
  } catch (const std::system_error&) {
    // No second thread: each piece is made just before it is put in place.
  }

  bool ok = true;
  std::uint64_t number = 1;
  for (; number <= blockCount; ++number) {
    if (!encoder.joinable()) {
      MakeNext(pipeline);
    } else {
      std::unique_lock<std::mutex> hold(pipeline.Lock);
      pipeline.Changed.wait(hold, [&] { return pipeline.Made >= number; });
    }
    EncodedPiece& piece = pipeline.Slots[(number - 1) % AheadSlots];
    if (!piece.Read) {
      ReportCannotRead(path, options);
      ok = false;
      break;
    }
    const bool saved = piece.Staged && CommitFile(*piece.Staged);
    piece.Staged.reset();
    if (!saved) {
      ReportCannotWrite(piece.OutName, options);
      ok = false;
      break;
    }
    ReportBlock(piece, options);
    {
      const std::lock_guard<std::mutex> hold(pipeline.Lock);
      ++pipeline.Saved;
    }
    pipeline.Changed.notify_all();
  }

  {
    const std::lock_guard<std::mutex> hold(pipeline.Lock);
    pipeline.Stop = true;
  }
  pipeline.Changed.notify_all();
  if (encoder.joinable()) encoder.join();
  // Blocks staged after the one the run stopped at are not to be kept.
  for (; number <= pipeline.Made; ++number) {
    std::optional<StagedFile>& staged = pipeline.Slots[(number - 1) % AheadSlots].Staged;
    if (staged) DiscardFile(*staged);
  }
  CloseInputFile(*input);
  return ok;
}

}  // namespace zembrik
