// CDataSource: its parser, its two kinds of connection and the plain accessors.
#include "datasource/data_source.h"

#include "datasource/session_pool.h"
#include "orvo/error.h"

namespace orvo {
namespace {

constexpr const char* kSource = "OrvoMWBPriority";

// The statements go to the database exactly as written, the mixed case included.
constexpr const char* kReadCommitted = "SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
constexpr const char* kReadUncommitted = "SET TRANSACTION ISOLATION LEVEL READ UnCOMMITTED";

}  // namespace

CDataSource::~CDataSource() { parse_object_.reset(); }

const CParse& CDataSource::Parser() const {
  if (!parse_object_) RaiseStandard(errc::kObjectVariableNotSet, kSource);
  return *parse_object_;
}

std::shared_ptr<db::Connection> CDataSource::Connection() {
  // On any failure below the local reference is the only one, so leaving the scope closes it.
  auto connection = std::make_shared<db::Connection>();
  connection->set_cursor_location(db::kUseClient);
  connection->set_command_timeout(0);
  connection->set_connection_timeout(0);
  connection->set_isolation_level(db::kReadCommitted);
  SessionPool::Instance().Open(*connection, ConnectString());
  connection->Execute(kReadCommitted, nullptr, -1);  // the record set is released unread
  return connection;
}

std::shared_ptr<db::Connection> CDataSource::UnCommittedConnection() {
  auto connection = std::make_shared<db::Connection>();
  SessionPool::Instance().Open(*connection, ConnectString());
  connection->set_cursor_location(db::kUseClient);
  connection->set_command_timeout(0);
  connection->Execute(kReadUncommitted, nullptr, -1);
  return connection;
}

std::string CDataSource::ConnectString() { return Parser().ConStr(); }

std::string CDataSource::DBMSName() { return Parser().ConDBMSName(); }

bool CDataSource::IsOracle() { return DBMSName() == "Oracle"; }

Variant CDataSource::Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) {
  const bool put = kind == InvokeKind::kPropertyPut || kind == InvokeKind::kPropertyPutRef;
  if (EqualsNoCase(name, "ParseObject")) {
    if (put) {
      CheckArgumentCount(args, 1, 1);
      const Variant& v = args.back();
      if (v.is_empty() || (v.is_object() && v.object() == nullptr)) {
        SetParseObject(nullptr);
        return {};
      }
      auto parser = ObjectAs<CParse>(v);
      if (!parser) RaiseStandard(errc::kTypeMismatch, kSource);
      SetParseObject(std::move(parser));
      return {};
    }
    return Variant(ObjectRef(parse_object_));
  }
  if (!put) {
    if (EqualsNoCase(name, "Connection")) return Variant(ObjectRef(Connection()));
    if (EqualsNoCase(name, "UnCommittedConnection")) {
      return Variant(ObjectRef(UnCommittedConnection()));
    }
    if (EqualsNoCase(name, "ConnectString")) return ConnectString();
    if (EqualsNoCase(name, "DBMSName")) return DBMSName();
    if (EqualsNoCase(name, "IsOracle")) return IsOracle();
    if (EqualsNoCase(name, "DBMSVersion")) return DBMSVersion();
    if (EqualsNoCase(name, "MultipleResults")) return MultipleResults();
    if (EqualsNoCase(name, "LikeEscapeClause")) return LikeEscapeClause();
    if (EqualsNoCase(name, "IEF")) return IEF();
    if (EqualsNoCase(name, "NumericFunctions")) return NumericFunctions();
    if (EqualsNoCase(name, "StringFunctions")) return StringFunctions();
    if (EqualsNoCase(name, "SystemFunctions")) return SystemFunctions();
    if (EqualsNoCase(name, "DateTimeFunctions")) return DateTimeFunctions();
    if (EqualsNoCase(name, "ProcSupported")) {
      CheckArgumentCount(args, 1, 1);
      return ProcSupported(args[0].ToText());
    }
    if (EqualsNoCase(name, "LoadDataTypeInfo")) {
      CheckArgumentCount(args, 1, 1);
      ObjectRef group = args[0].ToObject();
      LoadDataTypeInfo(group);
      return {};
    }
    // In/out integers are read where the operation reads them and written back after it.
    auto in_out = [&](size_t i) { return args[i].is_missing() ? 0 : args[i].ToInt32(); };
    if (EqualsNoCase(name, "GetTypeName")) {
      CheckArgumentCount(args, 6, 6);
      int32_t precision = in_out(1), scale = in_out(2), actual_type = in_out(3),
              actual_size = in_out(4), bind_type = in_out(5);
      // Written back also when the lookup fails part-way: what was written stays written.
      struct WriteBack {
        std::span<Variant> a;
        int32_t &p, &s, &t, &z, &b;
        ~WriteBack() {
          a[1] = Variant(p);
          a[2] = Variant(s);
          a[3] = Variant(t);
          a[4] = Variant(z);
          a[5] = Variant(b);
        }
      } write_back{args, precision, scale, actual_type, actual_size, bind_type};
      return GetTypeName(args[0].ToInt32(), precision, scale, actual_type, actual_size, bind_type);
    }
    if (EqualsNoCase(name, "GetActualType")) {
      CheckArgumentCount(args, 5, 5);
      int32_t scale = in_out(2), actual_size = in_out(3), bind_type = in_out(4);
      struct WriteBack {
        std::span<Variant> a;
        int32_t &s, &z, &b;
        ~WriteBack() {
          a[2] = Variant(s);
          a[3] = Variant(z);
          a[4] = Variant(b);
        }
      } write_back{args, scale, actual_size, bind_type};
      return GetActualType(args[0].ToInt32(), in_out(1), scale, actual_size, bind_type);
    }
    if (EqualsNoCase(name, "GetBindType")) {
      CheckArgumentCount(args, 1, 1);
      return GetBindType(args[0].ToInt32());
    }
    if (EqualsNoCase(name, "HasADOError")) {
      CheckArgumentCount(args, 2, 2);
      auto connection = ObjectAs<db::Connection>(args[0]);
      if (!connection) RaiseStandard(errc::kObjectRequired, kSource);
      const bool raise = args[1].ToBool();
      return HasADOError(connection, raise);
    }
  }
  RaiseMemberNotFound(*this, name);
}

}  // namespace orvo
