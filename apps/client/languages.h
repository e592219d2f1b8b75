// client/languages.h: the languages of the system's messages and how a client's setting picks
// one, for the command line, the HTTP service and the planner's page.
//
// The codes are chs (simplified Chinese), cht (traditional Chinese) and en (English). Who asks
// for none gets kDefaultLanguage, cht, the library's own default for a property string without
// a Language pair; the HTTP service gives its own default instead, its property string's
// language when that names one (ServiceLanguage). The page sends its language with every
// request, and when neither its address nor the planner names one it takes the one that the
// service chose for it (GET /api/meta: from Accept-Language, else the service's default).
//
// Thread safety: pure functions over constant tables.
#ifndef ORVO_APPS_CLIENT_LANGUAGES_H_
#define ORVO_APPS_CLIENT_LANGUAGES_H_

#include <optional>
#include <string>
#include <string_view>

#include "orvo/locale.h"

namespace orvo::client {

struct Language {
  std::string_view code;  // as the library takes it (the Language pair of sDsn)
  std::string_view tag;   // the language tag of a page in it
};

inline constexpr Language kLanguages[] = {
    {"chs", "zh-Hans"},
    {"cht", "zh-Hant"},
    {"en", "en"},
};

// The library's own default (orvo/locale.h).
inline constexpr std::string_view kDefaultLanguage = orvo::kDefaultLanguage;

// Whether `code` is one of the codes, exactly as written.
bool IsLanguage(std::string_view code);

// `code` in lower case when it is one of the codes in any letter case, else none.
std::optional<std::string> LanguageOfCode(std::string_view code);

// The codes, separated by ", " ("chs, cht, en").
std::string LanguageList();

// `code` when it is one of the codes exactly, else kDefaultLanguage: the language of a service
// whose property string gives `code` (the value of its Language pair).
std::string ServiceLanguage(std::string_view code);

// The language that a locale name asks for ("zh_TW.UTF-8", "en_GB", "zh_Hans_CN"): chs for
// zh_CN, zh_SG and zh_Hans, cht for zh_TW, zh_HK, zh_MO and zh_Hant, en for every English
// locale; none for any other (C, POSIX, fr_FR, zh alone).
std::optional<std::string> LanguageOfLocaleName(std::string_view name);

// The language of one range of Accept-Language (any letter case): cht for zh-TW, zh-HK, zh-MO
// and zh-Hant..., chs for zh and every other zh-..., en for en and en-...; none for any other.
std::optional<std::string> LanguageOfRange(std::string_view range);

// The language of an Accept-Language header: the first range, by weight (q=; the earlier of
// equal weights first, a weight of 0 never), that names a language; none when none does. At
// most 32 ranges are read.
std::optional<std::string> LanguageOfAcceptLanguage(std::string_view header);

}  // namespace orvo::client

#endif  // ORVO_APPS_CLIENT_LANGUAGES_H_
