// The access layer's connection: settings, Open, Execute, properties, errors and Close.
#include "platform/db/connection.h"

#include <utility>

#include "platform/db/collections.h"
#include "platform/db/enlistment.h"
#include "platform/db/trace.h"

namespace orvo::db {

struct Connection::State {
  int32_t cursor_location = kUseServer;
  int32_t command_timeout = 30;
  int32_t connection_timeout = 15;
  int32_t isolation_level = kReadCommitted;
  // Shared: an ambient transaction holds the session too while it is enlisted.
  std::shared_ptr<ProviderSession> session;
  bool enlisted = false;
  std::vector<ErrorRecord> errors;
  int64_t trace_id = NextConnectionNumber();

  SessionSettings settings() const {
    return SessionSettings{connection_timeout, command_timeout, isolation_level};
  }
};

namespace {

// Runs `fn`; a failure is kept in `errors` (every record of a database failure, one record for
// any other) and raised on with its number, source and description unchanged.
template <class Fn>
auto Recorded(std::vector<ErrorRecord>& errors, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const DatabaseError& e) {
    errors = e.records();
    throw;
  } catch (const Error& e) {
    errors = {ErrorRecord{e.number(), e.source(), e.description(), 0, "HY000"}};
    throw;
  } catch (const std::exception& e) {
    ErrorRecord record{-2147467259, kAccessLayerSource, e.what(), 0, "HY000"};
    errors = {record};
    throw DatabaseError({record});
  }
}

void CheckTimeout(int32_t seconds) {
  if (seconds < 0) RaiseBadArgument();
}

}  // namespace

Connection::Connection() : state_(std::make_unique<State>()) {}

Connection::~Connection() { Close(); }

int32_t Connection::cursor_location() const { return state_->cursor_location; }
void Connection::set_cursor_location(int32_t v) { state_->cursor_location = v; }
int32_t Connection::command_timeout() const { return state_->command_timeout; }
int32_t Connection::connection_timeout() const { return state_->connection_timeout; }
int32_t Connection::isolation_level() const { return state_->isolation_level; }

void Connection::set_command_timeout(int32_t seconds) {
  Recorded(state_->errors, [&] {
    CheckTimeout(seconds);
    state_->command_timeout = seconds;
    if (state_->session) state_->session->ApplySettings(state_->settings());
  });
}

void Connection::set_connection_timeout(int32_t seconds) {
  Recorded(state_->errors, [&] {
    CheckTimeout(seconds);
    state_->connection_timeout = seconds;
  });
}

void Connection::set_isolation_level(int32_t level) {
  Recorded(state_->errors, [&] {
    state_->isolation_level = level;
    if (state_->session) state_->session->ApplySettings(state_->settings());
  });
}

void Connection::Open(std::string_view connection_string, std::string_view user,
                      std::string_view password, int32_t options) {
  // The user is part of what a connection of the same transaction may share; the password
  // only with it (a wrong one must not ride on a session that a right one opened).
  std::string database(connection_string);
  if (!user.empty() || !password.empty()) {
    database.append(1, '\0').append(user).append(1, '\0').append(password);
  }
  OpenAs(database, connection_string,
         [&](const ConnectionString& cs, const SessionSettings& settings) {
           std::shared_ptr<Provider> provider = ProviderRegistry::Instance().Find(cs.provider());
           return std::shared_ptr<ProviderSession>(provider->Open(cs, user, password, settings));
         });
}

void Connection::OpenWith(std::string_view connection_string, const SessionSource& source) {
  OpenAs(connection_string, connection_string, source);
}

void Connection::OpenAs(std::string_view database, std::string_view connection_string,
                        const SessionSource& source) {
  if (state_->session) {
    Recorded(state_->errors, [] { RaiseAlreadyOpen(); });
  }
  state_->errors.clear();
  Recorded(state_->errors, [&] {
    const ConnectionString cs = ConnectionString::Parse(connection_string);
    AmbientTransaction* tx = CurrentAmbientTransaction();
    // A second connection to a database that the transaction already writes shares its session
    // (and so its locks and its uncommitted changes, and the settings it was opened with) instead
    // of waiting for them.
    if (tx != nullptr) {
      if (std::shared_ptr<ProviderSession> shared = tx->EnlistedFor(database)) {
        state_->enlisted = true;
        state_->session = std::move(shared);
        return;
      }
    }
    std::shared_ptr<ProviderSession> session = source(cs, state_->settings());
    if (tx != nullptr) {
      try {
        session->BeginTransaction();
        tx->EnlistFor(database, session);
      } catch (...) {
        session->Close();
        throw;
      }
      state_->enlisted = true;
    }
    state_->session = std::move(session);
  });
}

bool Connection::is_open() const { return state_->session != nullptr; }
bool Connection::is_enlisted() const { return state_->session && state_->enlisted; }

ProviderSession& Connection::session() {
  if (!state_->session) {
    Recorded(state_->errors, [] { RaiseNoConnection(); });
  }
  return *state_->session;
}

int64_t Connection::trace_id() const { return state_->trace_id; }

void Connection::Trace(std::string_view text) const { TraceStatement(state_->trace_id, text); }

std::shared_ptr<Recordset> Connection::Execute(std::string_view text, int64_t* rows_affected,
                                               int32_t options) {
  ProviderSession& s = session();
  Trace(text);
  BatchResult result = Recorded(state_->errors, [&] { return s.Execute(text); });
  if (rows_affected != nullptr) {
    int64_t sum = 0;
    for (int64_t n : result.rows_affected) sum += n;
    *rows_affected = sum;
  }
  auto recordset = std::make_shared<Recordset>();
  if (!result.results.empty()) {
    RowSet& first = result.results.front();
    Recordset::Data data;
    data.fields.reserve(first.columns.size());
    for (const ColumnInfo& c : first.columns) {
      data.fields.push_back(
          FieldInfo{c.name, static_cast<int32_t>(c.type), c.sql_type, c.precision, c.scale});
    }
    data.rows = std::move(first.rows);
    recordset->Fill(std::move(data));
  }
  return recordset;
}

