// Encode mode. Up to three more threads read the pieces and encode them
// into memory (and, while they have time to spare, into unnamed files) a
// few blocks ahead, while this one names and reports the blocks in order:
// every operation on the folder's names stays on this thread (threads that
// create and rename files in one folder contend for its lock), and the
// encoding overlaps the saving. What the run leaves and prints is as if it
// went block by block: it stops at the first piece it cannot read or block
// it cannot save, and the blocks made after it are dropped.
#include <algorithm>
#include <array>
#include <atomic>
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
#include "platform/platform.h"
#include "util/console.h"
#include "util/file_access.h"
#include "util/number_text.h"
#include "util/path.h"

namespace zembrik {
namespace {

// Blocks made ahead of the one being saved, at most. A waiting side is
// woken only when half of them are free again (the encoding side) or ready
// in order (the saving side), or the last one is ready, so that the
// threads meet once per few blocks rather than at every one: on a virtual
// machine a wake-up costs as much as saving a block on tmpfs.
constexpr std::size_t AheadSlots = 16;
constexpr std::size_t RefillAt = AheadSlots / 2;
// Encoding threads at most: on tmpfs one encoder is slower than the saving.
constexpr unsigned MaxEncoders = 3;

struct EncodedPiece {
  std::atomic<bool> Ready;  // the piece is made: set under the lock, read without it by the saving side
  bool Read;                // false: the piece could not be read, and the run ends here
  std::size_t PieceBytes;   // input bytes of the piece
  std::size_t BlockLength;  // bytes of the encoded block
  std::array<std::uint8_t, MaxEncodedBlockSize> Block;
  std::string OutName;  // the block's file
  StagedFile Staged;    // the block written ahead, where it can be
};

// The pieces between the threads that make them and the one that saves
// them. Slot k % AheadSlots holds piece k (from 0) from when it is claimed
// until it is saved; only the thread that claimed it writes it, before it
// is Ready.
struct Pipeline {
  Pipeline(const InputFile& input, std::uint64_t blockCount, std::string outBase, bool optimal)
      : Input(input), BlockCount(blockCount), OutBase(std::move(outBase)), Optimal(optimal) {}
  const InputFile& Input;
  std::uint64_t BlockCount;
  std::string OutBase;  // output names up to the block number
  bool Optimal;         // the smallest blocks instead of the greedy ones
  std::array<EncodedPiece, AheadSlots> Slots{};
  std::mutex Lock;
  std::condition_variable Made;   // the saving side waits on it for ready pieces
  std::condition_variable Freed;  // encoding sides wait on it for free slots
  std::uint64_t Claimed = 0;      // pieces given to encoding threads
  std::uint64_t Saved = 0;        // pieces the saving side is done with, as it last told
  std::uint64_t SaverAt = 0;      // the piece the saving side waits for
  bool SaverWaiting = false;
  unsigned EncodersWaiting = 0;
  bool Stop = false;  // the saving side needs no more pieces
  // Whether the encoding sides write the blocks into their (unnamed) files
  // too: while they have time to spare (they wait for free slots), as on a
  // slow disk; not while the saving side waits for them, as on tmpfs.
  std::atomic<bool> StageAhead{true};
  // Whether the last block saved replaced a file: the next one likely will
  // (runs mostly write all new names or replace all old ones), and then its
  // write-out starts on the encoding side and its target is looked up first.
  std::atomic<bool> Replacing{false};

