// set-priorities [FILE]: new priorities from a JSON or CSV file, or from standard input.
//
// By default the input is checked line by line (strict_priority_reader.h) and written through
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
#include "lenient_priority_reader.h"
#include "messages.h"
#include "orvo/error.h"
#include "strict_priority_reader.h"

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
      out << (count == 1 ? Say("写入了 1 个优先级")
                         : Say("写入了 {count} 个优先级", {{"count", std::to_string(count)}}))
          << "\n";
      break;
    case Format::kCsv:
      out << "updated\r\n" << count << "\r\n";
      break;
    case Format::kJson:
      out << "{\"updated\": " << count << "}\n";
      break;
    case Format::kTsv:
      out << "updated\n" << count << "\n";
      break;
  }
}

class SetPrioritiesCommand : public Command {
 public:
  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand(
        "set-priorities",
        Say("保存新的优先级：{\"FWBInterID\": n, \"FPriority\": n} 的 JSON 数组，或带这两列表头的 "
            "CSV，来自 FILE 或标准输入。每个值都必须是整数，每一行都必须存在，否则什么也不写入"
            "（退出状态 3）"));
  }

  void DeclareOptions(CLI::App* cmd) override {
    cmd->add_option("FILE", file_, Say("优先级（“-”或不给：标准输入）"))->type_name(Say("文件"));
    auto* dry =
        cmd->add_flag("--dry-run", dry_run_, Say("显示每一行现在的和新的优先级；什么也不写入"));
    cmd->add_flag("--lenient", lenient_,
                  Say("把记录原样交给服务：值按宽松的方式读成数字（“5x”是 5，缺少的值是 0），"
                      "也不检查不存在的行"))
        ->excludes(dry);
  }

  int Run(const CommandContext& context) override {
    std::ifstream file;
    std::istream* in = &std::cin;
    std::string what = Say("标准输入");
    if (file_.empty() || file_ == "-") {
      if (isatty(STDIN_FILENO)) {
        std::cerr << Say("正在从标准输入读取优先级（以 Ctrl-D 结束）……") << "\n";
      }
    } else {
      std::error_code ec;
      if (std::filesystem::is_directory(file_, ec)) {
        throw UsageError(Say("{path} 是文件夹，不是优先级文件", {{"path", file_}}));
      }
      file.open(file_, std::ios::binary);
      if (!file) {
        throw UsageError(
            Say("无法读取 {path}：{reason}", {{"path", file_}, {"reason", std::strerror(errno)}}));
      }
      in = &file;
      what = file_;
    }
    return lenient_ ? RunLenient(context, *in, what) : RunChecked(context, *in, what);
  }

 private:
  int RunChecked(const CommandContext& context, std::istream& in, const std::string& what) {
    StrictPriorityInput input = ReadStrictPriorities(in, what);
    if (in.bad()) {
      throw InputError(
          Say("{what}：无法读取：{reason}", {{"what", what}, {"reason", std::strerror(errno)}}));
    }
    PriorityChangeResult change;
    ServiceResult r = CallChangePriorities(context.dsn, input.lines, UserName(), dry_run_, change);
    if (!r.ok && !change.unknown.empty()) {
      const size_t n = change.unknown.size();
      const std::string lines = NameLines(input, change.unknown);
      throw InputError(
          n == 1
              ? Say("{what}：有 1 行不是数据库中的工序计划行；什么也没有写入：FWBInterID {lines}",
                    {{"what", what}, {"lines", lines}})
              : Say("{what}：有 {n} 行不是数据库中的工序计划行；什么也没有写入：FWBInterID {lines}",
                    {{"what", what}, {"n", std::to_string(n)}, {"lines", lines}}));
    }
    if (!r.ok && (!change.duplicates.empty() || !change.conflicts.empty())) {
      // The data was refused (its message says which lines), not the service broken.
      ServiceFailure("set-priorities", r);
      return kExitRefused;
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
      records = ReadLenientPriorities(text, what);
    } catch (const Error& e) {
      throw InputError(e.description());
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
    return *written_ == 1 ? Say("优先级已经写入（1 行）")
                          : Say("优先级已经写入（{n} 行）", {{"n", std::to_string(*written_)}});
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
