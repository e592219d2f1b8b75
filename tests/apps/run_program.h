// run_program.h: runs orvo-priority as a process, as a script would.
//
// Thread safety: one call at a time (the child's output goes through temporary files).
#ifndef ORVO_TESTS_APPS_RUN_PROGRAM_H_
#define ORVO_TESTS_APPS_RUN_PROGRAM_H_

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

}  // namespace orvo::testing

#endif  // ORVO_TESTS_APPS_RUN_PROGRAM_H_
