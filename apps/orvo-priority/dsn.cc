#include "dsn.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "orvo/error.h"
#include "parse/cparse.h"
#include "platform/db/sqlite/sqlite_provider.h"

namespace orvo::cli {

std::string EmbeddedEngineVersion() { return db::SqliteLibraryVersion(); }

std::string EmbeddedDsn(std::string_view path, std::string_view engine_version, bool read_only) {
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
  return "ConnectString={Provider=SQLite;Data Source=" + source + (read_only ? ";Mode=Read" : "") +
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

std::string RequireLanguage(std::string_view code) {
  std::string lower(code);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (const char* known : kLanguages) {
    if (lower == known) return lower;
  }
  std::string list;
  for (const char* known : kLanguages) list += std::string(list.empty() ? "" : ", ") + known;
  throw UsageError("--language: \"" + std::string(code) + "\" is not one of the languages " + list);
}

std::string LanguageFromLocaleName(std::string_view name) {
  // language[_territory][.codeset][@modifier]; a script may stand where the territory does
  // (zh_Hans) or before it (zh_Hans_CN), and "-" is read as "_".
  name = name.substr(0, name.find_first_of(".@"));
  std::vector<std::string> parts;
  std::string part;
  for (char ch : name) {
    if (ch == '_' || ch == '-') {
      parts.push_back(part);
      part.clear();
    } else {
      part += ch;
    }
  }
  parts.push_back(part);
  if (parts[0] == "en") return "en";
  if (parts[0] != "zh") return "";
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "Hans" || p == "CN" || p == "SG") return "chs";
    if (p == "Hant" || p == "TW" || p == "HK" || p == "MO") return "cht";
  }
  return "";
}

std::string LanguageFromLocale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LanguageFromLocaleName(value);
  }
  return "";
}

bool HasLanguagePair(const std::string& dsn) {
  CParse parser;
  try {
    parser.ParseString(dsn);
  } catch (const Error&) {
    // A repeated key: the service refuses the string anyway; the pairs before it still count.
  }
  return parser.HasProperty("Language");
}

std::string ReadDsnFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw UsageError("--dsn-file: " + path + " is a directory, not a file");
  }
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
  language_option_ = app.add_option(
      "--language", language_,
      "Language of messages: chs, cht or en (default: from the locale, LC_ALL, LC_MESSAGES or "
      "LANG; else cht)");
}

bool DataSourceOptions::NamesEmbeddedFile() const { return db_->count() > 0; }

std::string DataSourceOptions::MessageLanguage() const {
  if (*language_option_) return RequireLanguage(language_);
  return LanguageFromLocale();
}

std::string DataSourceOptions::Resolve(bool read_only) const {
  std::string dsn;
  if (*dsn_) {
    dsn = dsn_text_;
  } else if (*file_) {
    dsn = ReadDsnFile(dsn_file_);
  } else if (*db_) {
    dsn = EmbeddedDsn(db_path_, EmbeddedEngineVersion(), read_only);
  } else if (const char* env = std::getenv("ORVO_DSN"); env != nullptr && *env != '\0') {
    dsn = env;
  } else {
    throw UsageError("no database: give --db PATH, --dsn TEXT or --dsn-file PATH, or set ORVO_DSN");
  }
  if (*language_option_) {
    std::string code = RequireLanguage(language_);
    if (HasLanguagePair(dsn)) {
      throw UsageError(
          "--language: the property string has a Language pair of its own; give the language "
          "in one place only");
    }
    return WithLanguage(std::move(dsn), code);
  }
  if (!HasLanguagePair(dsn)) {
    if (std::string code = LanguageFromLocale(); !code.empty()) {
      return WithLanguage(std::move(dsn), code);
    }
  }
  return dsn;
}

}  // namespace orvo::cli
