// set-priorities [FILE]: new priorities from a JSON or CSV file, or from standard input.
//
// By default the input is checked line by line (priority_lines.h) and written through
// PriorityChange, which checks in the same transaction that every line exists and writes all of
// them or none. --lenient hands the records to UpdatePriority as they are, for scripts that rely
// on its reading of values.
#include <pwd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "command.h"
#include "dsn.h"
#include "orvo/error.h"
#include "priority_input.h"
#include "priority_lines.h"

namespace orvo::cli {
namespace {

std::string ReadAll(std::istream& in) {
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The name the change log records: the login name of the process's user.
std::string UserName() {
  std::string name;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    name = pw->pw_name;
  } else if (const char* env = std::getenv("USER"); env != nullptr) {
    name = env;
  }
  if (name.empty()) name = "uid " + std::to_string(::geteuid());
  // The log keeps 64 characters.
  return name.substr(0, 64);
}

Cell Number(int32_t n) { return Cell{CellKind::kNumber, std::to_string(n)}; }

// A dry run: each line with its priority now and the one the input gives.
ResultTable PreviewTable(const std::vector<PriorityPreview>& preview) {
  ResultTable table;
  table.columns = {{"FWBInterID", "int"}, {"current", "int"}, {"FPriority", "int"}};
  table.rows.reserve(preview.size());
  for (const PriorityPreview& p : preview) {
    table.rows.push_back({Number(p.FWBInterID), Number(p.current), Number(p.FPriority)});
  }
  return table;
}

void WriteWrittenAs(std::ostream& out, Format format, int32_t count) {
  switch (format) {
    case Format::kTable:
      out << count << (count == 1 ? " priority written\n" : " priorities written\n");
      break;
    case Format::kCsv:
      out << "updated\r\n" << count << "\r\n";
      break;
    case Format::kJson:
      out << "{\"updated\": " << count << "}\n";
      break;
  }
}

class SetPrioritiesCommand : public Command {
 public:
  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand(
        "set-priorities",
        "Store new priorities: a JSON array of {\"FWBInterID\": n, \"FPriority\": n}, or CSV "
        "with that header, from FILE or standard input. Every value must be a whole number and "
        "every line must exist, or nothing is written (exit status 2)");
  }

  void DeclareOptions(CLI::App* cmd) override {
    cmd->add_option("FILE", file_, "The priorities (\"-\" or none: standard input)");
    auto* dry = cmd->add_flag("--dry-run", dry_run_,
                              "Show each line's current and new priority; write nothing");
    cmd->add_flag("--lenient", lenient_,
                  "Hand the records to the service as they are: values are read as numbers "
                  "leniently (\"5x\" is 5, a missing value 0) and unknown lines are not checked")
        ->excludes(dry);
  }

  int Run(const CommandContext& context) override {
    std::ifstream file;
    std::istream* in = &std::cin;
    std::string what = "standard input";
    if (file_.empty() || file_ == "-") {
      if (isatty(STDIN_FILENO)) {
        std::cerr << "Reading the priorities from standard input (end with Ctrl-D) ...\n";
      }
    } else {
      std::error_code ec;
      if (std::filesystem::is_directory(file_, ec)) {
        throw UsageError(file_ + " is a directory, not a file of priorities");
      }
      file.open(file_, std::ios::binary);
      if (!file) throw UsageError("cannot read " + file_ + ": " + std::strerror(errno));
      in = &file;
      what = file_;
    }
    return lenient_ ? RunLenient(context, *in, what) : RunChecked(context, *in, what);
  }

 private:
  int RunChecked(const CommandContext& context, std::istream& in, const std::string& what) {
    PriorityLines input = ReadPriorityLines(in, what);
    if (in.bad()) throw InputError(what + ": cannot be read: " + std::strerror(errno));
    PriorityChangeResult change;
    ServiceResult r = CallChangePriorities(context.dsn, input.lines, UserName(), dry_run_, change);
    if (!r.ok && !change.unknown.empty()) {
      const size_t n = change.unknown.size();
      throw InputError(
          what + ": " + std::to_string(n) +
          (n == 1 ? " line is not a work-bill line" : " lines are not work-bill lines") +
          " of the database; nothing was written: FWBInterID " + NameLines(input, change.unknown));
    }
    if (!r.ok && change.transient) {
      std::cerr << kProgram << ": " << r.message << "\n";
      return kExitTransient;
    }
    if (!r.ok) return ServiceFailure("set-priorities", r);
    if (dry_run_) {
      WriteRecordsetAs(std::cout, context.format, PreviewTable(change.preview));
    } else {
      WriteWrittenAs(std::cout, context.format, change.updated);
      written_ = change.updated;
    }
    return kExitOk;
  }

  int RunLenient(const CommandContext& context, std::istream& in, const std::string& what) {
    std::string text = ReadAll(in);
    std::shared_ptr<brix::Vector> records;
    try {
      records = ReadPriorityRecords(text, what);
    } catch (const Error& e) {
      throw UsageError(e.description());
    }
    text = std::string();
    ServiceResult r = CallSetPriorities(context.dsn, records);
    if (!r.ok) return ServiceFailure("set-priorities", r);
    WriteUpdatedAs(std::cout, context.format, records->Count());
    written_ = records->Count();
    return kExitOk;
  }

 public:
  std::optional<std::string> AfterOutputFailure() const override {
    if (!written_) return std::nullopt;
    return "the priorities were written (" + std::to_string(*written_) +
           (*written_ == 1 ? " line)" : " lines)");
  }

 private:
  std::string file_;
  bool dry_run_ = false;
  bool lenient_ = false;
  std::optional<int32_t> written_;  // lines the command wrote, once it has
};

}  // namespace

std::unique_ptr<Command> MakeSetPrioritiesCommand() {
  return std::make_unique<SetPrioritiesCommand>();
}

}  // namespace orvo::cli
