// init-db PATH: a new embedded ERP database, with demo data unless --empty.
#include "init_db.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "command.h"
#include "dsn.h"
#include "generate.h"
#include "orvo/error.h"

namespace orvo::cli {
namespace {

// Below this many lines the demo data is written too fast for a progress line to help.
constexpr int64_t kProgressLines = 20000;

void ShowProgress(int64_t done, int64_t total) {
  int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  std::cerr << "\rinit-db: " << done << " of " << total << " lines (" << percent << "%)"
            << std::flush;
  if (done >= total) std::cerr << "\n";
}

constexpr const char* kFirstDemoDay = "1901-01-01";
constexpr const char* kLastDemoDay = "9998-12-31";

class InitDbCommand : public Command {
 public:
  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand("init-db",
                              "Create an embedded ERP database (demo data unless "
                              "--empty)");
  }

  void DeclareOptions(CLI::App* cmd) override {
    cmd->add_option("PATH", path_, "The database file to create")->required();
    lines_ = AddDecimalOption(
        *cmd, "--lines", line_count_,
        "Work-bill lines of the demo data (default " + std::to_string(DefaultDemoLines()) + ")", 0,
        100000000);
    seed_ = AddDecimalOption(
        *cmd, "--seed", seed_value_,
        "Seed of the demo data: the same seed, date and lines give the same rows (default " +
            std::to_string(DefaultDemoSeed()) + ")");
    date_ = cmd->add_option("--date", date_text_,
                            "The day the demo data is planned around, YYYY-MM-DD (default today)");
    auto* empty = cmd->add_flag("--empty", empty_, "The tables only, no demo data");
    data_ = cmd->add_option("--data", data_file_,
                            "Load rows from a JSON file: {\"table\": [{\"column\": value, "
                            "...}, ...], ...}");
    cmd->add_flag("--force", force_, "Replace PATH if it exists");
    empty->excludes(lines_)->excludes(seed_);
  }

  bool NeedsDataSource() const override { return false; }

  int Run(const CommandContext& context) override {
    InitDbOptions options;
    options.path = path_;
    if (*lines_) options.lines = line_count_;
    if (*seed_) options.seed = seed_value_;
    if (*date_) {
      options.date = RequireDay("--date", date_text_);
      // The demo data spreads its dates over weeks around the day; these keep them all within
      // the dates the database holds.
      if (date_text_ < kFirstDemoDay || date_text_ > kLastDemoDay) {
        throw UsageError("--date: the demo data can be planned around the days from " +
                         std::string(kFirstDemoDay) + " to " + std::string(kLastDemoDay) +
                         ", not " + date_text_);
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
