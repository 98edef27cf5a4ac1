#include "rom/patch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "rom/crc32.h"

namespace zembrik::patch {
namespace {

using Span = std::span<const std::uint8_t>;

constexpr std::uint8_t BpsMagic[BpsMagicSize] = {'B', 'P', 'S', '1'};
constexpr std::uint8_t IpsMagic[IpsMagicSize] = {'P', 'A', 'T', 'C', 'H'};
constexpr std::uint8_t IpsEof[3] = {'E', 'O', 'F'};

// BPS action kinds, the low 2 bits of an action's number.
constexpr std::uint64_t SourceRead = 0;
constexpr std::uint64_t TargetRead = 1;
constexpr std::uint64_t SourceCopy = 2;
constexpr std::uint64_t TargetCopy = 3;

// The writer's search: every Stride-th source position hashed by its next
// HashBytes bytes into a table of about two slots a position indexed
// (2^HashBits at most), the first position of a hash kept; every target
// position looked up. A copy of at least HashBytes + Stride - 1 bytes holds
// an indexed position, and is found there and extended both ways. (Every
// source position in chains finds shorter copies too, but its random
// accesses into a table of the source's size made a 4 MiB patch take
// seconds.) A copy or unchanged stretch that interrupts a TargetRead costs
// the TargetRead that resumes after it: its number, at most InterruptCost
// bytes (3 hold a length up to 2^19), counted against every action.
constexpr std::size_t HashBytes = 16;
constexpr std::size_t Stride = 16;
constexpr unsigned HashBits = 22;
constexpr std::size_t PrefetchAhead = 16;
constexpr std::size_t InterruptCost = 3;
// An unchanged stretch this long is taken at once, without a search.
constexpr std::size_t SureSourceRead = 32;
// Equal bytes that still join two stretches into one IPS record.
constexpr std::size_t IpsJoinGap = 5;

// A table slot: a source position (below 2^PositionBits, as MaxPatchedSize
// is) and, above it, FingerprintBits more of its hash, which turn down most
// positions that cannot match without reading the source there.
constexpr unsigned PositionBits = 28;
constexpr std::uint32_t PositionMask = (std::uint32_t{1} << PositionBits) - 1;
constexpr std::uint32_t NoPosition = std::numeric_limits<std::uint32_t>::max();
static_assert(MaxPatchedSize <= PositionMask + std::uint64_t{1});

struct Hashed {
  std::size_t Slot;
  std::uint32_t Fingerprint;  // in the slot's top bits
};

Hashed HashAt(const std::uint8_t* at, unsigned bits) {
  std::uint64_t a, b;
  std::memcpy(&a, at, sizeof a);
  std::memcpy(&b, at + 8, sizeof b);
  std::uint64_t h = (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL);
  h = (h ^ (h >> 31)) * 0x9E3779B97F4A7C15ULL;
  return {static_cast<std::size_t>(h >> (64 - bits)), static_cast<std::uint32_t>(h >> 8) & ~PositionMask};
}

// How many bytes from a and b agree, at most `most`.
std::size_t Agreeing(const std::uint8_t* a, const std::uint8_t* b, std::size_t most) {
  std::size_t n = 0;
  while (n + 8 <= most) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) break;
    n += 8;
  }
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

// The bytes PutNumber writes for `value`.
std::size_t NumberSize(std::uint64_t value) {
  std::size_t n = 1;
  for (value >>= 7; value != 0; value >>= 7) {
    --value;
    ++n;
  }
  return n;
}

// A cursor's move from `from` to `to` as the number BPS writes for it.
std::uint64_t CursorMove(std::int64_t from, std::int64_t to) {
  const std::int64_t delta = to - from;
  return delta < 0 ? (static_cast<std::uint64_t>(-delta) << 1) | 1 : static_cast<std::uint64_t>(delta) << 1;
}

void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (;;) {
    const std::uint8_t x = value & 0x7F;
    value >>= 7;
    if (value == 0) {
      out.push_back(0x80 | x);
      return;
    }
    out.push_back(x);
    --value;
  }
}

void PutLittle32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t Little32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
         (std::uint32_t{at[3]} << 24);
}

