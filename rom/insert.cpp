#include "rom/insert.h"

#include <algorithm>
#include <cstring>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/length_encoder.h"
#include "codec/optimal_encoder.h"
#include "rom/references.h"
#include "rom/scan.h"
#include "text/hex_text.h"

namespace zembrik {
namespace {

// The Mega Drive header's fields.
constexpr std::size_t HeaderMagicAt = 0x100;
constexpr std::size_t ChecksumAt = 0x18E;
constexpr std::size_t RomEndAt = 0x1A4;
constexpr std::size_t ChecksumFrom = 0x200;
// Moved blocks start on this boundary in the padding, at least this far
// past its first byte: the game's last data may end in padding-like bytes.
constexpr std::uint64_t PaddingAlign = 0x10;
constexpr std::uint8_t GrowthFill = 0xFF;

std::string Hex(std::uint64_t value) { return "0x" + HexDigits(value, 4); }

std::string Dec(std::uint64_t value) { return std::to_string(value); }

InsertResult Failed(InsertFailure failure, std::string message) {
  InsertResult result;
  result.Failure = failure;
  result.Message = std::move(message);
  return result;
}

bool HasHeader(std::span<const std::uint8_t> image) {
  return image.size() >= ChecksumFrom && std::memcmp(image.data() + HeaderMagicAt, "SEGA", 4) == 0;
}

std::uint16_t ReadWord(std::span<const std::uint8_t> image, std::size_t at) {
  return static_cast<std::uint16_t>(image[at] << 8 | image[at + 1]);
}

// A block of the image, by where it starts and how long it is.
struct Extent {
  std::uint64_t Offset;
  std::size_t Packed;
};

// The run of consecutive blocks (as ScanImage finds runs) that the block at
// `self` belongs to, in order, and its place in it; the block alone when it
// is no block the scan lists or is alone.
struct RunOf {
  std::vector<Extent> Members;
  std::size_t Index = 0;
};

RunOf FindRun(std::span<const std::uint8_t> image, Extent self) {
  RunOf run{{self}, 0};
  const std::vector<ScanHit> hits = ScanImage(image);
  const auto at = [&](std::uint64_t offset, std::size_t runIndex, std::size_t runLength) -> const ScanHit* {
    const auto it = std::lower_bound(hits.begin(), hits.end(), offset,
                                     [](const ScanHit& h, std::uint64_t o) { return h.Offset < o; });
    for (auto i = it; i != hits.end() && i->Offset == offset; ++i) {
      if (i->RunIndex == runIndex && i->RunLength == runLength) return &*i;
    }
    return nullptr;
  };
  const auto it = std::lower_bound(hits.begin(), hits.end(), self.Offset,
                                   [](const ScanHit& h, std::uint64_t o) { return h.Offset < o; });
  if (it == hits.end() || it->Offset != self.Offset || it->Packed != self.Packed || it->RunLength < 2) return run;
  const ScanHit& hit = *it;
  // Forward: each next block starts where the one before ends.
  std::uint64_t next = hit.Offset + hit.Packed;
  for (std::size_t k = hit.RunIndex + 1; k <= hit.RunLength; ++k) {
    const ScanHit* h = at(next, k, hit.RunLength);
    if (h == nullptr) break;
    run.Members.push_back({h->Offset, h->Packed});
    next = h->Offset + h->Packed;
  }
  // Backward: the block before ends where this one starts (at most a
  // largest block's length before it).
  std::uint64_t start = hit.Offset;
  for (std::size_t k = hit.RunIndex; k > 1; --k) {
    const ScanHit* found = nullptr;
    for (std::size_t packed = 4; packed <= MaxEncodedBlockSize && packed <= start && found == nullptr; ++packed) {
      const ScanHit* h = at(start - packed, k - 1, hit.RunLength);
      if (h != nullptr && h->Packed == packed) found = h;
    }
    if (found == nullptr) break;
    run.Members.insert(run.Members.begin(), {found->Offset, found->Packed});
    ++run.Index;
    start = found->Offset;
  }
  return run;
}

// A block of `piece` with exactly `length` bytes: the greedy one when it
// has that length, else the smallest when it has, else the exact-length
// encoder's.
struct Chosen {
  std::vector<std::uint8_t> Bytes;
  const char* Encoder = nullptr;
};

std::optional<Chosen> BlockOfLength(std::span<const std::uint8_t> piece, std::size_t length,
                                    const std::vector<std::uint8_t>& greedy,
                                    const std::vector<std::uint8_t>& smallest) {
  if (greedy.size() == length) return Chosen{greedy, "greedy"};
  if (smallest.size() == length) return Chosen{smallest, "optimal"};
  std::vector<std::uint8_t> block(length);
  if (EncodeBlockToLength(piece, length, block) != length) return std::nullopt;
  return Chosen{std::move(block), "length"};
}

// Where the moved bytes go: `At` when it is free space or the image's end,
// else the padding that ends the image when it holds them, else the
// image's end, at an even offset.
struct Destination {
  std::uint64_t Offset = 0;
  std::uint64_t NewSize = 0;
  std::string Refusal;
};

Destination ChooseDestination(std::span<const std::uint8_t> image, std::uint64_t total,
                              const std::optional<std::uint64_t>& at) {
  const std::uint64_t size = image.size();
  Destination d;
  if (at) {
    const std::uint64_t x = *at;
    if (x > size) {
      d.Refusal = "--at " + Hex(x) + " lies past the end of the image (" + Dec(size) + " bytes)";
      return d;
    }
    const std::uint64_t end = std::min(size, x + total);
    if (x < end) {
      const std::uint8_t value = image[x];
      const auto first = image.begin() + static_cast<std::ptrdiff_t>(x);
      const auto stop = image.begin() + static_cast<std::ptrdiff_t>(end);
      const auto other = std::find_if(first, stop, [&](std::uint8_t b) { return b != value; });
      if ((value != 0x00 && value != 0xFF) || other != stop) {
        const std::uint64_t bad =
            value != 0x00 && value != 0xFF ? x : static_cast<std::uint64_t>(other - image.begin());
        d.Refusal = "the " + Dec(total) + " bytes from --at " + Hex(x) +
                    " are no free space (a run of 0x00 or 0xFF bytes, or the image's end): the byte at " + Hex(bad) +
                    " differs";
        return d;
      }
    }
    d.Offset = x;
    d.NewSize = std::max(size, x + total);
    return d;
  }
  if (size > 0 && (image.back() == 0x00 || image.back() == 0xFF)) {
    std::uint64_t start = size - 1;
    while (start > 0 && image[start - 1] == image.back()) --start;
    const std::uint64_t from = (start + PaddingAlign + PaddingAlign - 1) / PaddingAlign * PaddingAlign;
    if (from + total <= size) {
      d.Offset = from;
      d.NewSize = size;
      return d;
    }
  }
  d.Offset = size + size % 2;
  d.NewSize = d.Offset + total;
  return d;
}

}  // namespace

std::uint16_t HeaderChecksum(std::span<const std::uint8_t> image) {
  std::uint32_t sum = 0;
  std::size_t i = ChecksumFrom;
  for (; i + 1 < image.size(); i += 2) sum += static_cast<std::uint32_t>(image[i] << 8 | image[i + 1]);
  if (i < image.size()) sum += static_cast<std::uint32_t>(image[i] << 8);
  return static_cast<std::uint16_t>(sum);
}

InsertResult InsertPiece(std::span<const std::uint8_t> image, std::uint64_t offset, std::span<const std::uint8_t> piece,
                         const InsertOptions& options) {
  if (piece.size() > BlockSize) {
    return Failed(InsertFailure::BadArgument,
                  "the piece holds " + Dec(piece.size()) + " bytes; a block holds at most 2048");
  }
  if (image.size() > MaxInsertImageSize) {
    return Failed(InsertFailure::BadArgument, "the image holds " + Dec(image.size()) +
                                                  " bytes; images of at most 256 MiB (268435456 bytes) are taken");
  }
  if (offset >= image.size()) {
    return Failed(InsertFailure::BadArgument,
                  "offset " + Hex(offset) + " lies outside the image (" + Dec(image.size()) + " bytes)");
  }
  if (options.At && *options.At % 2 != 0) {
    return Failed(InsertFailure::BadArgument, "--at " + Hex(*options.At) + " is odd; a block starts at an even offset");
  }
  for (const std::uint64_t r : options.Pointers) {
    if (r % 2 != 0 || r + 4 > image.size()) {
      return Failed(InsertFailure::BadArgument, "--pointer " + Hex(r) +
                                                    " is no even offset of a 4-byte reference inside the image (" +
                                                    Dec(image.size()) + " bytes)");
    }
  }

  // 1. The old block.
  const auto at = static_cast<std::size_t>(offset);
  const std::span<const std::uint8_t> from = image.subspan(at, std::min(image.size() - at, MaxBlockReach));
  const DecodedBlock old = DecodeBlock(from);
  const std::size_t space = SizeWordBytes + old.SizeWord;
  const std::string figures = "size word " + Dec(old.SizeWord) + ", packed size " + Dec(old.Consumed) +
                              ", decoded size " + Dec(old.Bytes.size());
  if (old.Extent != space) {
    return Failed(InsertFailure::NotABlock, "the bytes at " + Hex(offset) + " do not end at their size word (" +
                                                figures +
                                                "), so they are no block; give the offset of a block's size word");
  }
  if (old.Extent > from.size()) {
    return Failed(InsertFailure::NotABlock,
                  "the block at " + Hex(offset) + " runs past the end of the image (" + figures + ", " +
                      Dec(from.size()) + " bytes from there to the end); give the offset of a block's size word");
  }
  if (!options.Force && old.Bytes.size() != piece.size()) {
    return Failed(InsertFailure::SizeMismatch, "the block at " + Hex(offset) + " decodes to " + Dec(old.Bytes.size()) +
                                                   " bytes and the piece holds " + Dec(piece.size()) + " (" + figures +
                                                   "); give the block's own piece, or --force to change its size");
  }

  // 2. A block of the old length, in place.
  const std::vector<std::uint8_t> greedy = EncodeBlock(piece);
  const std::vector<std::uint8_t> smallest = EncodeBlockOptimal(piece);
  const RunOf run = FindRun(image, {offset, space});
  const bool followed = run.Index + 1 < run.Members.size();
  InsertResult result;
  result.Space = space;
  std::vector<std::uint8_t> out(image.begin(), image.end());
  std::string notFitting;
  if (smallest.size() <= space) {
    std::optional<Chosen> chosen = BlockOfLength(piece, space, greedy, smallest);
    if (!chosen && !followed) {
      chosen = BlockOfLength(piece, LongestReachableLength(piece, space), greedy, smallest);
      if (!chosen) chosen = Chosen{smallest, "optimal"};
    }
    if (chosen) {
      std::copy(chosen->Bytes.begin(), chosen->Bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
      result.Encoder = chosen->Encoder;
      result.PackedSize = chosen->Bytes.size();
      result.BytesLeft = space - chosen->Bytes.size();
    } else {
      notFitting = "no block of the piece is exactly " + Dec(space) + " bytes long, the length of the block at " +
                   Hex(offset) + ", and the next block of its run follows it at " + Hex(offset + space);
    }
  } else {
    notFitting = "the smallest block of the piece needs " + Dec(smallest.size()) + " bytes, the block at " +
                 Hex(offset) + " has " + Dec(space);
  }

  // 3. A move.
  if (!notFitting.empty()) {
    if (!options.Move) {
      return Failed(InsertFailure::DoesNotFit,
                    notFitting + "; use --move to put it elsewhere and rewrite the references to it");
    }
    // The references of each block of the run.
    std::vector<std::vector<std::uint64_t>> refs(run.Members.size());
    if (options.Pointers.empty()) {
      for (std::size_t k = 0; k < run.Members.size(); ++k) refs[k] = FindReferences(image, run.Members[k].Offset);
    } else {
      for (const std::uint64_t r : options.Pointers) {
        const std::uint32_t value = ReadLong(image, static_cast<std::size_t>(r));
        const auto member =
            std::find_if(run.Members.begin(), run.Members.end(), [&](const Extent& e) { return e.Offset == value; });
        if (member == run.Members.end()) {
          return Failed(InsertFailure::BadArgument,
                        "--pointer " + Hex(r) + " holds " + Hex(value) + ", which is not the offset of the block at " +
                            Hex(offset) + (run.Members.size() > 1 ? " or of another block of its run" : "") +
                            "; check the reference");
        }
        refs[static_cast<std::size_t>(member - run.Members.begin())].push_back(r);
      }
    }
    const bool alone = std::all_of(refs.begin(), refs.end(), [](const auto& r) { return !r.empty(); });
    const std::size_t first = alone ? run.Index : 0;
    const std::size_t last = alone ? run.Index : run.Members.size() - 1;
    // The moved bytes: the blocks in order, the edited one as its smallest
    // block, the others as they were.
    std::vector<std::uint8_t> moved;
    std::vector<std::uint64_t> placeInMoved(run.Members.size(), 0);
    for (std::size_t k = first; k <= last; ++k) {
      placeInMoved[k] = moved.size();
      if (k == run.Index) {
        moved.insert(moved.end(), smallest.begin(), smallest.end());
      } else {
        const auto b = image.begin() + static_cast<std::ptrdiff_t>(run.Members[k].Offset);
        moved.insert(moved.end(), b, b + static_cast<std::ptrdiff_t>(run.Members[k].Packed));
      }
    }
    std::vector<std::pair<std::uint64_t, std::size_t>> rewrites;  // reference, block of the run
    for (std::size_t k = first; k <= last; ++k) {
      for (const std::uint64_t r : refs[k]) rewrites.emplace_back(r, k);
    }
    std::sort(rewrites.begin(), rewrites.end());
    if (rewrites.empty()) {
      const std::string what = run.Members.size() > 1 && !alone
                                   ? "the block at " + Hex(offset) + " or any block of its run (" +
                                         Dec(run.Members.size()) + " blocks from " + Hex(run.Members.front().Offset) +
                                         ")"
                                   : "the block at " + Hex(offset);
      return Failed(InsertFailure::NoReference,
                    notFitting + "; and nothing in the image refers to " + what +
                        " (no even offset holds its offset as a 32-bit big-endian value), so it cannot move: "
                        "name its references with --pointer");
    }
    const Destination d = ChooseDestination(image, moved.size(), options.At);
    if (!d.Refusal.empty()) return Failed(InsertFailure::NoRoom, notFitting + "; " + d.Refusal);
    if (d.NewSize > image.size() && d.NewSize > MaxMovedImageSize) {
      return Failed(InsertFailure::NoRoom,
                    notFitting + "; moving it would grow the image to " + Dec(d.NewSize) +
                        " bytes, past 4 MiB (0x400000, the cartridge space the 68000 sees without bank switching); "
                        "name free space inside the image with --at");
    }
    out.resize(static_cast<std::size_t>(d.NewSize), GrowthFill);
    std::copy(moved.begin(), moved.end(), out.begin() + static_cast<std::ptrdiff_t>(d.Offset));
    for (const auto& [r, k] : rewrites) {
      WriteLong(out, static_cast<std::size_t>(r), static_cast<std::uint32_t>(d.Offset + placeInMoved[k]));
      result.References.push_back(r);
    }
    result.Encoder = "optimal";
    result.PackedSize = smallest.size();
    result.MovedTo = d.Offset + placeInMoved[run.Index];
    if (d.NewSize > image.size()) result.ImageSize = d.NewSize;
  }

  // 4. The header.
  if (HasHeader(image)) {
    const bool grew = out.size() > image.size();
    if (grew && ReadLong(image, RomEndAt) == image.size() - 1) {
      WriteLong(out, RomEndAt, static_cast<std::uint32_t>(out.size() - 1));
    }
    if (ReadWord(image, ChecksumAt) == HeaderChecksum(image)) {
      const std::uint16_t sum = HeaderChecksum(out);
      out[ChecksumAt] = static_cast<std::uint8_t>(sum >> 8);
      out[ChecksumAt + 1] = static_cast<std::uint8_t>(sum);
      result.Checksum = sum;
    }
  }

  result.Lines.push_back("encoder: " + result.Encoder);
  result.Lines.push_back("packed size: " + Dec(result.PackedSize));
  result.Lines.push_back("space: " + Dec(result.Space));
  result.Lines.push_back("bytes left: " + Dec(result.BytesLeft));
  if (result.MovedTo) result.Lines.push_back("moved to: " + Hex(*result.MovedTo));
  for (const std::uint64_t r : result.References) result.Lines.push_back("reference: " + Hex(r));
  if (result.Checksum) result.Lines.push_back("checksum: " + Hex(*result.Checksum));
  if (result.ImageSize) result.Lines.push_back("image size: " + Dec(*result.ImageSize));
  result.Image = std::move(out);
  return result;
}

}  // namespace zembrik
