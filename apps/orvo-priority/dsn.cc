#include "dsn.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/db/sqlite/sqlite_provider.h"

namespace orvo::cli {

std::string EmbeddedEngineVersion() { return db::SqliteLibraryVersion(); }

std::string EmbeddedDsn(std::string_view path, std::string_view engine_version) {
  if (path.empty()) throw UsageError("--db needs a file name");
  if (path.find('}') != std::string_view::npos) {
    throw UsageError("--db: a database file name cannot contain \"}\"; use --dsn instead");
  }
  std::string source(path);
  bool quote = path.find_first_of(";=\"'{") != std::string_view::npos || path.front() == ' ' ||
               path.back() == ' ';
  if (quote) {
    source = "\"";
    for (char ch : path) {
      if (ch == '"') source += '"';
      source += ch;
    }
    source += '"';
  }
  return "ConnectString={Provider=SQLite;Data Source=" + source +
         "};DBMS Name=SQLite;DBMS Version=" + std::string(engine_version);
}

std::string WithLanguage(std::string dsn, std::string_view code) {
  bool ok = !code.empty() && code.size() <= 16;
  for (char ch : code) {
    ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                ch == '-' || ch == '_');
  }
  if (!ok) {
    throw UsageError("--language: \"" + std::string(code) +
                     "\" is not a language code (chs, cht or en)");
  }
  if (!dsn.empty() && dsn.back() != ';') dsn += ';';
  return dsn + "Language=" + std::string(code);
}

std::string ReadDsnFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw UsageError("--dsn-file: cannot read " + path + ": " + std::strerror(errno));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.find_first_of("\r\n") != std::string::npos) {
    throw UsageError("--dsn-file: " + path + " must hold the property string on one line");
  }
  if (text.find_first_not_of(" \t") == std::string::npos) {
    throw UsageError("--dsn-file: " + path + " is empty");
  }
  return text;
}

void DataSourceOptions::Declare(CLI::App& app) {
  dsn_ = app.add_option("--dsn", dsn_text_,
                        "The property string sDsn, e.g. \"ConnectString={Provider=...};"
                        "DBMS Name=...;DBMS Version=...;Language=chs\"");
  file_ = app.add_option("--dsn-file", dsn_file_,
                         "Read the property string from a file (keeps a password off "
                         "the command line)");
  db_ = app.add_option("--db", db_path_, "An embedded database file (see init-db)");
  dsn_->excludes(file_)->excludes(db_);
  file_->excludes(db_);
  language_option_ =
      app.add_option("--language", language_, "Language of messages: chs, cht (default) or en");
}

std::string DataSourceOptions::Resolve() const {
  std::string dsn;
  if (*dsn_) {
    dsn = dsn_text_;
  } else if (*file_) {
    dsn = ReadDsnFile(dsn_file_);
  } else if (*db_) {
    dsn = EmbeddedDsn(db_path_, EmbeddedEngineVersion());
  } else if (const char* env = std::getenv("ORVO_DSN"); env != nullptr && *env != '\0') {
    dsn = env;
  } else {
    throw UsageError("no database: give --db PATH, --dsn TEXT or --dsn-file PATH, or set ORVO_DSN");
  }
  if (*language_option_) dsn = WithLanguage(std::move(dsn), language_);
  return dsn;
}

}  // namespace orvo::cli
