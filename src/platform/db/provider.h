// platform/db/provider.h: the seam between the access layer and its providers.
//
// The access layer (connection.h, recordset.h) is what the system calls; a Provider is what
// stands behind it: the embedded SQLite provider, the ODBC provider, or a test double. A
// provider opens ProviderSessions; a session runs command texts as the database receives them.
//
// Providers raise DatabaseError, which carries every diagnostic record of the failure; the
// access layer copies the records into the connection's Errors collection and raises the
// first record's number, source and description.
//
// Forwarding wrappers (SessionWrapper) let a test double override only what it needs, for
// example to make the N-th Execute or Commit fail.
//
// Thread safety: a provider may be asked for sessions from any thread at once; one session is
// used by one thread at a time.
#ifndef ORVO_PLATFORM_DB_PROVIDER_H_
#define ORVO_PLATFORM_DB_PROVIDER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvo/error.h"
#include "orvo/recordset.h"
#include "orvo/variant.h"
#include "platform/db/connection_string.h"
#include "platform/db/types.h"

namespace orvo::db {

// One diagnostic record of a failed call, as a connection's Errors collection holds it.
struct ErrorRecord {
  int32_t number = 0;        // automation error number (negative HRESULT-style values allowed)
  std::string source;        // the provider's name, e.g. "Orvo SQLite Provider"
  std::string description;   // the database's own message, unchanged
  int32_t native_error = 0;  // the engine's own code (SQLite result code, SQL Server error number)
  std::string sql_state;     // five characters: "42000", "42S02", "23000", "08001", "HY000", ...
};

// A failure inside a provider: the first record's number, source and description, and all of
// the records.
class DatabaseError : public Error {
 public:
  explicit DatabaseError(std::vector<ErrorRecord> records);
  const std::vector<ErrorRecord>& records() const { return records_; }

 private:
  std::vector<ErrorRecord> records_;
};

// A materialised result: every column and every row, readable without the session.
struct RowSet {
  std::vector<ColumnInfo> columns;
  std::vector<std::vector<Variant>> rows;
};

// The same, with the rows packed as a record set keeps them.
struct PackedRowSet {
  std::vector<ColumnInfo> columns;
  RecordRows rows;
};

// Packs the rows of `set` (freeing them as it goes).
PackedRowSet Pack(RowSet set);

// What one Execute of a batch gave: the row count of each statement that changes rows, and the
// result sets that the batch returned, in order.
struct BatchResult {
  std::vector<int64_t> rows_affected;
  std::vector<RowSet> results;
};

// The values of ADO's enumerations as a client passes them by dispatch (CursorLocation,
// LockType, CursorType, IsolationLevel): the access layer keeps them as these integers, and
// code names them by these constants.
inline constexpr int32_t kUseServer = 2;  // adUseServer
inline constexpr int32_t kUseClient = 3;  // adUseClient

inline constexpr int32_t kLockReadOnly = 1;  // adLockReadOnly

inline constexpr int32_t kOpenForwardOnly = 0;  // adOpenForwardOnly
inline constexpr int32_t kOpenDynamic = 2;      // adOpenDynamic

inline constexpr int32_t kReadUncommitted = 256;   // adXactReadUncommitted
inline constexpr int32_t kReadCommitted = 4096;    // adXactReadCommitted
inline constexpr int32_t kRepeatableRead = 65536;  // adXactRepeatableRead
inline constexpr int32_t kSerializable = 1048576;  // adXactSerializable
inline constexpr int32_t kSnapshot = 16777216;     // adXactSnapshot

struct SessionSettings {
  int connection_timeout_seconds = 15;       // 0: wait without limit
  int command_timeout_seconds = 30;          // 0: wait without limit
  int32_t isolation_level = kReadCommitted;  // one of the isolation values above
};

// What a provider session keeps about itself, alike for every provider: the settings it was given
// (ApplySettings replaces them; a statement that sets the isolation records its level), whether
// the access layer's transaction is open, and its provider properties.
struct SessionState {
  SessionSettings settings;
  bool in_transaction = false;
  std::vector<std::pair<std::string, Variant>> properties;  // in the provider's order

  // The property `name` (letter case ignored), or nothing.
  std::optional<Variant> Property(std::string_view name) const;
  std::vector<std::string> PropertyNames() const;
  // What a session handed on by a pool starts with: no transaction, read committed.
  void Reset() {
    in_transaction = false;
    settings.isolation_level = kReadCommitted;
  }
};

class ProviderSession {
 public:
  virtual ~ProviderSession() = default;

