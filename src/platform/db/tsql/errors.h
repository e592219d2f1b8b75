// platform/db/tsql/errors.h: the errors that the T-SQL translator raises.
//
// A statement that cannot be translated raises DatabaseError with one record: number
// -2147217900 (the access layer's "errors in command"), source "Orvo T-SQL Translator",
// SQLSTATE 42000, and an English description that names the construct and its line and column.
// Names the schema does not know give SQL Server's own texts ("Invalid object name 'x'.").
//
// At run time the registered SQL functions fail with SQL Server's own messages ("Divide by zero
// error encountered."); ClassifyRuntimeMessage turns such a message back into the record that
// SQL Server would have reported, so that a provider can raise it with the right SQLSTATE.
//
// Thread safety: pure functions.
#ifndef ORVO_PLATFORM_DB_TSQL_ERRORS_H_
#define ORVO_PLATFORM_DB_TSQL_ERRORS_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/db/provider.h"
#include "platform/db/tsql/messages.h"
#include "platform/db/tsql/tokenizer.h"

namespace orvo::db::tsql {

inline constexpr const char* kTranslatorSource = "Orvo T-SQL Translator";
inline constexpr int32_t kErrorsInCommand = -2147217900;  // 0x80040E14
inline constexpr int32_t kNoSuchTable = -2147217865;      // 0x80040E37

// Raises the translator's error: "<what> at line L, column C".
[[noreturn]] void RaiseAt(const Position& pos, const std::string& what);
// "Unsupported construct 'X' at line L, column C".
[[noreturn]] void RaiseUnsupported(const Position& pos, const std::string& construct);
// "Incorrect syntax near 'X' at line L, column C".
[[noreturn]] void RaiseSyntax(const Token& near);
// An error with SQL Server's own text and codes (invalid object or column names).
[[noreturn]] void RaiseServer(int32_t number, int32_t native, const char* sql_state,
                              const std::string& description);

// The record SQL Server reports for a message raised by a registered function, or for the
// engine's "no such table" and "no such column" (SQL Server's 208 and 207, with its texts), or
// nothing for any other message.
std::optional<ErrorRecord> ClassifyRuntimeMessage(std::string_view message);

}  // namespace orvo::db::tsql

#endif  // ORVO_PLATFORM_DB_TSQL_ERRORS_H_
