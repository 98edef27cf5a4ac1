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

bool ReadWindow(const ReadImageAt& read, std::vector<std::uint8_t>& window, std::uint64_t base, std::size_t count) {
  window.resize(count);
  return count == 0 || read(base, std::span<std::uint8_t>(window));
}

// What the first pass finds.
struct FirstPass {
  bool Header = false;
  std::vector<ScanHit> Hits;  // in offset order
  std::vector<ByteRun> Runs;  // the runs of 0x00 or 0xFF long enough for a fill, and the one reaching the end
};

// Pass 1: the blocks (the scan, which asks the encoders only where a
// block's listing depends on them: the map words no evidence), the runs of
// 0x00 and 0xFF, the header's magic.
std::optional<FirstPass> ScanPass(std::uint64_t size, const ReadImageAt& read, std::vector<std::uint8_t>& window) {
  FirstPass pass;
  ByteRun current{0, 0, 0};
  std::uint64_t seen = 0;  // bytes already counted into runs
  const auto closeRun = [&]() {
    if (current.End > current.Start && (current.Value == 0x00 || current.Value == 0xFF) &&
        (current.End == size || current.End - current.Start >= MinFill + 2 * PaddingAlign)) {
      pass.Runs.push_back(current);
    }
  };
  ScanState state;
  state.Scope = EvidenceScope::AsNeeded;
  for (std::uint64_t base = 0;;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(MapWindowBytes + ScanReach(), size - base));
    if (!ReadWindow(read, window, base, count)) return std::nullopt;
    if (base <= HeaderMagicAt && base + count >= HeaderEnd && size >= HeaderEnd) {
      pass.Header = std::memcmp(window.data() + (HeaderMagicAt - base), "SEGA", 4) == 0;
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
      pass.Hits.push_back(hit);
      return true;
    });
    if (last) break;
    base = state.Next;
  }
  closeRun();
  return pass;
}

// The padding byte: 0x00 when the image ends in a run of 0x00, else 0xFF.
std::uint8_t PaddingByteOf(const std::vector<ByteRun>& runs, std::uint64_t size) {
  return size >= 1 && !runs.empty() && runs.back().End == size && runs.back().Value == 0x00 ? 0x00 : 0xFF;
}

// `extra` among `hits`, in offset order, an offset the scan lists kept as
// the scan has it.
void AddExtraHits(std::vector<ScanHit>& hits, std::span<const ScanHit> extra) {
  for (const ScanHit& hit : extra) {
    const auto at = std::lower_bound(hits.begin(), hits.end(), hit.Offset,
                                     [](const ScanHit& h, std::uint64_t o) { return h.Offset < o; });
    if (at == hits.end() || at->Offset != hit.Offset) hits.insert(at, hit);
  }
}

// The live regions, in order and never overlapping: the header, then the
// chains in order. A chain that lies wholly inside the header or another
// chain is none (its bytes are the other's). One that starts inside
// another chain and ends past it joins it in one region (its blocks then
// overlap, and every byte of both stays live), unless it runs on into a
// chain that goes on past it: joined, the two would count as one run. Such
// a chain, and one that starts inside the header, lose the blocks that
// start inside the region before them (no blocks of the map); the blocks
// after it stay a chain of their own (the game may reach them by their own
// references).
std::vector<Region> LiveRegions(std::vector<ScanHit> hits, std::uint64_t size, bool header) {
  std::vector<Region> live;
  if (header) live.push_back({RegionKind::Header, 0, HeaderEnd - 1, {}, {}});
  std::vector<std::vector<ScanHit>> chains = Chains(hits);
  hits.clear();
  bool joined = false;  // a region took a chain's blocks after its own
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
      joined = true;
      continue;
    }
    Region r;
    r.Kind = chain.size() > 1 ? RegionKind::Run : RegionKind::Block;
    r.Start = start;
    r.End = end - 1;
    r.Blocks = std::move(chain);
    live.push_back(std::move(r));
  }
  // The blocks of a region that took others', in offset order (sorted once,
  // not at every chain it took).
  const auto byOffset = [](const ScanHit& a, const ScanHit& b) { return a.Offset < b.Offset; };
  for (Region& r : live) {
    if (joined && !std::is_sorted(r.Blocks.begin(), r.Blocks.end(), byOffset)) {
      std::stable_sort(r.Blocks.begin(), r.Blocks.end(), byOffset);
    }
  }
  return live;
}

// The padding's regions: the runs of the padding byte less the live
// regions, each piece from its first multiple of PaddingAlign at least
// PaddingAlign bytes past its start; the piece that reaches the end is the
// free space, a piece inside the image ending PaddingAlign bytes before it
// and holding at least MinFill bytes so aligned a fill. The runs and the
// live regions are both in order: one walk over each.
std::vector<Region> PaddingRegions(const std::vector<ByteRun>& runs, const std::vector<Region>& live,
                                   std::uint8_t padding, std::uint64_t size) {
  std::vector<Region> out;
  const auto piece = [&](std::uint64_t from, std::uint64_t to) {
    const std::uint64_t start = RoundUp(from + PaddingAlign, PaddingAlign);
    const bool tail = to == size;
    if (!tail && to < PaddingAlign) return;
    const std::uint64_t end = tail ? size : to - PaddingAlign;
    if (start >= end || (!tail && end - start < MinFill)) return;
    out.push_back({tail ? RegionKind::Free : RegionKind::Fill, start, end - 1, {}, {}});
  };
  std::size_t first = 0;  // the first live region that does not end before the run
  for (const ByteRun& run : runs) {
    if (run.Value != padding) continue;
    while (first < live.size() && live[first].End < run.Start) ++first;
    std::uint64_t from = run.Start;
    for (std::size_t k = first; k < live.size() && live[k].Start < run.End; ++k) {
      if (live[k].Start > from) piece(from, live[k].Start);
      from = std::max(from, live[k].End + 1);
    }
    if (from < run.End) piece(from, run.End);
  }
  return out;
}

