/*
 * Assembles one JSON object from the constant tables for languages, filters, sort keys and
 * columns, the day limits and the library's time unit rules. Each table is walked in its own
 * order, so the arrays keep that order. The two language arguments are copied in as given, without
 * a check against kLanguages.
 */
#include "client/meta.h"

#include <string>

#include "client/days.h"
#include "client/languages.h"
#include "client/work_bill_list.h"
#include "orvo/suggest.h"

namespace orvo::client {
namespace {

using Json = nlohmann::json;

const char* TypeName(FilterType type) {
  switch (type) {
    case FilterType::kDay:
      return "day";
    case FilterType::kInteger:
      return "integer";
    case FilterType::kFlag:
      return "flag";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "";
}

const char* KindName(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kText:
      return "text";
    case ColumnKind::kNumber:
      return "number";
    case ColumnKind::kQuantity:
      return "quantity";
    case ColumnKind::kTime:
      return "time";
    case ColumnKind::kStamp:
      return "stamp";
  }
  return "";
}

Json Words(std::span<const std::string_view> words) {
  // Starting from array() makes an empty span come out as [], where a default Json would be null.
  Json list = Json::array();
  for (std::string_view w : words) list.push_back(std::string(w));
  return list;
}

}  // namespace

Json Meta(std::string_view language, std::string_view default_language) {
  Json languages = Json::array();
  for (const Language& l : kLanguages) {
    // A brace list made only of pairs that begin with a string becomes a JSON object, so this
    // appends one object and not nested arrays.
    languages.push_back({{"code", std::string(l.code)}, {"tag", std::string(l.tag)}});
  }
  Json filters = Json::array();
  for (const FilterKey& key : kFilterKeys) {
    Json f = {
        {"parameter", std::string(key.parameter)}, {"key", std::string(key.dictionary_key)},
        {"option", std::string(key.option)},       {"type", TypeName(key.type)},
        {"label", std::string(key.label)},         {"required", key.type == FilterType::kDay}};
    // Only integer filters carry these three members, so a reader must look at "type" first. For
    // "method" the default is -1, and the bounds are those of int32_t.
    if (key.type == FilterType::kInteger) {
      f["low"] = key.low;
      f["high"] = key.high;
      f["default"] = key.fallback;
    }
    // The member is left out, not sent empty, when the key offers no choices. The choices do not
    // narrow low and high.
    if (!key.choices.empty()) {
      Json choices = Json::array();
      for (const SortKey& k : key.choices) {
        choices.push_back({{"value", k.method}, {"label", std::string(k.label)}});
      }
      f["choices"] = std::move(choices);
    }
    filters.push_back(std::move(f));
  }
  Json sort_keys = Json::array();
  for (const SortKey& k : kSortKeys) {
    sort_keys.push_back({{"method", k.method}, {"label", std::string(k.label)}});
  }
  Json columns = Json::array();
  for (const ShownColumn& c : kShownColumns) {
    // "columns" is an array even for a single name: colItem gives ["FItemNumber", "FItemName"],
    // colBill gives ["ICMONumber"].
    Json names = Json::array({std::string(c.first)});
    if (!c.second.empty()) names.push_back(std::string(c.second));
    columns.push_back(
        {{"label", std::string(c.label)}, {"columns", names}, {"kind", KindName(c.kind)}});
  }
  Json units = Json::array();
  for (const TimeUnitRule& u : TimeUnitRules()) {
    units.push_back({{"milliseconds", u.milliseconds},
                     {"contains", Words(u.contains)},
                     {"equals", Words(u.equals)},
                     {"prefixes", Words(u.prefixes)}});
  }
  // The nested brace lists become objects by the same pair rule, so each entry must keep its
  // string name first.
  return Json{{"languages", languages},
              {"language", std::string(language)},
              {"defaultLanguage", std::string(default_language)},
              {"days", {{"first", std::string(kFirstDay)}, {"last", std::string(kLastDay)}}},
              {"filters", filters},
              {"sortKeys", sort_keys},
              {"columns", columns},
              {"timeUnits", {{"units", units}, {"other", kOtherTimeUnitMilliseconds}}}};
}

}  // namespace orvo::client
