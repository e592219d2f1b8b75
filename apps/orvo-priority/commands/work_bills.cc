// work-bills --date DAY [filters]: the work-bill lines planned for a day.
#include <CLI/CLI.hpp>
#include <iostream>

#include "client/work_bill_list.h"
#include "command.h"
#include "messages.h"

namespace orvo::cli {
namespace {

class WorkBillsCommand : public Command {
 public:
  bool OnlyReads() const override { return true; }

  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand("work-bills", Say("某一天计划的工序计划行"));
  }

  // The options of the filter's table, in its order.
  void DeclareOptions(CLI::App* cmd) override {
    for (const client::FilterKey& key : client::kFilterKeys) {
      const std::string option(key.option);
      const std::string help = Say(key.help);
      switch (key.type) {
        case client::FilterType::kDay:
          cmd->add_option(option, date_, help)->type_name(Say("日期"))->required();
          break;
        case client::FilterType::kInteger:
          AddDecimalOption(*cmd, option, filter_.*key.integer, help, key.low, key.high);
          break;
        case client::FilterType::kFlag:
          cmd->add_flag(option, filter_.*key.flag, help);
          break;
      }
    }
  }

  int Run(const CommandContext& context) override {
    // The words count from the database server's day, as the planner's screen does.
    DateTime server_day;
    if (date_ == "today" || date_ == "yesterday" || date_ == "tomorrow") {
      ServiceResult now = CallServerDate(context.dsn);
      if (!now.ok) return ServiceFailure("work-bills", now);
      server_day = now.date;
    }
    filter_.date = RequireDay("--date", date_, [&] { return server_day; });
    ServiceResult r = CallWorkBills(context.dsn, filter_);
    if (!r.ok) return ServiceFailure("work-bills", r);
    WriteRecordsetAs(std::cout, context.format, *r.recordset, context.output);
    return kExitOk;
  }

 private:
  std::string date_;
  client::WorkBillFilter filter_;
};

}  // namespace

std::unique_ptr<Command> MakeWorkBillsCommand() { return std::make_unique<WorkBillsCommand>(); }

}  // namespace orvo::cli
