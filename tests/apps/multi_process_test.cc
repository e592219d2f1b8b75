// Several `serve` processes and command-line writers on one database file at once, some of them
// killed outright in the middle of a write. Afterwards the file passes the engine's integrity
// check and the change log accounts for every answer: a write answered 200 is in the file and
// the log exactly once, with the old priority the client expected; each line's log is one
// unbroken chain from its first priority to its last; nothing refused (4xx) was written; each
// 409 names an expected priority that really was stale; a write whose outcome nobody heard (a
// killed process) is there whole or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "run_program.h"

namespace orvo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kProgram = ORVO_PRIORITY_PROGRAM;

// The bounds of the run: every loop stops at its count or at the deadline, whichever is first.
constexpr int kServers = 3;
constexpr int kClientsPerServer = 2;
constexpr int kRequestsPerClient = 400;
constexpr int kCliWriters = 2;
constexpr int kRunsPerCliWriter = 60;
constexpr auto kDeadline = std::chrono::seconds(40);
// The lines written: few, so that writers meet on the same lines and conflicts happen.
constexpr size_t kLines = 12;
// A line that does not exist.
constexpr int kUnknownLine = 99999999;

// A `serve` on port 0; SIGTERM at the end, or SIGKILL on request.
class Server {
 public:
  Server(const std::string& db, const std::string& err_path) {
    const orvo::testing::ServeProcess p = orvo::testing::StartServe(
        kProgram, {"--db", db, "serve", "--listen", "127.0.0.1:0"}, err_path, true);
    pid_ = p.pid;
    out_fd_ = p.out_fd;
    port_ = p.port;
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
};

// One line of a write: the line, its new priority (unique in the whole run) and the priority
// the writer expected, if it named one.
struct LineWrite {
  int id = 0;
  int priority = 0;
  std::optional<int> expected;
};

enum class Outcome { kWritten, kRefused, kConflict, kUnknown };

struct Attempt {
  std::string who;
  std::vector<LineWrite> lines;
  Outcome outcome = Outcome::kUnknown;
  int status = 0;
  json conflicts;  // of a 409
};

class MultiProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "orvo_multi_" + std::to_string(::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = dir_ + "/m.db";
    ProgramRun r = RunProgram(
        kProgram, {"init-db", db_, "--date", "2026-12-18", "--lines", "300", "--seed", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [id, priority] : Query("SELECT FWBInterID, FPriority FROM SHWorkBillEntry "
                                            "ORDER BY FWBInterID")) {
      all_lines_[id] = priority;
    }
    ASSERT_GE(all_lines_.size(), kLines);
    for (const auto& [id, priority] : all_lines_) {
      if (lines_.size() == kLines) break;
      lines_.push_back(id);
      first_[id] = priority;
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::pair<int, int>> Query(const std::string& sql) {
    std::vector<std::pair<int, int>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
          rows.emplace_back(sqlite3_column_int(st, 0), sqlite3_column_int(st, 1));
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
  }

  std::string IntegrityCheck() {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
          if (!out.empty()) out += "\n";
          out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
      } else {
        out = sqlite3_errmsg(db);
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }

  int NextPriority() { return 1000000 + next_priority_.fetch_add(1); }

  void Record(Attempt a) {
    std::lock_guard lock(mu_);
    attempts_.push_back(std::move(a));
  }

  // A failure of a writer, kept to be reported once with the first of its kind.
  void Note(const std::string& what) {
    std::lock_guard lock(mu_);
    if (failures_++ == 0) first_failure_ = what;
  }

  // The priority a client believes a line has: what it last heard, or the first one.
  int Believed(int id) {
    std::lock_guard lock(mu_);
    auto it = believed_.find(id);
    return it != believed_.end() ? it->second : first_.at(id);
  }
  void Heard(int id, int priority) {
    std::lock_guard lock(mu_);
    believed_[id] = priority;
  }

  // One client of the server in `slot`: single- and two-line writes with `expected`, and now and
  // then one that must be refused whole (a line that does not exist beside one that does).
  void Client(int slot, unsigned seed, std::chrono::steady_clock::time_point end) {
    std::mt19937 rng(seed);
    int port = ports_[slot].load();
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    for (int i = 0; i < kRequestsPerClient && std::chrono::steady_clock::now() < end; ++i) {
      if (ports_[slot].load() != port) {
        port = ports_[slot].load();
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
      }
      client->set_read_timeout(30, 0);
      Attempt a;
      a.who = "http:" + std::to_string(slot);
      const int kind = static_cast<int>(rng() % 10);
      const size_t at = rng() % lines_.size();
      const int first = lines_[at];
      a.lines.push_back({first, NextPriority(), Believed(first)});
      if (kind >= 7) {
        const int second = lines_[(at + 1 + rng() % (lines_.size() - 1)) % lines_.size()];
        a.lines.push_back({second, NextPriority(), Believed(second)});
      } else if (kind == 0) {
        a.lines.push_back({kUnknownLine, NextPriority(), std::nullopt});
      }
      json body;
      body["lines"] = json::array();
      for (const LineWrite& l : a.lines) {
        json line{{"FWBInterID", l.id}, {"FPriority", l.priority}};
        if (l.expected) line["expected"] = *l.expected;
        body["lines"].push_back(line);
      }
      httplib::Result res = client->Post("/api/priorities", body.dump(), "application/json");
      if (!res) {
        a.outcome = Outcome::kUnknown;  // the server went away meanwhile
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else {
        a.status = res->status;
        if (res->status == 200) {
          a.outcome = Outcome::kWritten;
          for (const LineWrite& l : a.lines) Heard(l.id, l.priority);
        } else if (res->status == 409) {
          a.outcome = Outcome::kConflict;
          a.conflicts = json::parse(res->body, nullptr, false)["conflicts"];
          if (a.conflicts.is_array()) {
            for (const json& c : a.conflicts) {
              if (c["FWBInterID"].is_number() && c["current"].is_number()) {
                Heard(c["FWBInterID"].get<int>(), c["current"].get<int>());
              }
            }
          }
        } else if (res->status >= 400 && res->status < 500) {
          a.outcome = Outcome::kRefused;
        } else {
          a.outcome = Outcome::kUnknown;  // a failure: counted, and checked at the end
          Note("answer " + std::to_string(res->status) + ": " + res->body);
        }
      }
      Record(std::move(a));
    }
  }

  // `set-priorities` run again and again, every third run killed (SIGKILL) after a few
  // milliseconds, most likely in the middle of its write.
  void CliWriter(int writer, unsigned seed, std::chrono::steady_clock::time_point end) {
    std::mt19937 rng(seed);
    for (int i = 0; i < kRunsPerCliWriter && std::chrono::steady_clock::now() < end; ++i) {
      Attempt a;
      a.who = "cli:" + std::to_string(writer);
      std::set<int> ids;
      while (ids.size() < 3) ids.insert(lines_[rng() % lines_.size()]);
      json input = json::array();
      for (int id : ids) {
        a.lines.push_back({id, NextPriority(), std::nullopt});
        input.push_back({{"FWBInterID", id}, {"FPriority", a.lines.back().priority}});
      }
      const bool kill = i % 3 == 2;
      const int status = RunCli(input.dump(), kill ? static_cast<int>(rng() % 40) : -1);
      if (status == 0) {
        a.outcome = Outcome::kWritten;
      } else if (status < 0) {
        a.outcome = Outcome::kUnknown;  // killed
      } else {
        a.outcome = Outcome::kUnknown;  // a failure: counted, and checked at the end
        Note(a.who + " exited with " + std::to_string(status));
      }
      a.status = status;
      Record(std::move(a));
    }
  }

  // Runs set-priorities with `input`; SIGKILL after `kill_after_ms` when that is not negative.
  // The exit status, or -1 when the process was killed before it ended.
  int RunCli(const std::string& input, int kill_after_ms) {
    int in[2];
    // Close-on-exec: a child forked meanwhile by another thread must not hold this pipe open,
    // or this child never sees the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0) return 99;
    std::string db = db_;
    std::vector<std::string> args{kProgram, "--db", db, "set-priorities"};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string err_path = dir_ + "/cli.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(err, 2);
      ::close(in[1]);
      ::execv(kProgram, argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    const ssize_t written = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    if (written != static_cast<ssize_t>(input.size())) ADD_FAILURE() << "short write to the CLI";
    if (kill_after_ms >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
      ::kill(pid, SIGKILL);
    }
    int w = 0;
    ::waitpid(pid, &w, 0);
    if (WIFSIGNALED(w)) return -1;
    return WIFEXITED(w) ? WEXITSTATUS(w) : 98;
  }

  std::string dir_, db_;
  std::map<int, int> all_lines_;
  std::vector<int> lines_;
  std::map<int, int> first_;  // the priorities before the run
  std::atomic<int> next_priority_{0};
  std::atomic<int> ports_[kServers];
  std::mutex mu_;
  std::vector<Attempt> attempts_;
  std::map<int, int> believed_;
  int failures_ = 0;
  std::string first_failure_;
};

TEST_F(MultiProcessTest, ServersAndWritersOnOneFileKeepItWholeAndEveryAnswerTrue) {
  std::vector<std::unique_ptr<Server>> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<Server>(db_, dir_ + "/serve.log"));
    ASSERT_GT(servers.back()->port(), 0) << ReadFile(dir_ + "/serve.log");
    ports_[i] = servers.back()->port();
  }
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  std::vector<std::thread> threads;
  for (int s = 0; s < kServers; ++s) {
    for (int c = 0; c < kClientsPerServer; ++c) {
      threads.emplace_back(
          [this, s, c, end] { Client(s, static_cast<unsigned>(s * 100 + c + 1), end); });
    }
  }
  for (int w = 0; w < kCliWriters; ++w) {
    threads.emplace_back([this, w, end] { CliWriter(w, static_cast<unsigned>(1000 + w), end); });
  }
  // One server is killed outright while its clients write, and another takes its place.
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard lock(mu_);
      if (attempts_.size() >= 600) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  servers[0]->Kill();
  servers[0] = std::make_unique<Server>(db_, dir_ + "/serve.log");
  ASSERT_GT(servers[0]->port(), 0) << ReadFile(dir_ + "/serve.log");
  ports_[0] = servers[0]->port();
  for (std::thread& t : threads) t.join();
  servers.clear();

  // No answer 5xx, no set-priorities that failed without being killed.
  EXPECT_EQ(failures_, 0) << "the first: " << first_failure_;
  ASSERT_EQ(IntegrityCheck(), "ok");
  EXPECT_EQ(Query("SELECT count(*), 0 FROM SHWorkBillEntry").at(0).first,
            static_cast<int>(all_lines_.size()))
      << "lines gone";

  // Each new priority is written by one attempt only, so the log row that has it is that
  // attempt's change of that line.
  struct LogRow {
    int id, old;
  };
  std::map<int, LogRow> by_new;
  std::map<int, std::vector<std::pair<int, int>>> chains;  // line -> (old, new) in log order
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT FWBInterID, FOldPriority, FNewPriority FROM t_PriorityLog "
                               "ORDER BY FID",
                               -1, &st, nullptr),
            SQLITE_OK);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const int id = sqlite3_column_int(st, 0), old = sqlite3_column_int(st, 1),
              now = sqlite3_column_int(st, 2);
    EXPECT_TRUE(by_new.emplace(now, LogRow{id, old}).second) << "logged twice: " << now;
    chains[id].emplace_back(old, now);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);

