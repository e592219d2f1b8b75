// The suggested order (orvo/suggest.h). Four searches share the timeline's arithmetic:
//   WithoutPins    the one-machine rule for the fewest late lines, then the on-time lines
//                  placed from the back, each place taking the line that stood last;
//   BetweenEndPins pinned lines only above and below the free ones: the list without pins;
//   ExactWithPins  a table over the subsets of the free lines, read forward for the order;
//   AroundPins     for many free lines: from the given order and from the order without pins
//                  poured into the free places, moves and exchanges of free lines that lower
//                  the count.
#include "orvo/suggest.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <queue>
#include <string>

#include "service/suggest_internal.h"

namespace orvo {
namespace {

using Time = __int128;  // sums of many 64-bit times never overflow

constexpr Time kNever = Time{1} << 120;  // beyond every end that sums of int64 times reach

Time Remaining(const SuggestLine& line) { return std::max<int64_t>(line.remaining, 0); }
Time Due(const SuggestLine& line) { return line.plan_end ? Time{*line.plan_end} : kNever; }

std::vector<size_t> Identity(size_t n) {
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  return order;
}

// The fewest late lines among `ids` (indices into `lines`, in their given order) laid from
// `start` in any order. Returns the order: the on-time lines first, then the late ones in their
// given order; `late` receives their number.
std::vector<size_t> WithoutPins(std::span<const SuggestLine> lines, std::span<const size_t> ids,
                                Time start, size_t& late) {
  // By planned end, the given order breaking ties; whenever the line just added ends late, the
  // longest line so far (of equal ones, the one that stood last) leaves for the late ones.
  std::vector<size_t> by_due(ids.begin(), ids.end());
  std::stable_sort(by_due.begin(), by_due.end(),
                   [&](size_t a, size_t b) { return Due(lines[a]) < Due(lines[b]); });
  std::vector<size_t> rank(lines.size());
  for (size_t i = 0; i < ids.size(); ++i) rank[ids[i]] = i;
  auto longer = [&](size_t a, size_t b) {
    const Time pa = Remaining(lines[a]), pb = Remaining(lines[b]);
    return pa != pb ? pa < pb : rank[a] < rank[b];
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(longer)> kept(longer);
  std::vector<bool> dropped(lines.size(), false);
  Time at = start;
  for (size_t id : by_due) {
    kept.push(id);
    at += Remaining(lines[id]);
    if (at > Due(lines[id])) {
      const size_t out = kept.top();
      kept.pop();
      at -= Remaining(lines[out]);
      dropped[out] = true;
    }
  }

  // The on-time lines from the back: a line may take the place that ends at `at` when its
  // planned end is not before `at`; of those, the one that stood last takes it. Every such
  // choice leaves the rest on time, since taking a line away only brings the others forward.
  std::vector<size_t> on_time;
  for (size_t id : by_due)
    if (!dropped[id]) on_time.push_back(id);  // by planned end, ascending
  auto stood_earlier = [&](size_t a, size_t b) { return rank[a] < rank[b]; };
  std::priority_queue<size_t, std::vector<size_t>, decltype(stood_earlier)> can_end(stood_earlier);
  std::vector<size_t> order(ids.size());
  size_t place = on_time.size();
  size_t next = on_time.size();  // on_time[next..] have been offered
  while (place > 0) {
    while (next > 0 && Due(lines[on_time[next - 1]]) >= at) can_end.push(on_time[--next]);
    // The set is feasible, so the line due last can always end here; the guard only keeps a
    // broken invariant from looping.
    if (can_end.empty()) can_end.push(on_time[--next]);
    const size_t id = can_end.top();
    can_end.pop();
    order[--place] = id;
    at -= Remaining(lines[id]);
  }
  size_t tail = on_time.size();
  late = 0;
  for (size_t id : ids) {
    if (dropped[id]) {
      order[tail++] = id;
      ++late;
    }
  }
  return order;
}

// Where the pinned lines stand among the free ones.
struct PinLayout {
  std::vector<size_t> free;  // indices of the free lines, in their given order
  std::vector<Time> offset;  // [m]: pinned time before the m-th free place (m = 0..f)
  // [m]: for each pinned line after exactly m free places, the most the m free lines before it
  // may take for it to end on time (beyond every sum for a line without a planned end),
  // ascending.
  std::vector<std::vector<Time>> pin_room;
};

PinLayout LayOut(std::span<const SuggestLine> lines, Time start) {
  PinLayout p;
  Time pinned = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].pinned) {
      p.offset.push_back(pinned);
      p.free.push_back(i);
      continue;
    }
    const size_t m = p.free.size();
    if (p.pin_room.size() <= m) p.pin_room.resize(m + 1);
    pinned += Remaining(lines[i]);
    p.pin_room[m].push_back(Due(lines[i]) - start - pinned);
  }
  p.offset.push_back(pinned);
  p.pin_room.resize(p.free.size() + 1);
  for (auto& room : p.pin_room) std::sort(room.begin(), room.end());
  return p;
}

