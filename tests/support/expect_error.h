// tests/support/expect_error.h: checking the error that a call raises.
//
//   ExpectError([&] { cn.Open(text); }, errc::kInvalidProcedureCall, "CParse");
//   ExpectError([&] { ds->Connection(); }, _, db::kSqliteSource, HasSubstr(path));
//
// Thread safety: as gtest's own assertions.
#ifndef ORVO_TESTS_SUPPORT_EXPECT_ERROR_H_
#define ORVO_TESTS_SUPPORT_EXPECT_ERROR_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "orvo/error.h"

namespace orvo::testing {

using ::testing::_;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs `call` and records a failure at the caller's line unless it raises orvo::Error whose
// number, source and description match. Each of the three is a value or a gMock matcher
// (HasSubstr, Not, AllOf, ...); `_`, the default, accepts anything. Returns the error raised,
// or nothing when the call raised none, for the checks a test makes beyond these three.
inline std::optional<Error> ExpectError(
    const std::function<void()>& call, ::testing::Matcher<int32_t> number = _,
    ::testing::Matcher<const std::string&> source = _,
    ::testing::Matcher<const std::string&> description = _,
    std::source_location where = std::source_location::current()) {
  ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()), "ExpectError");
  try {
    call();
  } catch (const Error& e) {
    EXPECT_THAT(e.number(), number) << "number of \"" << e.description() << "\"";
    EXPECT_THAT(e.source(), source) << "source";
    EXPECT_THAT(e.description(), description) << "description";
    return e;
  }
  ADD_FAILURE() << "no error raised";
  return std::nullopt;
}

}  // namespace orvo::testing

#endif  // ORVO_TESTS_SUPPORT_EXPECT_ERROR_H_
