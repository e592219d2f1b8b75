// Opening an ODBC session, its provider properties, settings and transactions.
#include "platform/db/odbc/odbc_session.h"

#include <dlfcn.h>
#include <link.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "orvo/object.h"
#include "platform/db/odbc/odbc_errors.h"
#include "platform/db/odbc/odbc_provider.h"
#include "platform/db/odbc/sql_browser.h"

#ifndef ORVO_BIN_TO_LIB_DIR
#define ORVO_BIN_TO_LIB_DIR "../lib"
#endif

namespace orvo::db {

std::string TsqlExtensionPath() {
  if (const char* v = std::getenv("ORVO_TSQL_EXTENSION"); v != nullptr && *v != '\0') return v;
  // The module lives in OrvoMWBPriority/ beside the library that holds this function, wherever
  // it was installed. A program that holds its own copy of the library (the loader's map of it
  // has no name) finds that folder from its own: <bindir>/ORVO_BIN_TO_LIB_DIR.
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&TsqlExtensionPath), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0 ||
      info.dli_fname == nullptr) {
    return "";
  }
  std::error_code ec;
  std::filesystem::path dir;
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    dir = (program.parent_path() / ORVO_BIN_TO_LIB_DIR).lexically_normal();
  } else {
    const std::filesystem::path binary = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) return "";
    dir = binary.parent_path();
  }
  const std::filesystem::path module = dir / "OrvoMWBPriority" / "liborvo_tsql_ext.so";
  if (!std::filesystem::is_regular_file(module, ec)) return "";
  return module.string();
}

