// Encode mode, wired from three parts: the ordered pipeline
// (cli/ordered_pipeline.h) carries the pieces from the threads that make
// them to this one; each piece is read, encoded and written ahead into an
// unnamed file by its maker (platform::BlockSaver::Stage); this thread puts
// the blocks in place and reports them in order (BlockSaver::Commit), so
// that every operation on the folder's names stays on one thread (threads
// that create and rename files in one folder contend for its lock) while the
// encoding overlaps the saving. What the run leaves and prints is as if it
// went block by block: it stops at the first piece it cannot read or block
// it cannot save, and the blocks made after it are dropped.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/file_access.h"
#include "cli/form_support.h"
#include "cli/messages.h"
#include "cli/modes.h"
#include "cli/ordered_pipeline.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/optimal_encoder.h"
#include "platform/platform.h"
#include "text/number_text.h"
#include "text/path.h"

namespace zembrik {
namespace {

// Blocks made ahead of the one being saved, at most.
constexpr std::size_t AheadSlots = 64;
// Encoding threads at most (docs/performance.md: more gained nothing).
constexpr unsigned MaxEncoders = 5;
// Blocks per encoding thread at least: a thread costs more to start and
// warm up than a few dozen blocks take to encode.
constexpr std::uint64_t BlocksPerEncoder = 64;

struct EncodedPiece {
  bool Read = false;            // false: the piece could not be read, and the run ends here
  std::error_code ReadError;    // why, when it could not
  bool OutOfMemory = false;     // its maker ran out of memory
  std::size_t PieceBytes = 0;   // input bytes of the piece
  std::size_t BlockLength = 0;  // bytes of the encoded block
  std::array<std::uint8_t, MaxEncodedBlockSize> Block;
  std::string OutName;          // the block's file
  std::string Report;           // the lines that report it once saved
  platform::StagedFile Staged;  // the block written ahead; once saved, its file until the slot is reused
};

using Pieces = OrderedPipeline<EncodedPiece, AheadSlots>;

// What every piece's making needs.
struct Job {
  const InputFile& Input;
  std::string OutBase;  // output names up to the block number
  bool Optimal;         // the smallest blocks instead of the greedy ones
  bool Extended;        // reports in the extended forms' style
  platform::BlockSaver& Saver;
};

// The name of piece k's block file (from 0): the input's name up to its
// extension, then the block number from 1, of two digits at least.
std::string BlockFileName(const std::string& outBase, std::uint64_t k) {
  return outBase + PaddedDecString(static_cast<std::int64_t>(k + 1), 2) + ".cmp.bin";
}

// The lines that report a saved block, line ends included: made with the
// piece, off the saving thread, which only writes them.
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

// Reads and encodes piece k into `slot`, and writes it ahead. A piece holds
// exactly the bytes the size taken at the start gives it: a read that
// delivers fewer (the file shrank) fails, and bytes added since are not
// read. The slot's last file is closed here (and so the file it replaced
// freed), mostly on an encoding thread, not the saving one.
void MakePiece(const Job& job, std::uint64_t k, EncodedPiece& slot) {
  slot.Staged = platform::StagedFile{};
  slot.OutOfMemory = false;
  try {
    const std::uint64_t at = k * BlockSize;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(BlockSize, job.Input.Size - at));
    const std::optional<std::vector<std::uint8_t>> piece = ReadAt(job.Input, at, count, &slot.ReadError);
    slot.Read = piece.has_value();
    if (!piece) return;
    slot.PieceBytes = piece->size();
    slot.BlockLength = job.Optimal ? EncodeBlockOptimal(*piece, slot.Block) : EncodeBlock(*piece, slot.Block);
    slot.OutName = BlockFileName(job.OutBase, k);
    slot.Report = BlockReport(slot.OutName, slot.BlockLength, slot.PieceBytes, job.Extended);
    slot.Staged = job.Saver.Stage(slot.OutName, std::span<const std::uint8_t>(slot.Block.data(), slot.BlockLength));
  } catch (const std::bad_alloc&) {
    // Passed on to the saving thread, which throws it again in turn.
    slot.OutOfMemory = true;
  }
}

#if ZEMBRIK_TEST_HOOKS
// Test builds: with ZEMBRIK_TEST_LATE=N in the environment every N-th
// piece's encoding thread is 3 ms late, so that tests see pieces come in
// another order than they are saved.
void LateForTests(std::uint64_t k) {
  static const unsigned long every = [] {
    const char* value = std::getenv("ZEMBRIK_TEST_LATE");
    return value ? std::strtoul(value, nullptr, 10) : 0ul;
  }();
  if (every != 0 && k % every == every - 1) std::this_thread::sleep_for(std::chrono::milliseconds(3));
}
#endif

void EncodeAhead(const Job& job, Pieces& pieces) {
  // A new thread's first encoding pays for the encoder's per-thread memory:
  // paid before it claims a piece, so that the saving thread does not wait
  // for a piece held by a cold thread but makes the first ones itself
  // meanwhile.
  std::array<std::uint8_t, MaxEncodedBlockSize> scratch;
  const std::uint8_t one = 0;
  try {
    if (job.Optimal) {
      EncodeBlockOptimal(std::span<const std::uint8_t>(&one, 1), scratch);
    } else {
      EncodeBlock(std::span<const std::uint8_t>(&one, 1), scratch);
    }
  } catch (const std::bad_alloc&) {
    return;  // the saving thread makes the pieces, and meets the shortage itself
  }
  while (const std::optional<std::uint64_t> k = pieces.Claim()) {
#if ZEMBRIK_TEST_HOOKS
    LateForTests(*k);
#endif
    MakePiece(job, *k, pieces.At(*k));
    pieces.Publish(*k);
  }
}

void ReportCannotRead(const std::string& path, std::error_code error, const CompressOptions& options) {
  if (!options.Extended) return PrintCannotRead(path);
  PrintError(CannotRead(path, error));
}

void ReportCannotWrite(const std::string& path, std::error_code error, const CompressOptions& options) {
  if (!options.Extended) return PrintCannotWrite(path);
  PrintError(CannotWriteMessage(path, error));
}

// Stops the pipeline and waits for its makers, also when the run ends by an
// exception.
struct StopAtEnd {
  Pieces& Pipeline;
  std::vector<std::thread>& Makers;
  ~StopAtEnd() {
    Pipeline.Stop();
    for (std::thread& maker : Makers) maker.join();
  }
};

}  // namespace

