#include "app.h"

#include <signal.h>
#include <sqlite3.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "commands/command.h"
#include "display_width.h"
#include "dsn.h"
#include "messages.h"
#include "output_target.h"
#include "strict_priority_reader.h"

#ifndef ORVO_VERSION
#define ORVO_VERSION "0.0.0"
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

// Whether `reason` is about a global option (it begins with the option's name): their help is
// the program's, not the command's.
bool AboutGlobalOption(const CLI::App& app, const std::string& reason) {
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const std::string flag = "--" + name;
      if (reason.starts_with(flag) && reason.size() > flag.size() &&
          (reason[flag.size()] == ' ' || reason[flag.size()] == ':' ||
           reason.compare(flag.size(), 3, "\xEF\xBC\x9A") == 0)) {  // "："
        return true;
      }
    }
  }
  return false;
}

// The reason and one line that says where the help is; the help itself would bury the reason.
int UsageFailure(const CLI::App& app, const std::string& reason) {
  const CLI::App* command = SelectedCommand(app);
  std::cerr << kProgram << ": " << reason << "\n";
  const bool global = command == &app || AboutGlobalOption(app, reason);
  const std::string help = global ? std::string(kProgram) + " --help"
                                  : std::string(kProgram) + " " + command->get_name() + " --help";
  std::cerr << Say("请运行“{command}”查看用法。", {{"command", help}}) << "\n";
  return kExitUsage;
}

// The number of single-character edits that turn `a` into `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The reason for a word where the command belongs that names none, with the nearest command
// when one is close enough to be a slip.
std::string UnknownCommand(const std::string& word, const std::vector<CLI::App*>& commands) {
  std::string nearest;
  size_t best = std::string::npos;
  for (const CLI::App* command : commands) {
    const std::string& name = command->get_name();
    size_t d = EditDistance(word, name);
    if (name.starts_with(word) || word.starts_with(name)) d = std::min<size_t>(d, 1);
    if (d < best) best = d, nearest = name;
  }
  if (!nearest.empty() && best <= std::max<size_t>(2, nearest.size() / 3)) {
    return Say("没有“{word}”这个命令；是不是“{nearest}”？", {{"word", word}, {"nearest", nearest}});
  }
  return Say("没有“{word}”这个命令", {{"word", word}});
}

// The text after the last ": " of a parser message (the arguments it names).
std::string AfterColon(const std::string& text) {
  const size_t at = text.rfind(": ");
  return at == std::string::npos ? text : text.substr(at + 2);
}

// The parser's own reason in the language of the run. The program's options check their values
// themselves and raise CLI::ValidationError with a reason already in that language.
std::string ParseErrorReason(const CLI::ParseError& e) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) return what;
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    if (what.starts_with("A subcommand")) return Say("没有给出命令");
    if (what.ends_with(" is required")) {
      return Say("缺少 {name}", {{"name", what.substr(0, what.size() - 12)}});
    }
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    return Say("多余的参数：{arguments}", {{"arguments", AfterColon(what)}});
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr) {
    const size_t at = what.find(" excludes ");
    if (at != std::string::npos) {
      return Say("{first} 和 {second} 不能同时使用",
                 {{"first", what.substr(0, at)}, {"second", what.substr(at + 10)}});
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    const size_t at = what.find(": ");
    if (at != std::string::npos && what.find(" missing") != std::string::npos) {
      return Say("{name} 后面缺少值", {{"name", what.substr(0, at)}});
    }
    return Say("参数个数不对：{reason}", {{"reason", what}});
  }
  if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
    return Say("值不对：{reason}", {{"reason", what}});
  }
  return what;
}

// The help in the language of the run. The parser's own layout pads by bytes and writes ASCII
// colons; this one pads by display width (a Chinese character takes two columns) and writes the
// colon of the language.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() {
    label("Usage", Say("用法"));
    label("OPTIONS", Say("选项"));
    label("SUBCOMMAND", Say("命令"));
    label("SUBCOMMANDS", Say("命令"));
    label("Positionals", Say("本命令的参数"));
    label("REQUIRED", Say("必需"));
    label("TEXT", Say("文本"));
    label("INT", Say("整数"));
    label("UINT", Say("整数"));
    column_width(30);
  }

  std::string make_group(std::string group, bool is_positional,
                         std::vector<const CLI::Option*> opts) const override {
    std::string out = "\n" + group + Say("：") + "\n";
    for (const CLI::Option* opt : opts) out += make_option(opt, is_positional);
    return out;
  }

  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    return Line("  " + make_option_name(opt, is_positional) + make_option_opts(opt),
                make_option_desc(opt));
  }

  // The value's name and whether the option is required; what excludes what is said in the
  // description, where it matters.
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string out;
    if (opt->get_type_size() != 0) {
      if (!opt->get_type_name().empty()) out += " " + get_label(opt->get_type_name());
      if (opt->get_required()) out += " " + get_label("REQUIRED");
    }
    return out;
  }

  std::string make_subcommand(const CLI::App* sub) const override {
    return Line("  " + sub->get_display_name(), sub->get_description());
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, name);
    const std::string plain = get_label("Usage") + ": ";
    const std::string colon = Say("：");
    if (usage.starts_with(plain)) {
      usage.replace(0, plain.size(), get_label("Usage") + colon + (colon == ":" ? " " : ""));
    }
    return usage;
  }

 private:
  std::string Line(const std::string& left, const std::string& description) const {
    std::string out = left;
    const size_t width = DisplayWidth(left);
    if (width >= get_column_width()) {
      out += "\n" + std::string(get_column_width(), ' ');
    } else {
      out += std::string(get_column_width() - width, ' ');
    }
    return out + description + "\n";
  }
};

}  // namespace