// Reads BPS numbers from bytes [at, end); nothing when cut short or over 64 bits.
struct NumberReader {
  const std::uint8_t* At;
  const std::uint8_t* End;
  std::optional<std::uint64_t> Next(bool& truncated) {
    std::uint64_t value = 0;
    std::uint64_t shift = 1;
    for (;;) {
      if (At == End) {
        truncated = true;
        return std::nullopt;
      }
      const std::uint8_t b = *At++;
      const std::uint64_t part = std::uint64_t{b & 0x7Fu};
      if (shift > (std::numeric_limits<std::uint64_t>::max() >> 7) && part != 0) return std::nullopt;
      const std::uint64_t add = part * shift;
      if (value > std::numeric_limits<std::uint64_t>::max() - add) return std::nullopt;
      value += add;
      if (b & 0x80) return value;
      if (shift > (std::numeric_limits<std::uint64_t>::max() >> 7)) return std::nullopt;
      shift <<= 7;
      if (value > std::numeric_limits<std::uint64_t>::max() - shift) return std::nullopt;
      value += shift;
    }
  }
};

// The BPS writer's state: the actions so far and the cursors.
struct BpsWriter {
  std::vector<std::uint8_t> Out;
  std::size_t LiteralStart = 0;  // target offset of the pending TargetRead
  std::size_t LiteralCount = 0;
  std::int64_t SourceCursor = 0;
  std::int64_t TargetCursor = 0;

  void Action(std::uint64_t kind, std::size_t length) { PutNumber(Out, ((std::uint64_t{length} - 1) << 2) | kind); }
  void Move(std::int64_t& cursor, std::int64_t to) {
    PutNumber(Out, CursorMove(cursor, to));
    cursor = to;
  }
  void Flush(Span target) {
    if (LiteralCount == 0) return;
    Action(TargetRead, LiteralCount);
    Out.insert(Out.end(), target.begin() + static_cast<std::ptrdiff_t>(LiteralStart),
               target.begin() + static_cast<std::ptrdiff_t>(LiteralStart + LiteralCount));
    LiteralCount = 0;
  }
};

PatchResult Fail(PatchFailure failure, PatchResult facts) {
  facts.Failure = failure;
  facts.Bytes.clear();
  return facts;
}

// A BPS patch's frame, once read: the sizes it names and a reader at its
// first action, which ends at the footer.
struct BpsFrame {
  std::uint64_t SourceSize = 0;
  std::uint64_t TargetSize = 0;
  NumberReader Actions{nullptr, nullptr};
};

// A number that could not be read: Truncated when the bytes ran out.
PatchFailure CutOrMalformed(bool truncated) { return truncated ? PatchFailure::Truncated : PatchFailure::Malformed; }

// 1. The header (the three numbers, the metadata skipped) and the footer's
// three CRC32s, into `frame` and `facts`.
PatchFailure ReadBpsFrame(Span patch, BpsFrame& frame, PatchResult& facts) {
  if (patch.size() < BpsMagicSize + 3 + BpsFooterSize) return PatchFailure::Truncated;
  const std::uint8_t* footer = patch.data() + patch.size() - BpsFooterSize;
  facts.SourceCrc = Little32(footer);
  facts.TargetCrc = Little32(footer + 4);
  facts.PatchCrc = Little32(footer + 8);
  NumberReader in{patch.data() + BpsMagicSize, footer};
  bool truncated = false;
  const std::optional<std::uint64_t> sourceSize = in.Next(truncated);
  const std::optional<std::uint64_t> targetSize = sourceSize ? in.Next(truncated) : std::nullopt;
  const std::optional<std::uint64_t> metadataSize = targetSize ? in.Next(truncated) : std::nullopt;
  if (!metadataSize) return CutOrMalformed(truncated);
  facts.SourceSize = frame.SourceSize = *sourceSize;
  facts.TargetSize = frame.TargetSize = *targetSize;
  if (*metadataSize > static_cast<std::uint64_t>(footer - in.At)) return PatchFailure::Truncated;
  in.At += *metadataSize;
  if (*targetSize > MaxPatchedSize) return PatchFailure::Malformed;
  frame.Actions = in;
  return PatchFailure::None;
}

