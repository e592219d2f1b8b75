/*
 * Turns JSON text into a tree of JsonValue nodes, and scalar nodes into Variants. TryParseJson
 * refuses NUL bytes first, then lets nlohmann's SAX parser drive a TreeBuilder, which keeps the
 * open containers on a stack and gives up its finished tree only on success. A failure is
 * described in a JsonProblem; ParseJson makes the same call and raises that problem as an Error
 * with a readable description. Numbers stay text in the tree, so their numeric type is chosen only
 * when ScalarVariant is asked for one.
 */
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "orvo/error.h"
#include "orvo/json.h"

namespace orvo {
namespace {

// Builds a JsonValue tree from nlohmann's SAX events, which hand over each number's source text.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Put(JsonValue{}); }
  bool boolean(bool b) override {
    JsonValue v;
    v.kind = JsonValue::Kind::kBool;
    v.boolean = b;
    return Put(std::move(v));
  }
  // An integer beyond 64 bits is reported through number_float with its source text, so its digits
  // survive; the others are printed back from the parsed value.
  bool number_integer(number_integer_t n) override { return Number(std::to_string(n)); }
  bool number_unsigned(number_unsigned_t n) override { return Number(std::to_string(n)); }
  bool number_float(number_float_t, const string_t& s) override { return Number(s); }
  bool string(string_t& s) override {
    JsonValue v;
    v.kind = JsonValue::Kind::kString;
    v.text = std::move(s);
    return Put(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!Deeper()) return false;
    JsonValue v;
    v.kind = JsonValue::Kind::kObject;
    stack_.push_back(std::move(v));
    return true;
  }
  // A key waits here until its value is complete. For {"a":{"b":1}} the list holds a, then a and
  // b; the 1 takes b, and closing the inner object takes a.
  bool key(string_t& k) override {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    if (!Deeper()) return false;
    JsonValue v;
    v.kind = JsonValue::Kind::kArray;
    stack_.push_back(std::move(v));
    return true;
  }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_position_ = position;
    error_ = ex.what();
    return false;
  }

  JsonValue& root() { return root_; }
  const std::string& error() const { return error_; }
  size_t error_position() const { return error_position_; }
  bool too_deep() const { return too_deep_; }

 private:
  // The tree is built without recursion, but the code that walks and frees it recurses: a
  // document nested deeper than any real input is refused before it can exhaust the stack.
  bool Deeper() {
    // Exactly kMaxJsonDepth open containers are allowed; opening one more stops the parser.
    if (stack_.size() < kMaxJsonDepth) return true;
    too_deep_ = true;
    return false;
  }
  bool Number(std::string text) {
    JsonValue v;
    v.kind = JsonValue::Kind::kNumber;
    v.text = std::move(text);
    return Put(std::move(v));
  }
  bool Put(JsonValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    JsonValue& top = stack_.back();
    if (top.kind == JsonValue::Kind::kArray) {
      top.items.push_back(std::move(v));
    } else {
      // Members are appended without a lookup, so a repeated key gives two members in source
      // order.
      top.members.push_back({std::move(keys_.back()), std::move(v)});
      keys_.pop_back();
    }
    return true;
  }
  bool Close() {
    // The container must leave the stack before Put runs, so that Put sees its parent on top, or
    // an empty stack when this was the outermost one.
    JsonValue v = std::move(stack_.back());
    stack_.pop_back();
    return Put(std::move(v));
  }

  std::vector<JsonValue> stack_;
  std::vector<std::string> keys_;
  JsonValue root_;
  std::string error_;
  size_t error_position_ = 0;
  bool too_deep_ = false;
};

}  // namespace

const char* JsonValue::KindName() const {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "a Boolean";
    case Kind::kNumber:
      return "a number";
    case Kind::kString:
      return "a string";
    case Kind::kArray:
      return "an array";
    case Kind::kObject:
      return "an object";
  }
  return "a value";
}

