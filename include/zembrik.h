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
 * is given, and never writes past out_capacity. The buffers a call reads
 * must not change while it runs: another thread writing them meanwhile is a
 * data race, whose result C leaves undefined (a caller that cannot promise
 * it, such as a binding handed a buffer others may write, copies the bytes
 * first). An output that overlaps the input is refused where the function
 * would write before it has read the input (zembrik_decode,
 * zembrik_encode_to_length); zembrik_encode and zembrik_insert read all of
 * their input first and take such an output. MIT licence. */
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
 * NULL with in_size above 0, `out` NULL with out_capacity above 0, the
 * out_capacity bytes of `out` sharing a byte with the bytes of `in` read,
 * the first in_size of them up to 65,539). */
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

/* Encodes `piece` (piece_size bytes, at most ZEMBRIK_PIECE_SIZE) as a block
 * of exactly `length` bytes, size word included, that decodes back to the
 * piece, into `out`, and returns `length`. The lengths a piece can have run
 * from its smallest block (zembrik_encode with optimal 1) to its all-literal
 * block (2 + n + ceil(n / 8) for n bytes, at most ZEMBRIK_ENCODE_BOUND),
 * with rare single holes; an empty piece has only the length 2 (00 00).
 * Copies of 1 and 2 bytes may be used. The same piece and length give the
 * same bytes on every platform and build. Returns ZEMBRIK_ERROR, having
 * written nothing, when no block of that length exists, out_capacity is
 * below `length` or an argument is invalid (a NULL pointer with a size
 * above 0, piece_size above ZEMBRIK_PIECE_SIZE, `out` overlapping `piece`). */
ZEMBRIK_API size_t zembrik_encode_to_length(const unsigned char* piece, size_t piece_size, size_t length,
                                            unsigned char* out, size_t out_capacity);

/* The version of this header: ZEMBRIK_VERSION_STRING is "MAJOR.MINOR.PATCH",
 * ZEMBRIK_VERSION_NUMBER is MAJOR * 10000 + MINOR * 100 + PATCH, for
 * #if tests. The build checks them against its own version, so that the
 * header and the library it comes with agree. */
#define ZEMBRIK_VERSION_MAJOR 2
#define ZEMBRIK_VERSION_MINOR 1
#define ZEMBRIK_VERSION_PATCH 0
#define ZEMBRIK_VERSION_STRING "2.1.0"
#define ZEMBRIK_VERSION_NUMBER (ZEMBRIK_VERSION_MAJOR * 10000 + ZEMBRIK_VERSION_MINOR * 100 + ZEMBRIK_VERSION_PATCH)

/* The version of the library linked, "MAJOR.MINOR.PATCH": the
 * ZEMBRIK_VERSION_STRING of the header it was built with, which a program
 * run against a newer shared library of the same major version may find
 * newer than its own. */
ZEMBRIK_API const char* zembrik_version(void);

/* The structures a caller fills in or hands over (zembrik_insert_options,
 * zembrik_insert_facts, zembrik_region, zembrik_map_reference) keep their
 * size, fields and meanings for the whole of a major version, so that a
 * program built with an older header of it runs with a newer library. They
 * never grow: an option or fact added later comes with a new function
 * (zembrik_insert2, say) whose structure starts with a size_t field that
 * the caller sets to sizeof the structure it was built with, so that the
 * library reads and writes only the fields that caller knows; the functions
 * here stay as they are. Start each structure zero-initialised: a field set
 * to 0 asks for nothing. */

/* How zembrik_insert may put a piece back (zero-initialise, then set). */
typedef struct zembrik_insert_options {
  int move;                           /* 1: a block that does not fit moves (references rewritten) */
  int force;                          /* 1: the piece may decode to another size than the old block,
                                         and `at` may lie in a fill (ZEMBRIK_REGION_FILL) */
  int has_at;                         /* 1: a moved block goes to `at` */
  unsigned long long at;              /* an even offset: the padding at the end, the end, or a fill with force */
  const unsigned long long* pointers; /* the references to rewrite instead of the map's, or NULL (needs move) */
  size_t pointer_count;
  int keep_old; /* 1: a moved block's old space keeps its bytes (else filled with the padding byte) */
} zembrik_insert_options;

