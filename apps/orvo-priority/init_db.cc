#include "init_db.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "generate.h"
#include "orvo/database_file.h"
#include "orvo/error.h"

namespace orvo::cli {
namespace {

[[noreturn]] void Fail(std::string reason) {
  throw Error(errc::kInvalidProcedureCall, "orvo-priority", std::move(reason));
}

// The messages are composite texts of catalog keys (see locale/globals.h), so that the command
// shows them in the caller's language.
std::string Exists(const std::string& path) {
  return "~$~数据库文件已存在：^|^" + path + "^|^~$~；加上 --force 就会替换它";
}

// Removes the temporary database and the engine's side files, whatever state they are in.
void RemoveTemporary(const std::string& tmp) {
  std::error_code ignored;
  std::filesystem::remove(tmp, ignored);
  for (const char* suffix : kDatabaseSideFileSuffixes)
    std::filesystem::remove(tmp + suffix, ignored);
}

// --- The temporary file's name, and leftovers of runs that were killed ----------------------

// ".NAME.tmp-PID" beside the target: a run killed without a chance to clean up leaves it, and
// the next run for the same target removes it once no process of that id is left.
std::string TemporaryName(const std::filesystem::path& dir, const std::string& name, pid_t pid) {
  return (dir / ("." + name + ".tmp-" + std::to_string(pid))).string();
}

void RemoveLeftoversOfKilledRuns(const std::filesystem::path& dir, const std::string& name) {
  const std::string prefix = "." + name + ".tmp-";
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with(prefix)) continue;
    std::string rest = file.substr(prefix.size());
    for (const char* suffix : kDatabaseSideFileSuffixes) {
      if (rest.ends_with(suffix)) rest.resize(rest.size() - std::strlen(suffix));
    }
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != rest.npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(rest));
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

// --- Interruption ---------------------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP during the build remove the temporary files and then end the
// process as the signal would have. The names are fixed before the handlers are installed, so
// that the handler only calls unlink.
constexpr size_t kMaxTemporaryName = 4096;
char g_temporary[4][kMaxTemporaryName + 16];
volatile sig_atomic_t g_temporary_set = 0;

extern "C" void RemoveTemporaryOnSignal(int sig) {
  if (g_temporary_set) {
    for (const char* name : g_temporary) ::unlink(name);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

class SignalCleanup {
 public:
  explicit SignalCleanup(const std::string& tmp) {
    if (tmp.size() > kMaxTemporaryName) return;
    const char* suffixes[] = {"", kDatabaseSideFileSuffixes[0], kDatabaseSideFileSuffixes[1],
                              kDatabaseSideFileSuffixes[2]};
    for (size_t i = 0; i < 4; ++i) {
      std::snprintf(g_temporary[i], sizeof g_temporary[i], "%s%s", tmp.c_str(), suffixes[i]);
    }
    g_temporary_set = 1;
    struct sigaction action {};
    action.sa_handler = &RemoveTemporaryOnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &saved_[i]);
    installed_ = true;
  }
  ~SignalCleanup() {
    if (!installed_) return;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    g_temporary_set = 0;
  }
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved_[std::size(kSignals)]{};
  bool installed_ = false;
};

}  // namespace

void InitDb(const InitDbOptions& options) {
  const std::string& path = options.path;
  std::error_code ec;
  if (!options.force && std::filesystem::exists(path, ec)) {
    Fail(Exists(path));
  }
  if (std::filesystem::is_directory(path, ec)) Fail("~$~这是文件夹，不是数据库文件：^|^" + path);

  std::string data_text;
  if (options.data_file) {
    if (std::filesystem::is_directory(*options.data_file, ec)) {
      Fail("~$~--data：^|^" + *options.data_file + "^|^~$~ 是文件夹，不是文件");
    }
    std::ifstream in(*options.data_file, std::ios::binary);
    if (!in) Fail("~$~无法读取文件：^|^" + *options.data_file + " (" + std::strerror(errno) + ")");
    std::ostringstream buf;
    buf << in.rdbuf();
    data_text = buf.str();
  }

  std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
    Fail("~$~文件夹不存在：^|^" + dir.string());
  }
  const std::string name = target.filename().string();
  RemoveLeftoversOfKilledRuns(dir, name);
  const std::string tmp = TemporaryName(dir, name, ::getpid());
  RemoveTemporary(tmp);
  {
    SignalCleanup on_signal(tmp);
    try {
      GenerateErpDatabase(options, tmp);
      if (options.data_file) LoadDataFile(tmp, data_text, *options.data_file);
      // Checked under its temporary name: a database that fails the check, or a check that
      // cannot finish, never takes the target's name.
      CheckDatabaseIntegrity(tmp);
      PlaceDatabaseFile(tmp, path, options.force);
    } catch (...) {
      RemoveTemporary(tmp);
      throw;
    }
  }
}

}  // namespace orvo::cli
