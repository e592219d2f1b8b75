/*
 * Maps the ways a client can name a language to one of the codes in kLanguages. Codes are compared
 * with the table itself, while locale names and Accept-Language ranges go through fixed rules for
 * language, script and territory. A header is split into weighted ranges, sorted, and handed range
 * by range to LanguageOfRange until one gives a code.
 */
#include "client/languages.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace orvo::client {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, which a plain char above 127 may
  // be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t");
  // Blank or empty text ends here, since substr throws when its start is npos.
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(" \t") - a + 1));
}

}  // namespace

bool IsLanguage(std::string_view code) {
  return std::any_of(std::begin(kLanguages), std::end(kLanguages),
                     [&](const Language& l) { return l.code == code; });
}

std::optional<std::string> LanguageOfCode(std::string_view code) {
  std::string lower = Lower(code);
  if (IsLanguage(lower)) return lower;
  return std::nullopt;
}

std::string LanguageList() {
  std::string list;
  for (const Language& l : kLanguages) list += (list.empty() ? "" : ", ") + std::string(l.code);
  return list;
}

std::string ServiceLanguage(std::string_view code) {
  return std::string(IsLanguage(code) ? code : kDefaultLanguage);
}

std::optional<std::string> LanguageOfLocaleName(std::string_view name) {
  // language[_territory][.codeset][@modifier]; a script may stand where the territory does
  // (zh_Hans) or before it (zh_Hans_CN), and "-" is read as "_".
  name = name.substr(0, name.find_first_of(".@"));
  std::vector<std::string> parts;
  std::string part;
  for (char ch : name) {
    if (ch == '_' || ch == '-') {
      parts.push_back(part);
      part.clear();
    } else {
      part += ch;
    }
  }
  // The last part has no separator after it. Pushing it also ensures that parts[0] exists for an
  // empty name.
  parts.push_back(part);
  if (parts[0] == "en") return "en";
  if (parts[0] != "zh") return std::nullopt;
  // The first part that decides wins, so "zh_Hant_CN" gives cht although CN alone gives chs.
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "Hans" || p == "CN" || p == "SG") return "chs";
    if (p == "Hant" || p == "TW" || p == "HK" || p == "MO") return "cht";
  }
  return std::nullopt;
}

std::optional<std::string> LanguageOfRange(std::string_view text) {
  const std::string range = Lower(text);
  // These come before the general "zh-" test, which would turn "zh-tw" into chs.
  if (range == "zh-tw" || range == "zh-hk" || range == "zh-mo" || range.starts_with("zh-hant")) {
    return "cht";
  }
  if (range == "zh" || range.starts_with("zh-")) return "chs";
  if (range == "en" || range.starts_with("en-")) return "en";
  return std::nullopt;
}

std::optional<std::string> LanguageOfAcceptLanguage(std::string_view header) {
  std::vector<std::pair<double, std::string>> ranges;
  std::string_view rest = header;
  size_t order = 0;
  while (!rest.empty() && order < 32) {
    const size_t comma = rest.find(',');
    std::string item(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    double weight = 1;
    if (size_t semi = item.find(';'); semi != std::string::npos) {
      std::string q = Trim(std::string_view(item).substr(semi + 1));
      if (q.starts_with("q=")) {
        try {
          weight = std::stod(q.substr(2));
        } catch (const std::exception&) {
          // A weight that is no number counts as 0, which drops the range below.
          weight = 0;
        }
      }
      item.resize(semi);
    }
    // Dropped and empty items count towards the 32 too, which bounds the loop.
    ++order;
    if (weight > 0) ranges.emplace_back(weight, Trim(item));
  }
  // The sort must be stable to keep header order among equal weights. "fr, en;q=0.5, zh-TW;q=0.8"
  // is tried as fr, zh-TW, en and gives cht, because fr names no language here.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [weight, range] : ranges) {
    if (auto code = LanguageOfRange(range)) return code;
  }
  return std::nullopt;
}

}  // namespace orvo::client
