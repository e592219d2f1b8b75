#include "orvo/suggest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "service/suggest_internal.h"

namespace orvo {
namespace {

std::vector<size_t> Identity(size_t n) {
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  return order;
}

// The fewest late lines over every order that keeps the pinned lines at their indices.
size_t BruteForceFewest(const std::vector<SuggestLine>& lines, int64_t start) {
  std::vector<size_t> free;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!lines[i].pinned) free.push_back(i);
  size_t fewest = lines.size() + 1;
  do {
    std::vector<size_t> order = Identity(lines.size());
    size_t next = 0;
    for (size_t i = 0; i < lines.size(); ++i)
      if (!lines[i].pinned) order[i] = free[next++];
    fewest = std::min(fewest, CountLate(lines, order, start));
  } while (std::next_permutation(free.begin(), free.end()));
  return fewest;
}

// What every answer must be, whatever the search: a permutation, pinned lines in place, counts
// that match the order.
void ExpectWellFormed(const std::vector<SuggestLine>& lines, int64_t start,
                      const SuggestedOrder& got) {
  ASSERT_EQ(got.order.size(), lines.size());
  std::vector<size_t> sorted = got.order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, Identity(lines.size()));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].pinned) {
      EXPECT_EQ(got.order[i], i) << "pinned line " << i << " moved";
    }
  }
  EXPECT_EQ(got.late, CountLate(lines, got.order, start));
  EXPECT_EQ(got.late_before, CountLate(lines, Identity(lines.size()), start));
  EXPECT_LE(got.late, got.late_before);
}

// Random lines: remaining times 0 to 60, planned ends spread over the whole work (some none,
// some before the start), a share of them pinned.
std::vector<SuggestLine> RandomLines(std::mt19937& rng, size_t n, int pin_percent) {
  std::uniform_int_distribution<int64_t> remaining(0, 60);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<SuggestLine> lines(n);
  int64_t total = 0;
  for (SuggestLine& line : lines) {
    line.remaining = remaining(rng);
    total += line.remaining;
  }
  std::uniform_int_distribution<int64_t> end(-10, total + 10);
  for (SuggestLine& line : lines) {
    if (percent(rng) >= 10) line.plan_end = 1000 + end(rng);
    line.pinned = percent(rng) < pin_percent;
  }
  return lines;
}

TEST(SuggestOrderTest, FindsTheFewestLateLinesOfEveryOrder) {
  struct Case {
    uint32_t seed;
    int pin_percent;
  };
  static const Case cases[] = {{1, 0},  {2, 0},  {3, 0},  {4, 0},   {5, 20},  {6, 20},
                               {7, 30}, {8, 30}, {9, 40}, {10, 50}, {11, 70}, {12, 25}};
  for (const Case& c : cases) {
    std::mt19937 rng(c.seed);
    for (size_t n = 1; n <= 9; ++n) {
      // Fewer rounds where the brute force walks 8! and 9! orders.
      const int rounds = n <= 7 ? 12 : 3;
      for (int round = 0; round < rounds; ++round) {
        std::vector<SuggestLine> lines = RandomLines(rng, n, c.pin_percent);
        SCOPED_TRACE(testing::Message()
                     << "seed " << c.seed << ", " << n << " lines, round " << round);
        const SuggestedOrder got = SuggestOrder(lines, 1000);
        ExpectWellFormed(lines, 1000, got);
        const size_t fewest = BruteForceFewest(lines, 1000);
        EXPECT_EQ(got.late, fewest);
        EXPECT_TRUE(got.optimal);
        // An order that is already as good as any stays as it is.
        if (got.late_before == fewest) {
          EXPECT_EQ(got.order, Identity(n));
        }
      }
    }
  }
}