// 2. The actions' structure, before any checksum (a cut patch says so
// before its CRC32 fails): each action's number and its cursor move read,
// its length within the target, a TargetRead's bytes within the patch, the
// last ending exactly at the footer.
PatchFailure CheckBpsActions(const BpsFrame& frame) {
  NumberReader scan = frame.Actions;
  bool truncated = false;
  std::uint64_t written = 0;
  while (written < frame.TargetSize) {
    const std::optional<std::uint64_t> n = scan.Next(truncated);
    if (!n) return CutOrMalformed(truncated);
    const std::uint64_t length = (*n >> 2) + 1;
    if (length > frame.TargetSize - written) return PatchFailure::Malformed;
    if ((*n & 3) == TargetRead) {
      if (length > static_cast<std::uint64_t>(scan.End - scan.At)) return PatchFailure::Truncated;
      scan.At += length;
    } else if ((*n & 3) != SourceRead && !scan.Next(truncated)) {
      return CutOrMalformed(truncated);
    }
    written += length;
  }
  return scan.At == scan.End ? PatchFailure::None : PatchFailure::Malformed;
}

// 3. The checks before the work: the patch's own CRC32, then the file's
// size and CRC32 against the source's.
PatchFailure CheckBpsSource(Span patch, Span file, const BpsFrame& frame, PatchResult& facts) {
  const std::uint32_t patchCrc = Crc32(patch.first(patch.size() - 4));
  if (patchCrc != facts.PatchCrc) {
    facts.FoundCrc = patchCrc;
    return PatchFailure::PatchCrc;
  }
  if (file.size() != frame.SourceSize) {
    facts.FoundSize = file.size();
    return PatchFailure::SourceSize;
  }
  const std::uint32_t sourceCrc = Crc32(file);
  if (sourceCrc != facts.SourceCrc) {
    facts.FoundCrc = sourceCrc;
    return PatchFailure::SourceCrc;
  }
  return PatchFailure::None;
}

// Moves a cursor by a BPS cursor move `d`; false when it would leave
// [0, limit].
bool MoveCursor(std::uint64_t& cursor, std::uint64_t d, std::uint64_t limit) {
  const std::uint64_t by = d >> 1;
  if (d & 1) {
    if (by > cursor) return false;
    cursor -= by;
  } else {
    if (by > limit || cursor > limit - by) return false;
    cursor += by;
  }
  return true;
}

// 4. The actions of a frame that CheckBpsActions took, run on `file`: the
// target, or nothing when an action reads outside the source or outside
// what the target holds so far.
std::optional<std::vector<std::uint8_t>> RunBpsActions(const BpsFrame& frame, Span file) {
  std::vector<std::uint8_t> target(static_cast<std::size_t>(frame.TargetSize));
  NumberReader in = frame.Actions;
  bool truncated = false;  // never set: the structure was checked
  std::size_t out = 0;
  std::uint64_t sourceCursor = 0;
  std::uint64_t targetCursor = 0;
  while (out < target.size()) {
    const std::uint64_t n = *in.Next(truncated);
    const std::size_t length = static_cast<std::size_t>((n >> 2) + 1);
    switch (n & 3) {
      case SourceRead:
        if (out + length > file.size()) return std::nullopt;
        std::memcpy(target.data() + out, file.data() + out, length);
        break;
      case TargetRead:
        std::memcpy(target.data() + out, in.At, length);
        in.At += length;
        break;
      case SourceCopy: {
        const std::uint64_t d = *in.Next(truncated);
        if (!MoveCursor(sourceCursor, d, file.size()) || length > file.size() - sourceCursor) return std::nullopt;
        std::memcpy(target.data() + out, file.data() + sourceCursor, length);
        sourceCursor += length;
        break;
      }
      default: {
        // TargetCopy: from a byte already written.
        const std::uint64_t d = *in.Next(truncated);
        if (!MoveCursor(targetCursor, d, out) || targetCursor >= out) return std::nullopt;
        // One byte at a time: a copy may repeat what it has just written.
        for (std::size_t i = 0; i < length; ++i) target[out + i] = target[targetCursor + i];
        targetCursor += length;
        break;
      }
    }
    out += length;
  }
  return target;
}

