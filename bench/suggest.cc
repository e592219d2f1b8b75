// The suggested order of a long list: 5,000 lines of a day, with and without pinned lines.
#include "orvo/suggest.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Lines of 5 to 300 minutes (in milliseconds) over a day, planned ends spread over the work
// so that many are late in the given order; every `pin_every`-th line pinned (0: none).
std::vector<orvo::SuggestLine> Lines(size_t n, size_t pin_every) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int64_t> minutes(5, 300);
  std::vector<orvo::SuggestLine> lines(n);
  int64_t total = 0;
  for (auto& line : lines) total += line.remaining = minutes(rng) * 60'000;
  std::uniform_int_distribution<int64_t> end(0, total);
  for (size_t i = 0; i < n; ++i) {
    lines[i].plan_end = end(rng);
    lines[i].pinned = pin_every > 0 && i % pin_every == 0;
  }
  return lines;
}

void BM_Suggest(benchmark::State& state) {
  const auto lines =
      Lines(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(orvo::SuggestOrder(lines, 0));
}
BENCHMARK(BM_Suggest)->Args({5000, 0})->Args({5000, 50})->Unit(benchmark::kMillisecond);

// Few free lines among pinned ones: the exhaustive search at its limit.
void BM_SuggestExact(benchmark::State& state) {
  auto lines = Lines(400, 1);
  for (size_t i = 0; i < orvo::kSuggestExactLimit; ++i) lines[i * 20 + 3].pinned = false;
  for (auto _ : state) benchmark::DoNotOptimize(orvo::SuggestOrder(lines, 0));
}
BENCHMARK(BM_SuggestExact)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
