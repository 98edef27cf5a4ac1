// Encode mode. Up to five more threads read the pieces and encode them
// into memory (and, while they have time to spare, into unnamed files) a
// few blocks ahead, while this one names and reports the blocks in order:
// every operation on the folder's names stays on this thread (threads that
// create and rename files in one folder contend for its lock), and the
// encoding overlaps the saving. What the run leaves and prints is as if it
// went block by block: it stops at the first piece it cannot read or block
// it cannot save, and the blocks made after it are dropped.
//
// The threads never wake each other. On a virtual machine a sleeping
// thread takes 50 to 500 us to wake and its waker pays for the wake-up
// too, while a block is saved in 10 to 50 us, so a side that finds nothing
// to do first watches for work, then naps for growing spans; only the end
// of the run wakes the nappers. And as a thread of a virtual machine may
// stand still for milliseconds, this one makes a late piece again itself
// rather than wait for it.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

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

// Blocks made ahead of the one being saved, at most.
constexpr std::size_t AheadSlots = 16;
// An encoding side that naps goes on when half the slots are free again,
// so that it makes several pieces per nap.
constexpr std::size_t RefillAt = AheadSlots / 2;
// Encoding threads at most: on tmpfs one encoder is slower than the saving,
// and five made 1 MiB runs there 5 to 10% faster than three (more did not).
constexpr unsigned MaxEncoders = 5;
// Blocks per encoding thread at least: a thread costs 0.2 to 1 ms to start
// and warm up, and runs of 64 KB (33 blocks) took 6.8 ms with none, 7.5
// with one and 11.7 with five.
constexpr std::uint64_t BlocksPerEncoder = 64;
// How long a side with nothing to do watches for work before it naps: a
// few blocks' saving. Longer waits (a slow disk, the smallest-block
// encoder, a busy machine) end in naps, so watching costs at most this
// much per nap.
constexpr std::chrono::microseconds WatchBeforeNap{250};
// The naps: short at first, doubled while the wait goes on.
constexpr std::chrono::microseconds FirstNap{50};
constexpr std::chrono::microseconds LongestNap{1000};

// Tells the processor this thread is only watching memory.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Whether `done()` turns true within WatchBeforeNap, watching it.
template <class Done>
bool WatchFor(Done done) {
  const auto start = std::chrono::steady_clock::now();
  do {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      Relax();
    }
  } while (std::chrono::steady_clock::now() - start < WatchBeforeNap);
  return done();
}

struct EncodedPiece {
  std::atomic<bool> Ready;  // made by an encoding side: stored by it (release), read by the saving side (acquire)
  bool Read;                // false: the piece could not be read, and the run ends here
  std::size_t PieceBytes;   // input bytes of the piece
  std::size_t BlockLength;  // bytes of the encoded block
  std::array<std::uint8_t, MaxEncodedBlockSize> Block;
  std::string OutName;  // the block's file
  std::string Report;   // the lines that report it once saved
  StagedFile Staged;    // the block written ahead where it can be; once saved, its file until closed
};

// The pieces between the threads that make them and the one that saves
// them. Slot k % AheadSlots holds piece k (from 0) from when it is claimed
// until it is saved; only the thread that claimed it writes it, before it
// is Ready, and the saving side hands it back by advancing Saved
// (release), which a claim of the slot's next piece reads (acquire).
struct Pipeline {
  Pipeline(const InputFile& input, std::uint64_t blockCount, std::string outBase, const CompressOptions& options)
      : Input(input),
        BlockCount(blockCount),
        OutBase(std::move(outBase)),
        Optimal(options.Optimal),
        Extended(options.Extended) {}
  const InputFile& Input;
  std::uint64_t BlockCount;
  std::string OutBase;  // output names up to the block number
  bool Optimal;         // the smallest blocks instead of the greedy ones
  bool Extended;        // reports in the extended forms' style
  std::array<EncodedPiece, AheadSlots> Slots{};
  std::atomic<std::uint64_t> Claimed{0};  // pieces taken to be made
  std::atomic<std::uint64_t> Saved{0};    // the slots of the pieces before it are handed back
  std::atomic<bool> Stop{false};          // the saving side needs no more pieces
  // Encoding sides nap on Stopped, which the end of the run signals.
  std::mutex Lock;
  std::condition_variable Stopped;
  // Whether the encoding sides write the blocks into their (unnamed) files
  // too: while they have time to spare (they find the slots full), as on a
  // slow disk; not while the saving side waits for them, as on tmpfs.
  std::atomic<bool> StageAhead{true};
  // Whether the last block saved replaced a file: the next one likely will
  // (runs mostly write all new names or replace all old ones), and then its
  // write-out starts on the encoding side and its target is looked up first.
  std::atomic<bool> Replacing{false};
  // The saving side's own: a piece it made again because the encoding side
  // that had claimed it was late (on a virtual machine a thread may stand
  // still for milliseconds while the host runs others), and the slots of
  // such pieces, whose own block is dropped when it comes.
  EncodedPiece Late{};
  std::array<bool, AheadSlots> Abandoned{};
};