// All regions in order, the gaps between them data.
std::vector<Region> AllRegions(std::vector<Region> live, std::vector<Region> padding, std::uint64_t size) {
  std::vector<Region> known = std::move(live);
  for (Region& f : padding) known.push_back(std::move(f));
  std::sort(known.begin(), known.end(), [](const Region& a, const Region& b) { return a.Start < b.Start; });
  std::vector<Region> all;
  std::uint64_t next = 0;
  for (Region& r : known) {
    if (r.Start > next) all.push_back({RegionKind::Data, next, r.Start - 1, {}, {}});
    next = r.End + 1;
    all.push_back(std::move(r));
  }
  if (next < size) all.push_back({RegionKind::Data, next, size - 1, {}, {}});
  return all;
}

// Pass 2: the references, in windows that overlap by a long's bytes less
// one, of an even size. False as soon as a read fails.
bool FindReferences(ImageMap& map, const ReadImageAt& read, std::vector<std::uint8_t>& window) {
  const std::uint64_t size = map.Size;
  std::vector<std::pair<std::uint64_t, std::size_t>> targets;  // block offset, region
  for (std::size_t k = 0; k < map.Regions.size(); ++k) {
    for (const ScanHit& h : map.Regions[k].Blocks) targets.emplace_back(h.Offset, k);
  }
  std::sort(targets.begin(), targets.end());
  if (targets.empty() || size < LongBytes) return true;
  std::uint64_t lastAccepted = 0;
  bool anyAccepted = false;
  std::size_t regionOfR = 0;      // the region holding R, moving forward
  std::uint8_t previousLast = 0;  // the byte before the window's first
  for (std::uint64_t base = 0; base + LongBytes <= size;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(MapWindowBytes, size - base));
    if (!ReadWindow(read, window, base, count)) return false;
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
      // The kinds of the regions the 4 bytes touch. (Four bytes that touch
      // a fill are padding bytes inside a longer run of them: below.)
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
  return true;
}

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
    case RegionKind::Fill:
      return "fill";
    case RegionKind::Data:
      break;
  }
  return "data";
}

std::optional<ImageMap> BuildMapFrom(std::uint64_t size, const ReadImageAt& read, std::span<const ScanHit> extra) {
  ImageMap map;
  map.Size = size;
  std::vector<std::uint8_t> window;
  std::optional<FirstPass> first = ScanPass(size, read, window);
  if (!first) return std::nullopt;
  map.Header = first->Header;
  map.PaddingByte = PaddingByteOf(first->Runs, size);
  AddExtraHits(first->Hits, extra);
  std::vector<Region> live = LiveRegions(std::move(first->Hits), size, map.Header);
  std::vector<Region> padding = PaddingRegions(first->Runs, live, map.PaddingByte, size);
  map.Regions = AllRegions(std::move(live), std::move(padding), size);
  if (!FindReferences(map, read, window)) return std::nullopt;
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

namespace {

// Whether block `k` (k > 0) of `region` starts where the block before it
// ends: the game reads it after that one.
bool FollowsTheOneBefore(const Region& region, std::size_t k) {
  return region.Blocks[k - 1].Offset + region.Blocks[k - 1].Packed == region.Blocks[k].Offset;
}

}  // namespace

std::size_t StretchStart(const Region& region, std::size_t index) {
  std::size_t k = index;
  while (k > 0 && FollowsTheOneBefore(region, k)) --k;
  return k;
}

bool BlockReachable(const Region& region, std::size_t index) {
  if (index >= region.Blocks.size()) return false;
  for (std::size_t k = StretchStart(region, index); k <= index; ++k) {
    if (!ReferencesOf(region, k).empty()) return true;
  }
  return false;
}

std::vector<std::vector<std::uint64_t>> ReferencesOfBlocks(const Region& region) {
  // The references by the block they hold, then one walk beside the
  // blocks (in offset order; blocks at one offset share theirs).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> byTarget;  // target, at
  byTarget.reserve(region.References.size());
  for (const MapReference& r : region.References) byTarget.emplace_back(r.Target, r.At);
  std::sort(byTarget.begin(), byTarget.end());
  std::vector<std::vector<std::uint64_t>> out(region.Blocks.size());
  std::size_t next = 0;
  for (std::size_t k = 0; k < region.Blocks.size(); ++k) {
    const std::uint64_t offset = region.Blocks[k].Offset;
    while (next < byTarget.size() && byTarget[next].first < offset) ++next;
    for (std::size_t j = next; j < byTarget.size() && byTarget[j].first == offset; ++j) {
      out[k].push_back(byTarget[j].second);
    }
  }
  return out;
}

std::vector<bool> BlocksReachable(const Region& region) {
  const std::vector<std::vector<std::uint64_t>> refs = ReferencesOfBlocks(region);
  std::vector<bool> reached(region.Blocks.size(), false);
  for (std::size_t k = 0; k < region.Blocks.size(); ++k) {
    // Reached by its own references, or by the block before it when it
    // follows that one with no gap (the stretch's rule, block by block).
    reached[k] = !refs[k].empty() || (k > 0 && FollowsTheOneBefore(region, k) && reached[k - 1]);
  }
  return reached;
}

}  // namespace zembrik
