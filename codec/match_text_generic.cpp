// The search for every x86-64 (and any other) processor.
#define ZEMBRIK_MATCH_VARIANT Generic
#include "codec/match_core.inl"
