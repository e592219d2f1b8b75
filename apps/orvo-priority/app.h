// app.h: the command line of orvo-priority.
//
//   orvo-priority [--dsn TEXT | --dsn-file PATH | --db PATH] [--language CODE]
//                 [--format table|csv|json] COMMAND [OPTIONS]
//
// Exit status: 0 when the command succeeded; 1 when the service reported a failure (its sMsg is
// written to standard error) or init-db failed; 2 for a usage error (a one-line reason and where
// the help is, on standard error); 3 when the data was refused and nothing was written (input
// lines that fail their checks, lines the database does not have, a conflict); 4 for a failure
// that may pass when the command is run again (a deadlock, a lock that timed out).
//
// Run declares the global options and every command of commands/commands.cc, parses, and runs
// the command chosen.
//
// Thread safety: Run is called once, from main.
#ifndef ORVO_APPS_ORVO_PRIORITY_APP_H_
#define ORVO_APPS_ORVO_PRIORITY_APP_H_

namespace orvo::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRefused = 3;
// A transient failure of the database (a deadlock, a lock timeout, a lost connection) that
// remained after the checked write was tried again: nothing was written; try again later.
inline constexpr int kExitTransient = 4;

int Run(int argc, char** argv);

}  // namespace orvo::cli

#endif  // ORVO_APPS_ORVO_PRIORITY_APP_H_
