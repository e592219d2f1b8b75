// Fuzz target: the ODBC connection strings that the caller's string, user and password become.
//
// The input is split at its first two NUL bytes into a connection string, a user and a
// password (the parts that are missing are empty). The connection string is parsed as the
// caller's string and mapped both onto a driver for SQL Server (FreeTDS and another driver) and
// through as a pass-through string. The target stops (abort) when a mapped string, read back
// pair by pair, holds:
//   - SQL Server: a keyword that the mapping does not write, a keyword twice, or a UID or PWD
//     other than the user and password given (when given), each string read back the way its
//     driver reads it;
//   - pass-through: other pairs than the caller's own without Provider, in their order and with
//     their values, the user and password in place of UID and PWD, and UID and PWD added at the
//     end when the caller had none.
// That is: no value, user or password can add a keyword of its own or change another's value.
#include "platform/db/odbc/odbc_connect_string.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvo/error.h"
#include "platform/db/connection_string.h"

namespace {

using orvo::db::ConnectionString;
using orvo::db::odbc::MapPassThrough;
using orvo::db::odbc::MapSqlServer;
using orvo::db::odbc::SplitFreeTdsString;
using orvo::db::odbc::SplitOdbcString;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Blanks around a key or an unbraced value are not part of it.
constexpr const char* kBlanks = " \t\n\v\f\r";

std::string Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kBlanks) - b + 1));
}

const std::set<std::string> kSqlServerKeys = {"driver",
                                              "server",
                                              "port",
                                              "tds_version",
                                              "clientcharset",
                                              "database",
                                              "uid",
                                              "pwd",
                                              "app",
                                              "wsid",
                                              "language",
                                              "encryption",
                                              "encrypt",
                                              "trustservercertificate",
                                              "mars_connection",
                                              "applicationintent"};

void CheckSqlServer(const ConnectionString& cs, std::string_view driver, const std::string& user,
                    const std::string& password) {
  orvo::db::odbc::OdbcTarget t;
  try {
    t = MapSqlServer(cs, driver, user, password);
  } catch (const orvo::Error&) {
    return;
  }
  // FreeTDS reads its string its own way (no "}}" escapes; the string ends with ";").
  const bool freetds = driver == "FreeTDS";
  if (freetds) Check(!t.odbc.empty() && t.odbc.back() == ';');
  std::set<std::string> seen;
  for (const auto& [key, value] : freetds ? SplitFreeTdsString(t.odbc) : SplitOdbcString(t.odbc)) {
    const std::string k = Lower(key);
    Check(kSqlServerKeys.count(k) == 1);
    Check(seen.insert(k).second);
    if (k == "driver") Check(value == driver);
    if (k == "uid" && !user.empty()) Check(value == user);
    if (k == "pwd" && !password.empty()) Check(value == password);
  }
  Check(seen.count("driver") == 1 && seen.count("server") == 1 && seen.count("uid") == 1);
  if (!password.empty()) Check(seen.count("pwd") == 1);
}

void CheckPassThrough(const ConnectionString& cs, const std::string& user,
                      const std::string& password) {
  orvo::db::odbc::OdbcTarget t;
  try {
    t = MapPassThrough(cs, user, password);
  } catch (const orvo::Error&) {
    return;
  }
  std::vector<std::pair<std::string, std::string>> expected;
  bool has_uid = false, has_pwd = false;
  for (const auto& [key, value] : cs.pairs()) {
    const std::string k = Lower(Trim(key));
    if (k == "provider") continue;
    std::string v = value;
    if (k == "uid" && !user.empty()) v = user, has_uid = true;
    if (k == "pwd" && !password.empty()) v = password, has_pwd = true;
    expected.emplace_back(k, v);
  }
  if (!user.empty() && !has_uid) expected.emplace_back("uid", user);
  if (!password.empty() && !has_pwd) expected.emplace_back("pwd", password);
  const auto got = SplitOdbcString(t.odbc);
  Check(got.size() == expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    Check(Lower(Trim(got[i].first)) == expected[i].first);
    // A value written without braces is read back without its surrounding blanks.
    Check(got[i].second == expected[i].second || got[i].second == Trim(expected[i].second));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\0');
  const std::string text(input.substr(0, first));
  std::string user, password;
  if (first != std::string_view::npos) {
    const std::string_view rest = input.substr(first + 1);
    const size_t second = rest.find('\0');
    user = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) password = std::string(rest.substr(second + 1));
  }
  ConnectionString cs;
  try {
    cs = ConnectionString::Parse(text);
  } catch (const orvo::Error&) {
    return 0;
  }
  CheckSqlServer(cs, "FreeTDS", user, password);
  CheckSqlServer(cs, "ODBC Driver 18 for SQL Server", user, password);
  CheckPassThrough(cs, user, password);
  return 0;
}
