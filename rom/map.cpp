#include "rom/map.h"

#include <algorithm>
#include <cstring>

#include "text/hex_text.h"

namespace zembrik {
namespace {

// The bytes the builder reads at once (besides the scan's reach).
constexpr std::size_t MapWindowBytes = std::size_t{4} << 20;
constexpr std::uint64_t LongBytes = 4;

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; }

// A run of one byte value, [Start, End).
struct ByteRun {
  std::uint64_t Start;
  std::uint64_t End;
  std::uint8_t Value;
};

// A live stretch, [Start, End).
struct Span {
  std::uint64_t Start;
  std::uint64_t End;
};

// The chains of hits the scan calls runs: each next block starts where the
// one before ends, with the next place in a run of the same length.
std::vector<std::vector<ScanHit>> Chains(const std::vector<ScanHit>& hits) {
  std::vector<std::vector<ScanHit>> chains;
  std::vector<bool> used(hits.size(), false);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (used[i]) continue;
    used[i] = true;
    std::vector<ScanHit> chain{hits[i]};
    if (hits[i].RunLength > 1) {
      std::size_t j = i;
      while (chain.back().RunIndex < chain.back().RunLength) {
        const std::uint64_t next = chain.back().Offset + chain.back().Packed;
        std::size_t k = j + 1;
        while (k < hits.size() && hits[k].Offset < next) ++k;
        bool found = false;
        for (; k < hits.size() && hits[k].Offset == next; ++k) {
          if (!used[k] && hits[k].RunLength == chain.back().RunLength &&
              hits[k].RunIndex == chain.back().RunIndex + 1) {
            found = true;
            break;
          }
        }
        if (!found) break;
        used[k] = true;
        chain.push_back(hits[k]);
        j = k;
      }
    }
    chains.push_back(std::move(chain));
  }
  std::sort(chains.begin(), chains.end(),
            [](const auto& a, const auto& b) { return a.front().Offset < b.front().Offset; });
  return chains;
}

bool Overlaps(std::uint64_t start, std::uint64_t end, const Region& r) { return start <= r.End && r.Start < end; }

}  // namespace

const char* RegionKindName(RegionKind kind) {
  switch (kind) {
    case RegionKind::Header:
      return "header";
    case RegionKind::Run:
      return "run";
    case RegionKind::Block:
      return "block";
    case RegionKind::Free:
      return "free";
    case RegionKind::Data:
      break;
  }
  return "data";
}

