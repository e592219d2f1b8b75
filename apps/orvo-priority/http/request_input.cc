#include "http/request_input.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "client/languages.h"
#include "client/work_bill_list.h"
#include "orvo/error.h"
#include "orvo/json.h"
#include "orvo/locale.h"
#include "orvo/property_string.h"

namespace orvo::http {
namespace {

[[noreturn]] void Refuse(std::string key, std::map<std::string, std::string> vars = {},
                         nlohmann::json extra = nlohmann::json::object(), int status = 400) {
  throw ApiError{status, std::move(key), std::move(vars), std::move(extra)};
}

const std::string* Param(const Params& params, const std::string& name) {
  auto it = params.find(name);
  return it == params.end() ? nullptr : &it->second;
}

int32_t IntParam(const Params& params, const std::string& name, int32_t fallback) {
  const std::string* text = Param(params, name);
  if (!text) return fallback;
  std::optional<int32_t> v = ParseInt32(*text);
  if (!v) Refuse("参数 {name} 必须是十进制整数", {{"name", name}});
  return *v;
}

// A whole JSON number in [lo, hi].
std::optional<int64_t> WholeNumber(const JsonValue& v, int64_t lo, int64_t hi) {
  if (v.kind != JsonValue::Kind::kNumber || !v.is_integer_literal()) return std::nullopt;
  int64_t n = 0;
  const char* end = v.text.data() + v.text.size();
  auto [p, ec] = std::from_chars(v.text.data(), end, n);
  if (ec != std::errc() || p != end || n < lo || n > hi) return std::nullopt;
  return n;
}

constexpr int64_t kInt32Min = -2147483648LL, kInt32Max = 2147483647LL;

// The name of a member that `object` has more than once, or null: the first of two would
// otherwise be read by one reader and the last by another.
const std::string* RepeatedMember(const JsonValue& object) {
  std::set<std::string_view> seen;
  for (const auto& member : object.members) {
    if (!seen.insert(member.first).second) return &member.first;
  }
  return nullptr;
}

}  // namespace

std::string ErrorText(const ApiError& error, std::string_view language) {
  std::string text = TranslateText(error.key, language);
  for (const auto& [name, value] : error.vars) {
    const std::string mark = "{" + name + "}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), value);
      at += value.size();
    }
  }
  return text;
}

std::string RequestLanguage(const Params& params, std::string_view accept_language,
                            const std::string& fallback) {
  if (const std::string* code = Param(params, "language")) {
    if (client::IsLanguage(*code)) return *code;
    Refuse("参数 language 只能是 chs、cht 或 en");
  }
  return client::LanguageOfAcceptLanguage(accept_language).value_or(fallback);
}

void CheckParams(const Params& params, const std::set<std::string>& allowed) {
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (it->first != "language" && !allowed.count(it->first)) {
      Refuse("不认识的参数：{name}", {{"name", it->first}});
    }
    if (params.count(it->first) > 1) Refuse("参数 {name} 给了不止一次", {{"name", it->first}});
  }
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  if (text.empty() || text.size() > 11) return std::nullopt;
  int64_t n = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (*begin == '+') return std::nullopt;
  auto [p, ec] = std::from_chars(begin, end, n);
  if (ec != std::errc() || p != end || n < kInt32Min || n > kInt32Max) return std::nullopt;
  return static_cast<int32_t>(n);
}