// The name of piece k's block file (from 0): the input's name up to its
// extension, then the block number from 1, of two digits at least.
std::string BlockFileName(const std::string& outBase, std::uint64_t k) {
  return outBase + PaddedDecString(static_cast<std::int64_t>(k + 1), 2) + ".cmp.bin";
}

// The lines that report a saved block, line ends included: made with the
// piece, off the saving side, which only writes them.
std::string BlockReport(const std::string& outName, std::size_t packedBytes, std::size_t pieceBytes, bool extended) {
  const std::string packed = DecString(static_cast<std::int64_t>(packedBytes));
  const std::string unpacked = DecString(static_cast<std::int64_t>(pieceBytes));
  const std::string name = PathName(outName);
  std::string report;
  report.reserve(name.size() + 120);
  if (extended) {
    report.append(name).append(": packed size ").append(packed).append(", piece size ").append(unpacked);
    return report.append(platform::NativeLineEnd);
  }
  report.append("Compressed file was save as: \"").append(name).append("\";").append(LineEnd);
  report.append("Decompressed size: ").append(unpacked).append(" bytes;").append(LineEnd);
  return report.append("Compressed size: ").append(packed).append(" bytes.").append(LineEnd);
}

// Reads and encodes piece k into `slot`. A piece holds exactly the bytes
// the size taken at the start gives it: a read that delivers fewer (the
// file shrank) fails, and bytes added since are not read.
void MakePiece(Pipeline& p, std::uint64_t k, EncodedPiece& slot) {
  const std::uint64_t at = k * BlockSize;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(BlockSize, p.Input.Size - at));
  const std::optional<std::vector<std::uint8_t>> piece = ReadAt(p.Input, at, count);
  slot.Read = piece.has_value();
  // The file of the slot's last piece is in place: closing it (and so
  // freeing the file it replaced) falls to this thread, mostly not the
  // saving one.
  DiscardFile(slot.Staged);
  slot.Staged = StagedFile{};
  slot.Staged.Replacing = p.Replacing.load(std::memory_order_relaxed);
  if (piece) {
    slot.PieceBytes = piece->size();
    slot.BlockLength = p.Optimal ? EncodeBlockOptimal(*piece, slot.Block) : EncodeBlock(*piece, slot.Block);
    slot.OutName = BlockFileName(p.OutBase, k);
    slot.Report = BlockReport(slot.OutName, slot.BlockLength, slot.PieceBytes, p.Extended);
    // Written ahead into an unnamed file where there are such: no name is
    // touched on this thread.
    if (p.StageAhead.load(std::memory_order_relaxed)) {
      slot.Staged = StageFile(slot.OutName, std::span<const std::uint8_t>(slot.Block.data(), slot.BlockLength),
                              slot.Staged.Replacing);
    }
  }
}

// Claims the next piece to make once its slot is free; nothing when the
// run needs no more.
std::optional<std::uint64_t> ClaimPiece(Pipeline& p) {
  std::uint64_t k = p.Claimed.load();
  for (;;) {
    if (p.Stop.load() || k >= p.BlockCount) return std::nullopt;
    if (k - p.Saved.load() < AheadSlots) {
      if (p.Claimed.compare_exchange_weak(k, k + 1)) return k;
      continue;  // another side took it, and k is the next one now
    }
    p.StageAhead.store(true, std::memory_order_relaxed);
    if (!WatchFor([&] { return p.Stop.load() || p.Claimed.load() - p.Saved.load() < AheadSlots; })) {
      std::unique_lock<std::mutex> hold(p.Lock);
      const auto mayGo = [&] { return p.Stop.load() || p.Claimed.load() - p.Saved.load() <= RefillAt; };
      for (auto nap = FirstNap; !p.Stopped.wait_for(hold, nap, mayGo);) nap = std::min(nap * 2, LongestNap);
    }
    k = p.Claimed.load();
  }
}

#if ZEMBRIK_TEST_HOOKS
// Test builds: with ZEMBRIK_TEST_LATE=N in the environment every N-th
// piece's encoding side is 3 ms late, so that tests see pieces made again.
void LateForTests(std::uint64_t k) {
  static const unsigned long every = [] {
    const char* value = std::getenv("ZEMBRIK_TEST_LATE");
    return value ? std::strtoul(value, nullptr, 10) : 0ul;
  }();
  if (every != 0 && k % every == every - 1) std::this_thread::sleep_for(std::chrono::milliseconds(3));
}
#endif

