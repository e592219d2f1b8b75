// set-priorities [FILE]: new priorities from a JSON or CSV file, or from standard input.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "command.h"
#include "dsn.h"
#include "orvo/error.h"
#include "priority_input.h"

namespace orvo::cli {
namespace {

std::string ReadAll(std::istream& in) {
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

class SetPrioritiesCommand : public Command {
 public:
  CLI::App* Declare(CLI::App& app) override {
    auto* cmd = app.add_subcommand(
        "set-priorities",
        "Store new priorities: a JSON array of {\"FWBInterID\": n, \"FPriority\": n}, or CSV "
        "with that header, from FILE or standard input");
    cmd->add_option("FILE", file_, "The priorities (\"-\" or none: standard input)");
    return cmd;
  }

  int Run(const CommandContext& context) override {
    std::string text, what;
    if (file_.empty() || file_ == "-") {
      if (isatty(STDIN_FILENO)) {
        std::cerr << "Reading the priorities from standard input (end with Ctrl-D) ...\n";
      }
      text = ReadAll(std::cin);
      what = "standard input";
    } else {
      std::ifstream in(file_, std::ios::binary);
      if (!in) throw UsageError("cannot read " + file_);
      text = ReadAll(in);
      what = file_;
    }
    std::shared_ptr<brix::Vector> records;
    try {
      records = ReadPriorityRecords(text, what);
    } catch (const Error& e) {
      throw UsageError(e.description());
    }
    ServiceResult r = CallSetPriorities(context.dsn, records);
    if (!r.ok) return ServiceFailure("set-priorities", r);
    WriteUpdatedAs(std::cout, context.format, records->Count());
    return kExitOk;
  }

 private:
  std::string file_;
};

}  // namespace

std::unique_ptr<Command> MakeSetPrioritiesCommand() {
  return std::make_unique<SetPrioritiesCommand>();
}

}  // namespace orvo::cli
