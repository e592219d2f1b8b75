// client/meta.h: what a client is told of the system's rules, as one JSON object (the answer of
// GET /api/meta), so that the planner's page derives none of them itself.
//
//   languages     [{code, tag}] (client/languages.h), and "language": the one chosen for the
//                 request that asked, "defaultLanguage": the service's
//   days          {first, last}: the days that a filter may name (client/days.h)
//   filters       [{parameter, key, option, type ("day", "integer", "flag"), label, required,
//                 for integers low, high, default, and choices [{value, label}] where a client
//                 offers a choice}] (kFilterKeys)
//   sortKeys      [{method, label}], the first the default (kSortKeys)
//   columns       [{label, columns: [one or two of the list's columns], kind}] (kShownColumns)
//   timeUnits     {units: [{milliseconds, contains, equals, prefixes}], other} (TimeUnitRules of
//                 orvo/suggest.h): how a line's FTimeUnit reads as a length of time
//
// Thread safety: a pure function.
#ifndef ORVO_APPS_CLIENT_META_H_
#define ORVO_APPS_CLIENT_META_H_

#include <nlohmann/json.hpp>
#include <string_view>

namespace orvo::client {

nlohmann::json Meta(std::string_view language, std::string_view default_language);

}  // namespace orvo::client

#endif  // ORVO_APPS_CLIENT_META_H_
