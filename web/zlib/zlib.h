/* The part of zlib's interface that gfx/png.cpp calls, for the page's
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
#define Z_STREAM_END 1
#define Z_DATA_ERROR (-3)
#define Z_BUF_ERROR (-5)
#define Z_NO_FLUSH 0
#define Z_BEST_COMPRESSION 9

/* A zlib stream being inflated: the caller's fields as zlib's, then the
 * reader's own. */
typedef struct z_stream_s {
  Bytef* next_in;
  uInt avail_in;
  uLong total_in;
  Bytef* next_out;
  uInt avail_out;
  uLong total_out;
  int phase; /* the zlib header, a block's header, its bytes, the checksum, the end */
  uInt have; /* bytes of the header or checksum read so far */
  Bytef held[5];
  uLong left; /* bytes of the block still to copy */
  int last;   /* the block is the last */
  uLong a, b; /* the Adler-32 so far */
} z_stream;

/* The CRC-32 of buf[0 .. len) continued from `crc` (0 to start), as zlib's. */
uLong crc32(uLong crc, const Bytef* buf, uInt len);
/* The most bytes compress2 writes for sourceLen bytes. */
uLong compressBound(uLong sourceLen);
/* source as a zlib stream of stored blocks (level is not used); Z_BUF_ERROR
 * when *destLen is below compressBound(sourceLen). */
int compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level);
/* Starts inflating a zlib stream of stored blocks in *strm. */
int inflateInit(z_stream* strm);
/* Inflates as zlib's inflate does (flush is not used): from next_in into
 * next_out as far as both reach. Z_STREAM_END once the stream's checksum is
 * read, Z_DATA_ERROR for any other stream than one of stored blocks (a
 * compressed block, a bad header or checksum), Z_BUF_ERROR when no byte
 * could be read or written, else Z_OK. */
int inflate(z_stream* strm, int flush);
/* Ends an inflation (nothing to free). */
int inflateEnd(z_stream* strm);

#ifdef __cplusplus
}
#endif

#endif