client::WorkBillFilter ReadWorkBillQuery(const Params& params) {
  static const std::set<std::string> kAllowed = [] {
    std::set<std::string> allowed = {"rows", "format"};
    for (const client::FilterKey& key : client::kFilterKeys) allowed.emplace(key.parameter);
    return allowed;
  }();
  CheckParams(params, kAllowed);
  client::WorkBillFilter f;
  // The day and the numbers first, then the flags.
  for (const client::FilterKey& key : client::kFilterKeys) {
    const std::string name(key.parameter);
    if (key.type == client::FilterType::kDay) {
      const std::string* date = Param(params, name);
      if (!date) Refuse("缺少参数 {name}", {{"name", name}});
      std::optional<DateTime> day = ParseDay(*date);
      if (!day) Refuse("参数 {name} 必须是有效的日期 YYYY-MM-DD", {{"name", name}});
      f.*key.day = *day;
    } else if (key.type == client::FilterType::kInteger) {
      const int32_t value = IntParam(params, name, key.fallback);
      if (value < key.low || value > key.high) {
        Refuse(
            "参数 {name} 必须是 {low} 到 {high} 之间的整数",
            {{"name", name}, {"low", std::to_string(key.low)}, {"high", std::to_string(key.high)}});
      }
      f.*key.integer = value;
    }
  }
  for (const client::FilterKey& key : client::kFilterKeys) {
    const std::string name(key.parameter);
    if (key.type != client::FilterType::kFlag) continue;
    if (const std::string* flag = Param(params, name)) {
      if (*flag != "0" && *flag != "1") Refuse("参数 {name} 只能是 0 或 1", {{"name", name}});
      f.*key.flag = *flag == "1";
    }
  }
  return f;
}

bool ReadRowsAsObjects(const Params& params) {
  const std::string* rows = Param(params, "rows");
  if (!rows || *rows == "objects") return true;
  if (*rows != "arrays") Refuse("参数 {name} 只能是 objects 或 arrays", {{"name", "rows"}});
  return false;
}

bool ReadCsvFormat(const Params& params) {
  const std::string* format = Param(params, "format");
  if (!format || *format == "json") return false;
  if (*format != "csv") Refuse("参数 {name} 只能是 json 或 csv", {{"name", "format"}});
  return true;
}

PriorityLogQuery ReadLogQuery(const Params& params) {
  CheckParams(params, {"line", "since", "limit"});
  PriorityLogQuery q;
  if (Param(params, "line")) q.line = IntParam(params, "line", 0);
  if (const std::string* since = Param(params, "since")) {
    q.since = ParseTime(*since);
    if (!q.since) {
      Refuse("参数 {name} 必须是有效的时间 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS", {{"name", "since"}});
    }
  }
  q.limit = IntParam(params, "limit", 1000);
  if (q.limit < 1 || q.limit > 10000)
    Refuse("参数 {name} 必须在 1 到 10000 之间", {{"name", "limit"}});
  return q;
}

JsonValue ReadJsonObject(std::string_view body) {
  JsonValue doc;
  try {
    doc = ParseJson(body, "the request");
  } catch (const Error& e) {
    Refuse("请求正文不是有效的 JSON：{reason}", {{"reason", e.description()}});
  }
  if (doc.kind != JsonValue::Kind::kObject) Refuse("请求正文必须是一个 JSON 对象");
  if (const std::string* name = RepeatedMember(doc)) {
    Refuse("请求正文中的字段 {name} 给了不止一次", {{"name", *name}});
  }
  return doc;
}

