// Checks of the fuzz targets: they abort in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

// Evaluates the condition exactly once and, when it is false, prints its text and place to stderr
// before aborting, which a fuzzer reports as a crash; the do/while (0) makes it a single
// statement, so it can follow an unbraced if, even one with an else.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)
