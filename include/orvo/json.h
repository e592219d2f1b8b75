// orvo/json.h: a JSON document read without losing the digits of its numbers.
//
// The input files of the system (priority records, rows to load into a new database) carry
// decimals such as 10.0000000000 that must reach the database digit for digit. A JsonValue keeps
// every number as the text it was written with; objects keep their members in the order written.
//
// Thread safety: value types and functions without shared state.
#ifndef ORVO_JSON_H_
#define ORVO_JSON_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvo/export.h"
#include "orvo/variant.h"

namespace orvo {

// The source of the reader's errors.
inline constexpr const char* kJsonSource = "Orvo JSON";

struct JsonMember;

struct ORVO_API JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;                 // kNumber: the number as written; kString: the string
  std::vector<JsonValue> items;     // kArray
  std::vector<JsonMember> members;  // kObject, in the order written

  // "null", "a Boolean", "a number", "a string", "an array", "an object": for messages.
  const char* KindName() const;
  // True when a number is written without fraction or exponent.
  bool is_integer_literal() const;
};

// One member of an object. A struct of its own, not a std::pair: the pair's constructors ask
// whether JsonValue can be made while JsonValue is still being defined, which some compilers
// refuse.
struct ORVO_API JsonMember {
  std::string first;  // the key
  JsonValue second;   // its value
};

// Arrays and objects nest at most this deep in a document that ParseJson accepts.
inline constexpr size_t kMaxJsonDepth = 512;

// Why a text is not a document that ParseJson accepts, for a caller that words the message
// itself.
struct ORVO_API JsonProblem {
  enum class Kind { kNone, kNulByte, kTooDeep, kSyntax };
  Kind kind = Kind::kNone;
  size_t offset = 0;   // kNulByte: the byte offset of the first NUL
  size_t line = 0;     // kSyntax: where the parser stopped, from 1
  size_t column = 0;   //
  std::string detail;  // kSyntax: the parser's own words after the place ("syntax error ...")
};

// Parses one JSON document into `out`. False, with `problem` filled, when ParseJson would raise.
ORVO_API bool TryParseJson(std::string_view text, JsonValue& out, JsonProblem& problem);

// Parses one JSON document. Raises orvo::Error(5, kJsonSource, "<what> is not valid JSON: parse
// error at line L, column C: <reason>") for a malformed text, and a one-line reason for a
// document nested deeper than kMaxJsonDepth.
ORVO_API JsonValue ParseJson(std::string_view text, std::string_view what);

// The automation value a client would send for a JSON scalar: null -> Null, Booleans, a whole
// number -> Long (32-bit) or a 64-bit integer, other numbers -> Double, a string -> text.
// Arrays and objects are not scalars: the caller decides (see lenient_priority_reader.h).
ORVO_API Variant ScalarVariant(const JsonValue& value);

}  // namespace orvo

#endif  // ORVO_JSON_H_
