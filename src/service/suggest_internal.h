// service/suggest_internal.h: the suggested order with a chosen limit of the exhaustive search,
// and that search on its own, so that the tests can set the other searches against it.
//
// Thread safety: a pure function.
#ifndef ORVO_SERVICE_SUGGEST_INTERNAL_H_
#define ORVO_SERVICE_SUGGEST_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "orvo/suggest.h"

namespace orvo::service {

// SuggestOrder (orvo/suggest.h) with the exhaustive search for orders with pins up to
// `exact_limit` free lines instead of kSuggestExactLimit.
SuggestedOrder SuggestOrderWithExactLimit(std::span<const SuggestLine> lines, int64_t start,
                                          size_t exact_limit);

// The exhaustive search on its own, whatever the pins and however many free lines (its time
// and memory double with each free line): an order with the fewest late lines.
std::vector<size_t> ExhaustiveOrder(std::span<const SuggestLine> lines, int64_t start);

}  // namespace orvo::service

#endif  // ORVO_SERVICE_SUGGEST_INTERNAL_H_