/* Why zembrik_insert did not do its job (zembrik_insert_facts.error). */
enum {
  ZEMBRIK_INSERT_DONE = 0,
  ZEMBRIK_INSERT_BAD_ARGUMENT = 1,  /* a NULL pointer, a piece over 2048 bytes, an offset outside the image, ... */
  ZEMBRIK_INSERT_NOT_A_BLOCK = 2,   /* the bytes at the offset do not end at their size word or run past the end */
  ZEMBRIK_INSERT_SIZE_MISMATCH = 3, /* the old block decodes to another size than the piece's (see force) */
  ZEMBRIK_INSERT_DOES_NOT_FIT = 4,  /* no block of the piece fits the old space (see move) */
  ZEMBRIK_INSERT_NO_REFERENCE = 5,  /* nothing refers to what would move */
  ZEMBRIK_INSERT_NO_ROOM = 6,       /* `at` is no free space, or the image would grow past 4 MiB */
  ZEMBRIK_INSERT_SMALL_BUFFER = 7,  /* out_capacity is below image_size, which gives the size needed */
  ZEMBRIK_INSERT_NO_MEMORY = 8,     /* the library could not obtain its working memory */
  ZEMBRIK_INSERT_INSIDE_LIVE = 9,   /* the offset lies in the header or inside another block */
  ZEMBRIK_INSERT_UNREACHABLE = 10,  /* a move would leave a block of the run reached by nothing */
  ZEMBRIK_INSERT_SELF_CHECK = 11    /* the new image failed the library's own check: a fault, please report */
};

/* Which rule refused zembrik_insert (zembrik_insert_facts.reason): the
 * numbers are fixed, and a new rule gets a new number. The figures of
 * zembrik_insert_facts that each one sets follow it (at: figure_at, value:
 * figure_value, size: figure_size, needed: figure_needed), and in brackets
 * the error that goes with it. */
