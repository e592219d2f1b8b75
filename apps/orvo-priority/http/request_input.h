// http/request_input.h: the strict reading of what a client sends to the HTTP service.
//
// Every reader either gives the converted values or raises ApiError: the HTTP status, the
// message as its translation key (simplified Chinese, with {name} placeholders filled after
// translation), and the members that the answer's JSON carries besides "error".
//
// Thread safety: functions without shared state.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_REQUEST_INPUT_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_REQUEST_INPUT_H_

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/days.h"
#include "client/work_bill_list.h"
#include "orvo/datetime.h"
#include "orvo/priority_change.h"
#include "service_calls.h"

namespace orvo {
struct JsonValue;  // parse/json_value.h
}  // namespace orvo

namespace orvo::http {

struct ApiError {
  int status = 400;
  std::string key;                                  // the message's translation key
  std::map<std::string, std::string> vars;          // {name} -> value, filled in after translation
  nlohmann::json extra = nlohmann::json::object();  // further members of the answer
};

// The message of `error` in `language`.
std::string ErrorText(const ApiError& error, std::string_view language);

// A refused value of one of serve's options, said in the service's language by whoever reports
// it (error()); what() is the untranslated text with its marks filled.
class OptionError : public std::invalid_argument {
 public:
  OptionError(std::string key, std::map<std::string, std::string> vars)
      : std::invalid_argument(Filled(key, vars)), error_{400, std::move(key), std::move(vars)} {}
  const ApiError& error() const { return error_; }

 private:
  static std::string Filled(std::string text, const std::map<std::string, std::string>& vars) {
    for (const auto& [name, value] : vars) {
      const std::string mark = "{" + name + "}";
      if (const size_t at = text.find(mark); at != std::string::npos) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  }
  ApiError error_;
};

// Query parameters as the client sent them (a name given twice is refused).
using Params = std::multimap<std::string, std::string>;

// The language of a request: ?language= when given (one of client/languages.h, else ApiError),
// else client::LanguageOfAcceptLanguage of the header, else `fallback`.
std::string RequestLanguage(const Params& params, std::string_view accept_language,
                            const std::string& fallback);

// Refuses a parameter outside `allowed` ("language" is always allowed) or given twice.
void CheckParams(const Params& params, const std::set<std::string>& allowed);

// A whole decimal number in int32 range: an optional "-" and 1 to 10 digits, nothing else.
std::optional<int32_t> ParseInt32(std::string_view text);
// A day, and a day or a day and time, by the rule of client/days.h.
using client::ParseDay;
using client::ParseTime;

// GET /api/work-bills: the parameters of client::kFilterKeys (date required, notClosed 0 or 1)
// rows (read by ReadRowsAsObjects) and format (read by ReadCsvFormat).
client::WorkBillFilter ReadWorkBillQuery(const Params& params);

// The rows' form of a record-set answer: without "rows", objects of their columns (true); with
// rows=arrays, arrays of values in the order of the columns (false); rows=objects is the default
// said; any other value is refused.
bool ReadRowsAsObjects(const Params& params);

// Whether the list is asked as CSV (format=csv: the program's CSV, header and CR LF line ends)
// rather than JSON (no "format", or format=json); any other value is refused.
bool ReadCsvFormat(const Params& params);

// GET /api/priority-log: line, since, limit (1 to 10000).
PriorityLogQuery ReadLogQuery(const Params& params);

// POST /api/priorities: {"lines": [{"FWBInterID": n, "FPriority": n, "expected": n}, ...],
// "dryRun": false}. FWBInterID any int32, FPriority 0 to 2147483647, expected an int32 or null;
// whole numbers only (no fraction, no exponent, no strings), no other members. A line at fault
// gives 400 with "line" (from 1).
struct PriorityRequest {
  std::vector<PriorityLine> lines;
  bool dry_run = false;
};
// A request's body as a JSON object whose members are each given once; anything else raises
// ApiError 400.
JsonValue ReadJsonObject(std::string_view body);

PriorityRequest ReadPriorityRequest(std::string_view body);

// POST /api/login: {"user": "...", "password": "..."}.
struct LoginRequest {
  std::string user, password;
};
LoginRequest ReadLoginRequest(std::string_view body);

// --listen ADDRESS:PORT: an IPv4 address, "[IPv6]" or "localhost", and a port 0 to 65535.
struct ListenAddress {
  std::string host;  // as given to bind ("127.0.0.1", "::1")
  int port = 0;
  bool loopback = false;
};
// Raises OptionError (a std::invalid_argument) with a one-line reason.
ListenAddress ParseListen(std::string_view text);

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_REQUEST_INPUT_H_
