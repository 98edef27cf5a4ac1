// The search built for the extensions of avx2_features.h; run only where the
// processor reports all of them.
#define ZEMBRIK_MATCH_VARIANT Avx2
#include "codec/match_core.inl"
