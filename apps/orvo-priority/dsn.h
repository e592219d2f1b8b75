// dsn.h: the property string sDsn that the program sends with every call.
//
// The program passes sDsn exactly as a client would. It comes from one of
//   --dsn TEXT        the property string as it is;
//   --dsn-file PATH   the property string read from a file (one line; a final line break and a
//                     leading byte-order mark are dropped), so that a password need not stand on
//                     a command line or in the process list;
//   --db PATH         an embedded database, written out as
//                     ConnectString={Provider=SQLite;Data Source=PATH};DBMS Name=SQLite;
//                     DBMS Version=<the engine's version>
//   ORVO_DSN          the environment variable, when none of the options is given.
// The language of messages: --language CODE (chs, cht or en) adds the pair Language=CODE at the
// end; a property string that has a Language pair of its own together with --language is a
// usage error. Without either, the locale of the environment chooses (LanguageFromLocale); a
// locale that names none of the languages leaves the service's default. DataSourceOptions
// declares these global options and makes the choice; the functions below are its parts.
//
// Thread safety: functions without shared state; a DataSourceOptions belongs to one thread.
#ifndef ORVO_APPS_ORVO_PRIORITY_DSN_H_
#define ORVO_APPS_ORVO_PRIORITY_DSN_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace orvo::cli {

// A mistake in how the program was called: exit status 2, the reason and where the help is.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The property string of the embedded database at `path`. The Data Source value is quoted when
// it holds a character that would otherwise end or split it (";", "=", quotes, braces, blanks at
// either end), so a file name can never add pairs of its own. Raises UsageError for a path that
// holds "}" (a braced value cannot hold it) or is empty.
// With `read_only` the file is opened read-only (Mode=Read): the command neither changes the
// file nor leaves files beside it.
std::string EmbeddedDsn(std::string_view path, std::string_view engine_version,
                        bool read_only = false);

// `dsn` with ";Language=CODE" appended. Raises UsageError unless `code` is 1 to 16 letters,
// digits, "-" or "_" (the pair must not carry pairs of its own into the string).
std::string WithLanguage(std::string dsn, std::string_view code);

// `code` in lower case when it is one of the languages (client/languages.h) in any letter case,
// else UsageError naming --language and listing the languages.
std::string RequireLanguage(std::string_view code);

// The language of the environment's locale: client::LanguageOfLocaleName of the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty; empty when none is or it names none.
std::string LanguageFromLocale();

// Whether the property string has a Language pair of its own (read as the service's parser
// reads it; for a string with a repeated key, among the pairs before the repetition).
bool HasLanguagePair(const std::string& dsn);

// The property string kept in the file at `path`. Raises UsageError when the file cannot be
// read, is empty, or holds more than one line. The text itself never appears in a message.
std::string ReadDsnFile(const std::string& path);

// Refuses a property string that cannot name a database, with UsageError saying why: not
// "key=value" pairs at all (a file name given where the string belongs), or no ConnectString
// pair. No part of the string appears in the message. A repeated key is left to the service,
// which reports it.
void CheckPropertyString(const std::string& dsn);

// The language of the string's Language pair when it is one of the languages (any letter case),
// else empty.
std::string LanguageOfPropertyString(const std::string& dsn);

// The language of the run as the command line and the environment give it before they are
// parsed: --language, else the Language pair of --dsn (or of ORVO_DSN when no data-source
// option is given), else the locale's; empty when none names one of the languages.
std::string LanguageOfArguments(int argc, char** argv);

// The version of the embedded database engine ("3.40.1").
std::string EmbeddedEngineVersion();

// The global options --dsn, --dsn-file, --db (at most one of them) and --language.
class DataSourceOptions {
 public:
  // Adds the options to `app`.
  void Declare(CLI::App& app);

  // The property string from the option given, else from ORVO_DSN, with the language pair of
  // --language, or of the locale when the string has none. Raises UsageError when there is
  // none, when --language meets a Language pair of the string, or when a part of it is refused
  // (see EmbeddedDsn, ReadDsnFile, RequireLanguage). `read_only`: the command only reads, and a
  // --db file is opened read-only.
  std::string Resolve(bool read_only = false) const;

  // The language of the program's own messages: --language, else the locale's, else empty
  // (the service's default). Raises UsageError for a --language that is not a language.
  std::string MessageLanguage() const;

 private:
  std::string dsn_text_, dsn_file_, db_path_, language_;
  CLI::Option* dsn_ = nullptr;
  CLI::Option* file_ = nullptr;
  CLI::Option* db_ = nullptr;
  CLI::Option* language_option_ = nullptr;
};

}  // namespace orvo::cli

#endif  // ORVO_APPS_ORVO_PRIORITY_DSN_H_