namespace odbc {
namespace {

// SQLite's schema version behind the driver; -1 when it cannot be read.
int64_t SqliteSchemaVersion(SQLHDBC dbc, TextMode mode) {
  Handle stmt(SQL_HANDLE_STMT, dbc);
  SQLBIGINT version = -1;
  SQLLEN indicator = 0;
  if (!SQL_SUCCEEDED(ExecDirect(stmt.get(), "PRAGMA schema_version", mode)) ||
      !SQL_SUCCEEDED(SQLFetch(stmt.get())) ||
      !SQL_SUCCEEDED(SQLGetData(stmt.get(), 1, SQL_C_SBIGINT, &version, 0, &indicator))) {
    return -1;
  }
  return static_cast<int64_t>(version);
}

// The target's string with the named instance's server replaced by its host and the port that
// the Browser gave.
std::string WithInstancePort(const OdbcTarget& target, int port) {
  if (target.freetds) {
    // FreeTDS's values are not escaped (odbc_connect_string.cc): the pair of the server, which
    // comes right after the driver's, is replaced as it was written.
    const std::string named =
        "Server={" + target.address.host + "\\" + target.address.instance + "}";
    std::string out = target.odbc;
    const size_t at = out.find(";" + named + ";");
    if (at != std::string::npos) {
      out.replace(at + 1, named.size(),
                  "Server={" + target.address.host + "};Port={" + std::to_string(port) + "}");
    }
    return out;
  }
  std::string out;
  for (const auto& [key, value] : SplitOdbcString(target.odbc)) {
    if (!out.empty()) out += ';';
    if (EqualsNoCase(key, "Server")) {
      if (target.freetds) {
        out += BracedPair("Server", target.address.host) + ";" +
               BracedPair("Port", std::to_string(port));
      } else {
        out += BracedPair("Server", target.address.host + "," + std::to_string(port));
      }
    } else {
      out += BracedPair(key, value);
    }
  }
  return out;
}

// Seconds that a named instance's lookup may take when the connection has no timeout.
constexpr int kUnboundedLookupSeconds = 15;

SQLUINTEGER IsolationAttribute(int32_t level, bool* known) {
  *known = true;
  switch (level) {
    case kReadUncommitted:
      return SQL_TXN_READ_UNCOMMITTED;
    case kReadCommitted:
      return SQL_TXN_READ_COMMITTED;
    case kRepeatableRead:
      return SQL_TXN_REPEATABLE_READ;
    case kSerializable:
      return SQL_TXN_SERIALIZABLE;
    default:
      *known = false;
      return 0;
  }
}

bool HasKey(const std::string& odbc, std::string_view key) {
  for (const auto& [k, v] : SplitOdbcString(odbc)) {
    if (EqualsNoCase(k, key)) return true;
  }
  return false;
}

// The driver loads the extension module as each connection opens and unloads it as it closes.
// Loaded here once more, never to be unloaded, the module stays mapped for the life of the
// process: otherwise the close of the last connection that holds it unmaps its code while other
// threads still run it (the destructors of its per-thread buffers as a thread ends, a connection
// that is loading it meanwhile).
void KeepExtensionLoaded(const std::string& path) {
  static std::mutex mu;
  static std::set<std::string> kept;
  std::lock_guard lock(mu);
  if (kept.contains(path)) return;
  if (::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr) kept.insert(path);
}

// The SQLite driver also loads the driver manager's installer library as each connection opens
// and unloads it as it closes. The library stays loaded (the driver manager uses it), but each
// close that ends the driver's last reference sends the loader through its whole unloading pass,
// from as many threads as close connections. Held here as well, it is never the last reference.
void KeepInstallerLibraryLoaded() {
  static const bool kept = [] {
    for (const char* name : {"libodbcinst.so.2", "libodbcinst.so"}) {
      if (::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr) return true;
    }
    return false;
  }();
  (void)kept;
}

// The SQLite driver keeps the connections of an environment in a list of its own, which it
// changes without a lock as a connection opens and as it closes; two threads doing either at
// once break the list and crash a later connect. Those calls go one at a time, for every driver
// but SQL Server's (which one is behind a pass-through target shows only once connected).
std::unique_lock<std::mutex> ConnectLock(bool needed) {
  static std::mutex mu;
  return needed ? std::unique_lock(mu) : std::unique_lock<std::mutex>();
}

}  // namespace

SQLHDBC OdbcSession::dbc() const {
  if (!connected_) RaiseProviderError("08003", kMsgNotOpen);
  return dbc_.get();
}

void OdbcSession::ConnectHandle(const std::string& odbc, int login_timeout) {
  dbc_ = Handle(SQL_HANDLE_DBC, Environment());
  SQLSetConnectAttr(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout)), 0);
  SQLRETURN rc = DriverConnect(dbc_.get(), odbc, mode_);
  if (!SQL_SUCCEEDED(rc)) {
    std::vector<ErrorRecord> records = Diagnostics(SQL_HANDLE_DBC, dbc_.get(), mode_);
    dbc_.Reset();
    // unixODBC reports a driver it cannot load with a record of the warning class only; the
    // connection failed, so the records must hold an error that says so.
    bool has_error = false;
    for (const ErrorRecord& r : records) {
      has_error = has_error || (r.sql_state.rfind("00", 0) != 0 && r.sql_state.rfind("01", 0) != 0);
    }
    if (!has_error) {
      records.push_back({kProviderErrorNumber, kSource, kMsgCannotConnect, 0, "08001"});
    }
    throw DatabaseError(std::move(records));
  }
  connected_ = true;
}