TEST(SuggestOrderTest, KeepsTheGivenOrderWhereItCan) {
  struct Case {
    const char* what;
    std::vector<SuggestLine> lines;
    std::vector<size_t> expected;
  };
  // Start 0; {remaining, plan end, pinned}.
  const Case cases[] = {
      {"two on-time lines before a short urgent one keep their order",
       {{1, 100}, {1, 100}, {5, 5}},
       {2, 0, 1}},
      {"a line that cannot be on time goes behind, the late ones in their order",
       {{5, 1}, {5, 2}, {1, 1}},
       {2, 0, 1}},
      {"lines without a planned end go where the others leave room",
       {{4, std::nullopt}, {3, 3}, {2, std::nullopt}},
       {1, 0, 2}},
      {"an order already as good as any stays, late lines included",
       {{5, 1}, {1, 100}, {5, 2}},
       {0, 1, 2}},
      {"a short late line before a pinned one keeps the pinned one on time",
       {{10, 12}, {1, 3, true}, {1, 0}},
       {2, 1, 0}},
      {"the free lines move around the pinned ones", {{3, 10}, {2, 100, true}, {3, 3}}, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SuggestedOrder got = SuggestOrder(c.lines, 0);
    ExpectWellFormed(c.lines, 0, got);
    EXPECT_EQ(got.order, c.expected);
  }
}

TEST(SuggestOrderTest, ManyFreeLinesAroundPinsNeverMakeItWorse) {
  for (uint32_t seed : {21u, 22u, 23u, 24u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<SuggestLine> lines = RandomLines(rng, 60, 10);
    size_t pins = 0;
    for (const SuggestLine& line : lines) pins += line.pinned;
    ASSERT_GT(lines.size() - pins, kSuggestExactLimit);
    ASSERT_GT(pins, 0u);
    ExpectWellFormed(lines, 1000, SuggestOrder(lines, 1000));
  }
}

// The quick search around pins against the exact one on the same lines: never worse than the
// given order, and how often it finds the fewest (printed, not asserted: it is a heuristic).
TEST(SuggestOrderTest, QuickSearchAroundPinsAgainstTheExactOne) {
  size_t cases = 0, exact_hits = 0;
  for (uint32_t seed = 100; seed < 130; ++seed) {
    std::mt19937 rng(seed);
    for (size_t n : {8, 12, 16}) {
      std::vector<SuggestLine> lines = RandomLines(rng, n, 25);
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << n << " lines");
      const SuggestedOrder quick = service::SuggestOrderWithExactLimit(lines, 1000, 0);
      const SuggestedOrder exact = service::SuggestOrderWithExactLimit(lines, 1000, 16);
      ExpectWellFormed(lines, 1000, quick);
      EXPECT_GE(quick.late, exact.late);
      if (quick.optimal) {
        EXPECT_EQ(quick.late, exact.late);
      }
      ++cases;
      exact_hits += quick.late == exact.late;
    }
  }
  std::printf("quick search found the fewest late lines in %zu of %zu cases\n", exact_hits, cases);
}

// Pinned lines only above and below the free ones leave a list without pins, exact at any
// length: the exhaustive search over 20 free lines finds no fewer.
TEST(SuggestOrderTest, PinsAtTheEndsLeaveAListWithoutPins) {
  for (uint32_t seed : {31u, 32u, 33u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<SuggestLine> lines = RandomLines(rng, 24, 0);
    for (size_t i : {0, 1, 22, 23}) lines[i].pinned = true;
    const SuggestedOrder got = SuggestOrder(lines, 1000);
    ExpectWellFormed(lines, 1000, got);
    EXPECT_TRUE(got.optimal);
    EXPECT_EQ(got.late, CountLate(lines, service::ExhaustiveOrder(lines, 1000), 1000));
  }
}

TEST(SuggestOrderTest, EdgeInputs) {
  EXPECT_TRUE(SuggestOrder({}, 0).order.empty());
  // Negative remaining times count as none; extreme times do not overflow.
  const int64_t big = std::numeric_limits<int64_t>::max();
  const std::vector<SuggestLine> lines = {{big, big},
                                          {big, big},
                                          {-5, -1},
                                          {big, std::nullopt},
                                          {0, std::numeric_limits<int64_t>::min()}};
  const SuggestedOrder got = SuggestOrder(lines, 0);
  ExpectWellFormed(lines, 0, got);
  EXPECT_EQ(got.late, 3u);  // one of the two big ones, and the two due before the start
}

TEST(TimeUnitMillisecondsTest, ReadsTheUnitNamesOfEveryLanguage) {
  static const struct {
    const char* name;
    int64_t ms;
  } cases[] = {
      {"秒", 1000},       {"S", 1000},      {"seconds", 1000}, {"sec", 1000},     {"分钟", 60000},
      {"分鐘", 60000},    {" Min ", 60000}, {"小时", 3600000}, {"小時", 3600000}, {"h", 3600000},
      {"Hours", 3600000}, {"hr", 3600000},  {"天", 86400000},  {"日", 86400000},  {"Day", 86400000},
      {"d", 86400000},    {"", 60000},      {"件", 60000},     {"ms", 60000},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeUnitMilliseconds(c.name), c.ms) << c.name;
}

}  // namespace
}  // namespace orvo
