// platform/db/trace.h: the statement trace of the access layer.
//
// When the environment variable ORVO_SQL_TRACE names a file, TraceStatement appends one JSON
// object per line to it: {"time": ISO-8601 UTC, "connection": n, "text": the text as sent}.
// The variable is read at every call (tests set and clear it while the process runs); when it
// is unset or empty nothing else happens. A file that cannot be written never fails a statement:
// one line on standard error says so, once for each such file name, in the language of the
// process (ProcessLanguage, locale/globals.h).
//
// Thread safety: any thread; appends are serialised, so lines never interleave.
#ifndef ORVO_PLATFORM_DB_TRACE_H_
#define ORVO_PLATFORM_DB_TRACE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::db {

inline constexpr const char* kTraceVariable = "ORVO_SQL_TRACE";

// Appends one line for `text`, sent on connection number `connection`, when tracing is on.
void TraceStatement(int64_t connection, std::string_view text);

// The line TraceStatement writes (without its line feed), for a given time text.
std::string TraceLine(std::string_view time, int64_t connection, std::string_view text);

// The line (without its line feed) that says on standard error that `path` cannot be written
// (errno `error`) and nothing is traced, in ProcessLanguage().
std::string NotTracedWarning(const char* path, int error);

// A new process-wide connection number: 1, 2, 3, ...
int64_t NextConnectionNumber();

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_TRACE_H_
