// orvo/error.h: the one error type of the system.
//
// Every private operation reports a failure by throwing orvo::Error, which carries a 32-bit
// number, a source and a description, as late-bound automation errors do. The description is
// a message text of the system, written in simplified Chinese, and doubles as its translation
// key; database errors carry the database's own text. Public methods never throw: they report
// in their sMsg argument.
//
// Thread safety: an Error is a value; copies may travel between threads.
#ifndef ORVO_ERROR_H_
#define ORVO_ERROR_H_

#include <cstdint>
#include <exception>
#include <string>

#include "orvo/export.h"

namespace orvo {

class ORVO_API Error : public std::exception {
 public:
  Error(int32_t number, std::string source, std::string description)
      : number_(number), source_(std::move(source)), description_(std::move(description)) {}

  int32_t number() const noexcept { return number_; }
  const std::string& source() const noexcept { return source_; }
  const std::string& description() const noexcept { return description_; }

  // The description, so that an uncaught Error still says what went wrong.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  int32_t number_;
  std::string source_;
  std::string description_;
};

// The conventional automation error numbers that the platform layers raise.
namespace errc {
inline constexpr int32_t kInvalidProcedureCall = 5;  // invalid procedure call or argument
inline constexpr int32_t kOverflow = 6;
inline constexpr int32_t kSubscriptOutOfRange = 9;
inline constexpr int32_t kTypeMismatch = 13;
inline constexpr int32_t kObjectVariableNotSet = 91;
inline constexpr int32_t kInvalidUseOfNull = 94;
inline constexpr int32_t kObjectRequired = 424;
inline constexpr int32_t kCannotCreateObject = 429;
inline constexpr int32_t kMemberNotFound = 438;  // object doesn't support this property or method
inline constexpr int32_t kWrongArgumentCount = 450;
inline constexpr int32_t kDuplicateKey = 457;
inline constexpr int32_t kNotFound = 5;  // an absent key or property is an invalid argument
}  // namespace errc

// Throws Error(number, source, the platform's standard description of number).
[[noreturn]] ORVO_API void RaiseStandard(int32_t number, std::string source);

// The platform's standard description of an automation error number (simplified Chinese).
ORVO_API std::string StandardDescription(int32_t number);

}  // namespace orvo

#endif  // ORVO_ERROR_H_
