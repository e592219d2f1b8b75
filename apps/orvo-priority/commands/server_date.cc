// server-date: the database server's date and time.
#include <CLI/CLI.hpp>
#include <iostream>

#include "command.h"
#include "messages.h"

namespace orvo::cli {
namespace {

class ServerDateCommand : public Command {
 public:
  bool OnlyReads() const override { return true; }

  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand("server-date", Say("数据库服务器的日期和时间"));
  }

  int Run(const CommandContext& context) override {
    ServiceResult r = CallServerDate(context.dsn);
    if (!r.ok) return ServiceFailure("server-date", r);
    WriteDateAs(std::cout, context.format, r.date);
    return kExitOk;
  }
};

}  // namespace

std::unique_ptr<Command> MakeServerDateCommand() { return std::make_unique<ServerDateCommand>(); }

}  // namespace orvo::cli
