// command.h: one command of orvo-priority as an object, and the list of all commands.
//
// A command is a small type that adds its subcommand and options to the program's command line
// (DeclareCommand, DeclareOptions) and, when the parser chose it, runs (Run). AllCommands() in
// commands.cc lists them in the order the usage shows them: a new command is one file with its type
// and factory, and one line each in that list and in the CMake source list.
//
// The program (app.cc) owns the global options: the data source (DataSourceOptions in dsn.h) and
// --format. Before it runs a command that needs the data source it resolves the property string,
// so a missing or malformed one is a usage error of that command.
//
// Thread safety: the program declares, parses and runs on one thread, once.
#ifndef ORVO_APPS_ORVO_PRIORITY_COMMANDS_COMMAND_H_
#define ORVO_APPS_ORVO_PRIORITY_COMMANDS_COMMAND_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "orvo/datetime.h"
#include "output.h"
#include "service_calls.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace orvo::cli {

inline constexpr const char* kProgram = "orvo-priority";

// What a command gets from the global options once the command line is parsed.
struct CommandContext {
  std::string dsn;  // the property string sDsn; empty for a command that needs no data source
  Format format = Format::kCsv;  // --format, or the default for where the output goes
  OutputOptions output;          // the writers' options (output_target.h)
  // The language of the program's own messages (chs, cht, en), or empty for the service's
  // default: --language, else the locale's.
  std::string language;
};

class Command {
 public:
  virtual ~Command() = default;

  // Adds the subcommand to `app` and returns it.
  virtual CLI::App* DeclareCommand(CLI::App& app) = 0;

  // Adds the subcommand's options and arguments to `cmd` (what DeclareCommand returned). The
  // program calls it only when the parser reaches the subcommand, before it reads the
  // subcommand's arguments: a start does not build the options of every other command.
  virtual void DeclareOptions(CLI::App* cmd) {}

  // Whether Run talks to a database through the property string.
  virtual bool NeedsDataSource() const { return true; }

  // Whether Run only reads the database: a --db file is then opened read-only.
  virtual bool OnlyReads() const { return false; }

  // Runs the command; returns the exit status (kExitOk, kExitFailure, kExitRefused). Raises
  // UsageError for a mistake in how the program was called and InputError (status 3) for input
  // that is refused; any other exception ends the program with status 1 and its text. Every
  // message is in the language of the run (messages.h).
  virtual int Run(const CommandContext& context) = 0;

  // What the command had already done for good when its answer could not be written to standard
  // output (for an update: that the priorities were written), for the one line of that failure.
  virtual std::optional<std::string> AfterOutputFailure() const { return std::nullopt; }
};

// Every command of the program, in the order of the usage.
std::vector<std::unique_ptr<Command>> AllCommands();

// Adds the option `name` that takes a whole number written in decimal digits with an optional
// sign, within the 32-bit range: "010" is ten, and "0x10", "1e2" or "8 " are usage errors.
CLI::Option* AddDecimalOption(CLI::App& cmd, const std::string& name, int32_t& value,
                              const std::string& description);
// The same within [low, high]; for a 64-bit number within [low, high], and for an unsigned
// 64-bit one.
CLI::Option* AddDecimalOption(CLI::App& cmd, const std::string& name, int32_t& value,
                              const std::string& description, int32_t low, int32_t high);
CLI::Option* AddDecimalOption(CLI::App& cmd, const std::string& name, int64_t& value,
                              const std::string& description, int64_t low, int64_t high);
CLI::Option* AddDecimalOption(CLI::App& cmd, const std::string& name, uint64_t& value,
                              const std::string& description);

// Adds the option `name` whose value is one of `choices`; another value is a usage error that
// lists them.
CLI::Option* AddChoiceOption(CLI::App& cmd, const std::string& name, std::string& value,
                             std::vector<std::string> choices, const std::string& description);

// The day `text` names: a day by the rule of client/days.h, or "today", "yesterday" or
// "tomorrow" counted from the day `today` gives (called only for those words). Else UsageError
// naming `option`: a text of another form, a day that does not exist (2026-02-30), or one
// outside the days a filter may name (1200-01-01). A caller with a narrower range of its own,
// which it checks and says itself, passes `list_range` false.
DateTime RequireDay(const std::string& option, const std::string& text,
                    const std::function<DateTime()>& today, bool list_range = true);

// Writes the failure of a service call to standard error ("orvo-priority: " and its message, or
// a line naming `command` when there is none) and returns kExitFailure.
int ServiceFailure(const std::string& command, const ServiceResult& result);

// `text` (a message key, or a composite of keys and inserts) in the language of `context`.
std::string Translated(const CommandContext& context, const std::string& text);

}  // namespace orvo::cli

#endif  // ORVO_APPS_ORVO_PRIORITY_COMMANDS_COMMAND_H_
