/*
 * Starts a program as a child process and hands back what came of it. A run that ends by itself
 * passes its input and both output streams through files, and the parent waits, reads them and
 * removes them. A server that keeps running writes to a pipe instead, read only up to the first
 * newline to learn the port; its process id and the pipe's read end go to the caller, who has to
 * stop, reap and close them. Both build the argument array before the fork, leaving the child
 * little but redirecting and exec.
 */
#include "run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

namespace orvo::testing {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

namespace {

// The process id keeps test processes apart, but two calls in one process with the same tag get
// the same name. An empty TMPDIR counts as unset.
std::string TempName(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = (dir && *dir) ? dir : "/tmp";
  return base + "/orvo_priority_run_" + std::to_string(::getpid()) + "_" + tag;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input, const std::map<std::string, std::string>& env) {
  std::string in_path = TempName("in"), out_path = TempName("out"), err_path = TempName("err");
  // The unnamed stream is destroyed at the end of this statement, so the input is flushed and
  // closed before the child opens it.
  std::ofstream(in_path, std::ios::binary) << input;

  // The child's environment: ours, with the changes.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      vars.erase(k);
    } else {
      vars[k] = v;
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into env_strings, which must not grow or go away before the exec.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  ProgramRun run;
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int wstatus = 0;
  // A child killed by a signal leaves the status at -1; one whose exec failed reports 127.
  if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  }
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  for (const auto& p : {in_path, out_path, err_path}) std::remove(p.c_str());
  return run;
}

ServeProcess StartServe(const std::string& program, std::vector<std::string> args,
                        const std::string& err_path, bool append_err, rlim_t open_files) {
  ServeProcess p;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return p;
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  p.pid = ::fork();
  if (p.pid == 0) {
    ::dup2(out[1], 1);
    const int err =
        ::open(err_path.c_str(), O_WRONLY | O_CREAT | (append_err ? O_APPEND : O_TRUNC), 0600);
    ::dup2(err, 2);
    ::close(out[0]);
    if (open_files > 0) {
      const rlimit limit{open_files, open_files};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The first line names the address.
  std::string line;
  // Reading one byte at a time leaves everything after the newline in the pipe for the caller.
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  p.out_fd = out[0];
  std::smatch m;
  if (std::regex_match(line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)"))) {
    p.port = std::stoi(m[1]);
  }
  return p;
}

}  // namespace orvo::testing
