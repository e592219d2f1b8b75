// platform/db/odbc/odbc_session.h: one ODBC connection as a provider session (the provider's
// own files only; it includes the driver manager's headers through odbc_handles.h).
//
// Divisions:
//   odbc_session.cc    opening, provider properties, settings, transactions, closing
//   odbc_results.cc    reading result sets: column types and values
//   odbc_batch.cc      running a batch on a server that speaks T-SQL itself
//   odbc_sqlite.cc     running a batch on SQLite behind the driver, through the T-SQL dialect
//
// Thread safety: one thread at a time.
#ifndef ORVO_PLATFORM_DB_ODBC_ODBC_SESSION_H_
#define ORVO_PLATFORM_DB_ODBC_ODBC_SESSION_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/column_catalogue.h"
#include "platform/db/dialect.h"
#include "platform/db/odbc/odbc_connect_string.h"
#include "platform/db/odbc/odbc_handles.h"
#include "platform/db/provider.h"
#include "platform/db/sql_type.h"

namespace orvo::db::odbc {

// The declared T-SQL types of the schema, read from orvo_columns through the connection.
class OdbcSchemaCatalog : public SchemaCatalog {
 public:
  // Reads the whole table; an absent table gives an empty catalog.
  void Load(SQLHDBC dbc, TextMode mode);
  std::optional<std::string> ColumnType(std::string_view table,
                                        std::string_view column) const override {
    return columns_.ColumnType(table, column);
  }
  std::vector<std::string> Columns(std::string_view table) const override {
    return columns_.Columns(table);
  }

 private:
  ColumnCatalogue columns_;
};

// How to read one result column.
struct ColumnReader {
  ColumnInfo info;                      // what the access layer reports
  SQLSMALLINT sql_type = 0;             // the driver's type of the column
  std::optional<SqlType> storage_type;  // SQLite: the T-SQL type the stored value converts to
};

// Reads the columns and every row of the current result of `stmt`. On SQLite (`sqlite`), the
// columns are typed as the embedded engine types them: `declared`, when it has one entry per
// column, gives the T-SQL columns of a translated query; `catalog` the declared types of table
// columns; stored values are converted to the column's type as the embedded engine does.
// Raises DatabaseError with the statement's diagnostics when a fetch fails. With `packed`, the
// rows go packed into it as they are read (and its columns are set); the row set returned then
// has the columns only.
RowSet ReadRowSet(SQLHSTMT stmt, TextMode mode, bool sqlite,
                  const std::vector<ColumnInfo>& declared, const SchemaCatalog* catalog = nullptr,
                  PackedRowSet* packed = nullptr);

class OdbcSession : public ProviderSession {
 public:
  // Connects; raises DatabaseError with the driver's records when it cannot.
  // On SQLite, `dialect` translates every batch (a null one fails the Open) and `extension`, when
  // not empty, is loaded through the driver's LoadExt option (an empty one fails the Open when
  // `extension_required`).
  static std::unique_ptr<OdbcSession> Connect(const OdbcTarget& target,
                                              const SessionSettings& settings,
                                              std::shared_ptr<Dialect> dialect,
                                              const std::string& extension,
                                              bool extension_required);
  ~OdbcSession() override { Close(); }

  BatchResult Execute(std::string_view text) override;
  RowSet Query(std::string_view text) override;
  PackedRowSet QueryPacked(std::string_view text) override;
  std::optional<Variant> Property(std::string_view name) override;
  std::vector<std::string> PropertyNames() override;
  void ApplySettings(const SessionSettings& settings) override;
  void BeginTransaction() override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override { return state_.in_transaction; }
  void Close() noexcept override;
  bool Reset() noexcept override;

  bool is_sqlite() const { return sqlite_; }

 private:
  OdbcSession() = default;
  void ConnectHandle(const std::string& odbc, int login_timeout);
  void ReadProperties();
  void SetDateFormat();
  void ProbeExtension();
  void ApplyIsolation(int32_t level);
  void EndTransaction(SQLSMALLINT completion);
  SQLHDBC dbc() const;
  // A new statement with the query timeout of the settings.
  Handle NewStatement();
  BatchResult ExecuteNative(std::string_view text);
  BatchResult ExecuteTranslated(std::string_view text);
  BatchResult RunTranslated(std::string_view text);

  Handle dbc_;
  bool connected_ = false;
  TextMode mode_ = TextMode::kUtf8;
  SessionState state_;
  bool sqlite_ = false;         // batches go through the dialect
  bool sqlite_engine_ = false;  // the database behind the driver is SQLite
  std::shared_ptr<Dialect> dialect_;
  OdbcSchemaCatalog catalog_;
  // A batch sent to the server named a temporary object (#name): Reset cannot undo that.
  bool named_temporary_ = false;
  // SQLite: the schema version when the catalog was read (Reset refuses a session after a change).
  int64_t schema_version_ = -1;
  // During QueryPacked: where the first row set of the batch goes (then null).
  PackedRowSet* packed_ = nullptr;
};

}  // namespace orvo::db::odbc

#endif  // ORVO_PLATFORM_DB_ODBC_ODBC_SESSION_H_
