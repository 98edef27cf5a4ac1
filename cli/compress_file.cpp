// Encode mode. A second thread reads the pieces and encodes them into
// memory a few blocks ahead, while this one saves the blocks and reports
// them in order: every file system operation stays on this thread (two
// threads creating and renaming files in one directory contend for its
// lock), and the encoding of later blocks overlaps the saving. Each thread
// wakes the other only when it waits for it. What the run leaves and prints
// is as if it went block by block: it stops at the first piece it cannot
// read or block it cannot save.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

// Blocks encoded ahead of the one being saved, at most; a waiting encoder
// is woken once the saving side has taken half of them, so that the two
// threads meet once per few blocks rather than at every one.
constexpr std::size_t AheadSlots = 8;
constexpr std::size_t RefillAt = AheadSlots / 2;

struct EncodedPiece {
  bool Read;                // false: the piece could not be read, and the run ends here
  std::size_t PieceBytes;   // input bytes of the piece
  std::size_t BlockLength;  // bytes of the encoded block
  std::array<std::uint8_t, MaxEncodedBlockSize> Block;
  std::string OutName;  // the block's file
  StagedFile Staged;    // the block written ahead, where it can be
};

// The pieces between the thread that makes them and the one that saves
// them. Slot k % AheadSlots holds piece k (from 0) from when Made passes k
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
  std::condition_variable MadeOne;   // the saving side waits on it for a piece
  std::condition_variable SavedOne;  // the encoding side waits on it for a free slot
  std::uint64_t Made = 0;            // pieces in slots, a failed read included
  std::uint64_t Saved = 0;           // pieces the saving side is done with
  bool SaverWaiting = false;
  bool EncoderWaiting = false;
  bool Stop = false;  // the saving side needs no more pieces
};

// Reads and encodes the next piece into its slot; false when the run needs
// no piece after this one (the last piece, or a failed read). A piece holds
// exactly the bytes the size taken at the start gives it: a read that
// delivers fewer (the file shrank) fails, and bytes added since are not
// read.
bool MakeNext(Pipeline& p) {
  EncodedPiece& slot = p.Slots[p.Made % AheadSlots];
  const std::uint64_t at = p.Made * BlockSize;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(BlockSize, p.Input.Size - at));
  const std::optional<std::vector<std::uint8_t>> piece = ReadNext(p.Input, count);
  slot.Read = piece.has_value();
  if (piece) {
    slot.PieceBytes = piece->size();
    slot.BlockLength = p.Optimal ? EncodeBlockOptimal(*piece, slot.Block) : EncodeBlock(*piece, slot.Block);
    slot.OutName = p.OutBase + PaddedDecString(static_cast<std::int64_t>(p.Made + 1), 2) + ".cmp.bin";
    // Written ahead into an unnamed file where there are such: no name is
    // touched on this thread.
    slot.Staged = StageFile(slot.OutName, std::span<const std::uint8_t>(slot.Block.data(), slot.BlockLength));
  }
  const bool more = slot.Read && p.Made + 1 < p.BlockCount;
  bool wake = false;
  {
    const std::lock_guard<std::mutex> hold(p.Lock);
    ++p.Made;  // the slot belongs to the saving side from here
    wake = p.SaverWaiting;
  }
  if (wake) p.MadeOne.notify_one();
  return more;
}

void EncodeAhead(Pipeline& p) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(p.Lock);
      p.EncoderWaiting = true;
      if (p.Made - p.Saved >= AheadSlots) p.SavedOne.wait(hold, [&] { return p.Stop || p.Made - p.Saved <= RefillAt; });
      p.EncoderWaiting = false;
      if (p.Stop) return;
    }
    if (!MakeNext(p)) return;
  }
}

void ReportCannotRead(const std::string& path, const CompressOptions& options) {
  if (!options.Extended) return PrintCannotRead(path);
  PrintError("cannot read " + Quoted(path) + "; check that you may read it and that it did not shrink meanwhile");
}

void ReportCannotWrite(const std::string& path, const CompressOptions& options) {
  if (!options.Extended) return PrintCannotWrite(path);
  PrintError("cannot write " + Quoted(path) +
             "; check that its folder exists and may be written, and that no folder has its name");
}

void ReportBlock(const std::string& outName, const EncodedPiece& piece, const CompressOptions& options) {
  const std::string packed = DecString(static_cast<std::int64_t>(piece.BlockLength));
  const std::string unpacked = DecString(static_cast<std::int64_t>(piece.PieceBytes));
  if (options.Extended) {
    PrintFact(PathName(outName) + ": packed size " + packed + ", piece size " + unpacked);
    return;
  }
  PrintLine("Compressed file was save as: \"" + PathName(outName) + "\";");
  PrintLine("Decompressed size: " + unpacked + " bytes;");
  PrintLine("Compressed size: " + packed + " bytes.");
}

}  // namespace

bool CompressFile(const std::string& path, InputFile& input, const CompressOptions& options) {
  if (!input.Handle) {
    ReportCannotRead(path, options);
    return false;
  }
  // The block count is fixed by the size at the start.
  const std::uint64_t blockCount = input.Size / BlockSize + 1;
  Pipeline pipeline(input, blockCount, PathDir(path) + PathStem(path) + ".", options.Optimal);
  std::thread encoder;
  try {
    encoder = std::thread(EncodeAhead, std::ref(pipeline));
  } catch (const std::system_error&) {
    // No second thread: each piece is made just before it is saved.
  }

  bool ok = true;
  for (std::uint64_t number = 1; number <= blockCount; ++number) {
    if (!encoder.joinable()) {
      MakeNext(pipeline);
    } else {
      std::unique_lock<std::mutex> hold(pipeline.Lock);
      pipeline.SaverWaiting = true;
      pipeline.MadeOne.wait(hold, [&] { return pipeline.Made >= number; });
      pipeline.SaverWaiting = false;
    }
    EncodedPiece& piece = pipeline.Slots[(number - 1) % AheadSlots];
    if (!piece.Read) {
      ReportCannotRead(path, options);
      ok = false;
      break;
    }
    const std::string& outName = piece.OutName;
    std::string leftover;
    const bool saved = CommitFile(piece.Staged, outName,
                                  std::span<const std::uint8_t>(piece.Block.data(), piece.BlockLength), &leftover);
    if (!saved) ReportCannotWrite(outName, options);
    if (!leftover.empty()) ReportLeftover(leftover, options.Extended);
    if (!saved) {
      ok = false;
      break;
    }
    ReportBlock(outName, piece, options);
    bool wake = false;
    {
      const std::lock_guard<std::mutex> hold(pipeline.Lock);
      ++pipeline.Saved;
      wake = pipeline.EncoderWaiting && pipeline.Made - pipeline.Saved <= RefillAt;
    }
    if (wake) pipeline.SavedOne.notify_one();
  }

  {
    const std::lock_guard<std::mutex> hold(pipeline.Lock);
    pipeline.Stop = true;
  }
  pipeline.SavedOne.notify_one();
  if (encoder.joinable()) encoder.join();
  // Blocks written ahead of the one the run stopped at are not to be kept.
  for (std::uint64_t k = pipeline.Saved; k < pipeline.Made; ++k) DiscardFile(pipeline.Slots[k % AheadSlots].Staged);
  return ok;
}

}  // namespace zembrik
