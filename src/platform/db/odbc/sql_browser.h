// platform/db/odbc/sql_browser.h: the TCP port of a named SQL Server instance, asked of the SQL
// Server Browser service, and the texts that say which server a failed connection tried.
//
// A server given as host\instance listens on a port that the Browser service of that host
// tells (UDP port 1434): the provider asks it itself, within the connection's timeout, and
// hands the driver host and port, so that a host that does not answer costs no more than the
// timeout the caller set (a driver's own lookup waits much longer).
//
// Thread safety: pure functions, apart from the network exchange of LookupInstancePort, which
// uses a socket of its own.
#ifndef ORVO_PLATFORM_DB_ODBC_SQL_BROWSER_H_
#define ORVO_PLATFORM_DB_ODBC_SQL_BROWSER_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::db::odbc {

// The port of the SQL Server Browser service, and of a default instance.
inline constexpr int kBrowserPort = 1434;
inline constexpr int kDefaultSqlServerPort = 1433;

// Where a connection to SQL Server goes, as the caller's string named it.
struct SqlServerAddress {
  std::string host;
  std::optional<int> port;  // given with the server ("host,port") or as its own key
  std::string instance;     // "host\instance"; empty for the default instance
};

struct InstanceLookup {
  std::optional<int> port;  // the instance's TCP port, when the Browser named one
  bool answered = false;    // the Browser answered at all (before the deadline)
};

// Asks the Browser service at host:browser_port for the TCP port of `instance`, sending again
// every half second until `timeout` has passed. Never raises: a host that cannot be resolved,
// a refused or silent Browser and an answer without a TCP port all give no port.
InstanceLookup LookupInstancePort(const std::string& host, const std::string& instance,
                                  int browser_port, std::chrono::milliseconds timeout);

// The TCP port in a Browser answer to one instance ("ServerName;H;InstanceName;I;...;tcp;1433;;"
// after the three header bytes), or nothing.
std::optional<int> PortFromBrowserAnswer(std::string_view answer);

// The server as messages show it: "host, port N" or "host\instance, port N" (the port the
// connection used, else the default one), never a login. A composite text of catalog keys.
std::string DescribeServer(const SqlServerAddress& address, std::optional<int> port_tried);

// The description of a failed connection to SQL Server: which server and port it tried, then
// the driver's own text as the detail.
std::string CannotConnectText(const SqlServerAddress& address, std::optional<int> port_tried,
                              std::string_view driver_text);

// The description of a named instance whose port the Browser did not tell within `seconds`.
std::string InstanceNotFoundText(const SqlServerAddress& address, bool answered, int seconds);

}  // namespace orvo::db::odbc

#endif  // ORVO_PLATFORM_DB_ODBC_SQL_BROWSER_H_