std::unique_ptr<OdbcSession> OdbcSession::Connect(const OdbcTarget& target,
                                                  const SessionSettings& settings,
                                                  std::shared_ptr<Dialect> dialect,
                                                  const std::string& extension,
                                                  bool extension_required) {
  if (!target.sql_server) KeepInstallerLibraryLoaded();
  std::unique_ptr<OdbcSession> s(new OdbcSession());
  s->mode_ = target.text_mode;
  s->state_.settings = settings;
  int login_timeout =
      std::max(0, target.login_timeout.value_or(settings.connection_timeout_seconds));
  std::string odbc = target.odbc;
  std::optional<int> port_tried = target.address.port;
  if (target.sql_server && !target.address.instance.empty() && !target.address.port) {
    // The lookup and the login share the caller's timeout.
    const int budget = login_timeout > 0 ? login_timeout : kUnboundedLookupSeconds;
    const auto start = std::chrono::steady_clock::now();
    InstanceLookup found = LookupInstancePort(target.address.host, target.address.instance,
                                              kBrowserPort, std::chrono::seconds(budget));
    if (!found.port) {
      RaiseProviderError("08001", InstanceNotFoundText(target.address, found.answered, budget));
    }
    odbc = WithInstancePort(target, *found.port);
    port_tried = found.port;
    if (login_timeout > 0) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
              .count();
      login_timeout = std::max<int>(1, login_timeout - static_cast<int>(spent));
    }
  }
  try {
    auto lock = ConnectLock(!target.sql_server);
    s->ConnectHandle(odbc, login_timeout);
  } catch (const DatabaseError& e) {
    if (!target.sql_server) throw;
    // Which server and port were tried comes first; the driver's records stay as the detail.
    std::vector<ErrorRecord> records = e.records();
    const ErrorRecord* driver = nullptr;
    for (const ErrorRecord& r : records) {
      if (r.sql_state.rfind("01", 0) != 0) {
        driver = &r;
        break;
      }
    }
    ErrorRecord first{
        kProviderErrorNumber, kSource,
        CannotConnectText(target.address, port_tried, driver != nullptr ? driver->description : ""),
        0, driver != nullptr ? driver->sql_state : "08001"};
    records.insert(records.begin(), std::move(first));
    throw DatabaseError(std::move(records));
  }

  const bool on_sqlite =
      InfoText(s->dbc_.get(), SQL_DBMS_NAME, s->mode_) == "SQLite" && !target.sql_server;
  s->sqlite_engine_ = on_sqlite;  // before any failure below: the close goes by it
  if (on_sqlite && (extension_required && (!dialect || extension.empty()))) {
    RaiseProviderError("IM003", kMsgNoExtension);
  }
  if (on_sqlite && dialect) {
    // The dialect's functions and collation live in an extension module, which the SQLite driver
    // loads only while it connects: connect again with the module named.
    s->sqlite_ = true;
    s->dialect_ = std::move(dialect);
    if (!extension.empty() && !HasKey(target.odbc, "LoadExt")) {
      // The driver only names a module it could not load on its standard error, so a missing
      // module is caught here, where the message can say what is wrong.
      std::error_code ec;
      if (!std::filesystem::exists(extension, ec)) RaiseProviderError("IM003", kMsgNoExtension);
      // The driver takes the option's value as it stands, braces included, so a path that
      // would need them cannot be named.
      if (extension.find_first_of(";{}") != std::string::npos) {
        RaiseProviderError("IM003", kMsgNoExtension);
      }
      KeepExtensionLoaded(extension);
      auto lock = ConnectLock(true);
      SQLDisconnect(s->dbc_.get());
      s->connected_ = false;
      s->ConnectHandle(target.odbc + ";LoadExt=" + extension, login_timeout);
      lock.unlock();
      s->ProbeExtension();
    }
    s->catalog_.Load(s->dbc_.get(), s->mode_);
  }
  s->ApplyIsolation(settings.isolation_level);
  if (target.sql_server) s->SetDateFormat();
  s->ReadProperties();
  if (on_sqlite) s->schema_version_ = SqliteSchemaVersion(s->dbc_.get(), s->mode_);
  return s;
}

void OdbcSession::ProbeExtension() {
  // A module that did not load shows only on the driver's standard error; one of its functions
  // tells for sure.
  Handle stmt(SQL_HANDLE_STMT, dbc());
  if (!SQL_SUCCEEDED(ExecDirect(stmt.get(), "SELECT orvo_dec_cmp('1', '1')", mode_))) {
    std::vector<ErrorRecord> records = Diagnostics(SQL_HANDLE_STMT, stmt.get(), mode_);
    records.insert(records.begin(), {kProviderErrorNumber, kSource, kMsgNoExtension, 0, "IM003"});
    throw DatabaseError(std::move(records));
  }
}

void OdbcSession::SetDateFormat() {
  // The work-bill statement writes the bill's date as yyyy/mm/dd text and reads it back with
  // the session's date format, which the login's language sets (dmy for British English,
  // German, French, ...): the session is told the order the statements write.
  Handle stmt(SQL_HANDLE_STMT, dbc());
  Check(ExecDirect(stmt.get(), "SET DATEFORMAT ymd", mode_), SQL_HANDLE_STMT, stmt.get(), mode_);
}

