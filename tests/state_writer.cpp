/*
 * Builds emulator save states in memory from one VideoMemory, so each writer encodes the same
 * video contents in a different container layout. WriteGst and WriteGenesisPlus fill a zeroed
 * buffer of fixed size at absolute offsets, while WriteBlastEm and WriteRetroArch append sections
 * in order, each with its length ahead of its bytes. WriteRetroArch takes a finished core state as
 * plain bytes and only wraps it.
 */
#include "tests/state_writer.h"

#include <algorithm>

namespace zembrik::testdata {
namespace {

// Overwrites two existing bytes and never grows the vector, so at + 1 must already be inside it.
void Put16Le(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Add16Be(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void Add32Be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
void Add32Le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
void AddText(std::vector<std::uint8_t>& out, std::string_view text) {
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
}
void AddBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.reserve(out.size() + bytes.size());
  for (const std::uint8_t b : bytes) out.push_back(b);
}
void AddFill(std::vector<std::uint8_t>& out, std::size_t n, std::uint8_t value) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(value);
}

}  // namespace

std::vector<std::uint8_t> WriteGst(const VideoMemory& m) {
  std::vector<std::uint8_t> out(0x22478, 0);
  const std::uint8_t head[] = {'G', 'S', 'T', 0x40, 0xE0};
  std::copy(std::begin(head), std::end(head), out.begin());
  // The regions abut: 24 registers from 0xFA end at 0x112, and 64 colours of two bytes end at
  // 0x192.
  std::copy(m.Registers.begin(), m.Registers.end(), out.begin() + 0xFA);
  for (std::size_t i = 0; i < 64; ++i) Put16Le(out, 0x112 + 2 * i, m.Cram[i]);
  for (std::size_t i = 0; i < 40; ++i) Put16Le(out, 0x192 + 2 * i, m.Vsram[i]);
  std::copy(m.Vram.begin(), m.Vram.end(), out.begin() + 0x12478);
  return out;
}

std::vector<std::uint8_t> WriteBlastEm(const VideoMemory& m, std::uint8_t vramKiB) {
  std::vector<std::uint8_t> out;
  AddText(out, std::string_view("BLSTSZ\x01\x07", 8));
  Add16Be(out, 1);  // the 68000's section, its bytes of no matter here
  Add32Be(out, 10);
  AddFill(out, 10, 0x5A);
  // Built apart from out because the section's length has to be written before its contents.
  std::vector<std::uint8_t> vdp;
  vdp.push_back(2);
  vdp.push_back(vramKiB);
  // vramKiB must not exceed 64, or first() would reach past the end of Vram.
  AddBytes(vdp, std::span(m.Vram).first(std::size_t{vramKiB} * 1024));
  for (const std::uint16_t c : m.Cram) Add16Be(vdp, c);
  // Pads the 40 entries to 64 words with zeros.
  for (std::size_t i = 0; i < 64; ++i) Add16Be(vdp, i < 40 ? m.Vsram[i] : 0);
  AddFill(vdp, 320, 0);
  AddBytes(vdp, m.Registers);
  AddFill(vdp, 39 - 24, 0);
  Add16Be(out, 3);
  Add32Be(out, static_cast<std::uint32_t>(vdp.size()));
  AddBytes(out, vdp);
  return out;
}

std::vector<std::uint8_t> WriteGenesisPlus(const VideoMemory& m, std::string_view tag) {
  std::vector<std::uint8_t> out(0x22525 + 0x20 + 0x100, 0);
  std::copy(tag.begin(), tag.end(), out.begin());
  // The i ^ 1 swaps the bytes of each pair: Vram[0] lands at 0x12426 and Vram[1] at 0x12425.
  for (std::size_t i = 0; i < 0x10000; ++i) out[0x12425 + (i ^ 1)] = m.Vram[i];
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint16_t c = m.Cram[i];
    // Packs three 3-bit channels without the gaps between them, so 0x0E42 gives 7, 2 and 1 and is
    // stored as 0x1D1.
    Put16Le(out, 0x22425 + 2 * i,
            static_cast<std::uint16_t>(((c >> 9) & 7) << 6 | ((c >> 5) & 7) << 3 | ((c >> 1) & 7)));
  }
  for (std::size_t i = 0; i < 40; ++i) Put16Le(out, 0x224A5 + 2 * i, m.Vsram[i]);
  std::copy(m.Registers.begin(), m.Registers.end(), out.begin() + 0x22525);
  return out;
}

std::vector<std::uint8_t> WriteRetroArch(std::span<const std::uint8_t> core, std::span<const std::uint8_t> before) {
  std::vector<std::uint8_t> out;
  AddText(out, std::string_view("RASTATE\x01", 8));
  const auto block = [&](std::string_view tag, std::span<const std::uint8_t> bytes) {
    AddText(out, tag);
    // Records the length before padding: a 5-byte core stores 5, then three zeros bring the output
    // from 21 to 24 bytes.
    Add32Le(out, static_cast<std::uint32_t>(bytes.size()));
    AddBytes(out, bytes);
    while (out.size() % 8 != 0) out.push_back(0);
  };
  if (!before.empty()) block("ACHV", before);
  block("MEM ", core);
  block("END ", {});
  return out;
}

}  // namespace zembrik::testdata
