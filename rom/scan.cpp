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
  // The encoders decide only about a block alone shorter than BlockSize and
  // one with short copies; for the others they are words, judged on demand
  // when the scope allows.
  const bool needed = shape.ShortCopies || (!full && !waited);
  const bool judged = needed || state.Scope == EvidenceScope::Every;
  const Evidence evidence = judged ? EncoderOf(bytes, shape) : Evidence{};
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
                    shape.ShortCopies,
                    judged};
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

constexpr BlockShape NoBlock{false, 0, 0, false, 0};

// The size word of the block at data[0] when it can count a listed block's
// bytes inside `data`, else 0. Every token decodes to a byte at least, so
// BlockSize bytes take at most BlockSize tokens under BlockSize / 8 flags
// bytes.
std::size_t CountedBytes(std::span<const std::uint8_t> data) {
  if (data.size() < SizeWordBytes) return 0;
  const std::size_t n = (std::size_t{data[0]} << 8) | data[1];
  if (n > MaxEncodedBlockSize - SizeWordBytes || n > data.size() - SizeWordBytes) return 0;
  return n;
}

// A walk over a block's tokens, n counted bytes, as far as the block can
// still meet the rule.
struct Walk {
  std::size_t N;
  std::size_t Decoded = 0;
  unsigned Shortest = 0;
  bool Fits = true;

  bool Take(const Token& token) {
    const std::size_t length = token.Length();
    if (!token.Literal && (Shortest == 0 || length < Shortest)) Shortest = static_cast<unsigned>(length);
    Decoded += length;
    // A token behind the counted bytes (announced by a flags byte that is
    // the last of them, or a copy word they cut): the block does not end at
    // its size word. Each token left takes 3 bytes at most (a copy word and
    // its flag's share) and decodes to a byte at least.
    Fits = token.End <= N && Decoded + (N - token.End) / 3 <= BlockSize;
    return Fits;
  }
  BlockShape Shape() const {
    if (!Fits) return NoBlock;
    return BlockShape{true, SizeWordBytes + N, Decoded, Shortest != 0 && Shortest < MinMatch, Shortest};
  }
};

// A group of a window's tokens: a flags byte and the eight tokens it
// announces, read once however many blocks' walks pass through it (the
// walks from nearby offsets soon fall into step).
struct Group {
  std::uint8_t Bytes = 0;     // its bytes, flags byte included; 0 until read
  std::uint8_t Shortest = 0;  // its shortest copy's length, 0 when it has none
  std::uint16_t Decoded = 0;  // the bytes its tokens decode to
};

// A flags byte and eight copy words.
constexpr std::size_t GroupMaxBytes = 1 + 8 * 2;

Group ReadGroup(std::span<const std::uint8_t> window, std::size_t at) {
  Group group;
  unsigned tokens = 0;
  unsigned decoded = 0;
  const std::size_t bytes = ReadTokens(window.data() + at, window.size() - at, GroupMaxBytes, 0, [&](const Token& t) {
    const unsigned length = t.Length();
    if (!t.Literal && (group.Shortest == 0 || length < group.Shortest))
      group.Shortest = static_cast<std::uint8_t>(length);
    decoded += length;
    return ++tokens < 8;
  });
  group.Bytes = static_cast<std::uint8_t>(bytes);
  group.Decoded = static_cast<std::uint16_t>(decoded);
  return group;
}

// MeasureBlock of window[at...], whole groups taken from (and put into)
// `groups`, one a window byte; only the group the counted bytes end in is
// walked token by token. The same shape as MeasureBlock's: the walk by
// groups only looks past the token MeasureBlock stops at while the block
// cannot meet the rule either way.
BlockShape MeasureBlockIn(std::span<const std::uint8_t> window, std::vector<Group>& groups, std::size_t at) {
  const std::size_t n = CountedBytes(window.subspan(at));
  if (n == 0) return NoBlock;
  const std::size_t start = at + SizeWordBytes;
  const std::size_t end = start + n;
  Walk walk{n};
  std::size_t q = start;
  while (q < end) {
    Group& group = groups[q];
    if (group.Bytes == 0) group = ReadGroup(window, q);
    if (q + group.Bytes > end) {
      ReadTokens(window.data() + start, n, n, q - start, [&](const Token& token) { return walk.Take(token); });
      return walk.Shape();
    }
    q += group.Bytes;
    walk.Decoded += group.Decoded;
    if (group.Shortest != 0 && (walk.Shortest == 0 || group.Shortest < walk.Shortest)) walk.Shortest = group.Shortest;
    if (walk.Decoded + (end - q) / 3 > BlockSize) return NoBlock;
  }
  return walk.Shape();
}

}  // namespace

BlockShape MeasureBlock(std::span<const std::uint8_t> data) {
  const std::size_t n = CountedBytes(data);
  if (n == 0) return NoBlock;
  Walk walk{n};
  // Only the counted bytes are read: the walk stops at a token behind them.
  ReadTokens(data.data() + SizeWordBytes, n, n, 0, [&](const Token& token) { return walk.Take(token); });
  return walk.Shape();
}

std::size_t ScanReach() { return MaxEncodedBlockSize; }

bool ScanWindow(ScanState& state, std::span<const std::uint8_t> window, std::uint64_t base, bool last,
                const std::function<bool(const ScanHit&)>& emit) {
  const std::uint64_t end = base + window.size();
  // The offsets whose every byte a listed block can span lies in the window.
  const std::uint64_t stop = last ? end : (end >= base + ScanReach() ? end - ScanReach() + 1 : base);
  std::uint64_t firstExpect = UINT64_MAX;
  for (const ScanState::OpenRun& run : state.Open) firstExpect = std::min(firstExpect, run.Expect);
  std::vector<Group> groups(window.size());
  for (std::uint64_t at = std::max(state.Next, base); at < stop; ++at) {
    const std::span<const std::uint8_t> from = window.subspan(static_cast<std::size_t>(at - base));
    const BlockShape shape = MeasureBlockIn(window, groups, static_cast<std::size_t>(at - base));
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

std::vector<ScanHit> ScanImage(std::span<const std::uint8_t> image, EvidenceScope scope) {
  ScanState state;
  state.Scope = scope;
  std::vector<ScanHit> hits;
  ScanWindow(state, image, 0, true, [&](const ScanHit& hit) {
    hits.push_back(hit);
    return true;
  });
  return hits;
}

void JudgeEvidence(std::span<const std::uint8_t> image, ScanHit& hit) {
  if (hit.EvidenceJudged || hit.Offset >= image.size()) return;
  const std::span<const std::uint8_t> bytes = image.subspan(static_cast<std::size_t>(hit.Offset));
  const BlockShape shape = MeasureBlock(bytes);
  if (!shape.Plausible) return;
  const Evidence evidence = EncoderOf(bytes.first(shape.Packed), shape);
  hit.Greedy = evidence.Greedy;
  hit.Smallest = evidence.Smallest;
  hit.ExactLength = evidence.ExactLength;
  hit.EvidenceJudged = true;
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