  const std::map<int, int> current = [&] {
    std::map<int, int> m;
    for (const auto& [id, p] : Query("SELECT FWBInterID, FPriority FROM SHWorkBillEntry"))
      m[id] = p;
    return m;
  }();
  // Each line's log is one chain from its first priority to the one it has now.
  std::map<int, std::set<int>> had;  // every priority each line has had
  for (int id : lines_) {
    SCOPED_TRACE("line " + std::to_string(id));
    int at = first_.at(id);
    had[id].insert(at);
    for (const auto& [old, now] : chains[id]) {
      EXPECT_EQ(old, at) << "the chain breaks before " << now;
      at = now;
      had[id].insert(now);
    }
    EXPECT_EQ(current.at(id), at);
  }

  std::map<std::string, int> counts;
  std::set<int> accounted;
  for (const Attempt& a : attempts_) {
    SCOPED_TRACE(a.who + " status " + std::to_string(a.status));
    ++counts[a.who.substr(0, 4) + std::to_string(a.status)];
    size_t present = 0;
    for (const LineWrite& l : a.lines) {
      auto it = by_new.find(l.priority);
      if (it == by_new.end()) continue;
      ++present;
      accounted.insert(l.priority);
      EXPECT_EQ(it->second.id, l.id);
      if (a.outcome == Outcome::kWritten && l.expected) {
        EXPECT_EQ(it->second.old, *l.expected);
      }
    }
    switch (a.outcome) {
      case Outcome::kWritten:
        EXPECT_EQ(present, a.lines.size()) << "answered as written, not in the log";
        break;
      case Outcome::kRefused:
      case Outcome::kConflict:
        EXPECT_EQ(present, 0u) << "written behind a refusal";
        break;
      case Outcome::kUnknown:
        EXPECT_TRUE(present == 0 || present == a.lines.size()) << "written in part";
        break;
    }
    if (a.outcome == Outcome::kConflict) {
      ASSERT_TRUE(a.conflicts.is_array() && !a.conflicts.empty()) << a.conflicts.dump();
      for (const json& c : a.conflicts) {
        const int id = c.value("FWBInterID", 0);
        auto line = std::find_if(a.lines.begin(), a.lines.end(),
                                 [&](const LineWrite& l) { return l.id == id; });
        ASSERT_NE(line, a.lines.end()) << c.dump();
        ASSERT_TRUE(line->expected.has_value());
        EXPECT_EQ(c.value("expected", -1), *line->expected) << c.dump();
        EXPECT_NE(c.value("current", -1), *line->expected) << c.dump();
        EXPECT_TRUE(had[id].contains(c.value("current", -1))) << "a current it never had";
      }
    }
  }
  // Nothing in the log that no writer sent.
  for (const auto& [priority, row] : by_new) {
    EXPECT_TRUE(accounted.contains(priority)) << "logged, never sent: " << priority;
  }
  for (const auto& [what, n] : counts) RecordProperty(what, n);
  // The run did what it is for: writes of both kinds landed, and writers met.
  EXPECT_GT(counts["http200"], 0);
  EXPECT_GT(counts["cli:0"], 0);
  EXPECT_GT(counts["http409"], 0);
}

}  // namespace
}  // namespace orvo::testing
