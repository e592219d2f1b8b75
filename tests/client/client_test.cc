// The client layer's rules: a day, the languages, the filter's table and what the page is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "client/days.h"
#include "client/languages.h"
#include "client/meta.h"
#include "client/work_bill_list.h"
#include "orvo/property_string.h"
#include "orvo/suggest.h"
#include "orvo/variant.h"

namespace orvo::client {
namespace {

TEST(DayRule, ReadsOnlyRealDaysInTheDatabaseRange) {
  static const struct {
    const char* text;
    DayFault fault;
  } cases[] = {
      {"2026-12-18", DayFault::kNone},
      {"1753-01-01", DayFault::kNone},
      {"9999-12-31", DayFault::kNone},
      {"2024-02-29", DayFault::kNone},  // a leap year
      {"2000-02-29", DayFault::kNone},  // divisible by 400
      {"2026-02-30", DayFault::kNoSuchDay},
      {"2026-02-29", DayFault::kNoSuchDay},
      {"1900-02-29", DayFault::kNoSuchDay},  // divisible by 100 only
      {"2026-04-31", DayFault::kNoSuchDay},
      {"2026-13-01", DayFault::kNoSuchDay},
      {"2026-00-10", DayFault::kNoSuchDay},
      {"2026-01-00", DayFault::kNoSuchDay},
      {"0000-01-01", DayFault::kNoSuchDay},
      {"1200-01-01", DayFault::kOutOfRange},
      {"1752-12-31", DayFault::kOutOfRange},
      {"2026-1-05", DayFault::kForm},
      {"2026-01-05 ", DayFault::kForm},
      {" 2026-01-05", DayFault::kForm},
      {"2026/01/05", DayFault::kForm},
      {"+026-01-05", DayFault::kForm},
      {"2026-01-05T00:00:00", DayFault::kForm},
      {"", DayFault::kForm},
      {"today", DayFault::kForm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DayFaultOf(c.text), c.fault);
    const std::optional<DateTime> day = ParseDay(c.text);
    ASSERT_EQ(day.has_value(), c.fault == DayFault::kNone);
    if (day) {
      EXPECT_EQ(DayText(*day), c.text);
      EXPECT_EQ(day->millisecond_of_day(), 0);
      EXPECT_TRUE(InDayRange(*day));
    }
  }
}

TEST(DayRule, ATimeIsADayWithAClockTime) {
  static const struct {
    const char* text;
    const char* read;  // as ToString writes it, or null when refused
  } cases[] = {
      {"2026-12-18", "2026-12-18 00:00:00"}, {"2026-12-18T23:59:59", "2026-12-18 23:59:59"},
      {"2026-12-18T24:00:00", nullptr},      {"2026-12-18T10:60:00", nullptr},
      {"2026-12-18 10:00:00", nullptr},      {"2026-02-30T10:00:00", nullptr},
      {"1200-01-01T10:00:00", nullptr},      {"2026-12-18T1:00:00", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<DateTime> t = ParseTime(c.text);
    ASSERT_EQ(t.has_value(), c.read != nullptr);
    if (t) {
      EXPECT_EQ(t->ToString(), c.read);
    }
  }
  EXPECT_FALSE(InDayRange(DateTime::FromCivil(1752, 12, 31, 23, 59, 59)));
}

TEST(Languages, DefaultIsTheLibrarysOwn) {
  // A property string without a Language pair: the library's default is the client's.
  EXPECT_EQ(GetDsnValue("", "Language"), std::string(kDefaultLanguage));
  EXPECT_TRUE(IsLanguage(kDefaultLanguage));
  EXPECT_EQ(LanguageList(), "chs, cht, en");
  static const struct {
    const char* code;
    const char* service;   // ServiceLanguage
    const char* any_case;  // LanguageOfCode, "" for none
  } cases[] = {
      {"chs", "chs", "chs"}, {"en", "en", "en"}, {"CHT", "cht", "cht"},
      {"chs ", "cht", ""},   {"", "cht", ""},    {"fr", "cht", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ServiceLanguage(c.code), c.service);
    EXPECT_EQ(LanguageOfCode(c.code).value_or(""), c.any_case);
  }
}

TEST(Languages, OfALocaleName) {
  static const struct {
    const char* locale;
    const char* language;  // "" for none
  } cases[] = {
      {"zh_CN.UTF-8", "chs"},
      {"zh_SG", "chs"},
      {"zh_Hans", "chs"},
      {"zh_Hans_CN", "chs"},
      {"zh-Hans", "chs"},
      {"zh_TW.Big5", "cht"},
      {"zh_TW@stroke", "cht"},  // the modifier is not part of the territory
      {"zh_HK.UTF-8", "cht"},
      {"zh_MO", "cht"},
      {"zh_Hant_TW", "cht"},
      {"en", "en"},
      {"en_US.UTF-8", "en"},
      {"en_GB@euro", "en"},
      {"zh", ""},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"fr_FR.UTF-8", ""},
      {"eng", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageOfLocaleName(c.locale).value_or(""), c.language) << c.locale;
  }
}

TEST(Languages, OfAnAcceptLanguageHeader) {
  static const struct {
    const char* header;
    const char* language;  // "" for none
  } cases[] = {
      {"zh-TW", "cht"},
      {"zh-Hant-HK", "cht"},
      {"ZH-hk", "cht"},
      {"zh", "chs"},
      {"zh-SG", "chs"},
      {"en-GB,en;q=0.8", "en"},
      {"fr-FR, de;q=0.9, zh-TW;q=0.5, en;q=0.4", "cht"},
      {"en;q=0.5, zh-CN", "chs"},        // by weight, not by place
      {"zh-TW;q=0.7, en;q=0.7", "cht"},  // the earlier of equal weights
      {"zh-TW;q=0, en", "en"},           // a weight of 0 is never
      {"zh-TW;q=x, en", "en"},           // an unreadable weight counts as 0
      {"fr, de", ""},
      {"", ""},
      {"english", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageOfAcceptLanguage(c.header).value_or(""), c.language) << c.header;
  }
}

// The library reads exactly these keys: a key of the table that it does not read would be
// a filter that the list never applies, and one that it reads but the table lacks would be read
// as empty.
TEST(FilterTable, FillsEveryKeyThatTheLibraryReads) {
  WorkBillFilter filter;
  filter.date = DateTime::FromCivil(2026, 12, 18);
  filter.work_centre = 3;
  filter.team = -1;
  filter.worker = 12;
  filter.device = 22;
  filter.not_closed = true;
  filter.method = 2;
  const auto dict = FilterDictionary(filter);
  const std::vector<std::string> keys = dict->Keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            (std::set<std::string>{"FWorkCenterID", "FPlanStartDate", "NotCloseBill", "Method",
                                   "TeamID", "EmpID", "DeviceID"}));
  EXPECT_EQ(dict->Value("FWorkCenterID").ToInt32(), 3);
  EXPECT_EQ(dict->Value("TeamID").ToInt32(), -1);
  EXPECT_EQ(dict->Value("EmpID").ToInt32(), 12);
  EXPECT_EQ(dict->Value("DeviceID").ToInt32(), 22);
  EXPECT_EQ(dict->Value("Method").ToInt32(), 2);
  EXPECT_TRUE(dict->Value("NotCloseBill").ToBool());
  EXPECT_EQ(dict->Value("FPlanStartDate").ToDate(), filter.date);
  // Nothing given: the values that apply no condition and the default sort key.
  const auto plain = FilterDictionary(WorkBillFilter{});
  EXPECT_EQ(plain->Value("Method").ToInt32(), -1);
  EXPECT_EQ(plain->Value("FWorkCenterID").ToInt32(), 0);
  EXPECT_FALSE(plain->Value("NotCloseBill").ToBool());
}

TEST(FilterTable, EachNameOnceAndEachLineWhole) {
  std::set<std::string_view> keys, options, parameters, labels;
  int days = 0;
  for (const FilterKey& key : kFilterKeys) {
    SCOPED_TRACE(std::string(key.parameter));
    EXPECT_TRUE(keys.insert(key.dictionary_key).second);
    EXPECT_TRUE(options.insert(key.option).second);
    EXPECT_TRUE(parameters.insert(key.parameter).second);
    EXPECT_TRUE(labels.insert(key.label).second);
    EXPECT_TRUE(key.option.starts_with("--"));
    EXPECT_FALSE(key.help.empty());
    // The member of its type, and only that one.
    EXPECT_EQ(key.day != nullptr, key.type == FilterType::kDay);
    EXPECT_EQ(key.integer != nullptr, key.type == FilterType::kInteger);
    EXPECT_EQ(key.flag != nullptr, key.type == FilterType::kFlag);
    if (key.type == FilterType::kInteger) {
      EXPECT_LE(key.low, key.fallback);
      EXPECT_LE(key.fallback, key.high);
    }
    if (!key.choices.empty()) {  // the value when none is given is one of them
      EXPECT_TRUE(std::any_of(key.choices.begin(), key.choices.end(),
                              [&](const SortKey& k) { return k.method == key.fallback; }));
    }
    days += key.type == FilterType::kDay;
    EXPECT_EQ(FilterKeyOfParameter(key.parameter), &key);
  }
  EXPECT_EQ(days, 1);  // the one required value
  // The other parameters of the list's route must not be taken by a filter.
  EXPECT_EQ(FilterKeyOfParameter("rows"), nullptr);
  EXPECT_EQ(FilterKeyOfParameter("language"), nullptr);
}

TEST(TimeUnits, ANameReadsAsItsUnit) {
  constexpr int64_t kMinute = 60'000, kHour = 60 * kMinute, kDay = 24 * kHour;
  static const struct {
    const char* name;
    int64_t milliseconds;
  } cases[] = {
      {"秒", 1'000},     {"s", 1'000},      {"Seconds", 1'000},    {"sec", 1'000},
      {"分钟", kMinute}, {"分鐘", kMinute}, {" Minute ", kMinute}, {"min", kMinute},
      {"小时", kHour},   {"小時", kHour},   {"h", kHour},          {"HRS", kHour},
      {"hours", kHour},  {"天", kDay},      {"日", kDay},          {"d", kDay},
      {"Days", kDay},    {"", kMinute},     {"  ", kMinute},       {"piece", kMinute},
      {"ms", kMinute},   {"hs", kMinute},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeUnitMilliseconds(c.name), c.milliseconds) << c.name;
  }
  // Every word of the rules reads as its own unit: none is taken by an earlier unit.
  for (const TimeUnitRule& unit : TimeUnitRules()) {
    for (auto words : {unit.contains, unit.equals, unit.prefixes}) {
      for (std::string_view w : words) {
        EXPECT_EQ(TimeUnitMilliseconds(w), unit.milliseconds) << w;
      }
    }
  }
}

