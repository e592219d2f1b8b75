// Conversions of automation values. The rules are those of late-bound automation languages:
// half-to-even rounding to integers, True as -1, Empty as zero or the empty text, Null as an
// invalid use, text read as a number only when all of it is one.
#include "orvo/variant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "orvo/error.h"
#include "orvo/object.h"

namespace orvo {
namespace {

constexpr const char* kSource = "Variant";

[[noreturn]] void Raise(int32_t number) { RaiseStandard(number, kSource); }

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A text that is wholly a decimal number (spaces around it allowed), as a double.
bool ParseNumericText(std::string_view text, double& out) {
  std::string_view t = TrimSpaces(text);
  if (t.empty()) return false;
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  bool digits = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, digits = true;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, digits = true;
  }
  if (!digits) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t e = i + 1;
    if (e < t.size() && (t[e] == '+' || t[e] == '-')) ++e;
    size_t start = e;
    while (e < t.size() && t[e] >= '0' && t[e] <= '9') ++e;
    if (e == start) return false;
    i = e;
  }
  if (i != t.size()) return false;
  out = std::strtod(std::string(t).c_str(), nullptr);
  return true;
}

int64_t RoundHalfEvenToInt64(double d, int64_t min, int64_t max) {
  if (std::isnan(d)) Raise(errc::kOverflow);
  double r = std::nearbyint(d);  // the default rounding mode is to nearest, ties to even
  if (r < static_cast<double>(min) || r > static_cast<double>(max)) Raise(errc::kOverflow);
  return static_cast<int64_t>(r);
}

// The value behind an object's default member, for conversions of objects such as fields.
Variant DefaultValue(const ObjectRef& o) {
  if (!o) Raise(errc::kObjectVariableNotSet);
  return o->Get("");
}

int64_t ToInteger(const Variant& v, int64_t min, int64_t max) {
  switch (v.type()) {
    case VarType::kEmpty:
      return 0;
    case VarType::kNull:
      Raise(errc::kInvalidUseOfNull);
    case VarType::kBool:
      return v.boolean() ? -1 : 0;
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kInt64: {
      int64_t i = v.ToInt64();
      if (i < min || i > max) Raise(errc::kOverflow);
      return i;
    }
    case VarType::kDecimal: {
      int64_t i = v.ToDecimal().RoundToInt64();
      if (i < min || i > max) Raise(errc::kOverflow);
      return i;
    }
    case VarType::kDouble:
    case VarType::kDate:
      return RoundHalfEvenToInt64(v.ToDouble(), min, max);
    case VarType::kText: {
      double d;
      if (!ParseNumericText(v.text(), d)) Raise(errc::kTypeMismatch);
      return RoundHalfEvenToInt64(d, min, max);
    }
    case VarType::kObject:
      return ToInteger(DefaultValue(v.object()), min, max);
    case VarType::kMissing:
      Raise(errc::kTypeMismatch);
  }
  Raise(errc::kTypeMismatch);
}

}  // namespace

const char* VarTypeName(VarType t) {
  // clang-format off
  switch (t) {
    case VarType::kEmpty: return "Empty";
    case VarType::kNull: return "Null";
    case VarType::kMissing: return "Error";
    case VarType::kInt16: return "Integer";
    case VarType::kInt32: return "Long";
    case VarType::kInt64: return "LongLong";
    case VarType::kDouble: return "Double";
    case VarType::kDecimal: return "Decimal";
    case VarType::kBool: return "Boolean";
    case VarType::kDate: return "Date";
    case VarType::kText: return "String";
    case VarType::kObject: return "Object";
  }
  // clang-format on
  return "Unknown";
}

bool Variant::is_numeric() const {
  switch (type()) {
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kInt64:
    case VarType::kDouble:
    case VarType::kDecimal:
    case VarType::kBool:
      return true;
    default:
      return false;
  }
}

const std::string& Variant::text() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  Raise(errc::kTypeMismatch);
}

const ObjectRef& Variant::object() const {
  if (auto* o = std::get_if<ObjectRef>(&v_)) return *o;
  Raise(errc::kTypeMismatch);
}

bool Variant::boolean() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  Raise(errc::kTypeMismatch);
}

int32_t Variant::ToInt32() const {
  return static_cast<int32_t>(ToInteger(*this, INT32_MIN, INT32_MAX));
}
int16_t Variant::ToInt16() const {
  return static_cast<int16_t>(ToInteger(*this, INT16_MIN, INT16_MAX));
}

int64_t Variant::ToInt64() const {
  switch (type()) {
    case VarType::kInt16:
      return std::get<int16_t>(v_);
    case VarType::kInt32:
      return std::get<int32_t>(v_);
    case VarType::kInt64:
      return std::get<int64_t>(v_);
    default:
      return ToInteger(*this, INT64_MIN, INT64_MAX);
  }
}

double Variant::ToDouble() const {
  switch (type()) {
    case VarType::kEmpty:
      return 0;
    case VarType::kNull:
      Raise(errc::kInvalidUseOfNull);
    case VarType::kBool:
      return std::get<bool>(v_) ? -1 : 0;
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kInt64:
      return static_cast<double>(ToInt64());
    case VarType::kDouble:
      return std::get<double>(v_);
    case VarType::kDecimal:
      return std::get<Decimal>(v_).ToDouble();
    case VarType::kDate:
      return std::get<DateTime>(v_).ToSerial();
    case VarType::kText: {
      double d;
      if (!ParseNumericText(text(), d)) Raise(errc::kTypeMismatch);
      return d;
    }
    case VarType::kObject:
      return DefaultValue(object()).ToDouble();
    case VarType::kMissing:
      break;
  }
  Raise(errc::kTypeMismatch);
}

