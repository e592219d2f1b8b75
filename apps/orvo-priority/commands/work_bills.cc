// work-bills --date DAY [filters]: the work-bill lines planned for a day.
#include <CLI/CLI.hpp>
#include <iostream>

#include "command.h"

namespace orvo::cli {
namespace {

class WorkBillsCommand : public Command {
 public:
  bool OnlyReads() const override { return true; }

  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand("work-bills", "The work-bill lines planned for a day");
  }

  void DeclareOptions(CLI::App* cmd) override {
    cmd->add_option("--date", date_, "The planned start day, YYYY-MM-DD")->required();
    AddDecimalOption(*cmd, "--work-centre", filter_.work_centre,
                     "Work centre (FItemID of work-centres)");
    AddDecimalOption(*cmd, "--team", filter_.team, "Work team (FInterID of teams)");
    AddDecimalOption(*cmd, "--worker", filter_.worker, "Worker (FItemID of the Emp set of teams)");
    AddDecimalOption(*cmd, "--device", filter_.device, "Device");
    cmd->add_flag("--not-closed", filter_.not_closed,
                  "Also the lines planned for earlier days that are still open");
    AddDecimalOption(*cmd, "--method", filter_.method,
                     "Second sort key: -1 priority (default), 0 remaining time, 1 planned end, "
                     "2 bill date");
  }

  int Run(const CommandContext& context) override {
    filter_.date = RequireDay("--date", date_);
    ServiceResult r = CallWorkBills(context.dsn, filter_);
    if (!r.ok) return ServiceFailure("work-bills", r);
    WriteRecordsetAs(std::cout, context.format, *r.recordset, context.output);
    return kExitOk;
  }

 private:
  std::string date_;
  WorkBillFilter filter_;
};

}  // namespace

std::unique_ptr<Command> MakeWorkBillsCommand() { return std::make_unique<WorkBillsCommand>(); }

}  // namespace orvo::cli
