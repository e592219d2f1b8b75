// The walk over every result of a batch, and its driver-backed source.
#include "platform/db/odbc/odbc_batch.h"

#include <utility>

#include "platform/db/odbc/odbc_errors.h"
#include "platform/db/odbc/odbc_session.h"

namespace orvo::db::odbc {
namespace {

// A failure after which the statement cannot give further results (the connection went away,
// the query timed out or was cancelled, the driver lost its place).
bool EndsBatch(const std::vector<ErrorRecord>& records) {
  for (const ErrorRecord& r : records) {
    const std::string& s = r.sql_state;
    if (s.rfind("08", 0) == 0 || s.rfind("HY", 0) == 0 || s.rfind("IM", 0) == 0) return true;
  }
  return records.empty();
}

class StatementSource : public BatchSource {
 public:
  StatementSource(SQLHSTMT stmt, std::string_view text, TextMode mode, PackedRowSet*& packed)
      : stmt_(stmt), text_(text), mode_(mode), packed_(packed) {}

  Outcome Start() override { return Map(ExecDirect(stmt_, text_, mode_), Outcome::kNoRows); }
  Outcome Next() override { return Map(SQLMoreResults(stmt_), Outcome::kEnd); }
  int ColumnCount() override {
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &columns))) return 0;
    return columns;
  }
  RowSet ReadRows() override {
    // The first row set goes packed where the caller asked for it.
    PackedRowSet* packed = std::exchange(packed_, nullptr);
    return ReadRowSet(stmt_, mode_, false, {}, nullptr, packed);
  }
  std::optional<int64_t> RowCount() override {
    SQLLEN count = -1;
    if (!SQL_SUCCEEDED(SQLRowCount(stmt_, &count)) || count < 0) return std::nullopt;
    return count;
  }
  std::vector<ErrorRecord> TakeDiagnostics() override {
    return Diagnostics(SQL_HANDLE_STMT, stmt_, mode_);
  }

 private:
  Outcome Map(SQLRETURN rc, Outcome no_data) {
    switch (rc) {
      case SQL_SUCCESS:
      case SQL_SUCCESS_WITH_INFO:
        return Outcome::kResult;
      case SQL_NO_DATA:
        return no_data;
      case SQL_ERROR:
        return Outcome::kError;
      case SQL_INVALID_HANDLE:
        RaiseProviderError("HY000", "ODBC 句柄无效");
      default:
        RaiseProviderError("HY010", "ODBC 语句处于无法继续的状态");
    }
  }

  SQLHSTMT stmt_;
  std::string_view text_;
  TextMode mode_;
  PackedRowSet*& packed_;
};

}  // namespace

BatchResult DrainBatch(BatchSource& source) {
  BatchResult result;
  std::vector<ErrorRecord> failures;
  BatchSource::Outcome outcome = source.Start();
  // Bounded so that a driver that keeps answering with errors cannot hold the call forever.
  for (int step = 0; step < 1000000 && outcome != BatchSource::Outcome::kEnd; ++step) {
    if (outcome == BatchSource::Outcome::kError) {
      std::vector<ErrorRecord> records = source.TakeDiagnostics();
      const bool ends = EndsBatch(records);
      if (records.empty()) {
        records.push_back({kProviderErrorNumber, kSource,
                           "ODBC 驱动程序报告失败，但没有给出诊断信息", 0, "HY000"});
      }
      failures.insert(failures.end(), records.begin(), records.end());
      if (ends) break;
    } else if (outcome == BatchSource::Outcome::kNoRows) {
      result.rows_affected.push_back(source.RowCount().value_or(0));
    } else if (source.ColumnCount() > 0) {
      try {
        result.results.push_back(source.ReadRows());
      } catch (const DatabaseError& e) {
        failures.insert(failures.end(), e.records().begin(), e.records().end());
        if (EndsBatch(e.records())) break;
      }
    } else if (std::optional<int64_t> count = source.RowCount()) {
      result.rows_affected.push_back(*count);
    }
    outcome = source.Next();
  }
  if (!failures.empty()) throw DatabaseError(std::move(failures));
  return result;
}

BatchResult OdbcSession::ExecuteNative(std::string_view text) {
  if (text.find('#') != std::string_view::npos) named_temporary_ = true;
  Handle stmt = NewStatement();
  StatementSource source(stmt.get(), text, mode_, packed_);
  try {
    return DrainBatch(source);
  } catch (const DatabaseError& e) {
    // A connection lost in the middle of an answer is reported by the driver as whatever it
    // was reading at the time; the record that says so comes first.
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(dbc(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) ||
        dead != SQL_CD_TRUE) {
      throw;
    }
    std::vector<ErrorRecord> records = e.records();
    records.insert(records.begin(),
                   {kProviderErrorNumber, kSource, kMsgConnectionLost, 0, "08S01"});
    throw DatabaseError(std::move(records));
  }
}

}  // namespace orvo::db::odbc