Decimal Variant::ToDecimal() const {
  switch (type()) {
    case VarType::kDecimal:
      return std::get<Decimal>(v_);
    case VarType::kEmpty:
      return Decimal();
    case VarType::kNull:
      Raise(errc::kInvalidUseOfNull);
    case VarType::kBool:
      return Decimal::FromInt(std::get<bool>(v_) ? -1 : 0);
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kInt64:
      return Decimal::FromInt(ToInt64());
    case VarType::kDouble:
      return Decimal::FromDouble(std::get<double>(v_));
    case VarType::kDate:
      return Decimal::FromDouble(std::get<DateTime>(v_).ToSerial());
    case VarType::kText: {
      auto d = Decimal::Parse(text());
      if (!d) Raise(errc::kTypeMismatch);
      return *d;
    }
    case VarType::kObject:
      return DefaultValue(object()).ToDecimal();
    case VarType::kMissing:
      break;
  }
  Raise(errc::kTypeMismatch);
}

DateTime Variant::ToDate() const {
  switch (type()) {
    case VarType::kDate:
      return std::get<DateTime>(v_);
    case VarType::kNull:
      Raise(errc::kInvalidUseOfNull);
    case VarType::kText: {
      auto d = DateTime::Parse(TrimSpaces(text()));
      if (!d) Raise(errc::kTypeMismatch);
      return *d;
    }
    case VarType::kObject:
      return DefaultValue(object()).ToDate();
    case VarType::kMissing:
      Raise(errc::kTypeMismatch);
    default:
      return DateTime::FromSerial(ToDouble());
  }
}

bool Variant::ToBool() const {
  switch (type()) {
    case VarType::kBool:
      return std::get<bool>(v_);
    case VarType::kNull:
      Raise(errc::kInvalidUseOfNull);
    case VarType::kText: {
      std::string_view t = TrimSpaces(text());
      if (t.size() == 4 && EqualsNoCase(t, "true")) return true;
      if (t.size() == 5 && EqualsNoCase(t, "false")) return false;
      double d;
      if (!ParseNumericText(t, d)) Raise(errc::kTypeMismatch);
      return d != 0;
    }
    case VarType::kDecimal:
      return !std::get<Decimal>(v_).is_zero();
    case VarType::kObject:
      return DefaultValue(object()).ToBool();
    case VarType::kMissing:
      Raise(errc::kTypeMismatch);
    default:
      return ToDouble() != 0;
  }
}

std::string Variant::ToText() const {
  switch (type()) {
    case VarType::kEmpty:
      return "";
    case VarType::kNull:
      Raise(errc::kInvalidUseOfNull);
    case VarType::kText:
      return std::get<std::string>(v_);
    case VarType::kBool:
      return std::get<bool>(v_) ? "True" : "False";
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kInt64:
      return std::to_string(ToInt64());
    case VarType::kDouble:
      return FormatNumber(std::get<double>(v_));
    case VarType::kDecimal: {
      // All the digits, without the zeros that only the scale put at the end.
      std::string s = std::get<Decimal>(v_).ToString();
      if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
      }
      if (s == "-0") s = "0";
      return s;
    }
    case VarType::kDate:
      return std::get<DateTime>(v_).ToString();
    case VarType::kObject:
      return DefaultValue(object()).ToText();
    case VarType::kMissing:
      break;
  }
  Raise(errc::kTypeMismatch);
}

ObjectRef Variant::ToObject() const {
  if (is_empty()) return nullptr;
  if (auto* o = std::get_if<ObjectRef>(&v_)) return *o;
  Raise(errc::kTypeMismatch);
}

std::string DebugString(const Variant& v) {
  switch (v.type()) {
    case VarType::kEmpty:
      return "Empty";
    case VarType::kNull:
      return "Null";
    case VarType::kMissing:
      return "Missing";
    case VarType::kText:
      return "String(\"" + v.text() + "\")";
    case VarType::kObject:
      return v.object() ? "Object(" + std::string(v.object()->ClassName()) + ")" : "Nothing";
    case VarType::kDate:
      return "Date(" + std::get<DateTime>(v.v_).ToString(true) + ")";
    case VarType::kDecimal:
      return "Decimal(" + std::get<Decimal>(v.v_).ToString() + ")";
    default:
      return std::string(VarTypeName(v.type())) + "(" + v.ToText() + ")";
  }
}

double ReadLenientNumber(std::string_view text) {
  // The common case, a plain whole number of up to 15 digits, is exact as a double.
  {
    const size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const size_t length = text.size() - sign;
    if (length >= 1 && length <= 15) {
      int64_t n = 0;
      size_t i = sign;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + (text[i++] - '0');
      if (i == text.size()) {
        const double d = static_cast<double>(n);
        return sign && text[0] == '-' ? -d : d;
      }
    }
  }
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n') s.push_back(c);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa_start = i;
  bool digits = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  }
  if (!digits) return 0;
  (void)mantissa_start;
  size_t end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t e = i + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    size_t start = e;
    while (e < s.size() && s[e] >= '0' && s[e] <= '9') ++e;
    if (e > start) end = e;  // an exponent counts only with digits after it
  }
  double d = std::strtod(s.substr(0, end).c_str(), nullptr);
  if (std::isinf(d)) return d;
  return d;
}

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";
  if (std::trunc(value) == value && std::fabs(value) < 1e15) {
    // A whole number below 1e15 is exact as a 64-bit integer and prints as one.
    return std::to_string(static_cast<int64_t>(value));
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s = buf;
  size_t e = s.find('E');
  std::string mantissa = s.substr(0, e), exponent = e == std::string::npos ? "" : s.substr(e);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  return mantissa + exponent;
}

}  // namespace orvo
