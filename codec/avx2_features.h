// The instruction-set extensions the AVX2 build of the search is compiled
// for, and so the ones the processor must report before it runs: one list,
// read by CMakeLists.txt (and bench/ab_compare.sh) for the compile flags
// (-mavx2 ...) and by match_search.cpp for the run-time check.
#pragma once

#define ZEMBRIK_AVX2_FEATURES(X) X(avx2) X(popcnt) X(bmi) X(bmi2)
