// output_target.h: the global options that shape the output, and where the output goes.
//
//   -o, --output FILE   the result goes to FILE instead of standard output. It is written to a
//                       temporary file beside FILE that replaces FILE only when the command
//                       succeeded, so a failed command leaves FILE as it was; FILE is never
//                       a database or one of its log files;
//   --no-header         no header row in table, CSV and TSV output, and no "(N rows)" under a
//                       table;
//   --bom               a UTF-8 byte order mark before CSV output (for spreadsheet programs);
//   --rows arrays|objects   JSON rows as arrays (default) or as objects of their columns;
//   --expanded          a table as one block per record (also chosen on its own when a table
//                       is wider than the terminal);
//   --columns LIST      only these columns, in this order (comma-separated names);
//   --null TEXT         Null as TEXT in table, CSV and TSV output (default: empty).
// An option that does not apply to the format chosen is a usage error. Without --format,
// --expanded chooses the table, also when the output is no terminal.
//
// Thread safety: one thread; an OutputFile redirects std::cout for its lifetime.
#ifndef ORVO_APPS_ORVO_PRIORITY_OUTPUT_TARGET_H_
#define ORVO_APPS_ORVO_PRIORITY_OUTPUT_TARGET_H_

#include <fstream>
#include <streambuf>
#include <string>
#include <vector>

#include "output.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace orvo::cli {

class OutputSettings {
 public:
  // Adds the options above and --format to `app`.
  void Declare(CLI::App& app);

  // The format: --format, else table when --expanded is given or standard output is a terminal
  // and no -o was given, else CSV.
  Format ChosenFormat() const;

  // The writers' options for `format`. Raises UsageError for an option that does not apply to
  // it. The terminal's width is known only for a table on a terminal.
  OutputOptions Resolve(Format format) const;

  // The -o file, or empty for standard output.
  const std::string& file() const { return file_; }

 private:
  std::string format_name_, file_, rows_, null_text_;
  std::vector<std::string> columns_;
  bool no_header_ = false, bom_ = false, expanded_ = false;
  CLI::Option* rows_option_ = nullptr;
  CLI::Option* null_option_ = nullptr;
};

// Sends std::cout into a temporary file beside `path` until Commit or the end of the object.
class OutputFile {
 public:
  // Raises std::runtime_error ("-o: cannot write PATH: reason") when the file cannot be made.
  explicit OutputFile(std::string path);
  // Gives std::cout back; without a Commit the temporary file is removed and `path` is untouched.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes out what std::cout holds and moves the file into place. Raises std::runtime_error
  // when the writing or the move failed (the temporary file is then removed).
  void Commit();

 private:
  std::string path_, tmp_;
  std::ofstream file_;
  std::streambuf* saved_ = nullptr;
  bool committed_ = false;
};

}  // namespace orvo::cli

#endif  // ORVO_APPS_ORVO_PRIORITY_OUTPUT_TARGET_H_