int Run(int argc, char** argv) {
  // The program reads no memory statistics of the embedded engine, which would otherwise count
  // every allocation under a process-wide mutex.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

  // The language is known before the command line is declared, so that the help is in it.
  SetMessageLanguage(LanguageOfArguments(argc, argv));

  CLI::App app{Say("车间工序计划的任务优先级：计划员排工所用的列表，以及优先级的更新。\n"
                   "数据库由 --db、--dsn、--dsn-file 或环境变量 ORVO_DSN 给出。"),
               kProgram};
  app.formatter(std::make_shared<HelpFormatter>());
  app.option_defaults()->group(Say("全局选项"));
  app.footer(
      Say("运行“orvo-priority 命令 --help”查看某个命令的选项。\n"
          "退出状态：0 成功；1 服务报告失败（它的消息写到标准错误）或 init-db 失败；"
          "2 用法错误；3 数据被拒绝（不存在的行、冲突、未通过检查的输入行），什么也没有"
          "写入；4 暂时的失败（死锁、锁等待超时），可以再试一次。"));
  app.set_help_flag("-h,--help", Say("显示这份帮助并退出"));
  app.set_version_flag("--version", std::string(kProgram) + " " + ORVO_VERSION,
                       Say("显示版本并退出"));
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
    cmd->group(Say("可用的命令"));
    cmd->option_defaults()->group(Say("本命令的选项"));
    cmd->set_help_flag("-h,--help", Say("显示这份帮助并退出"));
    cmd->footer(
        Say("全局选项（--db、--dsn、--dsn-file、--language、--format 等）可以写在命令前后，"
            "见“orvo-priority --help”。"));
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
      return UsageFailure(app, UnknownCommand(rest.front(), subcommands));
    }
    return UsageFailure(app, ParseErrorReason(e));
  }

  Command* chosen = nullptr;
  std::string chosen_name;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (subcommands[i]->parsed()) {
      chosen = commands[i].get();
      chosen_name = subcommands[i]->get_name();
    }
  }
  if (chosen == nullptr) return UsageFailure(app, Say("没有给出命令"));

  // A closed pipe is a failed write that the program reports, not a signal that ends it silently.
  ::signal(SIGPIPE, SIG_IGN);

  CommandContext context;
  context.format = output.ChosenFormat();
  try {
    context.language = data_source.MessageLanguage();
    context.output = output.Resolve(context.format);
    if (chosen->NeedsDataSource()) {
      context.dsn = data_source.Resolve(chosen->OnlyReads());
      // The string carries the language the service speaks (a --dsn-file names it only once
      // it is read); the program speaks the same.
      if (std::string code = LanguageOfPropertyString(context.dsn); !code.empty()) {
        context.language = code;
      }
    }
    if (context.language.empty()) {
      context.language = CurrentMessageLanguage();
    } else {
      SetMessageLanguage(context.language);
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
        if (auto done = chosen->AfterOutputFailure()) line += Say("；") + *done;
        std::cerr << line << "\n";
        return kExitFailure;
      }
    }
  } catch (const UsageError& e) {
    return UsageFailure(app, e.what());
  } catch (const InputError& e) {
    // The input was refused: its one line says where, and nothing was written.
    std::cerr << kProgram << ": " << chosen_name << ": " << e.what() << "\n";
    return kExitRefused;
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
      std::string(kProgram) + ": " + chosen_name + ": " + Say("无法把结果写到标准输出");
  if (error == EPIPE || error == ENOSPC || error == EIO || error == EFBIG || error == EDQUOT) {
    line += Say("：{reason}", {{"reason", std::strerror(error)}});
  }
  if (auto done = chosen->AfterOutputFailure()) line += Say("；") + *done;
  std::cerr << line << "\n";
  return kExitFailure;
}

}  // namespace orvo::cli