RowSet Connection::Query(std::string_view text) {
  ProviderSession& s = session();
  Trace(text);
  return Recorded(state_->errors, [&] { return s.Query(text); });
}

PackedRowSet Connection::QueryPacked(std::string_view text) {
  ProviderSession& s = session();
  Trace(text);
  return Recorded(state_->errors, [&] { return s.QueryPacked(text); });
}

void Connection::BeginTrans() {
  ProviderSession& s = session();
  Recorded(state_->errors, [&] {
    if (state_->enlisted || s.InTransaction()) {
      throw Error(-2147168237, kAccessLayerSource, "连接上已有事务，不能再开始一个事务");
    }
    s.BeginTransaction();
  });
}

void Connection::CommitTrans() {
  ProviderSession& s = session();
  Recorded(state_->errors, [&] {
    if (state_->enlisted || !s.InTransaction()) {
      throw Error(-2147168242, kAccessLayerSource, "连接上没有可提交或回滚的事务");
    }
    s.Commit();
  });
}

void Connection::RollbackTrans() {
  ProviderSession& s = session();
  Recorded(state_->errors, [&] {
    if (state_->enlisted || !s.InTransaction()) {
      throw Error(-2147168242, kAccessLayerSource, "连接上没有可提交或回滚的事务");
    }
    s.Rollback();
  });
}

void Connection::RefreshProperties() {
  ProviderSession& s = session();
  Recorded(state_->errors, [&] { s.PropertyNames(); });
}

Variant Connection::Property(std::string_view name) {
  ProviderSession& s = session();
  return Recorded(state_->errors, [&] {
    std::optional<Variant> value = s.Property(name);
    if (!value) RaiseItemNotFound();
    return *std::move(value);
  });
}

std::vector<std::string> Connection::PropertyNames() {
  ProviderSession& s = session();
  return Recorded(state_->errors, [&] { return s.PropertyNames(); });
}

const std::vector<ErrorRecord>& Connection::errors() const { return state_->errors; }

void Connection::Close() {
  std::shared_ptr<ProviderSession> session = std::move(state_->session);
  state_->session.reset();
  // An enlisted session belongs to its transaction, which ends and closes it.
  if (session && !state_->enlisted) session->Close();
  state_->enlisted = false;
}

Variant Connection::Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) {
  const bool put = kind == InvokeKind::kPropertyPut || kind == InvokeKind::kPropertyPutRef;
  if (EqualsNoCase(name, "CursorLocation")) {
    return IntegerProperty(*this, kind, args, &Connection::cursor_location,
                           &Connection::set_cursor_location);
  }
  if (EqualsNoCase(name, "CommandTimeout")) {
    return IntegerProperty(*this, kind, args, &Connection::command_timeout,
                           &Connection::set_command_timeout);
  }
  if (EqualsNoCase(name, "ConnectionTimeout")) {
    return IntegerProperty(*this, kind, args, &Connection::connection_timeout,
                           &Connection::set_connection_timeout);
  }
  if (EqualsNoCase(name, "IsolationLevel")) {
    return IntegerProperty(*this, kind, args, &Connection::isolation_level,
                           &Connection::set_isolation_level);
  }
  if (put) RaiseReadOnly();
  if (EqualsNoCase(name, "Open")) {
    CheckArgumentCount(args, 1, 4);
    auto text_at = [&](size_t i) {
      Variant v = ArgAt(args, i);
      return v.is_missing() ? std::string() : v.ToText();
    };
    Variant options = ArgAt(args, 3);
    Open(text_at(0), text_at(1), text_at(2), options.is_missing() ? -1 : options.ToInt32());
    return {};
  }
  if (EqualsNoCase(name, "Execute")) {
    CheckArgumentCount(args, 1, 3);
    int64_t affected = 0;
    Variant options = ArgAt(args, 2);
    auto recordset =
        Execute(args[0].ToText(), &affected, options.is_missing() ? -1 : options.ToInt32());
    if (args.size() > 1 && !args[1].is_missing()) args[1] = Variant(static_cast<int32_t>(affected));
    return ObjectRef(recordset);
  }
  if (EqualsNoCase(name, "Close")) {
    Close();
    return {};
  }
  if (EqualsNoCase(name, "State")) return static_cast<int32_t>(is_open() ? 1 : 0);
  if (EqualsNoCase(name, "BeginTrans")) {
    BeginTrans();
    return static_cast<int32_t>(1);
  }
  if (EqualsNoCase(name, "CommitTrans")) {
    CommitTrans();
    return {};
  }
  if (EqualsNoCase(name, "RollbackTrans")) {
    RollbackTrans();
    return {};
  }
  if (EqualsNoCase(name, "Errors")) {
    return ObjectRef(std::make_shared<ErrorsObject>(state_->errors));
  }
  if (EqualsNoCase(name, "Properties")) {
    auto self = std::dynamic_pointer_cast<Connection>(weak_from_this().lock());
    if (!self) RaiseBadArgument();
    session();  // a closed connection has no provider properties
    return ObjectRef(std::make_shared<PropertiesObject>(std::move(self)));
  }
  RaiseMemberNotFound(*this, name);
}

}  // namespace orvo::db
