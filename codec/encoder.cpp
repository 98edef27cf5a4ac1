// The block encoder keeps its block as one text: WindowSize bytes of fill,
// then the piece. At input position t the window from the write position
// (WindowStart + t) on is text[t .. t + 1024) and the lookahead starts at
// text[t + 1024], which is the form the match search works on. Copies are
// found through hash chains of three-byte prefixes, linked as the lookahead
// moves on; a crowded prefix goes to the exhaustive bit-parallel search,
// whose byte bitmaps are built the first time a block needs them.
//
// The working memory (about 120 KB) is kept per thread and reused, so a
// block costs no allocation; the bitmaps are cleared after each block that
// built them, which is cheaper than clearing them all.
#include "codec/encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/match_internal.h"

#if ZEMBRIK_INDEX_CHECKS
#include <cstdio>
#include <cstdlib>
#endif

namespace zembrik {
namespace {

constexpr std::size_t TextBytes = internal::BlockTextBytes;
constexpr std::size_t MapWords = internal::ByteMapWords(TextBytes);

struct Workspace {
  std::uint8_t Text[TextBytes];
  std::uint64_t Maps[256 * MapWords];  // all zero between blocks
  internal::PrefixChains Chains;
};

Workspace& ThreadWorkspace() {
  thread_local const std::unique_ptr<Workspace> work = std::make_unique<Workspace>();
  return *work;
}

}  // namespace

std::size_t EncodeBlock(std::span<const std::uint8_t> piece, std::span<std::uint8_t> out) {
  const std::size_t n = std::min(piece.size(), BlockSize);
  if (n == 0) {
    out[0] = 0;
    out[1] = 0;
    return SizeWordBytes;
  }

  Workspace* const work = &ThreadWorkspace();
  std::memset(work->Text, WindowFill, WindowSize);
  std::memcpy(work->Text + WindowSize, piece.data(), n);
  std::memset(work->Text + WindowSize + n, 0, TextBytes - WindowSize - n);
  const std::span<const std::uint8_t> text(work->Text, WindowSize + n);
  bool mapsBuilt = false;
  internal::ResetPrefixChains(work->Chains);
  internal::LinkFill(work->Chains);
  // Positions whose three-byte prefix lies within the text.
  const std::size_t linkable = WindowSize + n - 2;

#if ZEMBRIK_INDEX_CHECKS
  // A ring window kept by the rules of the format, compared with the text
  // after every token.
  std::uint8_t ring[WindowSize];
  std::memset(ring, WindowFill, WindowSize);
#endif

  std::size_t length = SizeWordBytes;
  std::size_t flagsPlace = length++;
  unsigned flags = 0;
  unsigned bit = 0;
  for (std::size_t t = 0; t < n;) {
    const auto writePos = static_cast<std::uint16_t>((WindowStart + t) & WindowMask);
    const unsigned count = static_cast<unsigned>(std::min(LookaheadSize, n - t));
    const internal::LinearText linear{work->Text, work->Maps, MapWords, t};
    internal::LinkPrefixes(work->Chains, work->Text, std::min(WindowSize + t, linkable));
    MatchResult token = internal::FindCopyInText(linear, work->Chains, writePos, count);
    if (token.Len == 0) {
      if (!mapsBuilt) {
        internal::BuildByteMaps(text, work->Maps, MapWords);
        mapsBuilt = true;
      }
      token = internal::FindMatchInText(linear, writePos, count);
    }
    if (token.Len == 1) {
      flags |= 1u << bit;
      out[length++] = piece[t];
    } else {
      const std::uint16_t word = CopyWord(token.Len, token.Pos);
      out[length++] = static_cast<std::uint8_t>(word >> 8);
      out[length++] = static_cast<std::uint8_t>(word);
    }
#if ZEMBRIK_INDEX_CHECKS
    for (unsigned k = 0; k < token.Len; ++k) {
      const unsigned src = (token.Pos + k) & WindowMask;
      const std::uint8_t byte = token.Len == 1 ? piece[t] : ring[src];
      ring[(writePos + k) & WindowMask] = byte;
    }
    for (std::size_t j = 0; j < WindowSize; ++j) {
      if (ring[(writePos + token.Len + j) & WindowMask] != work->Text[t + token.Len + j]) {
        std::fprintf(stderr, "encoder text and ring window differ at t=%zu j=%zu\n", t, j);
        std::abort();
      }
    }
#endif
    t += token.Len;
    if (++bit == 8) {
      out[flagsPlace] = static_cast<std::uint8_t>(flags);
      flags = 0;
      bit = 0;
      if (t < n) flagsPlace = length++;
    }
  }
  if (bit > 0) out[flagsPlace] = static_cast<std::uint8_t>(flags);
  if (mapsBuilt) internal::ClearByteMaps(text, work->Maps, MapWords);

  const std::size_t stream = length - SizeWordBytes;
  out[0] = static_cast<std::uint8_t>(stream >> 8);
  out[1] = static_cast<std::uint8_t>(stream);
  return length;
}

std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> piece) {
  std::vector<std::uint8_t> block(MaxEncodedBlockSize);
  block.resize(EncodeBlock(piece, block));
  return block;
}

}  // namespace zembrik
