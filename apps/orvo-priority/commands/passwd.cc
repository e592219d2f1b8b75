// passwd FILE USER: adds a user of `serve --users FILE`, or changes a user's password;
// passwd --remove FILE USER takes the user out. Either ends the user's sessions. A password
// that cannot be used is refused input (status 3, the reason alone), not a usage error.
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "command.h"
#include "dsn.h"
#include "http/auth.h"
#include "messages.h"
#include "strict_priority_reader.h"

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
  if (!got) throw InputError(Say("标准输入上没有给出密码"));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

class PasswdCommand : public Command {
 public:
  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand(
        "passwd", Say("添加 serve --users 文件的用户，或修改密码（从终端读取，或读取标准输入的第一"
                      "行）；文件不存在时以权限 0600 建立。两者都会结束这个用户的会话"));
  }

  void DeclareOptions(CLI::App* cmd) override {
    cmd->add_option("FILE", file_, Say("用户文件"))->type_name(Say("文件"))->required();
    cmd->add_option("USER", user_, Say("用户名（字母、数字、. _ @ -；最多 64 个）"))->required();
    cmd->add_flag("--remove", remove_, Say("改为把这个用户从文件中删除"));
  }

  bool NeedsDataSource() const override { return false; }

  int Run(const CommandContext&) override {
    if (!http::IsValidUserName(user_)) {
      throw UsageError(Say("用户名是 1 到 64 个字母、数字或字符 . _ @ -"));
    }
    try {
      return Change();
    } catch (const http::AuthError& e) {
      throw std::runtime_error(e.In(CurrentMessageLanguage()));
    }
  }

 private:
  int Change() {
    if (remove_) {
      http::RemoveUser(file_, user_);
      std::cerr << Say("已从 {file} 中删除用户 {user}", {{"user", user_}, {"file", file_}}) << "\n";
      return kExitOk;
    }
    std::string password = ReadSecretLine(Say("新密码：").c_str());
    if (isatty(STDIN_FILENO) && ReadSecretLine(Say("再输入一次：").c_str()) != password) {
      throw InputError(Say("两次输入的密码不同"));
    }
    if (password.size() < 8) throw InputError(Say("密码至少要有 8 个字符"));
    http::SetPassword(file_, user_, password);
    std::cerr << Say("已在 {file} 中设置 {user} 的密码", {{"user", user_}, {"file", file_}})
              << "\n";
    return kExitOk;
  }

  std::string file_, user_;
  bool remove_ = false;
};

}  // namespace

std::unique_ptr<Command> MakePasswdCommand() { return std::make_unique<PasswdCommand>(); }

}  // namespace orvo::cli
