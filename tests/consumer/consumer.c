/* A C program that links the installed zembrik library: the worked example,
 * the tile corpus packed and unpacked piece by piece (both encoders), and
 * the error returns. Prints "consumer: ok" and exits 0 when all hold.
 *   consumer CORPUS_FILE... */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zembrik.h>

/* Counts the failed checks over the whole run; main turns any count but zero into exit status 1. */
static int failures = 0;

/* A failed check is printed and counted, and the program goes on. Code that cannot continue after
   a failure has to test the condition again itself, as round_trip does for a failed encode and
   main for a file that did not open. The do-while makes the macro a single statement, so it can
   stand in an if without braces. */
#define CHECK(condition)                                                        \
  do {                                                                          \
    if (!(condition)) {                                                         \
      fprintf(stderr, "consumer: %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                               \
    }                                                                           \
  } while (0)

/* Takes 1 to ZEMBRIK_PIECE_SIZE bytes: `back` has no room for more. */
static void round_trip(const unsigned char* piece, size_t size) {
  unsigned char block[ZEMBRIK_ENCODE_BOUND];
  unsigned char back[ZEMBRIK_PIECE_SIZE];
  for (int optimal = 0; optimal <= 1; ++optimal) {
    const size_t length = zembrik_encode(piece, size, block, sizeof block, optimal);
    CHECK(length != ZEMBRIK_ERROR && length <= ZEMBRIK_ENCODE_BOUND);
    /* The error value is no length, so it must not reach the decoder as the block's size. */
    if (length == ZEMBRIK_ERROR) return;
    CHECK(zembrik_decode_bound(block, length) == size);
    size_t consumed = 0;
    CHECK(zembrik_decode(block, length, back, sizeof back, &consumed) == size);
    CHECK(consumed == length);
    CHECK(memcmp(back, piece, size) == 0);
  }
  /* A block halfway between the smallest and the all-literal one. */
  const size_t smallest = zembrik_encode(piece, size, block, sizeof block, 1);
  /* For a piece of 32 bytes the all-literal block has 2 + 32 + 4 = 38 bytes; with a smallest one
     of 20 the length asked for is 29. Some lengths cannot be made for some pieces, so this needs
     corpus pieces that have a block of exactly the halfway length. */
  const size_t length = (smallest + 2 + size + (size + 7) / 8) / 2;
  CHECK(zembrik_encode_to_length(piece, size, length, block, length) == length);
  size_t consumed = 0;
  CHECK(zembrik_decode(block, length, back, sizeof back, &consumed) == size);
  CHECK(consumed == length && memcmp(back, piece, size) == 0);
}

int main(int argc, char** argv) {
  const unsigned char example[] = {0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0};
  unsigned char out[64];
  size_t consumed = 0;
  /* The two literals A and B and a copy of four bytes make the six. */
  CHECK(zembrik_decode_bound(example, sizeof example) == 6);
  CHECK(zembrik_decode(example, sizeof example, out, sizeof out, &consumed) == 6);
  CHECK(memcmp(out, "ABABAB", 6) == 0);
  CHECK(consumed == 7);
  CHECK(zembrik_decode(example, sizeof example, out, sizeof out, NULL) == 6);
  CHECK(strlen(zembrik_version()) >= 5);
  CHECK(strcmp(zembrik_version(), ZEMBRIK_VERSION_STRING) == 0); /* the header and the library agree */

  /* Errors write nothing past the capacity. */
  memset(out, 0xEE, sizeof out);
  CHECK(zembrik_decode(example, sizeof example, out, 5, NULL) == ZEMBRIK_ERROR);
  /* out[5] is the first byte past the capacity of 5. The five before it are not looked at here. */
  CHECK(out[5] == 0xEE);
  CHECK(zembrik_decode(NULL, 3, out, sizeof out, NULL) == ZEMBRIK_ERROR);
  CHECK(zembrik_decode(example, sizeof example, NULL, 10, NULL) == ZEMBRIK_ERROR);
  CHECK(zembrik_decode_bound(NULL, 1) == ZEMBRIK_ERROR);
  /* A null input is an error with a size of 3 but an empty input with size 0, and then a null
     output will do as well. */
  CHECK(zembrik_decode(NULL, 0, NULL, 0, &consumed) == 0 && consumed == 0);
  unsigned char big[ZEMBRIK_PIECE_SIZE + 1] = {0};
  unsigned char block[ZEMBRIK_ENCODE_BOUND];
  CHECK(zembrik_encode(big, sizeof big, block, sizeof block, 0) == ZEMBRIK_ERROR);
  /* The last argument chooses the encoder: 0 and 1 are used above, and 2 is refused. */
  CHECK(zembrik_encode(big, 10, block, sizeof block, 2) == ZEMBRIK_ERROR);
  CHECK(zembrik_encode(NULL, 10, block, sizeof block, 0) == ZEMBRIK_ERROR);
  /* The smaller block here is a size word (2), a flags byte (1), the literals ABC (3) and a copy
     word for the other nine bytes (2): 8 in all, so a capacity of 7 falls one short. */
  CHECK(zembrik_encode((const unsigned char*)"ABCABCABCABC", 12, block, 7, 0) == ZEMBRIK_ERROR);
  CHECK(zembrik_encode((const unsigned char*)"ABCABCABCABC", 12, block, 8, 0) == 8);
  CHECK(zembrik_encode(NULL, 0, block, sizeof block, 0) == 2 && block[0] == 0 && block[1] == 0);
  CHECK(zembrik_encode_to_length(big, sizeof big, 2400, block, sizeof block) == ZEMBRIK_ERROR);
  CHECK(zembrik_encode_to_length((const unsigned char*)"ABCABCABCABC", 12, 15, block, 14) == ZEMBRIK_ERROR);
  /* Twelve literals need two flags bytes, so the longest block has 2 + 12 + 2 = 16 bytes and 17 is
     out of reach. */
  CHECK(zembrik_encode_to_length((const unsigned char*)"ABCABCABCABC", 12, 17, block, sizeof block) == ZEMBRIK_ERROR);
  CHECK(zembrik_encode_to_length((const unsigned char*)"ABCABCABCABC", 12, 15, block, 15) == 15);
  CHECK(zembrik_encode_to_length(NULL, 0, 2, block, 2) == 2 && block[0] == 0 && block[1] == 0);

  /* An insert: the same piece gives the same image; an edited one of the
   * same size goes in at the old length; a buffer too small says what is
   * needed and receives nothing. */
  {
    unsigned char image[64];
    unsigned char next[64];
    unsigned char piece[12];
    memcpy(piece, "ABCABCABCABC", 12);
    memset(image, 0xFF, sizeof image);
    /* Packs straight into the image, which gives a block at 16 to 23 with 0xFF on both sides. */
    const size_t length = zembrik_encode(piece, 12, image + 16, 48, 0);
    CHECK(length == 8);
    zembrik_insert_facts facts;
    CHECK(zembrik_insert(image, sizeof image, 16, piece, 12, NULL, next, sizeof next, NULL, 0, &facts) == 64);
    CHECK(facts.error == ZEMBRIK_INSERT_DONE && strcmp(facts.encoder, "greedy") == 0 && facts.packed_size == 8);
    CHECK(memcmp(next, image, sizeof image) == 0);
    /* The buffer still holds the result of the insert before, so it is refilled to make a write by
       the refused call visible. */
    memset(next, 0xEE, sizeof next);
    CHECK(zembrik_insert(image, sizeof image, 16, piece, 12, NULL, next, 63, NULL, 0, &facts) == ZEMBRIK_ERROR);
    CHECK(facts.error == ZEMBRIK_INSERT_SMALL_BUFFER && facts.image_size == 64 && next[0] == 0xEE);
    CHECK(zembrik_insert(image, sizeof image, 16, piece, 11, NULL, next, sizeof next, NULL, 0, &facts) ==
          ZEMBRIK_ERROR);
    CHECK(facts.error == ZEMBRIK_INSERT_SIZE_MISMATCH && strlen(facts.message) > 0);
    CHECK(facts.reason == ZEMBRIK_INSERT_REASON_DECODED_SIZE && facts.figure_size == 12 && facts.figure_needed == 11);
    /* The arguments are those of the first insert, which succeeded, but for the null facts: an
       insert must have somewhere to report. */
    CHECK(zembrik_insert(image, sizeof image, 16, piece, 12, NULL, next, sizeof next, NULL, 0, NULL) == ZEMBRIK_ERROR);
  }

  size_t pieces = 0;
  for (int i = 1; i < argc; ++i) {
    FILE* f = fopen(argv[i], "rb");
    CHECK(f != NULL);
    if (!f) continue;
    unsigned char piece[ZEMBRIK_PIECE_SIZE];
    size_t got;
    /* Cuts the file into pieces with a shorter one at the end: with pieces of 2048 bytes, a file
       of 5000 gives 2048, 2048 and 904. */
    while ((got = fread(piece, 1, sizeof piece, f)) > 0) {
      round_trip(piece, got);
      ++pieces;
    }
    fclose(f);
  }
  /* Running without files is allowed, but files that were named must yield at least one piece, so
     an empty corpus does not pass as a success. */
  CHECK(argc == 1 || pieces > 0);
  if (failures == 0) printf("consumer: ok, %zu pieces\n", pieces);
  return failures == 0 ? 0 : 1;
}
