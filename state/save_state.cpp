/*
 * Recognises a save state by its first bytes and copies registers, CRAM, VSRAM and VRAM into one
 * VideoState, whatever byte order the file keeps its words in. ReadState picks a reader by
 * signature; the RetroArch reader walks the container's blocks and hands the core's bytes to the
 * reader that plain Genesis Plus GX files go to. A reader compares the size with the last byte it
 * will need before it copies. Failures are built by Fail and successes by Done, and FailureText
 * later words the reason, so what Have and Need mean depends on the reason set here.
 */
#include "state/save_state.h"

#include <algorithm>
#include <cstring>

#include "text/number_text.h"

namespace zembrik::state {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The size is compared first, so memcmp never reads past a short input: two bytes simply do not
// match "GST".
bool StartsWith(Bytes bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
// Each byte is widened to 32 bits before its shift; a byte of 0x80 or more shifted by 24 as a
// plain int would reach the sign bit.
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

constexpr std::string_view GstSignature = "GST";
constexpr std::string_view BlastEmSignature{"BLSTSZ\x01\x07", 8};
// The prefix claims a file for this format whatever its version, and only the full tag lets it be
// read. That is how another version gets reported by its tag instead of as an unknown file.
constexpr std::string_view GenesisPlusPrefix = "GENPLUS-GX";
constexpr std::string_view GenesisPlusTag = "GENPLUS-GX 1.7.6";
constexpr std::string_view RetroArchSignature = "RASTATE";

// GST: where each part lies, and where VRAM, the last read, ends.
constexpr std::size_t GstRegisters = 0xFA;
constexpr std::size_t GstCram = 0x112;
constexpr std::size_t GstVsram = 0x192;
// VRAM lies last and ends at 0x12478 + 0x10000 = 0x22478, so one size check against that end
// covers the other parts too.
constexpr std::size_t GstVram = 0x12478;

// BlastEm's VDP section: version, VRAM size, VRAM, CRAM and VSRAM (64
// words each), the sprite cache, then the registers.
constexpr std::uint16_t BlastEmVdpSection = 3;
constexpr std::size_t BlastEmSectionHead = 2 + 4;
// The section stores 64 words though only VsramWords of them are read; the full 64 must be counted
// to reach what follows.
constexpr std::size_t BlastEmVsramWords = 64;
constexpr std::size_t BlastEmSpriteCache = 320;
constexpr std::size_t BlastEmCram = 2 + VramBytes;
constexpr std::size_t BlastEmVsram = BlastEmCram + CramWords * 2;
// In numbers: CRAM at 65538, VSRAM at 65666, registers at 65666 + 128 + 320 = 66114. With its 24
// registers a section therefore needs 66138 bytes.
constexpr std::size_t BlastEmRegisters = BlastEmVsram + BlastEmVsramWords * 2 + BlastEmSpriteCache;

// Genesis Plus GX 1.7.6, from its tag's first byte.
constexpr std::size_t GenesisPlusVram = 0x12425;
constexpr std::size_t GenesisPlusCram = 0x22425;
constexpr std::size_t GenesisPlusVsram = 0x224A5;
// The parts follow one another: 0x12425 + 0x10000 is 0x22425, and VSRAM and the registers each
// start 0x80 bytes further on. The registers end last, at 0x2253D.
constexpr std::size_t GenesisPlusRegisters = 0x22525;
constexpr std::uint16_t GenesisPlusColourBits = 0x1FF;

// RetroArch's container: the signature and a version byte, then blocks
// of a 4-byte tag and a little-endian size, each padded to 8 bytes.
constexpr std::size_t RetroArchHead = 8;
constexpr std::size_t RetroArchBlockHead = 8;
constexpr std::size_t RetroArchAlign = 8;

// State stays empty on failure. Reasons whose text needs no numbers leave Have and Need at zero.
ReadResult Fail(Failure why, Format kind, std::uint64_t have = 0, std::uint64_t need = 0) {
  ReadResult result;
  result.Why = why;
  result.Kind = kind;
  result.Have = have;
  result.Need = need;
  return result;
}

// A tag as a message may show it: its printable ASCII up to the first NUL,
// or nothing when it holds anything else.
std::string PrintableTag(Bytes bytes, std::size_t most) {
  std::string tag;
  for (std::size_t i = 0; i < std::min(most, bytes.size()); ++i) {
    const std::uint8_t c = bytes[i];
    if (c == 0) break;
    // One unprintable byte drops the whole tag, not just that byte, so no control character
    // reaches a message.
    if (c < 0x20 || c > 0x7E) return "";
    tag += static_cast<char>(c);
  }
  while (!tag.empty() && tag.back() == ' ') tag.pop_back();
  // Trailing spaces are gone by now, so a tag of spaces alone is empty as well, and FailureText
  // words it as not text.
  return tag;
}

ReadResult Done(VideoState state) {
  ReadResult result;
  // The format is copied out first, so nothing is read from `state` after it has been moved away.
  result.Kind = state.Kind;
  result.State = std::move(state);
  return result;
}

ReadResult ReadGst(Bytes bytes) {
  if (bytes.size() < GstVram + VramBytes)
    return Fail(Failure::Truncated, Format::Gst, bytes.size(), GstVram + VramBytes);
  VideoState state;
  state.Kind = Format::Gst;
  std::copy_n(bytes.data() + GstRegisters, RegisterCount, state.Registers.begin());
  for (std::size_t i = 0; i < CramWords; ++i) state.Cram[i] = Le16(bytes.data() + GstCram + 2 * i);
  for (std::size_t i = 0; i < VsramWords; ++i) state.Vsram[i] = Le16(bytes.data() + GstVsram + 2 * i);
  // GST keeps VRAM in the VDP's own byte order, so it is copied as a block, while the colour and
  // scroll words around it need Le16.
  state.Vram.assign(bytes.begin() + GstVram, bytes.begin() + GstVram + VramBytes);
  return Done(std::move(state));
}

ReadResult ReadBlastEm(Bytes bytes) {
  std::size_t at = BlastEmSignature.size();
  // `at` never passes the end of the bytes: the signature has been matched, and a section is
  // stepped over only when it lies wholly inside. The subtraction below therefore cannot wrap.
  // Each round moves on by at least the 6 bytes of a head, so the loop ends even on sections of
  // size zero.
  while (true) {
    if (bytes.size() - at < BlastEmSectionHead) {
      // The sections end (or are cut short in a head) before the VDP's.
      return Fail(at == bytes.size() ? Failure::NoVdp : Failure::Truncated, Format::BlastEm, bytes.size(),
                  at + BlastEmSectionHead);
    }
    const std::uint16_t id = Be16(bytes.data() + at);
    const std::uint32_t size = Be32(bytes.data() + at + 2);
    const std::size_t body = at + BlastEmSectionHead;
    if (id == BlastEmVdpSection) {
      // `held` is the part of the section that is really present, which may be less than its head
      // says. The order of the three checks decides the message: the VRAM size comes first,
      // because a section with 16 KiB would otherwise be reported as too short. Next comes a head
      // that declares too little, and last a file that stops early.
      const std::size_t held = std::min<std::size_t>(size, bytes.size() - body);
      if (held >= 2 && bytes[body + 1] != VramBytes / 1024) {
        return Fail(Failure::VramSize, Format::BlastEm, bytes[body + 1], VramBytes / 1024);
      }
      if (size < BlastEmRegisters + RegisterCount) {
        return Fail(Failure::VdpShort, Format::BlastEm, size, BlastEmRegisters + RegisterCount);
      }
      if (held < BlastEmRegisters + RegisterCount) {
        return Fail(Failure::Truncated, Format::BlastEm, bytes.size(), body + BlastEmRegisters + RegisterCount);
      }
      const std::uint8_t* vdp = bytes.data() + body;
      VideoState state;
      state.Kind = Format::BlastEm;
      state.Vram.assign(vdp + 2, vdp + 2 + VramBytes);
      for (std::size_t i = 0; i < CramWords; ++i) state.Cram[i] = Be16(vdp + BlastEmCram + 2 * i);
      for (std::size_t i = 0; i < VsramWords; ++i) state.Vsram[i] = Be16(vdp + BlastEmVsram + 2 * i);
      std::copy_n(vdp + BlastEmRegisters, RegisterCount, state.Registers.begin());
      return Done(std::move(state));
    }
    // The size is compared with what is left instead of being added to `body`, so a huge value
    // cannot overflow; the sum for the message is made in 64 bits.
    if (size > bytes.size() - body) {
      return Fail(Failure::Truncated, Format::BlastEm, bytes.size(), std::uint64_t{body} + size);
    }
    at = body + size;
  }
}

// The console's colour word of a Genesis Plus GX colour, BBBGGGRRR.
std::uint16_t ConsoleColour(std::uint16_t c) {
  // Each 3-bit channel moves up to its place in the console's word, leaving the bit below it
  // clear: 0x047 (blue 1, green 0, red 7) becomes 0x20E, and 0x1FF becomes 0x0EEE.
  return static_cast<std::uint16_t>(((c >> 6 & 7) << 9) | ((c >> 3 & 7) << 5) | ((c & 7) << 1));
}

ReadResult ReadGenesisPlus(Bytes bytes) {
  // The tag is tested before the length, so a state of another version is refused by name even
  // when it is shorter than this layout. The bytes must start at the tag, since the offsets count
  // from there.
  if (!StartsWith(bytes, GenesisPlusTag)) {
    ReadResult result = Fail(Failure::OtherTag, Format::GenesisPlusGx);
    result.Tag = PrintableTag(bytes, GenesisPlusTag.size());
    return result;
  }
  const std::size_t need = GenesisPlusRegisters + RegisterCount;
  if (bytes.size() < need) return Fail(Failure::Truncated, Format::GenesisPlusGx, bytes.size(), need);
  VideoState state;
  state.Kind = Format::GenesisPlusGx;
  for (std::size_t i = 0; i < CramWords; ++i) {
    const std::uint16_t c = Le16(bytes.data() + GenesisPlusCram + 2 * i);
    // The core keeps a Mega Drive's colours in 9 bits; anything more is
    // another system's state (or no state of this layout).
    if (c & ~GenesisPlusColourBits) return Fail(Failure::NotMegaDrive, Format::GenesisPlusGx, c);
    state.Cram[i] = ConsoleColour(c);
  }
  state.Vram.resize(VramBytes);
  // i ^ 1 swaps the two bytes of each pair: byte 0 comes from 1 and byte 1 from 0. As VramBytes is
  // even, the index stays inside VRAM.
  for (std::size_t i = 0; i < VramBytes; ++i) state.Vram[i] = bytes[GenesisPlusVram + (i ^ 1)];
  for (std::size_t i = 0; i < VsramWords; ++i) state.Vsram[i] = Le16(bytes.data() + GenesisPlusVsram + 2 * i);
  std::copy_n(bytes.data() + GenesisPlusRegisters, RegisterCount, state.Registers.begin());
  return Done(std::move(state));
}

ReadResult ReadRetroArch(Bytes bytes) {
  if (bytes.size() < RetroArchHead) return Fail(Failure::Truncated, Format::GenesisPlusGx, bytes.size(), RetroArchHead);
  if (bytes[7] != 1) return Fail(Failure::OtherContainer, Format::GenesisPlusGx, bytes[7], 1);
  std::size_t at = RetroArchHead;
  while (true) {
    // A container that stops between blocks, or inside a block's head, counts as holding no core
    // state, not as cut short.
    if (bytes.size() - at < RetroArchBlockHead) return Fail(Failure::NoCoreState, Format::GenesisPlusGx);
    const Bytes tag = bytes.subspan(at, 4);
    const std::uint32_t size = Le32(bytes.data() + at + 4);
    const std::size_t body = at + RetroArchBlockHead;
    // This is tested before the size, so whatever size an end block gives has no effect.
    if (StartsWith(tag, "END ")) return Fail(Failure::NoCoreState, Format::GenesisPlusGx);
    if (size > bytes.size() - body) {
      return Fail(Failure::BadContainer, Format::GenesisPlusGx, bytes.size(), std::uint64_t{body} + size);
    }
    if (StartsWith(tag, "MEM ")) {
      const Bytes core = bytes.subspan(body, size);
      ReadResult result;
      if (StartsWith(core, GenesisPlusPrefix)) {
        // Have and Need in a failure from here count from the start of the core's state, not from
        // the start of the container.
        result = ReadGenesisPlus(core);
      } else {
        result = Fail(Failure::OtherCore, Format::GenesisPlusGx);
        result.Tag = PrintableTag(core, GenesisPlusTag.size());
      }
      // Set on failures too, so a caller can tell where the refused state came from.
      result.Container = true;
      return result;
    }
    // Rounds up to a multiple of 8: a size of 13 takes 16 bytes and a size of 16 stays 16.
    const std::size_t padded = (std::size_t{size} + RetroArchAlign - 1) / RetroArchAlign * RetroArchAlign;
    // The last block's padding may be missing from the file; the minimum keeps `at` within the
    // bytes, which the subtraction at the top of the loop needs.
    at = std::min(bytes.size(), body + padded);
  }
}

}  // namespace

// True promises a known beginning and no more: the three bytes "GST" alone pass here, and
// ReadState then reports them as Truncated. A format added to ReadState needs its signature here
// as well.
bool HasStateSignature(std::span<const std::uint8_t> bytes) {
  return StartsWith(bytes, GstSignature) || StartsWith(bytes, BlastEmSignature) ||
         StartsWith(bytes, GenesisPlusPrefix) || StartsWith(bytes, RetroArchSignature);
}

// No signature is the beginning of another, so the order of these tests does not change the
// answer.
ReadResult ReadState(std::span<const std::uint8_t> bytes) {
  if (StartsWith(bytes, BlastEmSignature)) return ReadBlastEm(bytes);
  if (StartsWith(bytes, GenesisPlusPrefix)) return ReadGenesisPlus(bytes);
  if (StartsWith(bytes, RetroArchSignature)) return ReadRetroArch(bytes);
  if (StartsWith(bytes, GstSignature)) return ReadGst(bytes);
  // The format has no meaning here; FailureText does not name it for NotAState.
  return Fail(Failure::NotAState, Format::Gst);
}

std::string FailureText(const ReadResult& read) {
  const auto dec = [](std::uint64_t v) { return DecString(static_cast<std::int64_t>(v)); };
  const std::string name(FormatName(read.Kind));
  std::string head = "is no save state zembrik reads: it reads GST, BlastEm and Genesis Plus GX states";
  const std::string tag = read.Tag.empty() ? std::string("a tag that is not text") : "the tag \"" + read.Tag + "\"";
  switch (read.Why) {
    // Both leave the switch and get the bare sentence at the end.
    case Failure::None:
    case Failure::NotAState:
      break;
    case Failure::Truncated:
      return head + "; it begins as a" + (read.Kind == Format::Gst ? " " : "n ") + name + " state but ends at " +
             dec(read.Have) + " bytes, before its video memory ends at " + dec(read.Need) + " (cut short?)";
    case Failure::NoVdp:
      return head + "; it is a BlastEm state without a VDP section";
    case Failure::VdpShort:
      return head + "; it is a BlastEm state whose VDP section holds " + dec(read.Have) + " bytes, not the " +
             dec(read.Need) + " it takes";
    case Failure::VramSize:
      return head + "; it is a BlastEm state of " + dec(read.Have) +
             " KiB of video memory, not a Mega Drive's 64 (a Master System's or Game Gear's?)";
    case Failure::OtherTag:
      return head + " (Genesis Plus GX's of its version 1.7.6, tagged \"GENPLUS-GX 1.7.6\"); this one has " + tag +
             ", whose layout zembrik does not know";
    case Failure::OtherCore:
      return head + "; it is a RetroArch state of another core than Genesis Plus GX (its state begins with " + tag +
             ")";
    case Failure::NoCoreState:
      return head + "; it is a RetroArch state that holds no core state (no \"MEM \" block)";
    case Failure::BadContainer:
      return head + "; it is a RetroArch state whose blocks run past its end (to " + dec(read.Need) + " of " +
             dec(read.Have) + " bytes; cut short?)";
    case Failure::OtherContainer:
      return head + "; it is a RetroArch state of container version " + dec(read.Have) + ", where 1 is read";
    case Failure::NotMegaDrive:
      return head +
             "; it is a Genesis Plus GX state, but its colours are not a Mega Drive's (a Master System's or "
             "Game Gear's state?)";
  }
  return head;
}

std::string_view FormatName(Format format) {
  switch (format) {
    case Format::BlastEm:
      return "BlastEm";
    case Format::GenesisPlusGx:
      return "Genesis Plus GX 1.7.6";
    case Format::Gst:
      break;
  }
  return "GST";
}

std::array<std::uint8_t, 32> PaletteLineWords(const VideoState& state, unsigned line) {
  std::array<std::uint8_t, 32> words{};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint16_t c = state.Cram[std::size_t{line & 3} * 16 + i] & 0x0EEE;
    words[2 * i] = static_cast<std::uint8_t>(c >> 8);
    words[2 * i + 1] = static_cast<std::uint8_t>(c);
  }
  return words;
}

}  // namespace zembrik::state
