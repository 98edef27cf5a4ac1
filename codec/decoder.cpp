// Block decoding into one linear buffer: WindowSize bytes of fill in front of
// the output stand for the untouched window, so that window cell c at any
// moment is the byte produced a distance of ((W - c) mod 1024, or 1024 when
// that is 0) before the write position W, and every copy is a plain
// overlapping copy within the buffer.
#include "codec/decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/format.h"

namespace zembrik {
namespace {

// Copies move 16 bytes at a time, and at least two such chunks.
constexpr std::size_t CopySlack = 16;
// Slack after the produced bytes that those chunks may write into.
constexpr std::size_t OutputSlack = 2 * CopySlack;

// Produces one copy of `length` bytes from `distance` bytes back.
inline void Copy(std::uint8_t* dst, std::size_t distance, std::size_t length) {
  const std::uint8_t* src = dst - distance;
  if (distance >= CopySlack) {
    // Chunks never overlap what they read; bytes written past `length` are
    // overwritten later or dropped. Two chunks always, as most copies are
    // short: fewer mispredicted loop ends.
    std::memcpy(dst, src, CopySlack);
    std::memcpy(dst + CopySlack, src + CopySlack, CopySlack);
    for (std::size_t k = 2 * CopySlack; k < length; k += CopySlack) std::memcpy(dst + k, src + k, CopySlack);
  } else if (distance >= 8) {
    // The same with 8-byte chunks, which read at least 8 bytes back.
    std::memcpy(dst, src, 8);
    std::memcpy(dst + 8, src + 8, 8);
    for (std::size_t k = 16; k < length; k += 8) std::memcpy(dst + k, src + k, 8);
  } else if (distance == 1) {
    std::memset(dst, src[0], length);
  } else {
    // The copy repeats with period `distance`, so also with any multiple of
    // it: once `step` (the first multiple of at least 8) bytes are produced
    // one by one, 8-byte chunks can be read `step` bytes back.
    const std::size_t step = distance * ((8 + distance - 1) / distance);
    std::size_t k = 0;
    for (; k < length && k < step; ++k) dst[k] = src[k];
    for (; k < length; k += 8) std::memcpy(dst + k, dst + k - step, 8);
  }
}

// The copy token at in[0..2) with `produced` bytes made so far; returns its
// length.
inline std::size_t CopyToken(const std::uint8_t* in, std::uint8_t* out, std::size_t produced) {
  const auto word = static_cast<std::uint16_t>((unsigned{in[0]} << 8) | in[1]);
  const std::size_t length = CopyLength(word);
  const unsigned writeCell = (WindowStart + produced) & WindowMask;
  std::size_t distance = (writeCell - CopyPosition(word)) & WindowMask;
  if (distance == 0) distance = WindowSize;
  Copy(out + produced, distance, length);
  return length;
}

std::size_t DecodeTokens(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t* consumed) {
  std::size_t count = 0;  // counted bytes taken after the size word
  std::size_t produced = 0;
  // Whole groups while a group's 17 bytes at most stay below the count: the
  // count need not be compared between their tokens.
  while (count + 17 <= n) {
    unsigned flags = in[count++];
    if (flags == 0xFF) {
      // Eight literals: one move.
      std::memcpy(out + produced, in + count, 8);
      produced += 8;
      count += 8;
      continue;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#elif defined(__clang__)
#pragma unroll
#endif
    for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
      if ((flags & 1) != 0) {
        out[produced++] = in[count++];
      } else {
        produced += CopyToken(in + count, out, produced);
        count += 2;
      }
    }
  }
  // The rest token by token, the count compared after each.
  unsigned flags = 0;
  unsigned bitsLeft = 0;
  while (count < n) {
    if (bitsLeft == 0) {
      flags = in[count++];
      bitsLeft = 8;
    }
    const bool literal = (flags & 1) != 0;
    flags >>= 1;
    --bitsLeft;
    if (literal) {
      out[produced++] = in[count++];
    } else {
      produced += CopyToken(in + count, out, produced);
      count += 2;
    }
  }
  *consumed = count;
  return produced;
}

// A buffer of at least `capacity` bytes whose first WindowSize bytes are the
// window fill. It is kept per thread and only grows: decoding writes behind
// the fill, never into it, so a block costs no allocation and no fill once
// the thread has decoded one as large.
std::uint8_t* DecodeBuffer(std::size_t capacity) {
  thread_local std::unique_ptr<std::uint8_t[]> buffer;
  thread_local std::size_t size = 0;
  if (size < capacity) {
    buffer.reset(new std::uint8_t[capacity]);
    size = capacity;
    std::memset(buffer.get(), WindowFill, WindowSize);
  }
  return buffer.get();
}

}  // namespace

DecodedBlock DecodeBlock(std::span<const std::uint8_t> data) {
  const auto at = [&](std::size_t i) -> unsigned { return i < data.size() ? data[i] : 0u; };
  const auto n = static_cast<std::uint16_t>((at(0) << 8) | at(1));

  // The stream reads at most n + 2 bytes after the size word; where the data
  // ends earlier, zero bytes stand in for the missing ones.
  const std::size_t reach = SizeWordBytes + std::size_t{n} + 2;
  std::unique_ptr<std::uint8_t[]> padded;
  const std::uint8_t* in = data.data();
  if (data.size() < reach) {
    padded = std::make_unique<std::uint8_t[]>(reach);  // zeroed
    std::copy(data.begin(), data.end(), padded.get());
    in = padded.get();
  }

  std::uint8_t* const buffer = DecodeBuffer(WindowSize + MaxDecodedSize(n) + OutputSlack);
  std::size_t count = 0;
  const std::size_t produced = DecodeTokens(in + SizeWordBytes, n, buffer + WindowSize, &count);

  DecodedBlock result;
  result.Bytes.assign(buffer + WindowSize, buffer + WindowSize + produced);
  result.Consumed = std::min(SizeWordBytes + count, data.size());
  return result;
}

}  // namespace zembrik
