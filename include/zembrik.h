/* zembrik: the packed graphics blocks of "Tiny Toon Adventures - Buster's
 * Hidden Treasure" (Mega Drive), as a C library.
 *
 * A block is a big-endian 16-bit size word N and N bytes of token groups;
 * it decodes to the bytes its tokens produce. Encoding packs one piece of at
 * most ZEMBRIK_PIECE_SIZE bytes into one block, byte for byte as the
 * zembrik tool does.
 *
 * Every function is thread-safe, keeps no state a caller can see (working
 * memory is kept per thread), never reads or writes outside the buffers it
 * is given, and never writes past out_capacity. MIT licence. */
#ifndef ZEMBRIK_H
#define ZEMBRIK_H

#include <stddef.h>

#if defined(_WIN32) && defined(ZEMBRIK_SHARED)
#if defined(ZEMBRIK_BUILDING)
#define ZEMBRIK_API __declspec(dllexport)
#else
#define ZEMBRIK_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(ZEMBRIK_BUILDING)
#define ZEMBRIK_API __attribute__((visibility("default")))
#else
#define ZEMBRIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The result of a function that could not do its job. */
#define ZEMBRIK_ERROR ((size_t)-1)
/* The most bytes one block encodes. */
#define ZEMBRIK_PIECE_SIZE 2048
/* The largest block encoding can produce, size word included: 2048 literals
 * under 256 flags bytes, and the size word. */
#define ZEMBRIK_ENCODE_BOUND (2 + 2048 + 2048 / 8)

/* Decodes the block whose size word is in[0], reading at most in_size bytes
 * of `in` (a zero byte stands in for each byte the block asks for past
 * them, as the tool does at the end of a file). Writes the bytes produced to
 * `out` and returns their number (bytes of `out` after them, below
 * out_capacity, may be overwritten; none past it ever is); stores the bytes of `in` read, size word
 * included, in *consumed when `consumed` is not NULL. Returns ZEMBRIK_ERROR,
 * having written nothing, when out_capacity is smaller than the block's
 * output (zembrik_decode_bound gives it) or an argument is invalid (`in`
 * NULL with in_size above 0, `out` NULL with out_capacity above 0). */
ZEMBRIK_API size_t zembrik_decode(const unsigned char* in, size_t in_size, unsigned char* out, size_t out_capacity,
                                  size_t* consumed);

/* The exact number of bytes zembrik_decode produces for the same input, so
 * that a caller can size its buffer (at most 32 per counted byte, about
 * 2 MB); ZEMBRIK_ERROR for `in` NULL with in_size above 0. */
ZEMBRIK_API size_t zembrik_decode_bound(const unsigned char* in, size_t in_size);

/* Encodes `piece` (piece_size bytes, at most ZEMBRIK_PIECE_SIZE) as one
 * block into `out` and returns its length, size word included: with
 * optimal 0 the block the tool's encode mode writes (the greedy choice of
 * the longest copy at every step), with optimal 1 the smallest block that
 * decodes back to the piece. An empty piece gives the two bytes 00 00.
 * Returns ZEMBRIK_ERROR, having written nothing, when out_capacity is
 * smaller than the block (ZEMBRIK_ENCODE_BOUND always suffices) or an
 * argument is invalid (a NULL pointer with a size above 0, piece_size above
 * ZEMBRIK_PIECE_SIZE, optimal neither 0 nor 1). */
ZEMBRIK_API size_t zembrik_encode(const unsigned char* piece, size_t piece_size, unsigned char* out,
                                  size_t out_capacity, int optimal);

/* The library's version, "X.Y.Z". */
ZEMBRIK_API const char* zembrik_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEMBRIK_H */
