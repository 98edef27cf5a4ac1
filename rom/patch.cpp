#include "rom/patch.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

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

// The writer's search: source positions hashed by their next HashBytes
// bytes into 2^HashBits chains, at most ChainMost candidates tried a
// position. A copy shorter than MinCopy bytes costs more than it saves (its
// action, its cursor move, and the TargetRead it interrupts, 1 to 3 bytes
// each); an unchanged stretch shorter than MinSourceRead is cheaper kept
// inside the TargetRead around it.
constexpr std::size_t HashBytes = 8;
constexpr unsigned HashBits = 20;
constexpr int ChainMost = 8;
constexpr std::size_t MinCopy = 8;
constexpr std::size_t MinSourceRead = 4;
// An unchanged stretch this long is taken at once, without a search.
constexpr std::size_t SureSourceRead = 32;
// Equal bytes that still join two stretches into one IPS record.
constexpr std::size_t IpsJoinGap = 5;

constexpr std::uint32_t NoPosition = std::numeric_limits<std::uint32_t>::max();

std::uint32_t HashAt(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return static_cast<std::uint32_t>((word * 0x9E3779B97F4A7C15ULL) >> (64 - HashBits));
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
    const std::int64_t delta = to - cursor;
    PutNumber(Out, delta < 0 ? (std::uint64_t(-delta) << 1) | 1 : std::uint64_t(delta) << 1);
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

PatchResult ApplyBps(Span patch, Span file) {
  PatchResult facts;
  facts.Kind = PatchKind::Bps;
  if (patch.size() < BpsMagicSize + 3 + BpsFooterSize) return Fail(PatchFailure::Truncated, facts);
  const std::uint8_t* footer = patch.data() + patch.size() - BpsFooterSize;
  facts.SourceCrc = Little32(footer);
  facts.TargetCrc = Little32(footer + 4);
  facts.PatchCrc = Little32(footer + 8);
  NumberReader in{patch.data() + BpsMagicSize, footer};
  bool truncated = false;
  const auto malformed = [&] { return Fail(truncated ? PatchFailure::Truncated : PatchFailure::Malformed, facts); };
  const std::optional<std::uint64_t> sourceSize = in.Next(truncated);
  const std::optional<std::uint64_t> targetSize = sourceSize ? in.Next(truncated) : std::nullopt;
  const std::optional<std::uint64_t> metadataSize = targetSize ? in.Next(truncated) : std::nullopt;
  if (!metadataSize) return malformed();
  facts.SourceSize = *sourceSize;
  facts.TargetSize = *targetSize;
  if (*metadataSize > static_cast<std::uint64_t>(footer - in.At)) return Fail(PatchFailure::Truncated, facts);
  in.At += *metadataSize;
  if (*targetSize > MaxPatchedSize) return Fail(PatchFailure::Malformed, facts);

  // The actions' structure first (a cut patch says so, before its CRC32 fails).
  const std::uint8_t* actionsEnd = in.At;
  std::uint64_t written = 0;
  for (NumberReader scan = in; written < *targetSize;) {
    const std::optional<std::uint64_t> n = scan.Next(truncated);
    if (!n) return malformed();
    const std::uint64_t length = (*n >> 2) + 1;
    if (length > *targetSize - written) return Fail(PatchFailure::Malformed, facts);
    if ((*n & 3) == TargetRead) {
      if (length > static_cast<std::uint64_t>(footer - scan.At)) return Fail(PatchFailure::Truncated, facts);
      scan.At += length;
    } else if ((*n & 3) != SourceRead && !scan.Next(truncated)) {
      return malformed();
    }
    written += length;
    actionsEnd = scan.At;
  }
  if (actionsEnd != footer) return Fail(PatchFailure::Malformed, facts);

  const std::uint32_t patchCrc = Crc32(patch.first(patch.size() - 4));
  if (patchCrc != facts.PatchCrc) {
    facts.FoundCrc = patchCrc;
    return Fail(PatchFailure::PatchCrc, facts);
  }
  if (file.size() != *sourceSize) {
    facts.FoundSize = file.size();
    return Fail(PatchFailure::SourceSize, facts);
  }
  const std::uint32_t sourceCrc = Crc32(file);
  if (sourceCrc != facts.SourceCrc) {
    facts.FoundCrc = sourceCrc;
    return Fail(PatchFailure::SourceCrc, facts);
  }

  std::vector<std::uint8_t> target(static_cast<std::size_t>(*targetSize));
  std::size_t out = 0;
  std::uint64_t sourceCursor = 0;
  std::uint64_t targetCursor = 0;
  // Moves a cursor by a signed delta; false when it leaves [0, limit).
  const auto moved = [](std::uint64_t& cursor, std::uint64_t d, std::uint64_t limit) {
    const std::uint64_t by = d >> 1;
    if (d & 1) {
      if (by > cursor) return false;
      cursor -= by;
    } else {
      if (by > limit || cursor > limit - by) return false;
      cursor += by;
    }
    return true;
  };
  while (out < target.size()) {
    const std::uint64_t n = *in.Next(truncated);
    const std::size_t length = static_cast<std::size_t>((n >> 2) + 1);
    switch (n & 3) {
      case SourceRead:
        if (out + length > file.size()) return Fail(PatchFailure::Malformed, facts);
        std::memcpy(target.data() + out, file.data() + out, length);
        break;
      case TargetRead:
        std::memcpy(target.data() + out, in.At, length);
        in.At += length;
        break;
      case SourceCopy: {
        const std::uint64_t d = *in.Next(truncated);
        if (!moved(sourceCursor, d, file.size()) || length > file.size() - sourceCursor) {
          return Fail(PatchFailure::Malformed, facts);
        }
        std::memcpy(target.data() + out, file.data() + sourceCursor, length);
        sourceCursor += length;
        break;
      }
      default: {
        const std::uint64_t d = *in.Next(truncated);
        if (!moved(targetCursor, d, out) || targetCursor >= out) return Fail(PatchFailure::Malformed, facts);
        // One byte at a time: a copy may repeat what it has just written.
        for (std::size_t i = 0; i < length; ++i) target[out + i] = target[targetCursor + i];
        targetCursor += length;
        break;
      }
    }
    out += length;
  }
  const std::uint32_t targetCrc = Crc32(target);
  if (targetCrc != facts.TargetCrc) {
    facts.FoundCrc = targetCrc;
    return Fail(PatchFailure::TargetCrc, facts);
  }
  facts.Bytes = std::move(target);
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
    if (bytes) {
      std::memcpy(target.data() + offset, bytes, length);
    } else {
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

std::uint32_t Crc32(Span bytes) {
  // zlib takes at most a uInt's worth a call.
  constexpr std::size_t Step = std::size_t{1} << 30;
  uLong crc = 0;
  for (std::size_t at = 0; at < bytes.size(); at += Step) {
    crc = crc32(crc, bytes.data() + at, static_cast<uInt>(std::min(Step, bytes.size() - at)));
  }
  return static_cast<std::uint32_t>(crc);
}

PatchResult MakeBps(Span original, Span changed) {
  PatchResult facts;
  facts.Kind = PatchKind::Bps;
  facts.SourceSize = original.size();
  facts.TargetSize = changed.size();
  facts.SourceCrc = Crc32(original);
  facts.TargetCrc = Crc32(changed);

  // Chains of source positions by hash, the lowest position first in each
  // chain's walk order being the highest (the most recent) added.
  std::vector<std::uint32_t> head;
  std::vector<std::uint32_t> next;
  const bool searchable = original.size() >= HashBytes && original.size() < NoPosition;
  const auto index = [&] {
    head.assign(std::size_t{1} << HashBits, NoPosition);
    next.assign(original.size() - HashBytes + 1, NoPosition);
    for (std::size_t p = original.size() - HashBytes + 1; p-- > 0;) {
      const std::uint32_t h = HashAt(original.data() + p);
      next[p] = head[h];
      head[h] = static_cast<std::uint32_t>(p);
    }
  };
  bool indexed = false;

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
    // The longest copy from the source: where the last one ended, then the
    // hash chain's candidates; and a repeat of the target's last byte.
    std::size_t best = 0;
    std::size_t bestFrom = 0;
    const std::size_t rest = end - t;
    const auto trySource = [&](std::size_t from) {
      if (from >= original.size()) return;
      const std::size_t n =
          Agreeing(original.data() + from, changed.data() + t, std::min(rest, original.size() - from));
      if (n > best) {
        best = n;
        bestFrom = from;
      }
    };
    if (w.SourceCursor >= 0) trySource(static_cast<std::size_t>(w.SourceCursor));
    if (searchable && rest >= HashBytes && best < SureSourceRead) {
      if (!indexed) {
        index();
        indexed = true;
      }
      std::uint32_t p = head[HashAt(changed.data() + t)];
      for (int tries = 0; p != NoPosition && tries < ChainMost; ++tries, p = next[p]) trySource(p);
    }
    std::size_t repeat = 0;
    if (t > 0) {
      const std::uint8_t last = changed[t - 1];
      while (repeat < rest && changed[t + repeat] == last) ++repeat;
    }
    if (same >= MinSourceRead && same + MinCopy / 2 >= std::max(best, repeat)) {
      w.Flush(changed);
      w.Action(SourceRead, same);
      t += same;
    } else if (std::max(best, repeat) >= MinCopy) {
      w.Flush(changed);
      if (best >= repeat) {
        w.Action(SourceCopy, best);
        w.Move(w.SourceCursor, static_cast<std::int64_t>(bestFrom));
        w.SourceCursor += static_cast<std::int64_t>(best);
        t += best;
      } else {
        w.Action(TargetCopy, repeat);
        w.Move(w.TargetCursor, static_cast<std::int64_t>(t - 1));
        w.TargetCursor += static_cast<std::int64_t>(repeat);
        t += repeat;
      }
    } else {
      if (w.LiteralCount == 0) w.LiteralStart = t;
      ++w.LiteralCount;
      ++t;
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
