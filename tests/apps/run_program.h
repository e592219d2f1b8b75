// run_program.h: runs orvo-priority as a process, as a script would.
//
// Thread safety: one call at a time (the child's output goes through temporary files).
#ifndef ORVO_TESTS_APPS_RUN_PROGRAM_H_
#define ORVO_TESTS_APPS_RUN_PROGRAM_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace orvo::testing {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args`, `input` on its standard input, and the environment of this
// process changed by `env` (an empty value removes the variable).
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = "",
                      const std::map<std::string, std::string>& env = {});

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A `serve` process started by StartServe: its id, the read end of its standard output (past
// the first line) and the port that line names (0 when it named none: the start failed).
struct ServeProcess {
  pid_t pid = -1;
  int out_fd = -1;
  int port = 0;
};

// Starts `program` with `args` (which end in `serve --listen 127.0.0.1:0 ...`) with its
// standard error into `err_path` (appended to, or emptied first) and, with `open_files`, under
// that limit (soft and hard) on its open files, and waits for the first line it writes.
// The pipe is close-on-exec, so that a child another thread forks meanwhile does not hold it.
ServeProcess StartServe(const std::string& program, std::vector<std::string> args,
                        const std::string& err_path, bool append_err, rlim_t open_files = 0);

}  // namespace orvo::testing

#endif  // ORVO_TESTS_APPS_RUN_PROGRAM_H_