// Judged by spelling, not by value: "12" qualifies, while "1.0" and "1e3" do not.
bool JsonValue::is_integer_literal() const {
  return kind == Kind::kNumber && text.find_first_of(".eE") == std::string::npos;
}

// Writes `out` only on success; after a failure it is unchanged and `problem` tells why.
bool TryParseJson(std::string_view text, JsonValue& out, JsonProblem& problem) {
  problem = JsonProblem{};
  // The parser takes a NUL byte for the end of the text, so that whatever follows one would
  // pass unread; no JSON text holds one.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    problem.kind = JsonProblem::Kind::kNulByte;
    problem.offset = nul;
    return false;
  }
  TreeBuilder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  // Refusing a level stops the parser without a parse_error event, so this must be tested before
  // the syntax branch, which would find an empty message.
  if (!ok && builder.too_deep()) {
    builder.root() = JsonValue{};
    problem.kind = JsonProblem::Kind::kTooDeep;
    return false;
  }
  if (!ok) {
    // nlohmann's message says "parse error at line L, column C: ..." after its id prefix.
    problem.kind = JsonProblem::Kind::kSyntax;
    std::string reason = builder.error();
    // The id prefix spells the words "parse_error", with an underscore, so searching for them with
    // a space skips it.
    if (auto at = reason.find("parse error"); at != std::string::npos) reason = reason.substr(at);
    problem.detail = reason;
    unsigned long line = 0, column = 0;
    int used = 0;
    if (std::sscanf(reason.c_str(), "parse error at line %lu, column %lu: %n", &line, &column,
                    &used) == 2 &&
        used > 0) {
      problem.line = line;
      problem.column = column;
      problem.detail = reason.substr(static_cast<size_t>(used));
    }
    return false;
  }
  out = std::move(builder.root());
  return true;
}

JsonValue ParseJson(std::string_view text, std::string_view what) {
  JsonValue out;
  JsonProblem problem;
  if (TryParseJson(text, out, problem)) return out;
  std::string description;
  switch (problem.kind) {
    case JsonProblem::Kind::kNulByte:
      description = std::string(what) + " is not valid JSON: a NUL byte at offset " +
                    std::to_string(problem.offset);
      break;
    case JsonProblem::Kind::kTooDeep:
      description = std::string(what) +
                    " is not accepted: its arrays and objects nest deeper than " +
                    std::to_string(kMaxJsonDepth) + " levels";
      break;
    default:
      description =
          std::string(what) + " is not valid JSON: " +
          (problem.line == 0 ? problem.detail
                             : "parse error at line " + std::to_string(problem.line) + ", column " +
                                   std::to_string(problem.column) + ": " + problem.detail);
  }
  throw Error(errc::kInvalidProcedureCall, kJsonSource, description);
}

// Integers take the narrowest fit: 5 becomes 32-bit, 2147483648 becomes 64-bit, and
// 9223372036854775808 becomes a double.
Variant ScalarVariant(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::kNull:
      return Variant::Null();
    case JsonValue::Kind::kBool:
      return Variant(value.boolean);
    case JsonValue::Kind::kString:
      return Variant(value.text);
    case JsonValue::Kind::kNumber: {
      if (value.is_integer_literal()) {
        int64_t n = 0;
        const char* first = value.text.data();
        const char* last = first + value.text.size();
        auto [end, ec] = std::from_chars(first, last, n);
        // Falls through to the double when the literal does not fit 64 bits.
        if (ec == std::errc() && end == last) {
          if (n >= INT32_MIN && n <= INT32_MAX) return Variant(static_cast<int32_t>(n));
          return Variant(n);
        }
      }
      return Variant(std::strtod(value.text.c_str(), nullptr));
    }
    default:
      // Arrays and objects have no scalar form and give a default-constructed Variant, not
      // Variant::Null().
      return Variant();
  }
}

}  // namespace orvo
