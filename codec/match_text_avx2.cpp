// The search built for AVX2, POPCNT and BMI2; run only where the processor
// reports them.
#define ZEMBRIK_MATCH_VARIANT Avx2
#include "codec/match_core.inl"
