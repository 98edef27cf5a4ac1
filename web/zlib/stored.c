/* zlib streams of stored deflate blocks (see zlib.h here). */
#include "zlib.h"

#include <string.h>

/* Writes and reads zlib streams made of stored deflate blocks, and computes CRC-32 on its own.
   compress2 cuts the source into blocks of at most 65535 bytes and closes with an Adler-32 of the
   source. inflate is a state machine whose place lives in z_stream between calls, so input and
   output may come in pieces; inflateInit must set that state first. */
enum { StoredMost = 65535 };

uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  static uLong table[256];
  static int ready = 0;
  if (!ready) {
    for (uLong n = 0; n < 256; ++n) {
      uLong c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320UL ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    ready = 1;
  }
  /* Undoes the inversion made on return, so passing an earlier result as crc continues the same
     checksum. The mask matters where uLong is wider than 32 bits. */
  crc = ~crc & 0xFFFFFFFFUL;
  for (uInt i = 0; i < len; ++i) crc = table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
  return ~crc & 0xFFFFFFFFUL;
}

static uLong Adler32(const Bytef* buf, uLong len) {
  uLong a = 1, b = 0;
  for (uLong i = 0; i < len; ++i) {
    /* Reducing at each step keeps both sums below 65521, so each fits its 16-bit half of the
       result. */
    a = (a + buf[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

/* Two header bytes, five per block, the data and four checksum bytes. 65536 bytes need two blocks,
   giving 65552; exactly 65535 need one, so the bound is then five too high. */
uLong compressBound(uLong sourceLen) { return 2 + 5 * (sourceLen / StoredMost + 1) + sourceLen + 4; }

int compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
  (void)level;
  if (*destLen < compressBound(sourceLen)) return Z_BUF_ERROR;
  Bytef* out = dest;
  *out++ = 0x78;
  *out++ = 0x01;
  uLong at = 0;
  /* The body runs once even for an empty source, which still needs one final block, of length 0. */
  do {
    const uLong n = sourceLen - at < StoredMost ? sourceLen - at : StoredMost;
    *out++ = at + n == sourceLen ? 1 : 0;
    *out++ = (Bytef)(n & 0xFF);
    *out++ = (Bytef)(n >> 8);
    *out++ = (Bytef)(~n & 0xFF);
    *out++ = (Bytef)((~n >> 8) & 0xFF);
    if (n > 0) memcpy(out, source + at, n);
    out += n;
    at += n;
  } while (at < sourceLen);
  const uLong adler = Adler32(source, sourceLen);
  for (int shift = 24; shift >= 0; shift -= 8) *out++ = (Bytef)((adler >> shift) & 0xFF);
  *destLen = (uLongf)(out - dest);
  return Z_OK;
}

enum { ZlibHeader, BlockHeader, BlockBytes, Checksum, Ended };

int inflateInit(z_stream* strm) {
  strm->phase = ZlibHeader;
  strm->have = 0;
  strm->left = 0;
  strm->last = 0;
  strm->a = 1;
  strm->b = 0;
  strm->total_in = strm->total_out = 0;
  return Z_OK;
}

int inflateEnd(z_stream* strm) {
  (void)strm;
  return Z_OK;
}

/* Moves one input byte into strm->held. */
static void Hold(z_stream* strm) {
  strm->held[strm->have++] = *strm->next_in++;
  --strm->avail_in;
  ++strm->total_in;
}

int inflate(z_stream* strm, int flush) {
  (void)flush;
  int moved = 0;
  for (;;) {
    if (strm->phase == Ended) return Z_STREAM_END;
    if (strm->phase == BlockBytes) {
      /* Tested before asking for input or room, so a zero-length block, or one just finished,
         moves on even with both buffers exhausted. */
      if (strm->left == 0) {
        strm->phase = strm->last ? Checksum : BlockHeader;
        strm->have = 0;
        continue;
      }
      uLong n = strm->left;
      if (n > strm->avail_in) n = strm->avail_in;
      if (n > strm->avail_out) n = strm->avail_out;
      if (n == 0) return moved ? Z_OK : Z_BUF_ERROR;
      memcpy(strm->next_out, strm->next_in, n);
      for (uLong i = 0; i < n; ++i) {
        strm->a = (strm->a + strm->next_out[i]) % 65521;
        strm->b = (strm->b + strm->a) % 65521;
      }
      strm->next_in += n;
      strm->avail_in -= (uInt)n;
      strm->total_in += n;
      strm->next_out += n;
      strm->avail_out -= (uInt)n;
      strm->total_out += n;
      strm->left -= n;
      moved = 1;
      continue;
    }
    const uInt need = strm->phase == ZlibHeader ? 2 : strm->phase == BlockHeader ? 5 : 4;
    while (strm->have < need && strm->avail_in > 0) {
      Hold(strm);
      moved = 1;
    }
    /* The bytes gathered so far stay in held, so a header split across calls resumes where it
       stopped. */
    if (strm->have < need) return moved ? Z_OK : Z_BUF_ERROR;
    const Bytef* h = strm->held;
    strm->have = 0;
    if (strm->phase == ZlibHeader) {
      if ((h[0] & 0x0F) != 8 || ((h[0] << 8) | h[1]) % 31 != 0 || (h[1] & 0x20)) return Z_DATA_ERROR;
      strm->phase = BlockHeader;
    } else if (strm->phase == BlockHeader) {
      const uLong n = h[1] | ((uLong)h[2] << 8);
      /* Bits 1 and 2 give the block type, 0 for stored; the length must match its complement, as 5
         does 0xFFFA. */
      if ((h[0] & 0x06) != 0 || (n ^ 0xFFFF) != (h[3] | ((uLong)h[4] << 8))) return Z_DATA_ERROR;
      strm->last = h[0] & 1;
      strm->left = n;
      strm->phase = BlockBytes;
    } else {
      const uLong adler = ((uLong)h[0] << 24) | ((uLong)h[1] << 16) | ((uLong)h[2] << 8) | h[3];
      if (adler != ((strm->b << 16) | strm->a)) return Z_DATA_ERROR;
      strm->phase = Ended;
    }
  }
}
