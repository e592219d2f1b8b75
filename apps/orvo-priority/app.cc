#include "app.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "commands/command.h"
#include "dsn.h"
#include "orvo/service.h"
#include "output_target.h"
#include "parse/cparse.h"
#include "platform/db/connection_string.h"
#include "platform/db/provider.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "priority_lines.h"

#ifndef ORVO_VERSION
#define ORVO_VERSION "0.0.0"
#endif
#ifndef ORVO_BIN_TO_FULL_PROGRAM
#define ORVO_BIN_TO_FULL_PROGRAM "../lib/OrvoMWBPriority/orvo-priority-full"
#endif

namespace orvo::cli {
namespace {

// The deepest command that the parser reached, for the usage after an error.
const CLI::App* SelectedCommand(const CLI::App& app) {
  const CLI::App* at = &app;
  while (true) {
    auto subs = at->get_subcommands();
    if (subs.empty()) return at;
    at = subs.front();
  }
}

int UsageFailure(const CLI::App& app, const std::string& reason) {
  const CLI::App* command = SelectedCommand(app);
  std::cerr << kProgram << ": " << reason << "\n\n";
  if (command == &app) {
    std::cerr << app.help();
  } else {
    std::cerr << command->help(kProgram)
              << "Global options (--db, --dsn, --dsn-file, --language, --format): " << kProgram
              << " --help\n";
  }
  return kExitUsage;
}

// Replaces the process with the full program, found from this program's own file, with the same
// arguments and environment; returns only when that fails.
int RunFullProgram(char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string full = (self.parent_path() / ORVO_BIN_TO_FULL_PROGRAM).lexically_normal();
  if (!ec) ::execv(full.c_str(), argv);
  const int error = ec ? ec.value() : errno;
  std::cerr << kProgram << ": cannot start " << full << ": " << std::strerror(error) << "\n";
  return kExitFailure;
}

// Whether the property string opens the embedded engine, read as the service reads it; false
// when it cannot be read (the full program then says why).
bool OpensEmbeddedEngine(const std::string& dsn) {
  try {
    RegisterOrvoMWBPriority();
    CParse parser;
    parser.ParseString(dsn);
    const std::shared_ptr<db::Provider> provider = db::ProviderRegistry::Instance().Find(
        db::ConnectionString::Parse(parser.ConStr()).provider());
    return dynamic_cast<const db::SqliteProvider*>(provider.get()) != nullptr;
  } catch (...) {
    return false;
  }
}

}  // namespace

int Run(int argc, char** argv, Program program) {
  // The program reads no memory statistics of the embedded engine, which would otherwise count
  // every allocation under a process-wide mutex.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

  CLI::App app{
      "Work-bill priorities of the ERP's shop floor: the lists a planner orders work by, and "
      "the update of the priorities.\n"
      "The database comes from --db, --dsn, --dsn-file or the environment variable ORVO_DSN.",
      kProgram};
  app.footer(
      "Run 'orvo-priority COMMAND --help' for the options of a command.\n"
      "Exit status: 0 success; 1 the service reported a failure (its message goes to standard "
      "error); 2 a usage error.");
  app.set_version_flag("--version", std::string(kProgram) + " " + ORVO_VERSION);
  app.require_subcommand(1);
  app.fallthrough();

  DataSourceOptions data_source;
  data_source.Declare(app);
  OutputSettings output;
  output.Declare(app);

  std::vector<std::unique_ptr<Command>> commands = AllCommands();
  std::vector<CLI::App*> subcommands;
  for (auto& command : commands) {
    CLI::App* cmd = command->DeclareCommand(app);
    cmd->preparse_callback(
        [cmd, declare = command.get()](size_t) { declare->DeclareOptions(cmd); });
    subcommands.push_back(cmd);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    // A word where the command belongs that names none: say which word.
    const std::vector<std::string> rest = app.remaining();
    if (app.get_subcommands().empty() && !rest.empty() && !rest.front().starts_with("-")) {
      return UsageFailure(app, "unknown command \"" + rest.front() + "\"");
    }
    return UsageFailure(app, e.what());
  }

  Command* chosen = nullptr;
  std::string chosen_name;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (subcommands[i]->parsed()) {
      chosen = commands[i].get();
      chosen_name = subcommands[i]->get_name();
    }
  }
  if (chosen == nullptr) return UsageFailure(app, "no command given");
  if (program == Program::kQuick && chosen->NeedsFullProgram()) return RunFullProgram(argv);

  // A closed pipe is a failed write that the program reports, not a signal that ends it silently.
  ::signal(SIGPIPE, SIG_IGN);

  CommandContext context;
  context.format = output.ChosenFormat();
  try {
    context.language = data_source.MessageLanguage();
    context.output = output.Resolve(context.format);
    if (chosen->NeedsDataSource()) {
      context.dsn = data_source.Resolve(chosen->OnlyReads());
      if (program == Program::kQuick && !data_source.NamesEmbeddedFile() &&
          !OpensEmbeddedEngine(context.dsn)) {
        return RunFullProgram(argv);
      }
    }
    std::optional<OutputFile> file;
    if (!output.file().empty()) file.emplace(output.file());
    int status = chosen->Run(context);
    if (status != kExitOk) return status;
    if (file) {
      try {
        file->Commit();
      } catch (const std::exception& e) {
        std::string line = std::string(kProgram) + ": " + chosen_name + ": " + e.what();
        if (auto done = chosen->AfterOutputFailure()) line += "; " + *done;
        std::cerr << line << "\n";
        return kExitFailure;
      }
    }
  } catch (const UsageError& e) {
    return UsageFailure(app, e.what());
  } catch (const InputError& e) {
    // The input was refused: its one line says where, and nothing was written.
    std::cerr << kProgram << ": " << chosen_name << ": " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << "\n";
    return kExitFailure;
  }
  // Standard output goes through the C library's buffer, whose failed write leaves its reason in
  // errno; a failure that came before the final flush left it there too.
  if (std::cout) errno = 0;
  std::cout.flush();
  if (std::cout) return kExitOk;
  const int error = errno;
  std::string line =
      std::string(kProgram) + ": " + chosen_name + ": cannot write the answer to standard output";
  if (error == EPIPE || error == ENOSPC || error == EIO || error == EFBIG || error == EDQUOT) {
    line += std::string(": ") + std::strerror(error);
  }
  if (auto done = chosen->AfterOutputFailure()) line += "; " + *done;
  std::cerr << line << "\n";
  return kExitFailure;
}

}  // namespace orvo::cli
