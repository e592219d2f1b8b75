// orvo/suggest.h: a suggested order for the lines of a work centre.
//
// The model is the planner's timeline: the lines' remaining times laid end to end, in the
// order of the list, from a start (the beginning of the day, or now for today). A line is late
// when it ends after its planned end. SuggestOrder proposes an order with as few late lines as
// it can find, keeping the lines the planner pinned at their places and, among the orders with
// that many late lines, keeping the given order as far as it can (precisely below). It needs no
// database: a client that has the lines calls it directly; the HTTP service calls it on the
// lines of its work-bill list.
//
// Times are whole numbers in one unit of the caller's choice (the service uses milliseconds);
// `start`, every `plan_end` and every `remaining` must be in that unit. Sums are taken in 128
// bits, so no input overflows.
//
// What is guaranteed, with n lines of which f are not pinned:
//   - `order` is a permutation of 0..n-1 with every pinned line at its own index.
//   - `late` is never more than `late_before`; when the given order already has the fewest late
//     lines possible (with its pins), `order` is the given order.
//   - Without pins, `late` is the fewest possible (the classic rule for one machine: lines in
//     order of their planned ends, dropping the longest line whenever one would end late), in
//     O(n log n). The lines that end on time come first, the others after them in their given
//     order. The on-time lines stand in the order closest to the given one that keeps them all
//     on time, read from the back: the last place holds, of the on-time lines that can end
//     there on time, the one that stood last in the given order; the place before it likewise
//     among the rest; and so on. So two on-time lines change their relative order only when
//     keeping it would make one of them late.
//   - With pins only above and below the free lines (none between two of them: the lines in
//     progress pinned at the top, say), the free lines are one block whose start the pinned
//     lines above it fix, and the pinned lines below it end at the same times whatever the
//     block's order: the block is ordered as a list without pins, with the same guarantees.
//   - With other pins and f <= kSuggestExactLimit, `late` is the fewest possible: every subset of
//   the
//     free lines that can come first is weighed (O(2^f * f)). Among the best orders the result
//     is the first in the given order's sense: its first free place holds the free line that
//     stood first of those that can lead to an order with the fewest late lines, and so on for
//     every later free place. (A late line can stand early here: a short line before a pinned
//     one may keep the pinned one on time.)
//   - With other pins and more free lines the search is a heuristic: from the given order, and from
//     the order without pins laid into the free places, it moves one free line to another free
//     place or exchanges two while that lowers the count (a bounded number of tries, so that a
//     long list still takes milliseconds), and keeps the better result. `optimal` then says
//     whether its count is still proven the fewest (it equals the count without pins, which no
//     order with pins can beat).
//
// Thread safety: pure functions.
#ifndef ORVO_SUGGEST_H_
#define ORVO_SUGGEST_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvo/export.h"

namespace orvo {

// The free lines up to which an order with pins is searched exhaustively.
inline constexpr size_t kSuggestExactLimit = 16;

// One line in the given order.
struct ORVO_API SuggestLine {
  int64_t remaining = 0;            // how long the line still takes; below 0 counts as 0
  std::optional<int64_t> plan_end;  // when it should be done; none: it is never late
  bool pinned = false;              // it keeps its index in the order
};

struct ORVO_API SuggestedOrder {
  std::vector<size_t> order;  // indices into the given lines, first to last
  size_t late = 0;            // lines of `order` that end after their planned end
  size_t late_before = 0;     // the same count for the given order
  bool optimal = false;       // `late` is proven the fewest possible with these pins
};

// The suggested order of `lines` laid from `start`. Never fails; an empty input gives an empty
// order.
ORVO_API SuggestedOrder SuggestOrder(std::span<const SuggestLine> lines, int64_t start);

// The number of lines of `lines` that end late when laid in the order `order` (indices into
// `lines`) from `start`: the count the timeline shows.
ORVO_API size_t CountLate(std::span<const SuggestLine> lines, std::span<const size_t> order,
                          int64_t start);

// One time unit of the rule by which a unit's name is read: a name, with its surrounding blanks
// removed and in lower case, is this unit when it holds one of `contains`, is one of `equals`
// or begins with one of `prefixes`.
struct TimeUnitRule {
  int64_t milliseconds;
  std::span<const std::string_view> contains, equals, prefixes;
};

// The time units in the order they are tried: seconds (秒, s, sec..., ...second...), minutes
// (分..., min...), hours (时, 時, h, hr..., ...hour...) and days (天, 日, d, day...).
ORVO_API std::span<const TimeUnitRule> TimeUnitRules();

// The unit of a name that is none of TimeUnitRules: minutes, the usual unit of a plant's routes.
inline constexpr int64_t kOtherTimeUnitMilliseconds = 60'000;

// Milliseconds in one of a line's time units, read from the unit's name (the work-bill list's
// FTimeUnit) by TimeUnitRules, the first unit that matches; kOtherTimeUnitMilliseconds for a
// name that none matches. The planner's page reads the names by the same rules, which the HTTP
// service gives it (GET /api/meta).
ORVO_API int64_t TimeUnitMilliseconds(std::string_view name);

}  // namespace orvo

#endif  // ORVO_SUGGEST_H_