enum {
  ZEMBRIK_INSERT_REASON_NONE = 0,                  /* not refused, or by no rule (NULL, SMALL_BUFFER, NO_MEMORY) */
  ZEMBRIK_INSERT_REASON_PIECE_TOO_LONG = 1,        /* size: the piece's bytes, over 2048 [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_IMAGE_TOO_LARGE = 2,       /* size: the image's bytes, above 256 MiB [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_OFFSET_OUTSIDE = 3,        /* at: the offset; size: the image's bytes [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_AT_WITHOUT_MOVE = 4,       /* at: the place; has_at without move [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_POINTERS_WITHOUT_MOVE = 5, /* at: the first pointer; pointers without move [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_AT_ODD = 6,                /* at: the place, an odd offset [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_POINTER_ODD = 7,           /* at: the pointer, an odd offset [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_POINTER_OUTSIDE = 8,       /* at: the pointer, its 4 bytes not inside; size: the image's
                                                      bytes [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_POINTER_IN_HEADER = 9,     /* at: the pointer, in the header [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_POINTER_IN_BLOCK = 10,     /* at: the pointer; value: the block it lies in [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_POINTERS_OVERLAP = 11,     /* at: the pointer; value: the one it overlaps [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_POINTER_ELSEWHERE = 12,    /* at: the pointer; value: what it holds, no block of the run
                                                      [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_NO_SIZE_WORD_END = 13,     /* at: the offset, whose bytes do not end at their size word;
                                                      size: the bytes they take [NOT_A_BLOCK] */
  ZEMBRIK_INSERT_REASON_PAST_IMAGE_END = 14,       /* at: the offset; size: the bytes from there to the end
                                                      [NOT_A_BLOCK] */
  ZEMBRIK_INSERT_REASON_DECODED_SIZE = 15,         /* at: the offset; size: what the old block decodes to; needed:
                                                      the piece's bytes [SIZE_MISMATCH] */
  ZEMBRIK_INSERT_REASON_IN_HEADER = 16,            /* at: the offset, in the header [INSIDE_LIVE] */
  ZEMBRIK_INSERT_REASON_INSIDE_BLOCK = 17,         /* at: the offset; value: the block it lies in [INSIDE_LIVE] */
  ZEMBRIK_INSERT_REASON_SMALLEST_TOO_LONG = 18,    /* needed: the smallest block's bytes, above space, the old
                                                      block's [DOES_NOT_FIT] */
  ZEMBRIK_INSERT_REASON_NO_EXACT_LENGTH = 19,      /* value: where the next block of its run starts; space: the old
                                                      block's length, which no block of the piece has [DOES_NOT_FIT] */
  ZEMBRIK_INSERT_REASON_NOTHING_REFERS = 20,       /* at: the offset; value: its run's first block [NO_REFERENCE] */
  ZEMBRIK_INSERT_REASON_BLOCK_UNREACHED = 21,      /* at: the block a move would leave reached by nothing; value: its
                                                      run's first block [UNREACHABLE] */
  ZEMBRIK_INSERT_REASON_AT_PAST_END = 22,          /* at: the place; size: the image's bytes [NO_ROOM] */
  ZEMBRIK_INSERT_REASON_AT_NOT_FREE = 23,          /* at: the place; needed: the bytes to place; value: the first
                                                      byte there that is no free space [NO_ROOM] */
  ZEMBRIK_INSERT_REASON_GROWS_PAST_LIMIT = 24,     /* size: the size the image would grow to, past 4 MiB [NO_ROOM] */
  ZEMBRIK_INSERT_REASON_CHECK_BLOCK = 25,          /* at: a block that does not hold what it should [SELF_CHECK] */
  ZEMBRIK_INSERT_REASON_CHECK_REFERENCE = 26,      /* at: a rewritten reference that does not hold its block's new
                                                      offset [SELF_CHECK] */
  ZEMBRIK_INSERT_REASON_CHECK_HEADER = 27,         /* at: a header byte changed other than checksum and ROM end
                                                      [SELF_CHECK] */
  ZEMBRIK_INSERT_REASON_CHECK_OTHER = 28,          /* at: a byte changed outside the stated changes [SELF_CHECK] */
  ZEMBRIK_INSERT_REASON_OVERLAPPING_BLOCKS = 29,   /* at: a block; value: the block it overlaps, so neither can be
                                                      written or moved [INSIDE_LIVE] */
  ZEMBRIK_INSERT_REASON_POINTER_IN_FREE = 30,      /* at: the pointer; value: the free space's first byte
                                                      [BAD_ARGUMENT] */
  ZEMBRIK_INSERT_REASON_HOLDS_LIVE = 31,           /* at: the offset; value: a listed block or a reference inside the
                                                      space the bytes there would take [INSIDE_LIVE] */
  ZEMBRIK_INSERT_REASON_AT_IN_FILL = 32            /* at: the place, in a fill (its bytes may be the game's data);
                                                      value: the fill's first byte; needed: the bytes to place; force
                                                      lets it [NO_ROOM] */
};

/* What zembrik_insert did, as the tool's --insert prints it. */
typedef struct zembrik_insert_facts {
  int error;           /* ZEMBRIK_INSERT_DONE or one of the reasons above */
  char message[512];   /* when error is set: what and why, naming no file, and what to set in the options
                        (cut to fit, NUL-terminated) */
  const char* encoder; /* "greedy", "optimal" (the smallest block) or "length"; a static string */
  size_t packed_size;  /* the new block's length, size word included */
  size_t space;        /* the old block's length */
  size_t bytes_left;   /* bytes of the old space after a shorter block, left as they were */
  int moved;           /* 1: the block moved to moved_to */
  unsigned long long moved_to;
  size_t reference_count; /* references rewritten; the first reference_capacity of them are stored */
  int checksum_updated;   /* 1: the header's checksum was recomputed as checksum */
  unsigned checksum;
  int grew;          /* 1: the image grew */
  size_t image_size; /* the new image's size (also with ZEMBRIK_INSERT_SMALL_BUFFER) */
  int unreached;     /* 1: done in place, but no reference reaches the block or a block of its run before it */
  int reason;        /* when error is set: which rule refused, a ZEMBRIK_INSERT_REASON_... */
  unsigned long long figure_at, figure_value, figure_size, figure_needed; /* its figures (see the reasons) */
} zembrik_insert_facts;

