// init-db PATH: a new embedded ERP database, with demo data unless --empty.
#include "init_db.h"

#include <sqlite3.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "command.h"
#include "dsn.h"
#include "generate.h"
#include "messages.h"
#include "orvo/error.h"

namespace orvo::cli {
namespace {

// Below this many lines the demo data is written too fast for a progress line to help.
constexpr int64_t kProgressLines = 20000;

void ShowProgress(int64_t done, int64_t total) {
  int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  std::cerr << "\rinit-db: "
            << Say("{done} / {total} 行（{percent}%）", {{"done", std::to_string(done)},
                                                         {"total", std::to_string(total)},
                                                         {"percent", std::to_string(percent)}})
            << std::flush;
  if (done >= total) std::cerr << "\n";
}

// The rows of `table` in the database at `path`, read-only; 0 when they cannot be counted.
int64_t CountRows(const std::string& path, const char* table) {
  sqlite3* db = nullptr;
  int64_t count = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

constexpr const char* kFirstDemoDay = "1901-01-01";
constexpr const char* kLastDemoDay = "9998-12-31";

class InitDbCommand : public Command {
 public:
  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand("init-db",
                              Say("建立嵌入式 ERP 数据库（除非给出 --empty，否则带演示数据）"));
  }

  void DeclareOptions(CLI::App* cmd) override {
    cmd->add_option("PATH", path_, Say("要建立的数据库文件"))->type_name(Say("文件"))->required();
    lines_ = AddDecimalOption(*cmd, "--lines", line_count_,
                              Say("演示数据的工序计划行数（默认 {lines}）",
                                  {{"lines", std::to_string(DefaultDemoLines())}}),
                              0, 100000000);
    seed_ = AddDecimalOption(*cmd, "--seed", seed_value_,
                             Say("演示数据的种子：种子、日期和行数相同，行就相同（默认 {seed}）",
                                 {{"seed", std::to_string(DefaultDemoSeed())}}));
    date_ = cmd->add_option("--date", date_text_,
                            Say("演示数据围绕的日子：YYYY-MM-DD，或者 today、yesterday、tomorrow"
                                "（默认今天）"))
                ->type_name(Say("日期"));
    auto* empty = cmd->add_flag("--empty", empty_, Say("只建表，不要演示数据"));
    data_ = cmd->add_option("--data", data_file_,
                            Say("从 JSON 文件载入行：{\"表\": [{\"列\": 值, ...}, ...], ...}"))
                ->type_name(Say("文件"));
    cmd->add_flag("--force", force_, Say("PATH 已存在时替换它"));
    empty->excludes(lines_)->excludes(seed_);
  }

  bool NeedsDataSource() const override { return false; }

  int Run(const CommandContext& context) override {
    InitDbOptions options;
    options.path = path_;
    if (*lines_) options.lines = line_count_;
    if (*seed_) options.seed = seed_value_;
    if (*date_) {
      // The embedded database's server is this machine: its clock gives the day.
      options.date = RequireDay(
          "--date", date_text_, [] { return DateTime::Now(); }, false);
      // The demo data spreads its dates over weeks around the day; these keep them all within
      // the dates the database holds.
      const std::string day = options.date->ToDateString();
      if (day < kFirstDemoDay || day > kLastDemoDay) {
        throw UsageError(Say("--date：演示数据只能围绕 {first} 到 {last} 之间的日子，不能是 {day}",
                             {{"first", kFirstDemoDay}, {"last", kLastDemoDay}, {"day", day}}));
      }
    }
    options.empty = empty_;
    if (*data_) options.data_file = data_file_;
    options.force = force_;
    // Progress only where someone watches, and only when it takes a while.
    if (isatty(STDERR_FILENO) && options.lines && *options.lines >= kProgressLines) {
      options.progress = ShowProgress;
    }
    try {
      InitDb(options);
    } catch (const Error& e) {
      std::cerr << kProgram << ": init-db: " << Translated(context, e.description()) << "\n";
      return kExitFailure;
    } catch (const std::exception& e) {
      std::cerr << kProgram << ": init-db: " << e.what() << "\n";
      return kExitFailure;
    }
    // What was made goes to standard error: standard output stays free for the commands' data.
    std::cerr << Say("已建立 {path}：{lines} 个工序计划行，{centres} 个工作中心",
                     {{"path", path_},
                      {"lines", std::to_string(CountRows(path_, "SHWorkBillEntry"))},
                      {"centres", std::to_string(CountRows(path_, "t_WorkCenter"))}})
              << "\n";
    return kExitOk;
  }

 private:
  std::string path_, date_text_, data_file_;
  int64_t line_count_ = 0;
  uint64_t seed_value_ = 0;
  bool empty_ = false, force_ = false;
  CLI::Option* lines_ = nullptr;
  CLI::Option* seed_ = nullptr;
  CLI::Option* date_ = nullptr;
  CLI::Option* data_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> MakeInitDbCommand() { return std::make_unique<InitDbCommand>(); }

}  // namespace orvo::cli
