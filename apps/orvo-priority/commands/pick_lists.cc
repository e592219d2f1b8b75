// The pick lists of the planner's screen: work-centres, work-centre-groups and teams.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

#include "command.h"
#include "messages.h"

namespace orvo::cli {
namespace {

// work-centres / work-centre-groups [--number N]: the same call, one for each level.
class WorkCentresCommand : public Command {
 public:
  // Lets a --db file be opened read-only, so Run must not come to write through this connection.
  bool OnlyReads() const override { return true; }

  // `groups` chooses the subcommand's name, the level asked of the service and the name in a
  // failure message, so the three stay in step.
  explicit WorkCentresCommand(bool groups) : groups_(groups) {}

  CLI::App* DeclareCommand(CLI::App& app) override {
    return groups_ ? app.add_subcommand("work-centre-groups", Say("工作中心组"))
                   : app.add_subcommand("work-centres", Say("工作中心"));
  }

  void DeclareOptions(CLI::App* cmd) override {
    // The option is kept as well as its text, because the text alone cannot tell an empty number
    // from none given.
    number_option_ = cmd->add_option("--number", number_, Say("只要编码或助记码是这个值的那一个"));
  }

  int Run(const CommandContext& context) override {
    std::optional<std::string> number;
    // The option tests true when it was on the command line; otherwise the service gets nullopt
    // and no filter.
    if (*number_option_) number = number_;
    ServiceResult r = CallWorkCentres(context.dsn, number, groups_);
    if (!r.ok) return ServiceFailure(groups_ ? "work-centre-groups" : "work-centres", r);
    // The recordset is dereferenced only after r.ok has been checked.
    WriteRecordsetAs(std::cout, context.format, *r.recordset, context.output);
    return kExitOk;
  }

 private:
  bool groups_;
  std::string number_;
  CLI::Option* number_option_ = nullptr;
};

// The answer carries two recordsets, teams and their employees; both become tables and go to one
// writer, which gets them together.
class TeamsCommand : public Command {
 public:
  bool OnlyReads() const override { return true; }

  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand("teams", Say("班组（Team）和它们的职员（Emp）"));
  }

  int Run(const CommandContext& context) override {
    ServiceResult r = CallTeams(context.dsn);
    if (!r.ok) return ServiceFailure("teams", r);
    WriteTeamsAs(std::cout, context.format, TableFromRecordset(*r.recordset),
                 TableFromRecordset(*r.employees), context.output);
    return kExitOk;
  }
};

}  // namespace

// Two commands from one type: false makes the list of centres, true that of groups.
std::unique_ptr<Command> MakeWorkCentresCommand() {
  return std::make_unique<WorkCentresCommand>(false);
}
std::unique_ptr<Command> MakeWorkCentreGroupsCommand() {
  return std::make_unique<WorkCentresCommand>(true);
}
std::unique_ptr<Command> MakeTeamsCommand() { return std::make_unique<TeamsCommand>(); }

}  // namespace orvo::cli
