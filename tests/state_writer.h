// Save states made by the tests: the video memory laid out as each emulator
// lays it, written from the formats' facts apart from the library's reader
// (no constant of it is used), so that the reader is held to them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zembrik::testdata {

struct VideoMemory {
  std::array<std::uint8_t, 24> Registers{};
  std::array<std::uint16_t, 64> Cram{};  // console colour words
  std::array<std::uint16_t, 40> Vsram{};
  std::vector<std::uint8_t> Vram = std::vector<std::uint8_t>(0x10000);  // the VDP's byte order
};

// A GST state as Gens and BlastEm write one: "GST\x40\xE0", the registers at
// 0xFA, CRAM and VSRAM little-endian at 0x112 and 0x192, the 68000's RAM at
// 0x2478 (zeros here) and VRAM at 0x12478; 0x22478 bytes in all.
std::vector<std::uint8_t> WriteGst(const VideoMemory& memory);

// BlastEm's own state: its signature, a section 1 (the 68000's, some bytes
// of nothing here) and section 3, the VDP: version 2, the VRAM size in KiB
// (`vramKiB`; 16 as a Master System's), VRAM, CRAM and 64 VSRAM words
// big-endian, 320 bytes of sprite cache, 39 registers.
std::vector<std::uint8_t> WriteBlastEm(const VideoMemory& memory, std::uint8_t vramKiB = 64);

// Genesis Plus GX's state: `tag` (16 bytes), RAM at 0x10, VRAM at 0x12425
// with each pair of bytes swapped, CRAM at 0x22425 in the core's 9-bit
// colours, VSRAM at 0x224A5, the registers at 0x22525, then some bytes more.
std::vector<std::uint8_t> WriteGenesisPlus(const VideoMemory& memory, std::string_view tag = "GENPLUS-GX 1.7.6");

// RetroArch's container: "RASTATE\x01", a block `before` (when not empty,
// its tag "ACHV", padded to 8 bytes), "MEM " with `core`, then "END ".
std::vector<std::uint8_t> WriteRetroArch(std::span<const std::uint8_t> core, std::span<const std::uint8_t> before = {});

}  // namespace zembrik::testdata