PatchResult ApplyBps(Span patch, Span file) {
  PatchResult facts;
  facts.Kind = PatchKind::Bps;
  BpsFrame frame;
  PatchFailure failure = ReadBpsFrame(patch, frame, facts);
  if (failure == PatchFailure::None) failure = CheckBpsActions(frame);
  if (failure == PatchFailure::None) failure = CheckBpsSource(patch, file, frame, facts);
  if (failure != PatchFailure::None) return Fail(failure, facts);
  std::optional<std::vector<std::uint8_t>> target = RunBpsActions(frame, file);
  if (!target) return Fail(PatchFailure::Malformed, facts);
  // 5. The result against the target's CRC32.
  const std::uint32_t targetCrc = Crc32(*target);
  if (targetCrc != facts.TargetCrc) {
    facts.FoundCrc = targetCrc;
    return Fail(PatchFailure::TargetCrc, facts);
  }
  facts.Bytes = std::move(*target);
  return facts;
}

std::uint64_t Big(const std::uint8_t* at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | at[i];
  return value;
}

PatchResult ApplyIps(Span patch, Span file) {
  PatchResult facts;
  facts.Kind = PatchKind::Ips;
  facts.SourceSize = file.size();
  std::vector<std::uint8_t> target(file.begin(), file.end());
  std::size_t at = IpsMagicSize;
  const auto left = [&] { return patch.size() - at; };
  for (;;) {
    if (left() < 3) return Fail(PatchFailure::Truncated, facts);
    if (std::memcmp(patch.data() + at, IpsEof, 3) == 0) {
      at += 3;
      break;
    }
    if (left() < 5) return Fail(PatchFailure::Truncated, facts);
    const std::size_t offset = static_cast<std::size_t>(Big(patch.data() + at, 3));
    std::size_t length = static_cast<std::size_t>(Big(patch.data() + at + 3, 2));
    at += 5;
    const std::uint8_t* bytes = nullptr;
    std::uint8_t fill = 0;
    if (length == 0) {
      if (left() < 3) return Fail(PatchFailure::Truncated, facts);
      length = static_cast<std::size_t>(Big(patch.data() + at, 2));
      fill = patch[at + 2];
      at += 3;
    } else {
      if (left() < length) return Fail(PatchFailure::Truncated, facts);
      bytes = patch.data() + at;
      at += length;
    }
    if (target.size() < offset + length) target.resize(offset + length);
    // A run of no bytes writes nothing (and an empty target has no data to
    // hand to memset).
    if (bytes) {
      std::memcpy(target.data() + offset, bytes, length);
    } else if (length != 0) {
      std::memset(target.data() + offset, fill, length);
    }
  }
  if (left() == 3) {
    const std::size_t size = static_cast<std::size_t>(Big(patch.data() + at, 3));
    if (size > target.size()) return Fail(PatchFailure::Malformed, facts);
    target.resize(size);
  } else if (left() != 0) {
    return Fail(PatchFailure::Malformed, facts);
  }
  facts.TargetSize = target.size();
  facts.Bytes = std::move(target);
  return facts;
}

}  // namespace

// The writer's index of the source (see HashBytes): made on the first
// lookup, since a change of only unchanged stretches needs none.
struct SourceIndex {
  std::vector<std::uint32_t> Table;
  unsigned Bits = 8;
  bool Searchable = false;  // the source is long enough and below PositionMask
  bool Built = false;
};

SourceIndex PlanIndex(Span original) {
  SourceIndex index;
  index.Searchable = original.size() >= HashBytes && original.size() <= PositionMask;
  while (index.Bits < HashBits && (std::size_t{1} << index.Bits) < 2 * (original.size() / Stride)) ++index.Bits;
  return index;
}

void BuildIndex(SourceIndex& index, Span original) {
  index.Table.assign(std::size_t{1} << index.Bits, NoPosition);
  for (std::size_t p = 0; p + HashBytes <= original.size(); p += Stride) {
    const Hashed h = HashAt(original.data() + p, index.Bits);
    if (index.Table[h.Slot] == NoPosition) index.Table[h.Slot] = static_cast<std::uint32_t>(p) | h.Fingerprint;
  }
  index.Built = true;
}

// A copy from the source for the target at t: Length bytes from From, and
// Back bytes before t (taken back from the pending TargetRead) that it
// also covers, from From - Back.
struct SourceMatch {
  std::size_t Length = 0;
  std::size_t From = 0;
  std::size_t Back = 0;
};

