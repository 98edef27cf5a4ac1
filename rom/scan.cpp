#include "rom/scan.h"

#include <algorithm>
#include <array>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/length_encoder.h"
#include "codec/optimal_encoder.h"
#include "codec/token_reader.h"
#include "gfx/tiles.h"
#include "text/hex_text.h"

namespace zembrik {
namespace {

struct Evidence {
  bool Greedy = false;
  bool Smallest = false;
  bool ExactLength = false;
  bool Any() const { return Greedy || Smallest || ExactLength; }
};

// std::equal rather than std::ranges::equal, which emscripten's C++ library
// (the page's build) lacks.
bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Which encoder, if any, makes exactly `bytes` (of shape `shape`) of what
// they decode to: the greedy one first, then the smallest-block one, then
// the exact-length one at their length (each asked only when the one before
// does not). The greedy encoder copies MinMatch bytes or more, and the
// smallest block holds no 1-byte copy (a literal is a byte shorter), so
// neither is asked about a block they cannot have made.
Evidence EncoderOf(std::span<const std::uint8_t> bytes, const BlockShape& shape) {
  const DecodedBlock decoded = DecodeBlock(bytes);
  std::array<std::uint8_t, MaxEncodedBlockSize> out;
  Evidence evidence;
  if (!shape.ShortCopies) {
    evidence.Greedy = SameBytes(std::span(out).first(EncodeBlock(decoded.Bytes, out)), bytes);
    if (evidence.Greedy) return evidence;
  }
  if (shape.ShortestCopy != 1) {
    evidence.Smallest = SameBytes(std::span(out).first(EncodeBlockOptimal(decoded.Bytes, out)), bytes);
    if (evidence.Smallest) return evidence;
  }
  const std::size_t length = EncodeBlockToLength(decoded.Bytes, bytes.size(), out);
  evidence.ExactLength = length == bytes.size() && SameBytes(std::span(out).first(length), bytes);
  return evidence;
}

// Moves the closed run's hits, numbered, to the settled ones.
void Settle(ScanState& state, std::vector<ScanHit>& hits) {
  for (std::size_t k = 0; k < hits.size(); ++k) {
    ScanHit hit = hits[k];
    hit.RunIndex = k + 1;
    hit.RunLength = hits.size();
    // Short only as the last of a run of two or more; alone only with the
    // evidence judged when it was found.
    if (hit.Decoded != BlockSize && hits.size() < 2) continue;
    state.Settled.push_back(hit);
  }
}

// Passes on the settled hits that lie before `limit`, in order.
bool Emit(ScanState& state, std::uint64_t limit, const std::function<bool(const ScanHit&)>& emit) {
  std::stable_sort(state.Settled.begin(), state.Settled.end(),
                   [](const ScanHit& a, const ScanHit& b) { return a.Offset < b.Offset; });
  std::size_t done = 0;
  bool going = true;
  while (done < state.Settled.size() && state.Settled[done].Offset < limit) {
    if (!emit(state.Settled[done++])) {
      going = false;
      break;
    }
  }
  state.Settled.erase(state.Settled.begin(), state.Settled.begin() + static_cast<std::ptrdiff_t>(done));
  return going;
}

// The block found at `at` (`bytes` its bytes, `shape` its shape): continues
// the runs waiting for it, opens one or stands alone.
void Found(ScanState& state, std::uint64_t at, const BlockShape& shape, std::span<const std::uint8_t> bytes) {
  bool waited = false;
  for (const ScanState::OpenRun& run : state.Open) waited = waited || run.Expect == at;
  const bool full = shape.Decoded == BlockSize;
  const bool tiles = tiles::CountTiles(shape.Decoded) == tiles::TileCount::Whole;
  // Only a block that can be listed is worth the encoders' time.
  if (!full && !waited && !tiles) return;
  const Evidence evidence = EncoderOf(bytes, shape);
  // No encoder of this tool makes copies shorter than MinMatch but the
  // exact-length one; such a block is one only when it is that block.
  if (shape.ShortCopies && !evidence.Any()) return;
  const ScanHit hit{at,
                    shape.Packed,
                    shape.Decoded,
                    1,
                    1,
                    evidence.Greedy,
                    evidence.Smallest,
                    evidence.ExactLength,
                    shape.ShortCopies};
  if (waited) {
    for (std::size_t i = 0; i < state.Open.size();) {
      ScanState::OpenRun& run = state.Open[i];
      if (run.Expect != at) {
        ++i;
        continue;
      }
      run.Hits.push_back(hit);
      if (full) {
        run.Expect = at + shape.Packed;
        ++i;
      } else {
        Settle(state, run.Hits);
        state.Open.erase(state.Open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  } else if (full) {
    state.Open.push_back(ScanState::OpenRun{at + shape.Packed, {hit}});
  } else if (tiles && evidence.Any()) {
    state.Settled.push_back(hit);
  }
}

// Closes the runs that waited for a block at `at` and found none.
void CloseUnmet(ScanState& state, std::uint64_t at) {
  for (std::size_t i = 0; i < state.Open.size();) {
    if (state.Open[i].Expect <= at) {
      Settle(state, state.Open[i].Hits);
      state.Open.erase(state.Open.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace

BlockShape MeasureBlock(std::span<const std::uint8_t> data) {
  constexpr BlockShape No{false, 0, 0, false, 0};
  if (data.size() < SizeWordBytes) return No;
  const std::size_t n = (std::size_t{data[0]} << 8) | data[1];
  // Every token decodes to a byte at least, so BlockSize bytes take at most
  // BlockSize tokens under BlockSize / 8 flags bytes.
  if (n == 0 || n > MaxEncodedBlockSize - SizeWordBytes || n > data.size() - SizeWordBytes) return No;
  std::size_t decoded = 0;
  unsigned shortest = 0;
  bool fits = true;
  // Only the counted bytes are read: the walk stops at a token behind them.
  ReadTokens(data.data() + SizeWordBytes, n, n, 0, [&](const Token& token) {
    const std::size_t length = token.Length();
    if (!token.Literal && (shortest == 0 || length < shortest)) shortest = static_cast<unsigned>(length);
    decoded += length;
    // A token behind the counted bytes (announced by a flags byte that is
    // the last of them, or a copy word they cut): the block does not end at
    // its size word. Each token left takes 3 bytes at most (a copy word and
    // its flag's share) and decodes to a byte at least.
    fits = token.End <= n && decoded + (n - token.End) / 3 <= BlockSize;
    return fits;
  });
  if (!fits) return No;
  return BlockShape{true, SizeWordBytes + n, decoded, shortest != 0 && shortest < MinMatch, shortest};
}

std::size_t ScanReach() { return MaxEncodedBlockSize; }

bool ScanWindow(ScanState& state, std::span<const std::uint8_t> window, std::uint64_t base, bool last,
                const std::function<bool(const ScanHit&)>& emit) {
  const std::uint64_t end = base + window.size();
  // The offsets whose every byte a listed block can span lies in the window.
  const std::uint64_t stop = last ? end : (end >= base + ScanReach() ? end - ScanReach() + 1 : base);
  std::uint64_t firstExpect = UINT64_MAX;
  for (const ScanState::OpenRun& run : state.Open) firstExpect = std::min(firstExpect, run.Expect);
  for (std::uint64_t at = std::max(state.Next, base); at < stop; ++at) {
    const std::span<const std::uint8_t> from = window.subspan(static_cast<std::size_t>(at - base));
    const BlockShape shape = MeasureBlock(from);
    if (shape.Plausible) {
      Found(state, at, shape, from.first(shape.Packed));
      firstExpect = UINT64_MAX;
      for (const ScanState::OpenRun& run : state.Open) firstExpect = std::min(firstExpect, run.Expect);
    }
    if (firstExpect <= at) {
      CloseUnmet(state, at);
      firstExpect = UINT64_MAX;
      for (const ScanState::OpenRun& run : state.Open) firstExpect = std::min(firstExpect, run.Expect);
    }
  }
  state.Next = std::max(state.Next, stop);
  if (last) {
    CloseUnmet(state, UINT64_MAX);
    return Emit(state, UINT64_MAX, emit);
  }
  // A hit is settled in place once no open run begins before it.
  std::uint64_t limit = state.Next;
  for (const ScanState::OpenRun& run : state.Open) limit = std::min(limit, run.Hits.front().Offset);
  return Emit(state, limit, emit);
}

std::vector<ScanHit> ScanImage(std::span<const std::uint8_t> image) {
  ScanState state;
  std::vector<ScanHit> hits;
  ScanWindow(state, image, 0, true, [&](const ScanHit& hit) {
    hits.push_back(hit);
    return true;
  });
  return hits;
}

std::string ScanEvidence(const ScanHit& hit) {
  std::string why = hit.RunLength > 1
                        ? "block " + std::to_string(hit.RunIndex) + " of a run of " + std::to_string(hit.RunLength)
                        : std::string("a block alone");
  why += hit.ShortCopies ? ", copies shorter than 3" : ", no copy shorter than 3";
  if (hit.Greedy) why += ", exactly the greedy encoder's block";
  if (hit.Smallest) why += ", exactly the smallest block";
  if (hit.ExactLength) why += ", exactly the exact-length encoder's block";
  if (hit.RunLength == 1 && !hit.Greedy && !hit.Smallest && !hit.ExactLength) why += " (weak)";
  return why;
}

std::string ScanLine(const ScanHit& hit) {
  return HexDigits(hit.Offset, 4) + " " + std::to_string(hit.Packed) + " " + std::to_string(hit.Decoded) + " " +
         ScanEvidence(hit);
}

}  // namespace zembrik