void EncodeAhead(Pipeline& p) {
  // A new thread's first encoding pays for its memory (some 130 KB the
  // encoder sets up once per thread; 0.3 to 0.5 ms on a virtual machine,
  // against 15 us for a piece later): paid before it claims a piece, so
  // that the saving side does not wait for a piece held by a cold thread
  // but makes the first ones itself meanwhile.
  std::array<std::uint8_t, MaxEncodedBlockSize> scratch;
  const std::uint8_t one = 0;
  if (p.Optimal) {
    EncodeBlockOptimal(std::span<const std::uint8_t>(&one, 1), scratch);
  } else {
    EncodeBlock(std::span<const std::uint8_t>(&one, 1), scratch);
  }
  while (const std::optional<std::uint64_t> k = ClaimPiece(p)) {
    EncodedPiece& slot = p.Slots[*k % AheadSlots];
#if ZEMBRIK_TEST_HOOKS
    LateForTests(*k);
#endif
    MakePiece(p, *k, slot);
    slot.Ready.store(true, std::memory_order_release);
  }
}

// Hands the slots of the pieces before `done` back to the encoding sides,
// in order (on the saving side). The slot of a piece made again goes back
// once its encoding side is done with it, and its block is dropped; until
// then Saved, and the slots after it, wait.
void FreeSlots(Pipeline& p, std::uint64_t done) {
  for (std::uint64_t j = p.Saved.load(std::memory_order_relaxed); j < done; ++j) {
    EncodedPiece& slot = p.Slots[j % AheadSlots];
    if (p.Abandoned[j % AheadSlots]) {
      if (!slot.Ready.load(std::memory_order_acquire)) return;
      DiscardFile(slot.Staged);
      p.Abandoned[j % AheadSlots] = false;
    }
    slot.Ready.store(false, std::memory_order_relaxed);
    p.Saved.store(j + 1, std::memory_order_release);
  }
}

// Piece k, for the saving side: its slot once made; made here when no
// encoding side has taken it yet (as at the start, while they start); or
// made again here, in Late, when the side that took it is late.
EncodedPiece& AwaitPiece(Pipeline& p, std::uint64_t k) {
  EncodedPiece& slot = p.Slots[k % AheadSlots];
  const auto made = [&] { return slot.Ready.load(std::memory_order_acquire); };
  if (made()) return slot;
  for (auto nap = FirstNap;; nap = std::min(nap * 2, LongestNap)) {
    std::uint64_t unclaimed = k;
    if (k - p.Saved.load(std::memory_order_relaxed) < AheadSlots) {
      if (!p.Claimed.compare_exchange_strong(unclaimed, k + 1)) break;  // an encoding side has it
      MakePiece(p, k, slot);
      return slot;
    }
    // Not taken, its slot still held by a piece made again before, whose
    // side is later still: the slot comes first.
    const auto slotFree = [&] {
      FreeSlots(p, k);
      return k - p.Saved.load(std::memory_order_relaxed) < AheadSlots;
    };
    if (!WatchFor(slotFree)) std::this_thread::sleep_for(nap);
  }
  p.StageAhead.store(false, std::memory_order_relaxed);
  if (WatchFor(made)) return slot;
  MakePiece(p, k, p.Late);
  p.Abandoned[k % AheadSlots] = true;
  return p.Late;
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

}  // namespace

bool CompressFile(const std::string& path, InputFile& input, const CompressOptions& options) {
  if (!input.Handle) {
    ReportCannotRead(path, options);
    return false;
  }
  // The block count is fixed by the size at the start.
  const std::uint64_t blockCount = input.Size / BlockSize + 1;
  Pipeline pipeline(input, blockCount, PathDir(path) + PathStem(path) + ".", options);
  // The first pieces are made before any block is saved: whether they
  // replace files is guessed from the first one's name.
  pipeline.Replacing.store(platform::NameTaken(BlockFileName(pipeline.OutBase, 0)));
  // One thread less than the processors the process may use: on one, a
  // side watching for the other would only hold it up.
  const unsigned processors = platform::ProcessorCount();
  const auto wanted =
      static_cast<unsigned>(std::min<std::uint64_t>({processors - 1, MaxEncoders, blockCount / BlocksPerEncoder}));
  std::vector<std::thread> encoders;
  // The encoding threads never run the signal handlers, which remove the
  // staging file this thread names.
  platform::HoldInterruptsForNewThreads(true);
  try {
    while (encoders.size() < wanted) encoders.emplace_back(EncodeAhead, std::ref(pipeline));
  } catch (const std::system_error&) {
    // Fewer threads, or none: then the saving side makes each piece itself.
  }
  platform::HoldInterruptsForNewThreads(false);

  bool ok = true;
  std::uint64_t k = 0;
  for (; k < blockCount; ++k) {
    EncodedPiece& piece = AwaitPiece(pipeline, k);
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
    PrintText(piece.Report);
    FreeSlots(pipeline, k + 1);
  }

  {
    const std::lock_guard<std::mutex> hold(pipeline.Lock);
    pipeline.Stop.store(true);
  }
  pipeline.Stopped.notify_all();
  for (std::thread& encoder : encoders) encoder.join();
  // Closes the last blocks' files, and drops those written ahead of the
  // one the run stopped at.
  for (EncodedPiece& piece : pipeline.Slots) DiscardFile(piece.Staged);
  DiscardFile(pipeline.Late.Staged);
  return ok;
}

}  // namespace zembrik