// The longest copy from the source for the target at t: where the last
// copy ended, then the index's candidate (extended backwards into the
// pending TargetRead too).
SourceMatch LongestSourceCopy(Span original, Span changed, std::size_t t, const BpsWriter& w, SourceIndex& index) {
  SourceMatch best;
  const std::size_t rest = changed.size() - t;
  if (w.SourceCursor >= 0 && static_cast<std::size_t>(w.SourceCursor) < original.size()) {
    const auto from = static_cast<std::size_t>(w.SourceCursor);
    best.Length = Agreeing(original.data() + from, changed.data() + t, std::min(rest, original.size() - from));
    best.From = from;
  }
  if (!index.Searchable || rest < HashBytes || best.Length >= SureSourceRead) return best;
  if (!index.Built) BuildIndex(index, original);
#if defined(__GNUC__)
  // The slot a position PrefetchAhead bytes on looks up, asked for now:
  // through data that matches nothing the lookups are the writer's time.
  if (rest >= PrefetchAhead + HashBytes) {
    __builtin_prefetch(&index.Table[HashAt(changed.data() + t + PrefetchAhead, index.Bits).Slot]);
  }
#endif
  const Hashed h = HashAt(changed.data() + t, index.Bits);
  const std::uint32_t entry = index.Table[h.Slot];
  if (entry == NoPosition || (entry & ~PositionMask) != h.Fingerprint) return best;
  const std::size_t p = entry & PositionMask;
  const std::size_t n = Agreeing(original.data() + p, changed.data() + t, std::min(rest, original.size() - p));
  std::size_t k = 0;
  while (k < w.LiteralCount && k < p && original[p - k - 1] == changed[t - k - 1]) ++k;
  if (n > 0 && n + k > best.Length) best = SourceMatch{n, p, k};
  return best;
}

// How many bytes from t repeat the target's byte before t.
std::size_t RepeatLength(Span changed, std::size_t t) {
  if (t == 0) return 0;
  const std::uint8_t last = changed[t - 1];
  std::size_t repeat = 0;
  while (t + repeat < changed.size() && changed[t + repeat] == last) ++repeat;
  return repeat;
}

// An action's gain: the target bytes it covers less what it costs (its
// number, its cursor move, and the TargetRead it may interrupt); 0 when it
// gains nothing.
std::int64_t Gain(std::size_t length, std::uint64_t kind, std::optional<std::uint64_t> move) {
  if (length == 0) return 0;
  const std::size_t cost =
      NumberSize(((std::uint64_t{length} - 1) << 2) | kind) + (move ? NumberSize(*move) : 0) + InterruptCost;
  return length > cost ? static_cast<std::int64_t>(length - cost) : 0;
}

PatchResult MakeBps(Span original, Span changed) {
  PatchResult facts;
  facts.Kind = PatchKind::Bps;
  facts.SourceSize = original.size();
  facts.TargetSize = changed.size();
  facts.SourceCrc = Crc32(original);
  facts.TargetCrc = Crc32(changed);
  SourceIndex index = PlanIndex(original);

  BpsWriter w;
  w.Out.assign(BpsMagic, BpsMagic + BpsMagicSize);
  PutNumber(w.Out, original.size());
  PutNumber(w.Out, changed.size());
  PutNumber(w.Out, 0);

  const std::size_t end = changed.size();
  std::size_t t = 0;
  while (t < end) {
    const std::size_t same =
        t < original.size() ? Agreeing(original.data() + t, changed.data() + t, std::min(original.size(), end) - t) : 0;
    if (same >= SureSourceRead) {
      w.Flush(changed);
      w.Action(SourceRead, same);
      t += same;
      continue;
    }
    // The three ways on from t: the unchanged stretch, the longest copy
    // from the source, a repeat of the byte before; the greatest gain is
    // taken, none (a byte for the TargetRead) when nothing gains.
    SourceMatch copy = LongestSourceCopy(original, changed, t, w, index);
    const std::size_t repeat = RepeatLength(changed, t);
    const std::int64_t readGain = Gain(same, SourceRead, std::nullopt);
    const std::int64_t copyGain =
        copy.Length > 0 ? Gain(copy.Length + copy.Back, SourceCopy,
                               CursorMove(w.SourceCursor, static_cast<std::int64_t>(copy.From - copy.Back)))
                        : 0;
    const std::int64_t repeatGain =
        Gain(repeat, TargetCopy, CursorMove(w.TargetCursor, static_cast<std::int64_t>(t) - 1));
    const std::int64_t most = std::max({readGain, copyGain, repeatGain});
    if (most == 0) {
      if (w.LiteralCount == 0) w.LiteralStart = t;
      ++w.LiteralCount;
      ++t;
      continue;
    }
    if (readGain == most) {
      w.Flush(changed);
      w.Action(SourceRead, same);
      t += same;
    } else if (copyGain == most) {
      // The bytes before it that the copy takes back from the TargetRead.
      w.LiteralCount -= copy.Back;
      t -= copy.Back;
      w.Flush(changed);
      w.Action(SourceCopy, copy.Length + copy.Back);
      w.Move(w.SourceCursor, static_cast<std::int64_t>(copy.From - copy.Back));
      w.SourceCursor += static_cast<std::int64_t>(copy.Length + copy.Back);
      t += copy.Length + copy.Back;
    } else {
      w.Flush(changed);
      w.Action(TargetCopy, repeat);
      w.Move(w.TargetCursor, static_cast<std::int64_t>(t - 1));
      w.TargetCursor += static_cast<std::int64_t>(repeat);
      t += repeat;
    }
  }
  w.Flush(changed);
  PutLittle32(w.Out, facts.SourceCrc);
  PutLittle32(w.Out, facts.TargetCrc);
  facts.PatchCrc = Crc32(w.Out);
  PutLittle32(w.Out, facts.PatchCrc);
  facts.Bytes = std::move(w.Out);
  return facts;
}

