/*
 * Picks the output format and the writers' options from the command line, and can divert std::cout
 * into a file. Declare and the parsing of the command line must come first; ChosenFormat then
 * picks a format from the parsed values, and Resolve checks the other options against it.
 * OutputFile swaps the buffer of std::cout for that of a temporary file, so code that prints to
 * std::cout needs no change. Commit gives the old buffer back and renames the file over the
 * target; without it the destructor drops the file.
 */
#include "output_target.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "commands/command.h"
#include "dsn.h"
#include "messages.h"

namespace orvo::cli {
namespace {

// The width of the terminal on standard output: its window size, else $COLUMNS; 0 when
// standard output is no terminal or neither is known.
size_t TerminalWidth() {
  if (!isatty(STDOUT_FILENO)) return 0;
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    char* end = nullptr;
    long value = std::strtol(columns, &end, 10);
    // The whole value must be a number from 1 to 99999: "120" gives 120, while "120x" stops at the
    // x and leaves the width at 0.
    if (end != columns && *end == '\0' && value > 0 && value < 100000) {
      return static_cast<size_t>(value);
    }
  }
  return 0;
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::kTable:
      return "table";
    case Format::kCsv:
      return "csv";
    case Format::kJson:
      return "json";
    case Format::kTsv:
      return "tsv";
  }
  return "";
}

// Whether `path` names a database file or one of the engine's side files, which the result must
// never replace (`-o plant.db` would throw the plant's data away). The output file is chosen
// before the command opens its data source, so reading the header here drops no lock of the
// engine's in this process.
bool IsDatabaseFile(const std::string& path) {
  const std::string_view name(path);
  for (std::string_view side : {"-wal", "-shm", "-journal"}) {
    if (name.ends_with(side)) return true;
  }
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. A path that
  // cannot be opened, such as a new file, counts as no database.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // The text compared has 15 characters and its closing NUL is the 16th byte; a shorter file fails
  // the pread test.
  char header[16] = {};
  const bool database = ::pread(fd, header, sizeof header, 0) == sizeof header &&
                        std::memcmp(header, "SQLite format 3", sizeof header) == 0;
  ::close(fd);
  return database;
}

}  // namespace

void OutputSettings::Declare(CLI::App& app) {
  AddChoiceOption(
      app, "--format", format_name_, {"table", "csv", "tsv", "json"},
      Say("输出格式：table（在终端上的默认值，也是 --expanded 的默认值）、csv（其他情况的默认值）、"
          "tsv 或 json"));
  app.add_option("-o,--output", file_, Say("把结果写到文件（只有命令成功时才替换它）"))
      ->type_name(Say("文件"));
  app.add_flag("--no-header", no_header_,
               Say("不要表头行（table、csv、tsv），也不要表格末尾的行数"));
  app.add_flag("--bom", bom_, Say("CSV 以 UTF-8 字节顺序标记开头（给电子表格程序用）"));
  // The pointers of --rows and --null are kept so that Resolve can tell an option that was given
  // from one left at its default.
  rows_option_ = AddChoiceOption(app, "--rows", rows_, {"arrays", "objects"},
                                 Say("JSON 的行写成数组（默认）或对象"));
  app.add_flag("--expanded", expanded_,
               Say("表格的每条记录一块（表格比终端宽时自动选用）；不给 --format 时选用 table"));
  app.add_option("--columns", columns_, Say("只要这些列，按这个顺序：列名,列名,..."))
      ->delimiter(',')
      ->type_name(Say("列表"));
  null_option_ = app.add_option("--null", null_text_,
                                Say("空值（Null）写成这个文本（table、csv、tsv；默认为空）"))
                     ->type_name(Say("文本"));
}

Format OutputSettings::ChosenFormat() const {
  if (format_name_ == "table") return Format::kTable;
  if (format_name_ == "csv") return Format::kCsv;
  if (format_name_ == "json") return Format::kJson;
  if (format_name_ == "tsv") return Format::kTsv;
  // --expanded shapes only a table: asking for it asks for the table, wherever it goes.
  if (expanded_) return Format::kTable;
  return file_.empty() && isatty(STDOUT_FILENO) ? Format::kTable : Format::kCsv;
}