std::optional<ImageMap> BuildMapFrom(std::uint64_t size, const ReadImageAt& read, std::span<const ScanHit> extra) {
  ImageMap map;
  map.Size = size;
  std::vector<std::uint8_t> window;
  const auto readWindow = [&](std::uint64_t base, std::size_t count) {
    window.resize(count);
    return count == 0 || read(base, std::span<std::uint8_t>(window));
  };

  // Pass 1: the blocks, the runs of 0x00 and 0xFF, the header.
  std::vector<ScanHit> hits;
  std::vector<ByteRun> runs;  // 0x00/0xFF runs that may hold free space
  ByteRun current{0, 0, 0};
  std::uint64_t seen = 0;  // bytes already counted into runs
  const auto closeRun = [&]() {
    if (current.End > current.Start && (current.Value == 0x00 || current.Value == 0xFF) &&
        (current.End == size || current.End - current.Start >= MinInnerFree + 2 * PaddingAlign)) {
      runs.push_back(current);
    }
  };
  ScanState state;
  // The map words no evidence: the encoders are asked only where a block's
  // listing depends on them.
  state.Scope = EvidenceScope::AsNeeded;
  for (std::uint64_t base = 0;;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(MapWindowBytes + ScanReach(), size - base));
    if (!readWindow(base, count)) return std::nullopt;
    if (base <= HeaderMagicAt && base + count >= HeaderEnd && size >= HeaderEnd) {
      map.Header = std::memcmp(window.data() + (HeaderMagicAt - base), "SEGA", 4) == 0;
    }
    for (std::uint64_t i = std::max(seen, base); i < base + count; ++i) {
      const std::uint8_t b = window[static_cast<std::size_t>(i - base)];
      if (i == current.End && b == current.Value && i > 0) {
        ++current.End;
      } else {
        closeRun();
        current = {i, i + 1, b};
      }
    }
    seen = base + count;
    const bool last = base + count == size;
    ScanWindow(state, window, base, last, [&](const ScanHit& hit) {
      hits.push_back(hit);
      return true;
    });
    if (last) break;
    base = state.Next;
  }
  closeRun();
  if (size >= 1 && !runs.empty() && runs.back().End == size && runs.back().Value == 0x00) map.PaddingByte = 0x00;
  for (const ScanHit& hit : extra) {
    const auto at = std::lower_bound(hits.begin(), hits.end(), hit.Offset,
                                     [](const ScanHit& h, std::uint64_t o) { return h.Offset < o; });
    if (at == hits.end() || at->Offset != hit.Offset) hits.insert(at, hit);
  }

  // The live regions: the header, then the chains in order. A chain that
  // lies wholly inside the header or another chain is none (its bytes are
  // the other's). One that starts inside another chain and ends past it
  // joins it in one region (its blocks then overlap, and every byte of both
  // stays live), unless it runs on into a chain that goes on past it:
  // joined, the two would count as one run. Such a chain, and one that
  // starts inside the header, lose the blocks that start inside the region
  // before them (no blocks of the map); the blocks after it stay a chain of
  // their own (the game may reach them by their own references).
  std::vector<Region> live;
  if (map.Header) live.push_back({RegionKind::Header, 0, HeaderEnd - 1, {}, {}});
  std::vector<std::vector<ScanHit>> chains = Chains(hits);
  for (std::size_t c = 0; c < chains.size(); ++c) {
    std::vector<ScanHit>& chain = chains[c];
    const std::uint64_t start = chain.front().Offset;
    const std::uint64_t end = chain.back().Offset + chain.back().Packed;
    if (end > size) continue;
    if (!live.empty() && start <= live.back().End) {
      Region& into = live.back();
      if (end - 1 <= into.End) continue;
      // A later chain from past `into` into this one that runs on past its
      // end (one wholly inside it is none of the map's either way).
      bool straddles = false;
      for (std::size_t k = c + 1; k < chains.size() && chains[k].front().Offset < end && !straddles; ++k) {
        straddles = chains[k].front().Offset > into.End && chains[k].back().Offset + chains[k].back().Packed > end;
      }
      if (into.Kind == RegionKind::Header || straddles) {
        std::vector<ScanHit> rest(
            std::find_if(chain.begin(), chain.end(), [&](const ScanHit& h) { return h.Offset > into.End; }),
            chain.end());
        if (!rest.empty()) {
          // In order among the chains still to come.
          const auto at =
              std::upper_bound(chains.begin() + static_cast<std::ptrdiff_t>(c) + 1, chains.end(), rest.front().Offset,
                               [](std::uint64_t o, const auto& later) { return o < later.front().Offset; });
          chains.insert(at, std::move(rest));
        }
        continue;
      }
      into.Kind = RegionKind::Run;
      into.End = std::max(into.End, end - 1);
      into.Blocks.insert(into.Blocks.end(), chain.begin(), chain.end());
      std::sort(into.Blocks.begin(), into.Blocks.end(),
                [](const ScanHit& a, const ScanHit& b) { return a.Offset < b.Offset; });
      continue;
    }
    Region r;
    r.Kind = chain.size() > 1 ? RegionKind::Run : RegionKind::Block;
    r.Start = start;
    r.End = end - 1;
    r.Blocks = std::move(chain);
    live.push_back(std::move(r));
  }

  // Free space: the runs of the padding byte between live regions, aligned.
  std::vector<Region> free;
  for (const ByteRun& run : runs) {
    if (run.Value != map.PaddingByte) continue;
    std::vector<Span> pieces{{run.Start, run.End}};
    for (const Region& r : live) {
      std::vector<Span> next;
      for (const Span& p : pieces) {
        if (!Overlaps(p.Start, p.End, r)) {
          next.push_back(p);
          continue;
        }
        if (p.Start < r.Start) next.push_back({p.Start, r.Start});
        if (r.End + 1 < p.End) next.push_back({r.End + 1, p.End});
      }
      pieces = std::move(next);
    }
    for (const Span& p : pieces) {
      const std::uint64_t start = RoundUp(p.Start + PaddingAlign, PaddingAlign);
      const bool tail = p.End == size;
      if (!tail && p.End < PaddingAlign) continue;
      const std::uint64_t end = tail ? size : p.End - PaddingAlign;
      if (start >= end || (!tail && end - start < MinInnerFree)) continue;
      free.push_back({RegionKind::Free, start, end - 1, {}, {}});
    }
  }

  // All regions in order, the gaps data.
  std::vector<Region> known = std::move(live);
  for (Region& f : free) known.push_back(std::move(f));
  std::sort(known.begin(), known.end(), [](const Region& a, const Region& b) { return a.Start < b.Start; });
  std::uint64_t next = 0;
  for (Region& r : known) {
    if (r.Start > next) map.Regions.push_back({RegionKind::Data, next, r.Start - 1, {}, {}});
    next = r.End + 1;
    map.Regions.push_back(std::move(r));
  }
  if (next < size) map.Regions.push_back({RegionKind::Data, next, size - 1, {}, {}});

  // Pass 2: the references, in windows that overlap by a long's bytes less
  // one, of an even size.
  std::vector<std::pair<std::uint64_t, std::size_t>> targets;  // block offset, region
  for (std::size_t k = 0; k < map.Regions.size(); ++k) {
    for (const ScanHit& h : map.Regions[k].Blocks) targets.emplace_back(h.Offset, k);
  }
  std::sort(targets.begin(), targets.end());
  if (targets.empty() || size < LongBytes) return map;
  std::uint64_t lastAccepted = 0;
  bool anyAccepted = false;
  std::size_t regionOfR = 0;      // the region holding R, moving forward
  std::uint8_t previousLast = 0;  // the byte before the window's first
  for (std::uint64_t base = 0; base + LongBytes <= size;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(MapWindowBytes, size - base));
    if (!readWindow(base, count)) return std::nullopt;
    const bool last = base + count == size;
    // R < stop; the next window starts at the first R this one leaves.
    const std::uint64_t stop = last ? size - LongBytes + 1 : base + count - LongBytes;
    for (std::uint64_t r = base; r < stop; r += 2) {
      const std::size_t i = static_cast<std::size_t>(r - base);
      const std::uint32_t value = std::uint32_t{window[i]} << 24 | std::uint32_t{window[i + 1]} << 16 |
                                  std::uint32_t{window[i + 2]} << 8 | window[i + 3];
      if (value >= size) continue;
      const auto t = std::lower_bound(targets.begin(), targets.end(), std::pair<std::uint64_t, std::size_t>{value, 0});
      if (t == targets.end() || t->first != value) continue;
      while (map.Regions[regionOfR].End < r) ++regionOfR;
      // The kinds of the regions the 4 bytes touch.
      std::optional<NotAReference> reason;
      for (std::size_t k = regionOfR; k < map.Regions.size() && map.Regions[k].Start < r + LongBytes; ++k) {
        const RegionKind kind = map.Regions[k].Kind;
        if (kind == RegionKind::Header) reason = NotAReference::InHeader;
        if (kind == RegionKind::Run || kind == RegionKind::Block) reason = reason.value_or(NotAReference::InBlock);
        if (kind == RegionKind::Free) reason = reason.value_or(NotAReference::InFree);
      }
      // Four padding bytes inside a longer run of them are padding, not a
      // pointer to a block at offset 0.
      const std::uint32_t padded = std::uint32_t{map.PaddingByte} * 0x01010101u;
      if (!reason && value == padded) {
        const bool before = r > base ? window[i - 1] == map.PaddingByte : r > 0 && previousLast == map.PaddingByte;
        const bool after = r + LongBytes < base + count && window[i + LongBytes] == map.PaddingByte;
        if (before || after) reason = NotAReference::InPadding;
      }
      if (!reason && anyAccepted && r < lastAccepted + LongBytes) reason = NotAReference::Overlaps;
      if (reason) {
        if (map.Rejected.size() < MaxRejectedKept) map.Rejected.push_back({r, value, *reason});
        ++map.RejectedCount;
        continue;
      }
      map.Regions[t->second].References.push_back({r, value});
      lastAccepted = r;
      anyAccepted = true;
    }
    if (last) break;
    previousLast = window[count - LongBytes - 1];
    base += count - LongBytes;  // even: count is even unless last
  }
  return map;
}

