// CParse: the property-string reader.
#include "parse/cparse.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "orvo/decimal.h"
#include "orvo/error.h"

namespace orvo {

namespace {
constexpr const char* kSource = "CParse";

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), FoldAscii);
  return out;
}

std::string_view TrimSpaces(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// Position of `needle` in `hay`, ASCII letter case ignored.
size_t FindNoCase(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
  return it == hay.end() ? std::string_view::npos : static_cast<size_t>(it - hay.begin());
}
}  // namespace

std::string CParse::NextToken(std::string& rest, std::string_view delimiter) {
  try {
    if (rest.empty()) return {};
    const size_t at = FindNoCase(rest, delimiter);
    if (at == std::string::npos || delimiter.empty()) {
      std::string token = std::move(rest);
      rest.clear();
      return token;
    }
    std::string token = rest.substr(0, at);
    rest.erase(0, at + delimiter.size());
    return token;
  } catch (const std::exception&) {
    // A cut that cannot be made ends the reading instead of failing the parse.
    rest.clear();
    return {};
  }
}

std::string CParse::NextKey(std::string& rest) {
  return std::string(TrimSpaces(NextToken(rest, "=")));
}

std::string CParse::NextValue(std::string& rest) {
  rest = std::string(TrimSpaces(rest));
  std::string value;
  if (!rest.empty() && rest.front() == '{') {
    rest.erase(0, 1);
    value = NextToken(rest, "}");
    NextToken(rest, ";");
  } else {
    value = NextToken(rest, ";");
  }
  return std::string(TrimSpaces(value));
}

bool CParse::ParseString(std::string props) {
  props_ = props;
  pairs_.emplace();
  std::string rest = std::move(props);
  for (;;) {
    std::string key = NextKey(rest);
    // The value is read even for an empty key, as the loop's last step.
    std::string value = NextValue(rest);
    if (key.empty()) break;
    auto [it, added] = pairs_->index.emplace(Folded(key), pairs_->entries.size());
    if (!added) RaiseStandard(errc::kDuplicateKey, kSource);
    pairs_->entries.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

bool CParse::HasProperty(std::string_view key) const {
  return pairs_ && pairs_->index.contains(Folded(key));
}

std::string CParse::GetProperty(std::string_view key) const {
  if (pairs_) {
    auto it = pairs_->index.find(Folded(key));
    if (it != pairs_->index.end()) return pairs_->entries[it->second].second;
  }
  RaiseStandard(errc::kInvalidProcedureCall, kSource);
}

std::string CParse::UserName() const { return GetProperty("UserName"); }
std::string CParse::ConDBMSName() const { return GetProperty("DBMS Name"); }
std::string CParse::ConDBMSVersion() const { return GetProperty("DBMS Version"); }
std::string CParse::ConStr() const { return GetProperty("ConnectString"); }
std::string CParse::LanguageID() const { return GetProperty("Language"); }

int32_t CParse::UserID() const {
  // The text conversion decides what counts as a number: it raises type mismatch for a text
  // that is not wholly one (the empty text included).
  const Variant value(GetProperty("UserID"));
  value.ToDouble();
  // Rounding goes from the exact decimal value: through a double, a text just above or below a
  // half ("2.50000000000000001") would be rounded as the half itself.
  if (std::optional<Decimal> exact = Decimal::Parse(value.text())) {
    const int64_t rounded = exact->RoundToInt64();
    if (rounded < INT32_MIN || rounded > INT32_MAX) RaiseStandard(errc::kOverflow, kSource);
    return static_cast<int32_t>(rounded);
  }
  // Beyond the 38 digits of a decimal: the double conversion rounds, and overflows beyond 32 bits.
  return value.ToInt32();
}

bool CParse::IsIndustry() const {
  std::string value = GetProperty("AcctType");
  std::transform(value.begin(), value.end(), value.begin(), [](char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return value == "GY";
}

Variant CParse::Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) {
  if (kind == InvokeKind::kPropertyPut || kind == InvokeKind::kPropertyPutRef) {
    RaiseMemberNotFound(*this, name);
  }
  struct Getter {
    std::string_view name;
    Variant (*get)(const CParse&);
  };
  static const Getter kGetters[] = {
      {"PropsString", [](const CParse& p) { return Variant(p.PropsString()); }},
      {"UserName", [](const CParse& p) { return Variant(p.UserName()); }},
      {"UserID", [](const CParse& p) { return Variant(p.UserID()); }},
      {"ConDBMSName", [](const CParse& p) { return Variant(p.ConDBMSName()); }},
      {"ConDBMSVersion", [](const CParse& p) { return Variant(p.ConDBMSVersion()); }},
      {"ConStr", [](const CParse& p) { return Variant(p.ConStr()); }},
      {"LanguageID", [](const CParse& p) { return Variant(p.LanguageID()); }},
      {"IsIndustry", [](const CParse& p) { return Variant(p.IsIndustry()); }},
  };
  for (const auto& getter : kGetters) {
    if (EqualsNoCase(name, getter.name)) {
      CheckArgumentCount(args, 0, 0);
      return getter.get(*this);
    }
  }
  if (EqualsNoCase(name, "GetProperty")) {
    CheckArgumentCount(args, 1, 1);
    return Variant(GetProperty(args[0].ToText()));
  }
  if (EqualsNoCase(name, "ParseString")) {
    CheckArgumentCount(args, 1, 1);
    return Variant(ParseString(args[0].ToText()));
  }
  RaiseMemberNotFound(*this, name);
}

}  // namespace orvo
