// orvo/variant.h: the late-bound automation value of the system.
//
// A Variant holds one of: Empty (never assigned), Null (no value), a 16-, 32- or 64-bit integer,
// a double, an exact Decimal, a Boolean, a DateTime, UTF-8 text, or a reference to an Object.
// Missing stands for an optional argument that a late-bound caller left out. Copying a Variant
// that holds an object copies the reference, not the object.
//
// The conversions follow the automation rules and throw orvo::Error on failure:
// type mismatch (13), overflow (6), invalid use of Null (94).
//
// Thread safety: a value type; the referenced Object has its own contract.
#ifndef ORVO_VARIANT_H_
#define ORVO_VARIANT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "orvo/datetime.h"
#include "orvo/decimal.h"
#include "orvo/export.h"

namespace orvo {

class Object;
using ObjectRef = std::shared_ptr<Object>;

enum class VarType {
  kEmpty,
  kNull,
  kMissing,
  kInt16,
  kInt32,
  kInt64,
  kDouble,
  kDecimal,
  kBool,
  kDate,
  kText,
  kObject
};

// Names as the automation world spells them: "Empty", "Null", "Integer", "Long", ...
ORVO_API const char* VarTypeName(VarType t);

class ORVO_API Variant {
 public:
  struct NullTag {};
  struct MissingTag {};

  Variant() = default;  // Empty
  Variant(NullTag) : v_(NullTag{}) {}
  Variant(MissingTag) : v_(MissingTag{}) {}
  Variant(int16_t i) : v_(i) {}
  Variant(int32_t i) : v_(i) {}
  Variant(int64_t i) : v_(i) {}
  Variant(double d) : v_(d) {}
  Variant(Decimal d) : v_(d) {}
  Variant(bool b) : v_(b) {}
  Variant(DateTime d) : v_(d) {}
  Variant(std::string s) : v_(std::move(s)) {}
  Variant(std::string_view s) : v_(std::string(s)) {}
  Variant(const char* s) : v_(std::string(s)) {}
  Variant(ObjectRef o) : v_(std::move(o)) {}
  template <class T>
  Variant(std::shared_ptr<T> o) : v_(ObjectRef(std::move(o))) {}

  static Variant Null() { return Variant(NullTag{}); }
  static Variant Missing() { return Variant(MissingTag{}); }

  VarType type() const { return static_cast<VarType>(v_.index()); }
  bool is_empty() const { return type() == VarType::kEmpty; }
  bool is_null() const { return type() == VarType::kNull; }
  bool is_missing() const { return type() == VarType::kMissing; }
  bool is_object() const { return type() == VarType::kObject; }
  bool is_text() const { return type() == VarType::kText; }
  bool is_numeric() const;  // an integer, double, decimal or Boolean

  // Direct access; each throws Error(type mismatch) when the Variant holds another type.
  const std::string& text() const;
  const ObjectRef& object() const;  // a null reference ("Nothing") is allowed
  bool boolean() const;

  // Conversions (see the header comment for the errors).
  // To 32-bit: fractions round half to even, True is -1, Empty is 0, numeric text (spaces
  // around it allowed) is read as a number, Null raises invalid use of Null.
  int32_t ToInt32() const;
  int16_t ToInt16() const;
  int64_t ToInt64() const;
  double ToDouble() const;
  Decimal ToDecimal() const;
  // Numbers are day serials from 1899-12-30; text "YYYY-MM-DD" or "YYYY/MM/DD" with an optional
  // time "HH:MM[:SS]".
  DateTime ToDate() const;
  // Numbers: not 0 is True; text "true"/"false" in any case, or numeric text.
  bool ToBool() const;
  // Numbers with up to 15 significant digits and no trailing ".0"; "True"/"False"; dates as
  // "YYYY-MM-DD HH:MM:SS"; Empty is ""; Null raises invalid use of Null.
  std::string ToText() const;
  // The object held, or a null ObjectRef for Empty and Nothing; other values are a type mismatch.
  ObjectRef ToObject() const;

  // Exact equality of type and value (object references compare by identity). For tests and
  // caches, not the language's "=".
  friend bool operator==(const Variant& a, const Variant& b) { return a.v_ == b.v_; }

 private:
  friend std::string DebugString(const Variant& v);
  std::variant<std::monostate, NullTag, MissingTag, int16_t, int32_t, int64_t, double, Decimal,
               bool, DateTime, std::string, ObjectRef>
      v_;
  friend bool operator==(NullTag, NullTag) { return true; }
  friend bool operator==(MissingTag, MissingTag) { return true; }
};

// "Long(5)", "Text(\"a\")", "Null", ...: for test messages and traces.
ORVO_API std::string DebugString(const Variant& v);

// The lenient number reader of priority records: blanks, tabs and line feeds are skipped
// anywhere in the text; the number is the longest leading run that forms a decimal number (sign,
// digits, point, exponent); whatever follows is ignored; a text that begins with no number is 0.
ORVO_API double ReadLenientNumber(std::string_view text);

// A number as decimal text: up to 15 significant digits, no exponent for whole numbers of up to
// 15 digits, no trailing ".0" (7.0 gives "7"), "-" when negative.
ORVO_API std::string FormatNumber(double value);

}  // namespace orvo

#endif  // ORVO_VARIANT_H_