/* Puts `piece` (at most ZEMBRIK_PIECE_SIZE bytes) in place of the block
 * whose size word is at `offset` of `image`, by the rules of the tool's
 * --insert, every write checked against the image's map (see zembrik_map):
 * the bytes there must be a block that decodes to as many bytes as the
 * piece holds; the new block is exactly as long as the old one where the
 * piece's smallest block fits, and otherwise, with options->move, the
 * smallest block (or the whole run of consecutive blocks it belongs to)
 * moves to free space, the references to it are rewritten and its old
 * space is filled with padding (unless keep_old); a Mega Drive header's
 * checksum is kept. `at` (has_at) and `pointers` need move
 * (ZEMBRIK_INSERT_BAD_ARGUMENT otherwise). The result is checked before it
 * is returned (ZEMBRIK_INSERT_SELF_CHECK when it fails). `image` is never
 * changed: the new image goes to `out` (which may be the same memory:
 * `image` and `piece` are read whole before `out` is written). Returns the
 * new image's size,
 * or ZEMBRIK_ERROR with facts->error and facts->message saying why, having
 * written nothing to `out`; with ZEMBRIK_INSERT_SMALL_BUFFER,
 * facts->image_size is the capacity needed. The offsets of the rewritten
 * references go to `references` (up to references_capacity of them; NULL
 * with 0 when not wanted). `options` may be NULL (no move, no force);
 * `facts` must not be NULL. */
ZEMBRIK_API size_t zembrik_insert(const unsigned char* image, size_t image_size, unsigned long long offset,
                                  const unsigned char* piece, size_t piece_size, const zembrik_insert_options* options,
                                  unsigned char* out, size_t out_capacity, unsigned long long* references,
                                  size_t references_capacity, zembrik_insert_facts* facts);

/* The kinds of a map's regions (zembrik_region.kind). */
enum {
  ZEMBRIK_REGION_HEADER = 0, /* 0x000-0x1FF when "SEGA" stands at 0x100: vectors and header */
  ZEMBRIK_REGION_RUN = 1,    /* a run of consecutive blocks */
  ZEMBRIK_REGION_BLOCK = 2,  /* a block alone */
  ZEMBRIK_REGION_FREE = 3,   /* the padding that ends the image: a moved block may take it */
  ZEMBRIK_REGION_DATA = 4,   /* anything else, never written */
  ZEMBRIK_REGION_FILL = 5    /* a run of the padding byte inside the image: it may be the game's data,
                                and is written only by a move `at` it with force */
};

/* One region of an image's map. */
typedef struct zembrik_region {
  int kind;                       /* ZEMBRIK_REGION_... */
  unsigned long long start;       /* its first byte */
  unsigned long long end;         /* its last byte (inclusive) */
  size_t blocks;                  /* a run's or block's block count (0 for the other kinds) */
  unsigned long long first_block; /* the offset of its first block */
  size_t packed;                  /* its blocks' packed bytes, size words included */
  size_t decoded;                 /* the bytes they decode to */
  size_t first_reference;         /* the index of its first reference in `references` */
  size_t reference_count;         /* the references that point at its blocks */
} zembrik_region;

/* A reference: an even offset whose 4 bytes, big-endian, hold a block's offset. */
typedef struct zembrik_map_reference {
  unsigned long long at;     /* where its 4 bytes start */
  unsigned long long target; /* the offset of the block it holds */
} zembrik_map_reference;

/* The map of `image`, as the tool's --map prints it: its regions in offset
 * order, covering it without overlapping, and the references of each run
 * and block (even offsets outside the header, every block and the free
 * space, holding a block's offset, not overlapping another). Stores the
 * first region_capacity regions in `regions` and the first
 * reference_capacity references in `references` (each region's from its
 * first_reference on); NULL with 0 when not wanted. Returns the number of
 * regions, and the number of references in *reference_total (when not
 * NULL), so that a caller may ask again with room for all; ZEMBRIK_ERROR for
 * a NULL pointer with a size above 0 or when memory runs out. */
ZEMBRIK_API size_t zembrik_map(const unsigned char* image, size_t image_size, zembrik_region* regions,
                               size_t region_capacity, zembrik_map_reference* references, size_t reference_capacity,
                               size_t* reference_total);

#ifdef __cplusplus
}
#endif

#endif /* ZEMBRIK_H */