// The pinned lines after m free places that end late when those places take `taken`.
size_t LatePins(const PinLayout& p, size_t m, Time taken) {
  const auto& room = p.pin_room[m];
  return static_cast<size_t>(std::lower_bound(room.begin(), room.end(), taken) - room.begin());
}

// The order with the fewest late lines when the free lines are few: best[S] is the fewest late
// lines from the moment the free lines of the set S have filled the first |S| free places
// (the pinned lines among them counted as they are passed). The order is then read forward,
// each place taking the first free line that keeps to the best count.
std::vector<size_t> ExactWithPins(std::span<const SuggestLine> lines, Time start) {
  const PinLayout p = LayOut(lines, start);
  const size_t f = p.free.size();
  const size_t subsets = size_t{1} << f;
  std::vector<Time> taken(subsets, 0);
  for (size_t s = 1; s < subsets; ++s) {
    const size_t low = static_cast<size_t>(__builtin_ctzll(s));
    taken[s] = taken[s & (s - 1)] + Remaining(lines[p.free[low]]);
  }
  auto free_late = [&](size_t j, size_t m, Time before) -> uint32_t {
    const SuggestLine& line = lines[p.free[j]];
    return start + p.offset[m] + before + Remaining(line) > Due(line) ? 1 : 0;
  };
  std::vector<uint32_t> best(subsets, 0);
  for (size_t s = subsets; s-- > 0;) {
    const size_t m = static_cast<size_t>(__builtin_popcountll(s));
    uint32_t rest = 0;
    if (m < f) {
      rest = UINT32_MAX;
      for (size_t j = 0; j < f; ++j) {
        if (s & (size_t{1} << j)) continue;
        rest = std::min(rest, free_late(j, m, taken[s]) + best[s | (size_t{1} << j)]);
      }
    }
    best[s] = static_cast<uint32_t>(LatePins(p, m, taken[s])) + rest;
  }

  std::vector<size_t> order(lines.size());
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].pinned) order[i] = i;
  size_t s = 0;
  for (size_t m = 0; m < f; ++m) {
    const uint32_t goal = best[s] - static_cast<uint32_t>(LatePins(p, m, taken[s]));
    for (size_t j = 0; j < f; ++j) {
      const size_t bit = size_t{1} << j;
      if (s & bit || free_late(j, m, taken[s]) + best[s | bit] != goal) continue;
      // The m-th free place is the slot of the m-th free line of the given order.
      order[p.free[m]] = p.free[j];
      s |= bit;
      break;
    }
  }
  return order;
}