OutputOptions OutputSettings::Resolve(Format format) const {
  auto refuse = [&](const std::string& option, const char* wanted) {
    throw UsageError(Say("{option} 只用于 --format {wanted}，不用于 {format}",
                         {{"option", option}, {"wanted", wanted}, {"format", FormatName(format)}}));
  };
  if (no_header_ && format == Format::kJson) refuse("--no-header", "table, csv, tsv");
  if (bom_ && format != Format::kCsv) refuse("--bom", "csv");
  // Tests whether --rows was given, not its value, so --rows arrays is refused for CSV although it
  // asks for the default.
  if (*rows_option_ && format != Format::kJson) refuse("--rows", "json");
  if (expanded_ && format != Format::kTable) refuse("--expanded", "table");
  if (*null_option_ && format == Format::kJson) refuse("--null", "table, csv, tsv");
  OutputOptions options;
  options.header = !no_header_;
  options.bom = bom_;
  options.rows_as_objects = rows_ == "objects";
  options.expanded = expanded_;
  for (const auto& name : columns_) {
    if (name.empty()) throw UsageError(Say("--columns：有一个列名是空的"));
  }
  options.columns = columns_;
  // An empty text given with --null still sets null_text; without the option it stays unset and
  // the format's own form applies.
  if (*null_option_) options.null_text = null_text_;
  if (format == Format::kTable && file_.empty()) options.terminal_width = TerminalWidth();
  return options;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  namespace fs = std::filesystem;
  const fs::path target(path_);
  std::error_code ec;
  if (path_.empty() || fs::is_directory(target, ec)) {
    throw std::runtime_error(Say("-o：无法写入 {path}：不是文件名", {{"path", path_}}));
  }
  if (IsDatabaseFile(path_)) {
    throw std::runtime_error(
        Say("-o：不会覆盖 {path}：它是数据库或数据库的日志文件", {{"path", path_}}));
  }
  // The same directory keeps both names on one file system, as rename needs. For out/r.csv and
  // process 4711 this is out/.r.csv.tmp-4711.
  tmp_ = (target.parent_path() /
          ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid())))
             .string();
  file_.open(tmp_, std::ios::binary | std::ios::trunc);
  if (!file_) {
    throw std::runtime_error(
        Say("-o：无法写入 {path}：{reason}", {{"path", path_}, {"reason", std::strerror(errno)}}));
  }
  // Comes after the throws above: a constructor that throws runs no destructor, so nothing would
  // give std::cout its buffer back.
  saved_ = std::cout.rdbuf(file_.rdbuf());
}

OutputFile::~OutputFile() {
  // Must happen before file_ is destroyed, or std::cout would keep a pointer to a dead buffer.
  // After a Commit it sets the same buffer again.
  std::cout.rdbuf(saved_);
  if (!committed_) {
    file_.close();
    std::remove(tmp_.c_str());
  }
}

void OutputFile::Commit() {
  std::cout.flush();
  // Read before the swap, because setting a buffer with rdbuf clears the error state of std::cout.
  const bool written = static_cast<bool>(std::cout);
  std::cout.rdbuf(saved_);
  file_.close();
  if (!written || file_.fail()) {
    std::remove(tmp_.c_str());
    throw std::runtime_error(
        Say("-o：无法写入 {path}：{reason}", {{"path", path_}, {"reason", std::strerror(errno)}}));
  }
  if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
    // Saved because remove may change errno.
    const int error = errno;
    std::remove(tmp_.c_str());
    throw std::runtime_error(
        Say("-o：无法写入 {path}：{reason}", {{"path", path_}, {"reason", std::strerror(error)}}));
  }
  committed_ = true;
}

}  // namespace orvo::cli