PatchResult MakeIps(Span original, Span changed) {
  PatchResult facts;
  facts.Kind = PatchKind::Ips;
  facts.SourceSize = original.size();
  facts.TargetSize = changed.size();
  const auto differs = [&](std::size_t i) { return i >= original.size() || original[i] != changed[i]; };
  std::vector<std::uint8_t> patch(IpsMagic, IpsMagic + IpsMagicSize);
  std::size_t i = 0;
  while (i < changed.size()) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    // The stretch from i: to its last changed byte, joining later ones
    // fewer than IpsJoinGap + 1 equal bytes away, at most IpsRecordMost bytes.
    std::size_t start = i;
    if (start == IpsEofOffset) --start;
    std::size_t stop = i + 1;  // one past the last changed byte taken
    for (std::size_t j = stop; j < changed.size() && j - start < IpsRecordMost && j - stop <= IpsJoinGap; ++j) {
      if (differs(j)) stop = j + 1;
    }
    if (start >= IpsOffsetLimit) {
      facts.Offset = start;
      return Fail(PatchFailure::IpsBeyondReach, facts);
    }
    const std::size_t length = stop - start;
    patch.insert(patch.end(), {static_cast<std::uint8_t>(start >> 16), static_cast<std::uint8_t>(start >> 8),
                               static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length)});
    patch.insert(patch.end(), changed.begin() + static_cast<std::ptrdiff_t>(start),
                 changed.begin() + static_cast<std::ptrdiff_t>(stop));
    i = stop;
  }
  patch.insert(patch.end(), IpsEof, IpsEof + 3);
  if (changed.size() < original.size()) {
    if (changed.size() >= IpsOffsetLimit) {
      facts.Offset = changed.size();
      return Fail(PatchFailure::IpsBeyondReach, facts);
    }
    const std::size_t size = changed.size();
    patch.insert(patch.end(), {static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
                               static_cast<std::uint8_t>(size)});
  }
  facts.Bytes = std::move(patch);
  return facts;
}

PatchResult MakePatch(PatchKind kind, Span original, Span changed) {
  return kind == PatchKind::Bps ? MakeBps(original, changed) : MakeIps(original, changed);
}

PatchResult ApplyPatch(Span patch, Span file) {
  if (patch.size() >= BpsMagicSize && std::memcmp(patch.data(), BpsMagic, BpsMagicSize) == 0) {
    return ApplyBps(patch, file);
  }
  if (patch.size() >= IpsMagicSize && std::memcmp(patch.data(), IpsMagic, IpsMagicSize) == 0) {
    return ApplyIps(patch, file);
  }
  PatchResult facts;
  facts.Failure = PatchFailure::NotAPatch;
  return facts;
}

}  // namespace zembrik::patch
