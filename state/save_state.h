// Emulator save states: the console's video state (VDP registers, CRAM,
// VSRAM, VRAM) read out of the states that Mega Drive emulators write,
// recognised by their signatures, never by their names:
// - GST ("GST" at 0; Gens, Kega Fusion, BlastEm's gst setting): registers
//   at 0xFA, CRAM at 0x112 and VSRAM at 0x192 as little-endian words, VRAM
//   at 0x12478 in the VDP's byte order.
// - BlastEm's own ("BLSTSZ\x01\x07", then sections of a big-endian u16 id
//   and u32 size): section 3, the VDP, holds a version byte, the VRAM size
//   in KiB (64; a Master System's 16 is refused), VRAM, CRAM and VSRAM as
//   big-endian words, a 320-byte sprite cache and the registers.
// - Genesis Plus GX 1.7.6 (its 16-byte tag "GENPLUS-GX 1.7.6" first), alone
//   or in RetroArch's container ("RASTATE", a version byte 1, then blocks
//   of a 4-byte tag and a little-endian u32 size, each padded to 8 bytes;
//   "MEM " holds the core's state): VRAM at 0x12425 with each pair of bytes
//   swapped, CRAM at 0x22425 as little-endian words in the core's 9-bit
//   form, VSRAM at 0x224A5, registers at 0x22525. Those offsets are this
//   tag's layout: another tag is refused naming it.
// Memory in, memory out; never reads outside the bytes given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zembrik::state {

inline constexpr std::size_t VramBytes = 0x10000;
inline constexpr std::size_t CramWords = 64;
inline constexpr std::size_t VsramWords = 40;
inline constexpr std::size_t RegisterCount = 24;
inline constexpr std::size_t VramTiles = VramBytes / 32;

// The largest file a front end reads as a state: every state these
// emulators write is far below it (GST 140 KB, BlastEm's about 200 KB,
// Genesis Plus GX's about 1 MB in RetroArch's container), and a file over
// it is refused before it is read whole.
inline constexpr std::uint64_t MaxStateFile = std::uint64_t{16} << 20;

enum class Format { Gst, BlastEm, GenesisPlusGx };

// The video state of one moment.
struct VideoState {
  Format Kind = Format::Gst;
  std::array<std::uint8_t, RegisterCount> Registers{};
  std::array<std::uint16_t, CramWords> Cram{};  // the console's colour words, 0000 BBB0 GGG0 RRR0
  std::array<std::uint16_t, VsramWords> Vsram{};
  std::vector<std::uint8_t> Vram;  // VramBytes, in the VDP's byte order (tile n at n * 32)
};

// Why bytes are no state ReadState reads. Have and Need are in bytes unless
// said otherwise.
enum class Failure {
  None,
  NotAState,       // no signature of the formats read
  Truncated,       // Kind's state ends at Have bytes; its video memory needs Need
  NoVdp,           // a BlastEm state without a VDP section (section 3)
  VdpShort,        // BlastEm's VDP section holds Have bytes; Need
  VramSize,        // BlastEm's VDP section has Have KiB of VRAM, not 64 (a Master System's or Game Gear's state)
  OtherTag,        // a Genesis Plus GX state of another layout: Tag (printable, or empty when it is not)
  OtherCore,       // a RetroArch state whose core state is not Genesis Plus GX's: Tag as above
  NoCoreState,     // a RetroArch state without a "MEM " block
  BadContainer,    // a RetroArch state whose blocks run past its end (Have: the end; Need: where the block ends)
  OtherContainer,  // a RetroArch container of version Have (1 is read)
  NotMegaDrive,    // a Genesis Plus GX state whose colours are not the Mega Drive's 9-bit words (a Master System's)
};

struct ReadResult {
  Failure Why = Failure::None;
  Format Kind = Format::Gst;  // the format recognised (also when it fails after its signature)
  bool Container = false;     // read from RetroArch's container
  std::optional<VideoState> State;
  std::uint64_t Have = 0;
  std::uint64_t Need = 0;
  std::string Tag;
};

// Whether `bytes` begin with the signature of a format ReadState reads
// (or of another Genesis Plus GX tag, or RetroArch's container): how a front
// end tells a state from any other file given in its place.
bool HasStateSignature(std::span<const std::uint8_t> bytes);

// The video state in `bytes`, or why not (ReadResult::Why).
ReadResult ReadState(std::span<const std::uint8_t> bytes);

// The format's name as the forms print it: "GST", "BlastEm",
// "Genesis Plus GX 1.7.6".
std::string_view FormatName(Format format);

// Why `read` failed, in words that follow the file's name (each front end
// names the file its own way): "is no save state zembrik reads: it reads
// GST, BlastEm and Genesis Plus GX states", and what was found where the
// bytes begin as one of them ("; it is a BlastEm state of 16 KiB of video
// memory, …").
std::string FailureText(const ReadResult& read);

// The 16 colour words of palette line `line` (0 to 3) as they lie in
// memory (32 bytes, big-endian): what gfx/tiles.h's PaletteFromWords takes.
std::array<std::uint8_t, 32> PaletteLineWords(const VideoState& state, unsigned line);

}  // namespace zembrik::state