// Pinned lines only above and below the free ones: the free lines are one block that starts
// when the pinned lines above it end, and the pinned lines below it end at the same times
// whatever the block's order. So the block is a list without pins. None when a pinned line
// stands between two free ones.
std::optional<std::vector<size_t>> BetweenEndPins(std::span<const SuggestLine> lines, Time start) {
  std::vector<size_t> free;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!lines[i].pinned) free.push_back(i);
  if (free.empty()) return Identity(lines.size());
  if (free.back() - free.front() + 1 != free.size()) return std::nullopt;
  Time begin = start;
  for (size_t i = 0; i < free.front(); ++i) begin += Remaining(lines[i]);
  size_t ignored = 0;
  const std::vector<size_t> block = WithoutPins(lines, free, begin, ignored);
  std::vector<size_t> order = Identity(lines.size());
  std::copy(block.begin(), block.end(), order.begin() + static_cast<ptrdiff_t>(free.front()));
  return order;
}

// The late lines of `order` laid from `start`, counted in 128-bit time.
size_t Late(std::span<const SuggestLine> lines, std::span<const size_t> order, Time start) {
  Time at = start;
  size_t late = 0;
  for (size_t id : order) {
    at += Remaining(lines[id]);
    if (at > Due(lines[id])) ++late;
  }
  return late;
}

// From the free lines laid as `seq` into the free `places` of `order`: moves of one free line
// to another free place, and exchanges of two, each kept when it lowers the count, until none
// does, the count reaches `floor`, or the search has laid `budget` lines. Returns the count;
// `order` holds the lines as found.
size_t Descend(std::span<const SuggestLine> lines, Time start, std::span<const size_t> places,
               std::vector<size_t> seq, size_t floor, size_t budget, std::vector<size_t>& order) {
  order = Identity(lines.size());
  auto pour = [&] {
    for (size_t k = 0; k < places.size(); ++k) order[places[k]] = seq[k];
  };
  pour();
  size_t late = Late(lines, order, start);
  const size_t f = seq.size();
  // Lays the free lines as `seq` now holds them; true when that lowers the count, else `undo`
  // puts `seq` back.
  auto better = [&](auto&& undo) {
    budget -= std::min(budget, lines.size());
    pour();
    const size_t now = Late(lines, order, start);
    if (now < late) {
      late = now;
      return true;
    }
    undo();
    return false;
  };
  bool improved = true;
  while (improved && late > floor && budget >= lines.size()) {
    improved = false;
    for (size_t a = 0; a < f && late > floor && budget >= lines.size(); ++a) {
      for (size_t b = 0; b < f && late > floor && budget >= lines.size(); ++b) {
        if (a == b) continue;
        // seq[a] moves to place b, the lines between shift by one.
        auto from = seq.begin() + static_cast<ptrdiff_t>(std::min(a, b));
        auto to = seq.begin() + static_cast<ptrdiff_t>(std::max(a, b)) + 1;
        if (a < b) {
          std::rotate(from, from + 1, to);
          improved |= better([&] { std::rotate(from, to - 1, to); });
        } else {
          std::rotate(from, to - 1, to);
          improved |= better([&] { std::rotate(from, from + 1, to); });
        }
        if (a < b && budget >= lines.size()) {
          // Or the two change places.
          std::swap(seq[a], seq[b]);
          improved |= better([&] { std::swap(seq[a], seq[b]); });
        }
      }
    }
  }
  pour();
  return late;
}

// Many free lines: a descent from the given order and one from the order without pins poured
// into the free places; the better result, the given order's on a tie.
std::vector<size_t> AroundPins(std::span<const SuggestLine> lines, Time start, size_t floor) {
  constexpr size_t kSearchBudget = 4'000'000;  // lines laid, over both descents
  std::vector<size_t> free;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!lines[i].pinned) free.push_back(i);
  std::vector<size_t> from_given, from_poured;
  const size_t given = Descend(lines, start, free, free, floor, kSearchBudget / 2, from_given);
  if (given <= floor) return from_given;
  size_t ignored = 0;
  const size_t poured = Descend(lines, start, free, WithoutPins(lines, free, start, ignored), floor,
                                kSearchBudget / 2, from_poured);
  return poured < given ? from_poured : from_given;
}

}  // namespace