PriorityRequest ReadPriorityRequest(std::string_view body) {
  const JsonValue doc = ReadJsonObject(body);
  PriorityRequest request;
  const JsonValue* lines = nullptr;
  for (const auto& [name, value] : doc.members) {
    if (name == "lines") {
      lines = &value;
    } else if (name == "dryRun") {
      if (value.kind != JsonValue::Kind::kBool) Refuse("dryRun 必须是 true 或 false");
      request.dry_run = value.boolean;
    } else {
      Refuse("请求正文中不认识的字段：{name}", {{"name", name}});
    }
  }
  if (!lines || lines->kind != JsonValue::Kind::kArray) Refuse("请求正文必须有 lines 数组");
  int number = 0;
  for (const JsonValue& item : lines->items) {
    ++number;
    auto fault = [&](const char* key, std::map<std::string, std::string> vars = {}) {
      vars["line"] = std::to_string(number);
      Refuse(key, std::move(vars), {{"line", number}});
    };
    if (item.kind != JsonValue::Kind::kObject) fault("第 {line} 行不是对象");
    if (const std::string* name = RepeatedMember(item)) {
      fault("第 {line} 行：字段 {name} 给了不止一次", {{"name", *name}});
    }
    PriorityLine line;
    bool has_id = false, has_priority = false;
    for (const auto& [name, value] : item.members) {
      if (name == "FWBInterID") {
        auto n = WholeNumber(value, kInt32Min, kInt32Max);
        if (!n) fault("第 {line} 行：FWBInterID 必须是整数");
        if (has_id) fault("第 {line} 行：字段 {name} 给了不止一次", {{"name", name}});
        line.FWBInterID = static_cast<int32_t>(*n);
        has_id = true;
      } else if (name == "FPriority") {
        auto n = WholeNumber(value, 0, kInt32Max);
        if (!n) fault("第 {line} 行：FPriority 必须是 0 到 2147483647 之间的整数");
        if (has_priority) fault("第 {line} 行：字段 {name} 给了不止一次", {{"name", name}});
        line.FPriority = static_cast<int32_t>(*n);
        has_priority = true;
      } else if (name == "expected") {
        if (value.kind == JsonValue::Kind::kNull) continue;
        auto n = WholeNumber(value, kInt32Min, kInt32Max);
        if (!n) fault("第 {line} 行：expected 必须是整数或 null");
        line.expected = static_cast<int32_t>(*n);
      } else {
        fault("第 {line} 行：不认识的字段 {name}", {{"name", name}});
      }
    }
    if (!has_id || !has_priority) fault("第 {line} 行：缺少 FWBInterID 或 FPriority");
    request.lines.push_back(line);
  }
  return request;
}

LoginRequest ReadLoginRequest(std::string_view body) {
  JsonValue doc;
  try {
    doc = ParseJson(body, "the request");
  } catch (const Error& e) {
    Refuse("请求正文不是有效的 JSON：{reason}", {{"reason", e.description()}});
  }
  LoginRequest request;
  bool user = false, password = false;
  if (doc.kind == JsonValue::Kind::kObject) {
    if (const std::string* name = RepeatedMember(doc)) {
      Refuse("请求正文中的字段 {name} 给了不止一次", {{"name", *name}});
    }
    for (const auto& [name, value] : doc.members) {
      if (value.kind != JsonValue::Kind::kString) continue;
      if (name == "user") {
        request.user = value.text;
        user = true;
      } else if (name == "password") {
        request.password = value.text;
        password = true;
      }
    }
  }
  if (!user || !password) Refuse("登录请求必须有 user 和 password 两个文本字段");
  return request;
}

ListenAddress ParseListen(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    throw OptionError("--listen：“{value}”不是 地址:端口", {{"value", std::string(text)}});
  }
  std::string host(text.substr(0, colon));
  const std::string port_text(text.substr(colon + 1));
  std::optional<int32_t> port = ParseInt32(port_text);
  if (!port || *port < 0 || *port > 65535) {
    throw OptionError("--listen：“{value}”不是端口（0 到 65535）", {{"value", port_text}});
  }
  ListenAddress out;
  out.port = *port;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) {
      throw OptionError("--listen：“{value}”不是 IPv6 地址", {{"value", host}});
    }
    out.loopback = IN6_IS_ADDR_LOOPBACK(&a6);
  } else if (host == "localhost") {
    host = "127.0.0.1";
    out.loopback = true;
  } else {
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) != 1) {
      throw OptionError("--listen：“{value}”不是 IPv4 地址、[IPv6 地址] 或 localhost",
                        {{"value", host}});
    }
    out.loopback = (ntohl(a4.s_addr) >> 24) == 127;
  }
  out.host = host;
  return out;
}

}  // namespace orvo::http
