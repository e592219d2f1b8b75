// platform/db/connection.h: the access layer's connection.
//
// Shaped like the database connection that the system's statements were written against:
// settings (CursorLocation, CommandTimeout, ConnectionTimeout, IsolationLevel), Open, Execute,
// provider Properties, the Errors collection of the last failure, and Close. Releasing the last
// reference closes it. The provider is chosen by the Provider keyword of the connection string.
//
// While a host transaction is current on the thread (enlistment.h), Open enlists the new
// session in it; Close then hands the session back to the transaction instead of ending it. A
// later connection of the same transaction to the same connection string (and user) opens on
// that session rather than on one of its own, which would wait for the first one's locks.
//
// When the environment variable ORVO_SQL_TRACE names a file, every command text that a
// connection executes, and every source that a record set opens on it, is appended there as one
// JSON line: {"time": ISO-8601, "connection": n, "text": the text as sent}. The connection
// string is never written anywhere.
//
// Failures raise orvo::Error with the first error record's number, source and description;
// Errors() then holds every record of that failure until the next failure or Open.
//
// Thread safety: one thread at a time.
#ifndef ORVO_PLATFORM_DB_CONNECTION_H_
#define ORVO_PLATFORM_DB_CONNECTION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/object.h"
#include "orvo/recordset.h"
#include "platform/db/provider.h"

namespace orvo::db {

using orvo::Recordset;

class Connection : public Object {
 public:
  Connection();
  ~Connection() override;  // closes
  std::string_view ClassName() const override { return "Connection"; }
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override;

  int32_t cursor_location() const;
  void set_cursor_location(int32_t v);
  int32_t command_timeout() const;
  void set_command_timeout(int32_t seconds);  // applies at once to an open connection
  int32_t connection_timeout() const;
  void set_connection_timeout(int32_t seconds);
  int32_t isolation_level() const;
  void set_isolation_level(int32_t level);

  // Opens with `connection_string`; options -1 is "unspecified". Raises on failure, leaving
  // the connection closed.
  void Open(std::string_view connection_string, std::string_view user = "",
            std::string_view password = "", int32_t options = -1);
  bool is_open() const;
  // Opens on the session that `source` gives for the parsed connection string and this
  // connection's settings (a kept one, for a pool), instead of asking the provider for a new
  // one; enlists it as Open does. Raises as Open does, and with what `source` raises.
  using SessionSource = std::function<std::shared_ptr<ProviderSession>(
      const ConnectionString& cs, const SessionSettings& settings)>;
  void OpenWith(std::string_view connection_string, const SessionSource& source);

  // Runs `text` as one batch. Returns the first result set as a detached read-only record set
  // (or a closed one when the batch gives none); `rows_affected`, when given, receives the sum
  // of the changed-row counts.
  std::shared_ptr<Recordset> Execute(std::string_view text, int64_t* rows_affected = nullptr,
                                     int32_t options = -1);

  // Runs `text` and reads every row of its first result set (what a record set opens on);
  // the text is traced like Execute's. Raises as Execute does.
  RowSet Query(std::string_view text);
  // The same, the rows packed as a record set keeps them.
  PackedRowSet QueryPacked(std::string_view text);

  // A database transaction on the session: BeginTrans raises when one is already open (or
  // the connection is enlisted in a host transaction, which owns it); CommitTrans and
  // RollbackTrans raise when none is open. Failures raise as Execute does.
  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  // True while the session is held by an ambient transaction (enlistment.h).
  bool is_enlisted() const;

  // Provider properties: Refresh re-reads them; Property raises Error(3265, item not found)
  // when `name` is absent.
  void RefreshProperties();
  Variant Property(std::string_view name);
  std::vector<std::string> PropertyNames();

  // The records of the last failure.
  const std::vector<ErrorRecord>& errors() const;

  // Ends the session (or hands it back to the enlisting transaction). Idempotent.
  void Close();

  // For the layer's record sets: the open session, raising when closed; the process-wide number
  // of this connection in the statement trace.
  ProviderSession& session();
  int64_t trace_id() const;
  // Writes `text` to the statement trace when tracing is on.
  void Trace(std::string_view text) const;

 private:
  // OpenWith, sharing the session that the ambient transaction holds for `database`.
  void OpenAs(std::string_view database, std::string_view connection_string,
              const SessionSource& source);
  struct State;
  std::unique_ptr<State> state_;
};

// Item not found in the collection (an absent provider property or field name).
inline constexpr int32_t kItemNotFound = 3265;

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_CONNECTION_H_
