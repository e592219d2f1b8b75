// platform/db/odbc/odbc_connect_string.h: turning the caller's connection string into the
// connection string of an ODBC driver.
//
// Two kinds of caller string reach the ODBC provider:
//   - OLE DB strings for SQL Server (Provider=SQLOLEDB[.n], SQLNCLI[nn][.n], MSOLEDBSQL[nn][.n]):
//     their keywords are mapped one by one onto the keywords of an ODBC driver for SQL Server
//     (FreeTDS by default, Microsoft's driver when the setting names it);
//   - Provider=MSDASQL[.n]: everything but the Provider pair goes to the driver manager as it
//     stands (a DSN=..., or Driver={...};... for any ODBC data source).
//
// Every value that the mapping writes is braced ({...}, with "}" doubled inside), so that a
// value (a password above all) can never end its pair early and add keywords of its own.
//
// The result holds secrets: it is handed to the driver and to nothing else.
//
// Thread safety: pure functions.
#ifndef ORVO_PLATFORM_DB_ODBC_ODBC_CONNECT_STRING_H_
#define ORVO_PLATFORM_DB_ODBC_ODBC_CONNECT_STRING_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/connection_string.h"
#include "platform/db/odbc/sql_browser.h"

namespace orvo::db::odbc {

// The environment variable that names the ODBC driver for SQL Server, and its default.
inline constexpr const char* kDriverVariable = "ORVO_ODBC_DRIVER";
inline constexpr const char* kDefaultDriver = "FreeTDS";
// The TDS protocol version that FreeTDS is told to speak when the caller names none.
inline constexpr const char* kDefaultTdsVersion = "7.4";

enum class ProviderKind {
  kSqlServer,    // an OLE DB provider for SQL Server, mapped onto an ODBC driver
  kPassThrough,  // MSDASQL: the rest of the string is the ODBC string
};

// Which kind a Provider value (letter case folded to lower) names; nothing when neither.
std::optional<ProviderKind> ClassifyProvider(std::string_view lower_provider);

// How the text of statements and results crosses the driver.
enum class TextMode {
  kUtf8,   // the narrow calls, with the driver reading and writing UTF-8 (FreeTDS with
           // ClientCharset=UTF-8, the SQLite driver)
  kUtf16,  // the wide calls (SQLWCHAR is UTF-16): drivers that follow the process's locale in
           // their narrow calls, such as Microsoft's
};

struct OdbcTarget {
  std::string odbc;                  // the ODBC connection string (holds secrets)
  std::optional<int> login_timeout;  // seconds, from "Connect Timeout" when the string has it
  TextMode text_mode = TextMode::kUtf8;
  bool sql_server = false;   // mapped from an OLE DB SQL Server string
  bool freetds = false;      // the driver is FreeTDS (Server and Port are separate keys)
  SqlServerAddress address;  // sql_server: where the string says the server is
};

// The ODBC pair key={value}, the value braced and every "}" in it doubled.
std::string BracedPair(std::string_view key, std::string_view value);

// Maps an OLE DB SQL Server string onto `driver` (the setting's value). Raises DatabaseError
// with SQLSTATE 28000 for integrated (operating-system) security, which has no way to be
// honoured here, and SQLSTATE 08001 for a string that names no server; invalid numbers in
// "Connect Timeout" or a port raise SQLSTATE 08001 as well. Nothing of the string is quoted in
// a message.
OdbcTarget MapSqlServer(const ConnectionString& cs, std::string_view driver, std::string_view user,
                        std::string_view password);

// The pass-through string: everything but Provider, with `user` and `password`, when not empty,
// in place of UID and PWD.
OdbcTarget MapPassThrough(const ConnectionString& cs, std::string_view user,
                          std::string_view password);

// The driver for SQL Server named by the setting (environment), or the default.
std::string ConfiguredDriver();

// Splits an ODBC connection string into its pairs, honouring braces and "}}" (for tests and
// for reading back what the mapping wrote). Keys keep their spelling.
std::vector<std::pair<std::string, std::string>> SplitOdbcString(std::string_view text);
// Splits a connection string as FreeTDS reads it: a braced value ends at the first "};" (at the
// end of the string it keeps its closing brace), and "}}" is two braces.
std::vector<std::pair<std::string, std::string>> SplitFreeTdsString(std::string_view text);

}  // namespace orvo::db::odbc

#endif  // ORVO_PLATFORM_DB_ODBC_ODBC_CONNECT_STRING_H_
