/* The part of zlib's interface that util/png.cpp calls, for the page's
 * WebAssembly build, where no zlib is at hand. Streams are zlib streams of
 * stored (uncompressed) deflate blocks only: the page itself deflates and
 * inflates a PNG's picture data with the browser's CompressionStream and
 * DecompressionStream and hands the library stored streams. */
#ifndef ZEMBRIK_WEB_ZLIB_H
#define ZEMBRIK_WEB_ZLIB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Bytef;
typedef unsigned int uInt;
typedef unsigned long uLong;
typedef uLong uLongf;

#define Z_OK 0
#define Z_BUF_ERROR (-5)
#define Z_DATA_ERROR (-3)
#define Z_BEST_COMPRESSION 9

/* The CRC-32 of buf[0 .. len) continued from `crc` (0 to start), as zlib's. */
uLong crc32(uLong crc, const Bytef* buf, uInt len);
/* The most bytes compress2 writes for sourceLen bytes. */
uLong compressBound(uLong sourceLen);
/* source as a zlib stream of stored blocks (level is not used); Z_BUF_ERROR
 * when *destLen is below compressBound(sourceLen). */
int compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level);
/* The bytes of a zlib stream of stored blocks; Z_DATA_ERROR for any other
 * stream (compressed blocks, a bad header or checksum), Z_BUF_ERROR when
 * they do not fit in *destLen. */
int uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen);

#ifdef __cplusplus
}
#endif

#endif
