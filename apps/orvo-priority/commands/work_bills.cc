// work-bills --date DAY [filters]: the work-bill lines planned for a day.
#include <CLI/CLI.hpp>
#include <iostream>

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

  void DeclareOptions(CLI::App* cmd) override {
    cmd->add_option("--date", date_,
                    Say("计划开工日：YYYY-MM-DD，或者 today、yesterday、tomorrow（按数据库服务器的"
                        "日期）"))
        ->type_name(Say("日期"))
        ->required();
    AddDecimalOption(*cmd, "--work-centre", filter_.work_centre,
                     Say("工作中心（work-centres 的 FItemID）"));
    AddDecimalOption(*cmd, "--team", filter_.team, Say("班组（teams 的 FInterID）"));
    AddDecimalOption(*cmd, "--worker", filter_.worker, Say("职员（teams 的 Emp 中的 FItemID）"));
    AddDecimalOption(*cmd, "--device", filter_.device, Say("设备"));
    cmd->add_flag("--not-closed", filter_.not_closed, Say("还包括更早计划、仍未关闭的行"));
    AddDecimalOption(*cmd, "--method", filter_.method,
                     Say("第二排序键：-1 优先级（默认），0 剩余时间，1 计划完工，2 单据日期"));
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
  WorkBillFilter filter_;
};

}  // namespace

std::unique_ptr<Command> MakeWorkBillsCommand() { return std::make_unique<WorkBillsCommand>(); }

}  // namespace orvo::cli