  // Runs the whole text as one batch. Every statement runs, in order; a statement that fails
  // fails the call (DatabaseError) and no later statement runs.
  virtual BatchResult Execute(std::string_view text) = 0;
  // Runs a query and reads all its rows. A batch whose first result is a row set gives that one.
  virtual RowSet Query(std::string_view text) = 0;
  // The same, the rows packed. A provider that can fill the packed rows as it reads them
  // overrides this; the default packs what Query gives (so a wrapper's Query still applies).
  virtual PackedRowSet QueryPacked(std::string_view text) { return Pack(Query(text)); }

  // The provider property `name` ("DBMS Name", "Multiple Results", ...), or nothing when the
  // provider does not have it. Names are matched without regard to letter case.
  virtual std::optional<Variant> Property(std::string_view name) = 0;
  // The names of every property, in the provider's order.
  virtual std::vector<std::string> PropertyNames() = 0;

  // Applies a changed CommandTimeout or IsolationLevel to the open session.
  virtual void ApplySettings(const SessionSettings& settings) = 0;

  // A database transaction on this session (the component host enlists through these).
  virtual void BeginTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;

  // Ends the session; idempotent, never throws.
  virtual void Close() noexcept = 0;

  // Puts the session back as a new one would be, for a pool that keeps it for the next caller:
  // an open transaction rolled back, the default isolation level, nothing that the session's
  // own statements left behind (temporary tables). False when it cannot promise that, or when
  // the database's schema changed while the session was open: the pool then closes it. A
  // provider that does not know how answers false. Never throws.
  virtual bool Reset() noexcept { return false; }
  // Whether the session still reaches what it was opened on: for a file, that the file at its
  // path is the one it opened (not moved away or replaced). A pool asks before it lends a kept
  // session again. Never throws.
  virtual bool Current() noexcept { return true; }
};

class Provider {
 public:
  virtual ~Provider() = default;
  // The name shown in errors ("SQLite", "ODBC").
  virtual std::string_view Name() const = 0;
  // Opens a session. `cs` is the connection string as the caller gave it, parsed; user and
  // password, when not empty, take the place of those in the string. Raises DatabaseError.
  virtual std::unique_ptr<ProviderSession> Open(const ConnectionString& cs, std::string_view user,
                                                std::string_view password,
                                                const SessionSettings& settings) = 0;
};

// Forwards every call to an inner session; a test double derives and overrides what it needs.
class SessionWrapper : public ProviderSession {
 public:
  explicit SessionWrapper(std::unique_ptr<ProviderSession> inner) : inner_(std::move(inner)) {}
  BatchResult Execute(std::string_view text) override { return inner_->Execute(text); }
  RowSet Query(std::string_view text) override { return inner_->Query(text); }
  std::optional<Variant> Property(std::string_view name) override { return inner_->Property(name); }
  std::vector<std::string> PropertyNames() override { return inner_->PropertyNames(); }
  void ApplySettings(const SessionSettings& s) override { inner_->ApplySettings(s); }
  void BeginTransaction() override { inner_->BeginTransaction(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  bool InTransaction() const override { return inner_->InTransaction(); }
  void Close() noexcept override { inner_->Close(); }
  bool Reset() noexcept override { return inner_->Reset(); }
  bool Current() noexcept override { return inner_->Current(); }

 protected:
  ProviderSession& inner() { return *inner_; }

 private:
  std::unique_ptr<ProviderSession> inner_;
};

// The providers of the process, chosen by the Provider keyword of a connection string.
class ProviderRegistry {
 public:
  static ProviderRegistry& Instance();
  // Registers `provider` for every Provider value that `matches` accepts (letter case is
  // folded to lower before the call; a version suffix such as ".1" is part of the value).
  using Matcher = bool (*)(std::string_view lower_provider_name);
  void Register(Matcher matches, std::shared_ptr<Provider> provider);
  // Puts `provider` first for names that `matches` accepts, until the returned guard ends
  // (for test doubles).
  class Override;
  // The provider for a Provider value; raises DatabaseError naming the value when there is none
  // (or when the value is empty: "no provider").
  std::shared_ptr<Provider> Find(std::string_view provider_name) const;

 private:
  struct Entry;
  struct State;
  std::shared_ptr<State> state_;
  ProviderRegistry();
};

class ProviderRegistry::Override {
 public:
  Override(Matcher matches, std::shared_ptr<Provider> provider);
  ~Override();
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

 private:
  std::shared_ptr<State> state_;
  uint64_t id_;
};

// The source of the errors that the access layer raises itself.
inline constexpr const char* kAccessLayerSource = "Orvo Database Access";
// The automation number of a provider that cannot be found (adErrProviderNotFound).
inline constexpr int32_t kProviderNotFound = 3706;

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_PROVIDER_H_
