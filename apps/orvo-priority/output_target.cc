#include "output_target.h"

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

#include "dsn.h"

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
  }
  return "";
}

}  // namespace

void OutputSettings::Declare(CLI::App& app) {
  app.add_option("--format", format_name_,
                 "Output: table (default on a terminal), csv (default otherwise) or json")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  app.add_option("-o,--output", file_,
                 "Write the result to FILE (replaced only when the command succeeds)")
      ->type_name("FILE");
  app.add_flag("--no-header", no_header_, "No header row (table and csv)");
  app.add_flag("--bom", bom_, "Begin CSV with a UTF-8 byte order mark (for spreadsheet programs)");
  rows_option_ = app.add_option("--rows", rows_, "JSON rows as arrays (default) or as objects")
                     ->check(CLI::IsMember({"arrays", "objects"}));
  app.add_flag("--expanded", expanded_,
               "A table as one block per record (chosen on its own when a table is wider than "
               "the terminal)");
  app.add_option("--columns", columns_, "Only these columns, in this order: NAME,NAME,...")
      ->delimiter(',')
      ->type_name("LIST");
}

Format OutputSettings::ChosenFormat() const {
  if (format_name_ == "table") return Format::kTable;
  if (format_name_ == "csv") return Format::kCsv;
  if (format_name_ == "json") return Format::kJson;
  return file_.empty() && isatty(STDOUT_FILENO) ? Format::kTable : Format::kCsv;
}

OutputOptions OutputSettings::Resolve(Format format) const {
  auto refuse = [&](const std::string& option, const char* wanted) {
    throw UsageError(option + " applies to --format " + wanted + ", not to " + FormatName(format));
  };
  if (no_header_ && format == Format::kJson) refuse("--no-header", "table or csv");
  if (bom_ && format != Format::kCsv) refuse("--bom", "csv");
  if (*rows_option_ && format != Format::kJson) refuse("--rows", "json");
  if (expanded_ && format != Format::kTable) refuse("--expanded", "table");
  OutputOptions options;
  options.header = !no_header_;
  options.bom = bom_;
  options.rows_as_objects = rows_ == "objects";
  options.expanded = expanded_;
  for (const auto& name : columns_) {
    if (name.empty()) throw UsageError("--columns: an empty column name");
  }
  options.columns = columns_;
  if (format == Format::kTable && file_.empty()) options.terminal_width = TerminalWidth();
  return options;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  namespace fs = std::filesystem;
  const fs::path target(path_);
  std::error_code ec;
  if (path_.empty() || fs::is_directory(target, ec)) {
    throw std::runtime_error("-o: cannot write " + path_ + ": not a file name");
  }
  tmp_ = (target.parent_path() /
          ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid())))
             .string();
  file_.open(tmp_, std::ios::binary | std::ios::trunc);
  if (!file_) {
    throw std::runtime_error("-o: cannot write " + path_ + ": " + std::strerror(errno));
  }
  saved_ = std::cout.rdbuf(file_.rdbuf());
}

OutputFile::~OutputFile() {
  std::cout.rdbuf(saved_);
  if (!committed_) {
    file_.close();
    std::remove(tmp_.c_str());
  }
}

void OutputFile::Commit() {
  std::cout.flush();
  const bool written = static_cast<bool>(std::cout);
  std::cout.rdbuf(saved_);
  file_.close();
  if (!written || file_.fail()) {
    std::remove(tmp_.c_str());
    throw std::runtime_error("-o: cannot write " + path_ + ": " + std::strerror(errno));
  }
  if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    std::remove(tmp_.c_str());
    throw std::runtime_error("-o: cannot write " + path_ + ": " + std::strerror(error));
  }
  committed_ = true;
}

}  // namespace orvo::cli
