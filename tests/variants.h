// Runs a test body once per build of the search the processor can run: the
// generic one always, and the wider one where there is one.
#pragma once

#include <gtest/gtest.h>

#include "codec/match_internal.h"

namespace zembrik::testing_variants {

template <typename Body>
void ForEachSearchVariant(Body body) {
  const bool both = internal::HaveFastVariant();
  for (int pass = 0; pass < (both ? 2 : 1); ++pass) {
    const bool generic = pass == 1 || !both;
    internal::UseGenericSearchOnly(generic);
    SCOPED_TRACE(generic ? "generic search" : "fast search");
    body();
  }
  internal::UseGenericSearchOnly(false);
}

}  // namespace zembrik::testing_variants