// The page builds its filter, its sort choice and its columns from this answer alone.
TEST(Meta, TellsThePageTheTables) {
  const nlohmann::json meta = Meta("en", "cht");
  EXPECT_EQ(meta["language"], "en");
  EXPECT_EQ(meta["defaultLanguage"], "cht");
  ASSERT_EQ(meta["languages"].size(), std::size(kLanguages));
  EXPECT_EQ(meta["languages"][1], (nlohmann::json{{"code", "cht"}, {"tag", "zh-Hant"}}));
  EXPECT_EQ(meta["days"], (nlohmann::json{{"first", "1753-01-01"}, {"last", "9999-12-31"}}));
  ASSERT_EQ(meta["filters"].size(), std::size(kFilterKeys));
  EXPECT_EQ(meta["filters"][0]["parameter"], "date");
  EXPECT_EQ(meta["filters"][0]["required"], true);
  EXPECT_FALSE(meta["filters"][0].contains("default"));
  const nlohmann::json& method = meta["filters"].back();
  EXPECT_EQ(method["parameter"], "method");
  EXPECT_EQ(method["default"], -1);
  EXPECT_EQ(method["low"], INT32_MIN);
  EXPECT_EQ(meta["sortKeys"][0], (nlohmann::json{{"method", -1}, {"label", "methodPriority"}}));
  // The page offers the sort keys as the method's choices, the default among them.
  ASSERT_EQ(method["choices"].size(), std::size(kSortKeys));
  EXPECT_EQ(method["choices"][0], (nlohmann::json{{"value", -1}, {"label", "methodPriority"}}));
  EXPECT_FALSE(meta["filters"][1].contains("choices"));
  EXPECT_EQ(meta["columns"][1]["columns"], (nlohmann::json{"FOperNumber", "FOperName"}));
  EXPECT_EQ(meta["columns"][0]["columns"], (nlohmann::json{"FWorkBillNo"}));
  EXPECT_EQ(meta["timeUnits"]["other"], 60'000);
  EXPECT_EQ(meta["timeUnits"]["units"][0]["equals"], (nlohmann::json{"s"}));
}

// The page's tests run the timeline without a service, on a copy of the rules: the copy must be
// the service's own.
TEST(Meta, ThePageTestsCopyOfTheTimeUnitsIsTheServices) {
  std::ifstream in(std::string(ORVO_SOURCE_DIR) + "/tests/web/time_units.json");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(nlohmann::json::parse(text.str()), Meta("en", "cht")["timeUnits"]);
}

}  // namespace
}  // namespace orvo::client
