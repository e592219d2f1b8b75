// The suggested order on any lines: every answer is a permutation with the pinned lines in
// place, its counts are those of its order, and it never has more late lines than the given
// one. Each line takes 13 bytes: a remaining time and a planned end (8 and 4 bytes, so that
// both the extremes and the close calls come up) and a byte whose bits pin the line or drop its
// planned end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orvo/suggest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t start = 0;
  std::memcpy(&start, data, 8);
  data += 8;
  size -= 8;
  std::vector<orvo::SuggestLine> lines;
  for (; size >= 13 && lines.size() < 32; data += 13, size -= 13) {
    orvo::SuggestLine line;
    std::memcpy(&line.remaining, data, 8);
    int32_t end = 0;
    std::memcpy(&end, data + 8, 4);
    // Small ends scaled near the start, so that lines are neither all late nor all on time.
    if (!(data[12] & 2)) line.plan_end = (data[12] & 4) ? int64_t{end} : start + end / 1024;
    if (data[12] & 8) line.remaining = line.remaining % 4096;
    line.pinned = data[12] & 1;
    lines.push_back(line);
  }
  const orvo::SuggestedOrder got = orvo::SuggestOrder(lines, start);
  std::vector<bool> seen(lines.size(), false);
  if (got.order.size() != lines.size()) std::abort();
  for (size_t i = 0; i < got.order.size(); ++i) {
    const size_t id = got.order[i];
    if (id >= lines.size() || seen[id]) std::abort();
    seen[id] = true;
    if (lines[i].pinned && id != i) std::abort();
  }
  std::vector<size_t> given(lines.size());
  for (size_t i = 0; i < given.size(); ++i) given[i] = i;
  if (got.late != orvo::CountLate(lines, got.order, start)) std::abort();
  if (got.late_before != orvo::CountLate(lines, given, start)) std::abort();
  if (got.late > got.late_before) std::abort();
  return 0;
}
