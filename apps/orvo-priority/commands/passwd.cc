// passwd FILE USER: adds a user of `serve --users FILE`, or changes a user's password;
// passwd --remove FILE USER takes the user out. Either ends the user's sessions.
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "command.h"
#include "dsn.h"
#include "http/module.h"

namespace orvo::cli {
namespace {

// One line from standard input; on a terminal without echo, after `prompt` on standard error.
std::string ReadSecretLine(const char* prompt) {
  const bool terminal = isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    std::cerr << prompt << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
  if (!got) throw UsageError("no password given on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

class PasswdCommand : public Command {
 public:
  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand(
        "passwd",
        "Add a user of serve --users FILE or change a password (read from the terminal, or "
        "the first line of standard input); the file is made with mode 0600 when missing. "
        "Either ends the user's sessions");
  }

  void DeclareOptions(CLI::App* cmd) override {
    cmd->add_option("FILE", file_, "The users file")->required();
    cmd->add_option("USER", user_, "The user's name (letters, digits, . _ @ -; at most 64)")
        ->required();
    cmd->add_flag("--remove", remove_, "Take the user out of the file instead");
  }

  bool NeedsDataSource() const override { return false; }

  bool NeedsFullProgram() const override { return true; }

  int Run(const CommandContext&) override {
    if (!http::Module().is_valid_user_name(user_)) {
      throw UsageError("a user name is 1 to 64 letters, digits or the characters . _ @ -");
    }
    if (remove_) {
      http::Module().remove_user(file_, user_);
      std::cerr << "User " << user_ << " removed from " << file_ << "\n";
      return kExitOk;
    }
    std::string password = ReadSecretLine("New password: ");
    if (isatty(STDIN_FILENO) && ReadSecretLine("Again: ") != password) {
      throw UsageError("the two passwords differ");
    }
    if (password.size() < 8) throw UsageError("a password has at least 8 characters");
    http::Module().set_password(file_, user_, password);
    std::cerr << "Password of " << user_ << " set in " << file_ << "\n";
    return kExitOk;
  }

 private:
  std::string file_, user_;
  bool remove_ = false;
};

}  // namespace

std::unique_ptr<Command> MakePasswdCommand() { return std::make_unique<PasswdCommand>(); }

}  // namespace orvo::cli