size_t CountLate(std::span<const SuggestLine> lines, std::span<const size_t> order, int64_t start) {
  return Late(lines, order, start);
}

std::vector<size_t> service::ExhaustiveOrder(std::span<const SuggestLine> lines, int64_t start) {
  return ExactWithPins(lines, start);
}

SuggestedOrder SuggestOrder(std::span<const SuggestLine> lines, int64_t start) {
  return service::SuggestOrderWithExactLimit(lines, start, kSuggestExactLimit);
}

SuggestedOrder service::SuggestOrderWithExactLimit(std::span<const SuggestLine> lines,
                                                   int64_t start, size_t exact_limit) {
  SuggestedOrder out;
  out.order = Identity(lines.size());
  out.late_before = CountLate(lines, out.order, start);
  out.late = out.late_before;
  const bool pins = std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.pinned; });

  // The count without pins bounds every order with them from below.
  size_t fewest = 0;
  std::vector<size_t> unpinned = WithoutPins(lines, Identity(lines.size()), start, fewest);
  std::vector<size_t> candidate;
  if (!pins) {
    candidate = std::move(unpinned);
    out.optimal = true;
  } else {
    const size_t free = static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [](const auto& l) { return !l.pinned; }));
    if (auto block = BetweenEndPins(lines, start)) {
      candidate = std::move(*block);
      out.optimal = true;
    } else if (free <= exact_limit) {
      candidate = ExactWithPins(lines, start);
      out.optimal = true;
    } else {
      candidate = AroundPins(lines, start, fewest);
    }
  }
  const size_t late = CountLate(lines, candidate, start);
  // The given order stays when nothing fewer was found.
  if (late < out.late_before) {
    out.order = std::move(candidate);
    out.late = late;
  }
  out.optimal = out.optimal || out.late == fewest;
  return out;
}

namespace {

// The Chinese unit words by their code points: they are names of the plant's data, not
// messages of the system, and so have no place in the message catalogs.
constexpr std::string_view kSecondContains[] = {"\u79d2", "second"};  // 秒
constexpr std::string_view kSecondEquals[] = {"s"};
constexpr std::string_view kSecondPrefixes[] = {"sec"};
constexpr std::string_view kMinuteContains[] = {"\u5206"};  // 分
constexpr std::string_view kMinutePrefixes[] = {"min"};
constexpr std::string_view kHourContains[] = {"\u65f6", "\u6642", "hour"};  // 时, 時
constexpr std::string_view kHourEquals[] = {"h"};
constexpr std::string_view kHourPrefixes[] = {"hr"};
constexpr std::string_view kDayContains[] = {"\u5929", "\u65e5"};  // 天, 日
constexpr std::string_view kDayEquals[] = {"d"};
constexpr std::string_view kDayPrefixes[] = {"day"};

constexpr TimeUnitRule kTimeUnitRules[] = {
    {1'000, kSecondContains, kSecondEquals, kSecondPrefixes},
    {60'000, kMinuteContains, {}, kMinutePrefixes},
    {3'600'000, kHourContains, kHourEquals, kHourPrefixes},
    {86'400'000, kDayContains, kDayEquals, kDayPrefixes},
};

}  // namespace

std::span<const TimeUnitRule> TimeUnitRules() { return kTimeUnitRules; }

int64_t TimeUnitMilliseconds(std::string_view name) {
  const size_t a = name.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return kOtherTimeUnitMilliseconds;
  name = name.substr(a, name.find_last_not_of(" \t\r\n\f\v") - a + 1);
  std::string n(name);
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const TimeUnitRule& unit : kTimeUnitRules) {
    for (std::string_view part : unit.contains) {
      if (n.find(part) != std::string::npos) return unit.milliseconds;
    }
    for (std::string_view word : unit.equals) {
      if (n == word) return unit.milliseconds;
    }
    for (std::string_view part : unit.prefixes) {
      if (n.starts_with(part)) return unit.milliseconds;
    }
  }
  return kOtherTimeUnitMilliseconds;
}

}  // namespace orvo
