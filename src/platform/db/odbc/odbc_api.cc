// The ODBC driver manager, loaded on the first ODBC call rather than when the process starts:
// a program that never opens an ODBC connection never loads it. Each function of the driver
// manager that the provider calls is defined here and forwards to the loaded library; the
// definitions are hidden, so that they stand in for the driver manager inside this library
// only and never for a driver's own functions of the same names.
//
// When the driver manager cannot be loaded every call fails with SQL_ERROR, and the first one,
// making the environment, reports that no driver manager is there.
#include <dlfcn.h>

#pragma GCC visibility push(hidden)
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#pragma GCC visibility pop

#ifndef ORVO_ODBC_LIBRARY
#define ORVO_ODBC_LIBRARY "libodbc.so.2"
#endif

namespace {

void* DriverManager() {
  static void* const handle = dlopen(ORVO_ODBC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

void* Find(const char* name) {
  void* handle = DriverManager();
  return handle != nullptr ? dlsym(handle, name) : nullptr;
}

}  // namespace

#define ORVO_ODBC_FORWARD(name, params, args)                                \
  SQLRETURN SQL_API name params {                                            \
    static const auto real = reinterpret_cast<decltype(&name)>(Find(#name)); \
    if (real == nullptr) return SQL_ERROR;                                   \
    return real args;                                                        \
  }

extern "C" {

ORVO_ODBC_FORWARD(SQLAllocHandle, (SQLSMALLINT t, SQLHANDLE in, SQLHANDLE* out), (t, in, out))
ORVO_ODBC_FORWARD(SQLFreeHandle, (SQLSMALLINT t, SQLHANDLE h), (t, h))
ORVO_ODBC_FORWARD(SQLSetEnvAttr, (SQLHENV h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n),
                  (h, a, v, n))
ORVO_ODBC_FORWARD(SQLSetConnectAttr, (SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n),
                  (h, a, v, n))
ORVO_ODBC_FORWARD(SQLGetConnectAttr,
                  (SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n, SQLINTEGER* out),
                  (h, a, v, n, out))
ORVO_ODBC_FORWARD(SQLSetStmtAttr, (SQLHSTMT h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n),
                  (h, a, v, n))
ORVO_ODBC_FORWARD(SQLDriverConnect,
                  (SQLHDBC h, SQLHWND w, SQLCHAR* in, SQLSMALLINT in_n, SQLCHAR* out,
                   SQLSMALLINT out_max, SQLSMALLINT* out_n, SQLUSMALLINT completion),
                  (h, w, in, in_n, out, out_max, out_n, completion))
ORVO_ODBC_FORWARD(SQLDriverConnectW,
                  (SQLHDBC h, SQLHWND w, SQLWCHAR* in, SQLSMALLINT in_n, SQLWCHAR* out,
                   SQLSMALLINT out_max, SQLSMALLINT* out_n, SQLUSMALLINT completion),
                  (h, w, in, in_n, out, out_max, out_n, completion))
ORVO_ODBC_FORWARD(SQLDisconnect, (SQLHDBC h), (h))
ORVO_ODBC_FORWARD(SQLEndTran, (SQLSMALLINT t, SQLHANDLE h, SQLSMALLINT c), (t, h, c))
ORVO_ODBC_FORWARD(SQLGetInfo,
                  (SQLHDBC h, SQLUSMALLINT i, SQLPOINTER v, SQLSMALLINT max, SQLSMALLINT* n),
                  (h, i, v, max, n))
ORVO_ODBC_FORWARD(SQLGetInfoW,
                  (SQLHDBC h, SQLUSMALLINT i, SQLPOINTER v, SQLSMALLINT max, SQLSMALLINT* n),
                  (h, i, v, max, n))
ORVO_ODBC_FORWARD(SQLGetDiagRec,
                  (SQLSMALLINT t, SQLHANDLE h, SQLSMALLINT r, SQLCHAR* state, SQLINTEGER* native,
                   SQLCHAR* text, SQLSMALLINT max, SQLSMALLINT* n),
                  (t, h, r, state, native, text, max, n))
ORVO_ODBC_FORWARD(SQLGetDiagRecW,
                  (SQLSMALLINT t, SQLHANDLE h, SQLSMALLINT r, SQLWCHAR* state, SQLINTEGER* native,
                   SQLWCHAR* text, SQLSMALLINT max, SQLSMALLINT* n),
                  (t, h, r, state, native, text, max, n))
ORVO_ODBC_FORWARD(SQLExecDirect, (SQLHSTMT h, SQLCHAR* text, SQLINTEGER n), (h, text, n))
ORVO_ODBC_FORWARD(SQLExecDirectW, (SQLHSTMT h, SQLWCHAR* text, SQLINTEGER n), (h, text, n))
ORVO_ODBC_FORWARD(SQLPrepare, (SQLHSTMT h, SQLCHAR* text, SQLINTEGER n), (h, text, n))
ORVO_ODBC_FORWARD(SQLPrepareW, (SQLHSTMT h, SQLWCHAR* text, SQLINTEGER n), (h, text, n))
ORVO_ODBC_FORWARD(SQLExecute, (SQLHSTMT h), (h))
ORVO_ODBC_FORWARD(SQLBindParameter,
                  (SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT io, SQLSMALLINT c_type,
                   SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT scale, SQLPOINTER value,
                   SQLLEN max, SQLLEN* n),
                  (h, i, io, c_type, sql_type, size, scale, value, max, n))
ORVO_ODBC_FORWARD(SQLNumResultCols, (SQLHSTMT h, SQLSMALLINT* n), (h, n))
ORVO_ODBC_FORWARD(SQLDescribeCol,
                  (SQLHSTMT h, SQLUSMALLINT c, SQLCHAR* name, SQLSMALLINT max, SQLSMALLINT* n,
                   SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable),
                  (h, c, name, max, n, type, size, digits, nullable))
ORVO_ODBC_FORWARD(SQLDescribeColW,
                  (SQLHSTMT h, SQLUSMALLINT c, SQLWCHAR* name, SQLSMALLINT max, SQLSMALLINT* n,
                   SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable),
                  (h, c, name, max, n, type, size, digits, nullable))
ORVO_ODBC_FORWARD(SQLColAttribute,
                  (SQLHSTMT h, SQLUSMALLINT c, SQLUSMALLINT f, SQLPOINTER text, SQLSMALLINT max,
                   SQLSMALLINT* n, SQLLEN* number),
                  (h, c, f, text, max, n, number))
ORVO_ODBC_FORWARD(SQLColAttributeW,
                  (SQLHSTMT h, SQLUSMALLINT c, SQLUSMALLINT f, SQLPOINTER text, SQLSMALLINT max,
                   SQLSMALLINT* n, SQLLEN* number),
                  (h, c, f, text, max, n, number))
ORVO_ODBC_FORWARD(SQLFetch, (SQLHSTMT h), (h))
ORVO_ODBC_FORWARD(SQLGetData,
                  (SQLHSTMT h, SQLUSMALLINT c, SQLSMALLINT type, SQLPOINTER value, SQLLEN max,
                   SQLLEN* n),
                  (h, c, type, value, max, n))
ORVO_ODBC_FORWARD(SQLMoreResults, (SQLHSTMT h), (h))
ORVO_ODBC_FORWARD(SQLRowCount, (SQLHSTMT h, SQLLEN* n), (h, n))

}  // extern "C"
