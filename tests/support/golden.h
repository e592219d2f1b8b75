// tests/support/golden.h: checking a text against a checked-in file, byte for byte.
//
//   ExpectGolden(WorkBillSql(filter), "tests/service/golden/work_bill_baseline.sql");
//
// On a difference the failure names the file, the first line that differs and both versions of
// it, with CR, LF and tabs shown. With ORVO_UPDATE_GOLDEN=1 in the environment the file is
// written with the text instead (review the change with git diff before committing it).
//
// Thread safety: as gtest's own assertions.
#ifndef ORVO_TESTS_SUPPORT_GOLDEN_H_
#define ORVO_TESTS_SUPPORT_GOLDEN_H_

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace orvo::testing {

// A line with its control characters spelt out, for failure messages.
inline std::string ShowLine(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// Records a failure at the caller's line unless `actual` equals the file at `path` (relative to
// the source tree) byte for byte.
inline void ExpectGolden(const std::string& actual, const std::string& path,
                         std::source_location where = std::source_location::current()) {
  ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()), path);
  const std::string file = std::string(ORVO_SOURCE_DIR) + "/" + path;
  if (const char* update = std::getenv("ORVO_UPDATE_GOLDEN");
      update && std::string(update) == "1") {
    std::ofstream(file, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "no golden file " << file << " (ORVO_UPDATE_GOLDEN=1 writes it)";
    return;
  }
  const std::string expected((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (actual == expected) return;
  // The first line that differs, lines ending after their LF.
  size_t start = 0, line = 1;
  while (true) {
    const size_t a_end = actual.find('\n', start), e_end = expected.find('\n', start);
    const std::string_view a = std::string_view(actual).substr(
        start, a_end == std::string::npos ? std::string::npos : a_end + 1 - start);
    const std::string_view e = std::string_view(expected).substr(
        start, e_end == std::string::npos ? std::string::npos : e_end + 1 - start);
    if (a != e || a_end == std::string::npos || e_end == std::string::npos) {
      ADD_FAILURE() << path << " differs at line " << line << " (" << actual.size()
                    << " bytes made, " << expected.size()
                    << " in the file):\n  made: " << ShowLine(a) << "\n  file: " << ShowLine(e);
      return;
    }
    start = a_end + 1;
    ++line;
  }
}

}  // namespace orvo::testing

#endif  // ORVO_TESTS_SUPPORT_GOLDEN_H_
