// Patches: the changes from one game image to another as a small file that
// others apply to their own copy. BPS (the format patchers apply today: the
// source, target and patch CRC32s, and copies from anywhere in the source,
// so that moved data costs a few bytes) and IPS (records of bytes to write,
// no checksums, offsets below 16 MiB). Memory in, memory out; failures as
// codes and figures, the words are each front end's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zembrik::patch {

enum class PatchKind { Bps, Ips };

// BPS: "BPS1", then the actions, then three CRC32s of 4 bytes.
inline constexpr std::size_t BpsMagicSize = 4;
inline constexpr std::size_t BpsFooterSize = 12;
// IPS: "PATCH" ... "EOF".
inline constexpr std::size_t IpsMagicSize = 5;
// The offset whose three bytes read "EOF": no IPS record may start there.
inline constexpr std::uint64_t IpsEofOffset = 0x454F46;
// The first offset a 3-byte IPS offset (or truncation size) cannot hold: 16 MiB.
inline constexpr std::uint64_t IpsOffsetLimit = std::uint64_t{1} << 24;
// The most bytes one IPS record holds (a 2-byte length).
inline constexpr std::size_t IpsRecordMost = 0xFFFF;
// The largest file a patch may produce: 256 MiB, far above any cartridge;
// a patch that claims more is refused before anything is allocated.
inline constexpr std::uint64_t MaxPatchedSize = std::uint64_t{256} << 20;

enum class PatchFailure {
  None,
  IpsBeyondReach,  // MakeIps: a change (or the truncated size) at IpsOffsetLimit or beyond; Offset is it
  NotAPatch,       // ApplyPatch: starts neither with "BPS1" nor with "PATCH"
  Truncated,       // ApplyPatch: the patch ends before its actions, records or checksums do
  Malformed,       // ApplyPatch: an action reads outside the source or target, a size is over
                   // MaxPatchedSize, bytes follow the end, an IPS truncation size lies past the result
  PatchCrc,        // BPS: the patch's own CRC32 (PatchCrc) is not that of its bytes (FoundCrc)
  SourceSize,      // BPS: the file is FoundSize bytes, the patch is for SourceSize
  SourceCrc,       // BPS: the file's CRC32 is FoundCrc, the patch is for SourceCrc
  TargetCrc,       // BPS: the result's CRC32 is FoundCrc, the patch promised TargetCrc
};

struct PatchResult {
  PatchFailure Failure = PatchFailure::None;
  PatchKind Kind = PatchKind::Bps;
  std::vector<std::uint8_t> Bytes;  // when done: the patch (Make*) or the patched file (ApplyPatch)
  std::uint64_t Offset = 0;         // IpsBeyondReach: the offset IPS cannot reach
  // BPS: the sizes and CRC32s the patch holds (known once its header and
  // footer are read); IPS: SourceSize the file's size, TargetSize the result's.
  std::uint64_t SourceSize = 0;
  std::uint64_t TargetSize = 0;
  std::uint32_t SourceCrc = 0;
  std::uint32_t TargetCrc = 0;
  std::uint32_t PatchCrc = 0;
  std::uint64_t FoundSize = 0;  // SourceSize: the file's size
  std::uint32_t FoundCrc = 0;   // PatchCrc, SourceCrc, TargetCrc: the CRC32 found instead
};

// The BPS patch that turns `original` into `changed` (any sizes up to
// MaxPatchedSize): unchanged stretches as SourceRead, stretches found
// elsewhere in the original (moved data) as SourceCopy, repeats of what was
// just written (fill) as TargetCopy, the rest as TargetRead; no metadata.
// Deterministic: the same two files give the same bytes everywhere. Never
// larger than MakeIps's patch of the same change plus 64 bytes for a
// change of fewer than 2^21-byte gaps. Never fails.
PatchResult MakeBps(std::span<const std::uint8_t> original, std::span<const std::uint8_t> changed);

// The IPS patch that turns `original` into `changed`: one record per stretch
// of changed bytes (stretches fewer than 6 equal bytes apart joined, as a
// record of its own costs 5), the bytes past the end of `original` written
// as changed, a stretch cut after IpsRecordMost bytes, a record that would
// start at IpsEofOffset started one byte earlier; a `changed` shorter than
// `original` gets the truncation size after "EOF". With no change, "PATCH"
// "EOF". IpsBeyondReach when a record would start at IpsOffsetLimit or
// beyond, or a shorter `changed` is IpsOffsetLimit bytes or more.
PatchResult MakeIps(std::span<const std::uint8_t> original, std::span<const std::uint8_t> changed);

// MakeBps or MakeIps by `kind`.
PatchResult MakePatch(PatchKind kind, std::span<const std::uint8_t> original, std::span<const std::uint8_t> changed);

// `patch` (BPS or IPS, told by its first bytes) applied to `file`. BPS: the
// patch's structure and its own CRC32 checked, then `file`'s size and CRC32
// against the source's, then the result's CRC32 against the target's. IPS:
// records written over a copy of `file` (growing it as they reach past its
// end, zeros between), run records (length 0: a 2-byte count and one byte
// value) repeated, an optional 3-byte size after "EOF" cutting the result.
// The failure codes say which check failed; Bytes is empty then.
PatchResult ApplyPatch(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> file);

}  // namespace zembrik::patch