  // Whether the saving side, at piece `next`, has enough to go on with:
  // half the slots ready in order, or all that are left (under the lock).
  bool SaverMayGo(std::uint64_t next) const {
    std::uint64_t run = 0;
    while (next + run < Claimed && Slots[(next + run) % AheadSlots].Ready.load(std::memory_order_relaxed)) ++run;
    return run > 0 && (run >= RefillAt || next + run == BlockCount);
  }
};

// Reads and encodes piece k into its slot. A piece holds exactly the bytes
// the size taken at the start gives it: a read that delivers fewer (the
// file shrank) fails, and bytes added since are not read.
void MakePiece(Pipeline& p, std::uint64_t k) {
  EncodedPiece& slot = p.Slots[k % AheadSlots];
  const std::uint64_t at = k * BlockSize;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(BlockSize, p.Input.Size - at));
  const std::optional<std::vector<std::uint8_t>> piece = ReadAt(p.Input, at, count);
  slot.Read = piece.has_value();
  slot.Staged = StagedFile{};
  slot.Staged.Replacing = p.Replacing.load(std::memory_order_relaxed);
  if (piece) {
    slot.PieceBytes = piece->size();
    slot.BlockLength = p.Optimal ? EncodeBlockOptimal(*piece, slot.Block) : EncodeBlock(*piece, slot.Block);
    slot.OutName = p.OutBase + PaddedDecString(static_cast<std::int64_t>(k + 1), 2) + ".cmp.bin";
    // Written ahead into an unnamed file where there are such: no name is
    // touched on this thread.
    if (p.StageAhead.load(std::memory_order_relaxed)) {
      slot.Staged = StageFile(slot.OutName, std::span<const std::uint8_t>(slot.Block.data(), slot.BlockLength),
                              slot.Staged.Replacing);
    }
  }
}

void EncodeAhead(Pipeline& p) {
  std::unique_lock<std::mutex> hold(p.Lock);
  for (;;) {
    if (p.Claimed - p.Saved >= AheadSlots) {
      p.StageAhead.store(true, std::memory_order_relaxed);
      ++p.EncodersWaiting;
      p.Freed.wait(hold, [&] { return p.Stop || p.Claimed - p.Saved <= RefillAt; });
      --p.EncodersWaiting;
    }
    if (p.Stop || p.Claimed == p.BlockCount) return;
    const std::uint64_t k = p.Claimed++;
    hold.unlock();
    MakePiece(p, k);
    hold.lock();
    p.Slots[k % AheadSlots].Ready.store(true, std::memory_order_release);
    if (p.SaverWaiting && p.SaverMayGo(p.SaverAt)) p.Made.notify_one();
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
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 2u);
  const auto wanted = static_cast<unsigned>(std::min<std::uint64_t>({cores - 1, MaxEncoders, blockCount}));
  std::vector<std::thread> encoders;
  // The encoding threads never run the signal handlers, which remove the
  // staging file this thread names.
  platform::HoldInterruptsForNewThreads(true);
  try {
    while (encoders.size() < wanted) encoders.emplace_back(EncodeAhead, std::ref(pipeline));
  } catch (const std::system_error&) {
    // Fewer threads, or none: then each piece is made just before it is saved.
  }
  platform::HoldInterruptsForNewThreads(false);

  // The saving side tells the encoding ones of the pieces it is done with
  // every few pieces only: each time it takes the lock, a thread waiting
  // for it may have to be woken, which costs a system call.
  constexpr std::uint64_t TellEvery = RefillAt / 2;
  const auto tellSaved = [&](std::uint64_t saved) {
    const std::lock_guard<std::mutex> hold(pipeline.Lock);
    pipeline.Saved = saved;
    if (pipeline.EncodersWaiting > 0 && pipeline.Claimed - pipeline.Saved <= RefillAt) pipeline.Freed.notify_all();
  };
  bool ok = true;
  std::uint64_t k = 0;
  for (; k < blockCount; ++k) {
    if (encoders.empty()) {
      pipeline.Claimed = k + 1;
      MakePiece(pipeline, k);
    } else if (!pipeline.Slots[k % AheadSlots].Ready.load(std::memory_order_acquire)) {
      if (k != pipeline.Saved) tellSaved(k);
      std::unique_lock<std::mutex> hold(pipeline.Lock);
      pipeline.StageAhead.store(false, std::memory_order_relaxed);
      pipeline.SaverAt = k;
      pipeline.SaverWaiting = true;
      pipeline.Made.wait(hold, [&] { return pipeline.SaverMayGo(k); });
      pipeline.SaverWaiting = false;
    }
    EncodedPiece& piece = pipeline.Slots[k % AheadSlots];
    if (!piece.Read) {
      ReportCannotRead(path, options);
      ok = false;
      break;
    }
    std::string leftover;
    const bool saved = CommitFile(piece.Staged, piece.OutName,
                                  std::span<const std::uint8_t>(piece.Block.data(), piece.BlockLength), &leftover);
    pipeline.Replacing.store(piece.Staged.Replaced, std::memory_order_relaxed);
    if (!saved) ReportCannotWrite(piece.OutName, options);
    if (!leftover.empty()) ReportLeftover(leftover, options.Extended);
    if (!saved) {
      ok = false;
      break;
    }
    ReportBlock(piece.OutName, piece, options);
    piece.Ready.store(false, std::memory_order_relaxed);
    if (!encoders.empty() && (k + 1) % TellEvery == 0) tellSaved(k + 1);
  }

  {
    const std::lock_guard<std::mutex> hold(pipeline.Lock);
    pipeline.Stop = true;
  }
  pipeline.Freed.notify_all();
  for (std::thread& encoder : encoders) encoder.join();
  // Blocks written ahead of the one the run stopped at are not to be kept.
  for (EncodedPiece& piece : pipeline.Slots) DiscardFile(piece.Staged);
  return ok;
}

}  // namespace zembrik