void OdbcSession::ReadProperties() {
  state_.properties.clear();
  auto text = [&](const char* name, SQLUSMALLINT info) {
    state_.properties.emplace_back(name, Variant(InfoText(dbc_.get(), info, mode_)));
  };
  auto yes_no = [&](SQLUSMALLINT info) { return InfoText(dbc_.get(), info, mode_) == "Y"; };
  auto mask = [&](const char* name, SQLUSMALLINT info) {
    SQLUINTEGER v = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc_.get(), info, &v, sizeof(v), nullptr))) {
      state_.properties.emplace_back(name, Variant(static_cast<int32_t>(v)));
    }
  };
  text("DBMS Name", SQL_DBMS_NAME);
  text("DBMS Version", SQL_DBMS_VER);
  // OLE DB reports these as a bit mask (1: multiple results supported), a "Y"/"N" text and a
  // Boolean; the ODBC driver answers each with "Y" or "N".
  state_.properties.emplace_back("Multiple Results",
                                 Variant(int32_t{yes_no(SQL_MULT_RESULT_SETS) ? 1 : 0}));
  state_.properties.emplace_back("Like Escape Clause",
                                 Variant(InfoText(dbc_.get(), SQL_LIKE_ESCAPE_CLAUSE, mode_)));
  state_.properties.emplace_back("Integrity Enhancement Facility", Variant(yes_no(SQL_INTEGRITY)));
  mask("Numeric Functions", SQL_NUMERIC_FUNCTIONS);
  mask("String Functions", SQL_STRING_FUNCTIONS);
  mask("System Functions", SQL_SYSTEM_FUNCTIONS);
  mask("Time/Date Functions", SQL_TIMEDATE_FUNCTIONS);
  text("Server Name", SQL_SERVER_NAME);
  text("Current Catalog", SQL_DATABASE_NAME);
  text("Driver Name", SQL_DRIVER_NAME);
  text("Driver Version", SQL_DRIVER_VER);
  state_.properties.emplace_back("Provider Name", Variant(kSource));
}

std::optional<Variant> OdbcSession::Property(std::string_view name) {
  return state_.Property(name);
}

std::vector<std::string> OdbcSession::PropertyNames() { return state_.PropertyNames(); }

void OdbcSession::ApplyIsolation(int32_t level) {
  bool known = false;
  SQLUINTEGER attr = IsolationAttribute(level, &known);
  // An unspecified or unknown level keeps the driver's own.
  // SQLite has one isolation of its own (serializable), which the driver does not let change.
  if (!known || sqlite_engine_) return;
  Check(SQLSetConnectAttr(dbc(), SQL_ATTR_TXN_ISOLATION,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(attr)), 0),
        SQL_HANDLE_DBC, dbc_.get(), mode_);
}

void OdbcSession::ApplySettings(const SessionSettings& settings) {
  const bool isolation_changed = settings.isolation_level != state_.settings.isolation_level;
  state_.settings = settings;
  if (isolation_changed) ApplyIsolation(settings.isolation_level);
}

Handle OdbcSession::NewStatement() {
  Handle stmt(SQL_HANDLE_STMT, dbc());
  // 0 is "no limit" for the driver as it is for the caller. A driver that cannot set a timeout
  // answers with a warning, which is no reason to fail the statement.
  SQLSetStmtAttr(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(
                     static_cast<SQLULEN>(std::max(0, state_.settings.command_timeout_seconds))),
                 0);
  return stmt;
}

void OdbcSession::BeginTransaction() {
  if (state_.in_transaction) RaiseProviderError("25000", "连接上已经有一个进行中的事务");
  Check(
      SQLSetConnectAttr(dbc(), SQL_ATTR_AUTOCOMMIT,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)), 0),
      SQL_HANDLE_DBC, dbc_.get(), mode_);
  state_.in_transaction = true;
}

void OdbcSession::EndTransaction(SQLSMALLINT completion) {
  if (!state_.in_transaction) RaiseProviderError("25000", "连接上没有进行中的事务");
  SQLHDBC h = dbc();
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, h, completion);
  std::vector<ErrorRecord> failure;
  if (!SQL_SUCCEEDED(rc)) {
    failure = Diagnostics(SQL_HANDLE_DBC, h, mode_);
    // Whatever the failed commit left behind must not be committed by the switch back to
    // automatic commit below.
    if (completion == SQL_COMMIT) SQLEndTran(SQL_HANDLE_DBC, h, SQL_ROLLBACK);
  }
  state_.in_transaction = false;
  SQLSetConnectAttr(h, SQL_ATTR_AUTOCOMMIT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), 0);
  if (!SQL_SUCCEEDED(rc)) {
    if (failure.empty()) RaiseProviderError("HY000", "事务无法结束");
    throw DatabaseError(std::move(failure));
  }
}