bool CompressFile(const std::string& path, InputFile& input, const CompressOptions& options) {
  if (!input.Handle) {
    ReportCannotRead(path, input.Error, options);
    return false;
  }
  // The block count is fixed by the size at the start.
  const std::uint64_t blockCount = input.Size / BlockSize + 1;
  const std::string outBase = PathDir(path) + PathStem(path) + ".";
  // The extended form replaces no read-only block file: all are looked at
  // before the first is written.
  for (std::uint64_t k = 0; options.Extended && k < blockCount; ++k) {
    if (!Replaceable(BlockFileName(outBase, k))) return false;
  }
  platform::BlockSaver saver(BlockFileName(outBase, 0));
  const Job job{input, outBase, options.Optimal, options.Extended, saver};
  auto pieces = std::make_unique<Pieces>(blockCount);
  // One thread less than the processors the process may use: on one, the
  // saving thread makes every piece itself.
  const unsigned processors = platform::ProcessorCount();
  const auto wanted =
      static_cast<unsigned>(std::min<std::uint64_t>({processors - 1, MaxEncoders, blockCount / BlocksPerEncoder}));
  std::vector<std::thread> encoders;
  const StopAtEnd stop{*pieces, encoders};
  // The encoding threads never run the signal handlers, which remove the
  // staging file this thread names.
  platform::HoldInterruptsForNewThreads(true);
  try {
    while (encoders.size() < wanted) encoders.emplace_back(EncodeAhead, std::cref(job), std::ref(*pieces));
  } catch (const std::system_error&) {
    // Fewer threads, or none: then the saving thread makes each piece itself.
  }
  platform::HoldInterruptsForNewThreads(false);

  for (std::uint64_t k = 0; k < blockCount; ++k) {
    EncodedPiece& piece = pieces->At(k);
    if (!pieces->Take(k)) MakePiece(job, k, piece);
    if (piece.OutOfMemory) throw std::bad_alloc();
    if (!piece.Read) {
      ReportCannotRead(path, piece.ReadError, options);
      return false;
    }
    std::string leftover;
    const std::error_code failure = saver.Commit(
        piece.Staged, piece.OutName, std::span<const std::uint8_t>(piece.Block.data(), piece.BlockLength), &leftover);
    if (failure) ReportCannotWrite(piece.OutName, failure, options);
    if (!leftover.empty()) ReportLeftover(leftover, options.Extended);
    if (failure) return false;
    PrintText(piece.Report);
    pieces->Release(k);
  }
  return true;
}

}  // namespace zembrik
