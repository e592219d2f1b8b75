// service/suggest_internal.h: the suggested order with a chosen limit of the exhaustive search,
// so that the tests can set the quick search against the exact one on the same lines.
//
// Thread safety: a pure function.
#ifndef ORVO_SERVICE_SUGGEST_INTERNAL_H_
#define ORVO_SERVICE_SUGGEST_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "orvo/suggest.h"

namespace orvo::service {

// SuggestOrder (orvo/suggest.h) with the exhaustive search for orders with pins up to
// `exact_limit` free lines instead of kSuggestExactLimit.
SuggestedOrder SuggestOrderWithExactLimit(std::span<const SuggestLine> lines, int64_t start,
                                          size_t exact_limit);

}  // namespace orvo::service

#endif  // ORVO_SERVICE_SUGGEST_INTERNAL_H_
