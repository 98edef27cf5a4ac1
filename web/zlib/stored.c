/* zlib streams of stored deflate blocks (see zlib.h here). */
#include "zlib.h"

#include <string.h>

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
  crc = ~crc & 0xFFFFFFFFUL;
  for (uInt i = 0; i < len; ++i) crc = table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
  return ~crc & 0xFFFFFFFFUL;
}

static uLong Adler32(const Bytef* buf, uLong len) {
  uLong a = 1, b = 0;
  for (uLong i = 0; i < len; ++i) {
    a = (a + buf[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

uLong compressBound(uLong sourceLen) { return 2 + 5 * (sourceLen / StoredMost + 1) + sourceLen + 4; }

int compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
  (void)level;
  if (*destLen < compressBound(sourceLen)) return Z_BUF_ERROR;
  Bytef* out = dest;
  *out++ = 0x78;
  *out++ = 0x01;
  uLong at = 0;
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

int uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  if (sourceLen < 2 || (source[0] & 0x0F) != 8 || ((source[0] << 8) | source[1]) % 31 != 0 || (source[1] & 0x20))
    return Z_DATA_ERROR;
  uLong at = 2, written = 0;
  for (int last = 0; !last;) {
    if (at + 5 > sourceLen || (source[at] & 0x06) != 0) return Z_DATA_ERROR;
    last = source[at] & 1;
    const uLong n = source[at + 1] | ((uLong)source[at + 2] << 8);
    const uLong check = source[at + 3] | ((uLong)source[at + 4] << 8);
    if ((n ^ 0xFFFF) != check) return Z_DATA_ERROR;
    at += 5;
    if (at + n > sourceLen) return Z_DATA_ERROR;
    if (written + n > *destLen) return Z_BUF_ERROR;
    memcpy(dest + written, source + at, n);
    written += n;
    at += n;
  }
  if (at + 4 > sourceLen) return Z_DATA_ERROR;
  const uLong adler =
      ((uLong)source[at] << 24) | ((uLong)source[at + 1] << 16) | ((uLong)source[at + 2] << 8) | source[at + 3];
  if (adler != Adler32(dest, written)) return Z_DATA_ERROR;
  *destLen = written;
  return Z_OK;
}