void OdbcSession::Commit() { EndTransaction(SQL_COMMIT); }
void OdbcSession::Rollback() { EndTransaction(SQL_ROLLBACK); }

void OdbcSession::Close() noexcept {
  if (connected_) {
    // A connection in manual commit cannot disconnect while its transaction is open.
    if (state_.in_transaction) SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    state_.in_transaction = false;
    auto lock = ConnectLock(sqlite_engine_);
    SQLDisconnect(dbc_.get());
    connected_ = false;
    dbc_.Reset();
    return;
  }
  dbc_.Reset();
}

bool OdbcSession::Reset() noexcept {
  if (!connected_) return false;
  try {
    if (state_.in_transaction) EndTransaction(SQL_ROLLBACK);
    Handle stmt = NewStatement();
    if (sqlite_engine_) {
      // SQLite keeps one isolation of its own; what is left to look for is a temporary object.
      if (!SQL_SUCCEEDED(ExecDirect(stmt.get(), "SELECT 1 FROM temp.sqlite_master", mode_))) {
        return false;
      }
      if (SQLFetch(stmt.get()) != SQL_NO_DATA) return false;
      // The catalog of declared types was read under the schema of the connect.
      stmt.Reset();
      if (SqliteSchemaVersion(dbc(), mode_) != schema_version_) return false;
    } else {
      // A temporary table lives as long as the server's session; nothing short of a new one
      // drops every one of them.
      if (named_temporary_) return false;
      // A transaction that a batch began itself, and the isolation a batch set. The batch
      // returns no rows and no count, which a driver may report as "no data"; a failure of
      // either statement fails the reset.
      const SQLRETURN rc = ExecDirect(stmt.get(),
                                      "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION; "
                                      "SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
                                      mode_);
      if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) return false;
      SQLRETURN more = SQL_NO_DATA;
      if (rc != SQL_NO_DATA) {
        while (SQL_SUCCEEDED(more = SQLMoreResults(stmt.get()))) {
        }
      }
      if (more != SQL_NO_DATA) return false;
    }
    state_.Reset();  // read committed, the level a new session has
    return true;
  } catch (...) {
    return false;
  }
}

BatchResult OdbcSession::Execute(std::string_view text) {
  return sqlite_ ? ExecuteTranslated(text) : ExecuteNative(text);
}

PackedRowSet OdbcSession::QueryPacked(std::string_view text) {
  PackedRowSet out;
  packed_ = &out;
  try {
    Execute(text);
  } catch (...) {
    packed_ = nullptr;
    throw;
  }
  packed_ = nullptr;
  return out;
}

RowSet OdbcSession::Query(std::string_view text) {
  BatchResult r = Execute(text);
  if (r.results.empty()) return RowSet{};
  return std::move(r.results.front());
}

}  // namespace odbc

std::unique_ptr<ProviderSession> OdbcProvider::Open(const ConnectionString& cs,
                                                    std::string_view user,
                                                    std::string_view password,
                                                    const SessionSettings& settings) {
  std::string lower = cs.provider();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::optional<odbc::ProviderKind> kind = odbc::ClassifyProvider(lower);
  odbc::OdbcTarget target;
  if (kind == odbc::ProviderKind::kSqlServer) {
    target = odbc::MapSqlServer(cs, odbc::ConfiguredDriver(), user, password);
  } else {
    target = odbc::MapPassThrough(cs, user, password);
  }
  return odbc::OdbcSession::Connect(target, settings, sqlite_.dialect, Extension(),
                                    sqlite_.extension_required);
}

const std::string& OdbcProvider::Extension() {
  std::call_once(found_, [this] {
    if (sqlite_.extension.empty() && sqlite_.find_extension) {
      sqlite_.extension = sqlite_.find_extension();
    }
  });
  return sqlite_.extension;
}

namespace {
bool MatchesOdbc(std::string_view lower) { return odbc::ClassifyProvider(lower).has_value(); }
}  // namespace

void RegisterOdbcProvider(OdbcProvider::SqliteOptions sqlite) {
  ProviderRegistry::Instance().Register(&MatchesOdbc,
                                        std::make_shared<OdbcProvider>(std::move(sqlite)));
}

}  // namespace orvo::db