std::optional<ImageMap> BuildMapFrom(std::uint64_t size, const ReadImageAt& read) {
  return BuildMapFrom(size, read, {});
}

ImageMap BuildMap(std::span<const std::uint8_t> image, std::span<const ScanHit> extra) {
  const auto read = [&](std::uint64_t at, std::span<std::uint8_t> into) {
    std::memcpy(into.data(), image.data() + at, into.size());
    return true;
  };
  return *BuildMapFrom(image.size(), read, extra);
}

ImageMap BuildMap(std::span<const std::uint8_t> image) { return BuildMap(image, {}); }

const Region* RegionAt(const ImageMap& map, std::uint64_t offset) {
  const auto it = std::upper_bound(map.Regions.begin(), map.Regions.end(), offset,
                                   [](std::uint64_t o, const Region& r) { return o < r.Start; });
  if (it == map.Regions.begin()) return nullptr;
  const Region& r = *(it - 1);
  return offset <= r.End ? &r : nullptr;
}

std::string RegionLine(const Region& region) {
  std::string line =
      "0x" + HexDigits(region.Start, 6) + " 0x" + HexDigits(region.End, 6) + " " + RegionKindName(region.Kind);
  if (region.Kind != RegionKind::Run && region.Kind != RegionKind::Block) return line;
  std::size_t packed = 0;
  std::size_t decoded = 0;
  for (const ScanHit& h : region.Blocks) {
    packed += h.Packed;
    decoded += h.Decoded;
  }
  line += " blocks " + std::to_string(region.Blocks.size()) + " packed " + std::to_string(packed) + " decoded " +
          std::to_string(decoded);
  if (region.References.empty()) return line + " no reference";
  line += " references ";
  for (std::size_t i = 0; i < region.References.size(); ++i) {
    line += (i == 0 ? "0x" : ",0x") + HexDigits(region.References[i].At, 6);
  }
  return line;
}

std::vector<std::uint64_t> ReferencesOf(const Region& region, std::size_t index) {
  std::vector<std::uint64_t> at;
  if (index >= region.Blocks.size()) return at;
  for (const MapReference& r : region.References) {
    if (r.Target == region.Blocks[index].Offset) at.push_back(r.At);
  }
  return at;
}

std::size_t StretchStart(const Region& region, std::size_t index) {
  std::size_t k = index;
  while (k > 0 && region.Blocks[k - 1].Offset + region.Blocks[k - 1].Packed == region.Blocks[k].Offset) --k;
  return k;
}

bool BlockReachable(const Region& region, std::size_t index) {
  if (index >= region.Blocks.size()) return false;
  for (std::size_t k = StretchStart(region, index); k <= index; ++k) {
    if (!ReferencesOf(region, k).empty()) return true;
  }
  return false;
}

}  // namespace zembrik
