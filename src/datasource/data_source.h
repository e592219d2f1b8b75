// datasource/data_source.h: CDataSource, the per-call data source made from the caller's sDsn.
//
// A data source holds one thing, its parser (ParseObject), and hands out new database
// connections opened with the parser's connection string: Connection at read committed (for
// updates), UnCommittedConnection at read uncommitted (for the lists). Every connection is new
// and belongs to the caller; the data source keeps no reference to it. When the process's
// session pool is on (session_pool.h: a server), a connection opens on a kept session, reset
// as a new one would be, and its close hands the session back. ConnectString, DBMSName
// and IsOracle ask the parser on every call.
//
// The same class answers the database's capabilities (DBMSVersion .. ProcSupported) from a
// process-wide cache, turns type codes into type texts (LoadDataTypeInfo .. GetBindType) from a
// process-wide catalog, and judges a connection's error collection (HasADOError).
//
// Failures: no operation here catches anything. A failure of the parser or of the access
// layer ends the operation with the same error (number, source, description unchanged); a
// connection that was already made is released, and so closed, on the way out. Asking a data
// source whose ParseObject was never set for anything that reads it raises Error(91).
//
// Thread safety: one thread at a time (one data source serves one call).
#ifndef ORVO_DATASOURCE_DATA_SOURCE_H_
#define ORVO_DATASOURCE_DATA_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "orvo/object.h"
#include "parse/cparse.h"
#include "platform/db/connection.h"

namespace orvo {

class CDataSource : public Object {
 public:
  CDataSource() = default;
  // Class_Terminate: releases the parser. Connections handed out earlier are not touched.
  ~CDataSource() override;
  std::string_view ClassName() const override { return "CDataSource"; }
  // Dispatch: ParseObject (get, put/putref), Connection, UnCommittedConnection, ConnectString,
  // DBMSName, IsOracle.
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override;

  // --- Data and connections -------------------------------------------------------------

  // The held parser as a new reference; null when none was set.
  std::shared_ptr<CParse> ParseObject() const { return parse_object_; }
  // Replaces the held parser (null releases it).
  void SetParseObject(std::shared_ptr<CParse> parser) { parse_object_ = std::move(parser); }

  // A new open connection at read committed: cursor location 3, command timeout 0,
  // connection timeout 0 and isolation level 4096 set before opening with ConnectString, then
  // "SET TRANSACTION ISOLATION LEVEL READ COMMITTED" executed. Raises on failure; nothing stays
  // open then.
  std::shared_ptr<db::Connection> Connection();
  // A new open connection at read uncommitted: opened with ConnectString at the layer's
  // defaults, then cursor location 3 and command timeout 0 set, then
  // "SET TRANSACTION ISOLATION LEVEL READ UnCOMMITTED" executed. Raises as Connection.
  std::shared_ptr<db::Connection> UnCommittedConnection();
  // The parser's ConStr, unchanged.
  std::string ConnectString();
  // The parser's ConDBMSName, unchanged; the database is not asked.
  std::string DBMSName();

  // --- Capability cache (capability_cache.cc) ---------------------------------------------

  std::string DBMSVersion();
  bool MultipleResults();
  bool LikeEscapeClause();
  bool IEF();
  int32_t NumericFunctions();
  int32_t StringFunctions();
  int32_t SystemFunctions();
  int32_t DateTimeFunctions();
  bool ProcSupported(const std::string& sProcName);

  // --- Data type catalog (type_catalog.cc) ------------------------------------------------

  void LoadDataTypeInfo(ObjectRef& spmGroup);
  std::string GetTypeName(int32_t DataType, int32_t& Precision, int32_t& nScale,
                          int32_t& ActualType, int32_t& ActualSize, int32_t& BindType);
  int32_t GetActualType(int32_t DataType, int32_t Precision, int32_t& nScale, int32_t& ActualSize,
                        int32_t& BindType);
  int32_t GetBindType(int32_t DataType);

  // True exactly when DBMSName is "Oracle" (whole text, case-sensitive).
  bool IsOracle();

  // --- Error report (error_report.cc) -----------------------------------------------------

  bool HasADOError(const std::shared_ptr<db::Connection>& Cn, const bool& bRaiseError);

 private:
  bool LoadDataSourceInfo(bool bRaiseError);
  Variant GetDataSourceInfo(const std::string& sName, bool bRaiseError);
  ObjectRef GetDataTypeInfo(int32_t DataType);

  // The parser, or Error(91) when none was set.
  const CParse& Parser() const;

  std::shared_ptr<CParse> parse_object_;
};

}  // namespace orvo

#endif  // ORVO_DATASOURCE_DATA_SOURCE_H_
