#include "dsn.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "client/languages.h"
#include "messages.h"
#include "orvo/database_file.h"
#include "orvo/error.h"
#include "orvo/locale.h"
#include "orvo/property_string.h"

namespace orvo::cli {

std::string EmbeddedEngineVersion() { return orvo::EmbeddedEngineVersion(); }

std::string EmbeddedDsn(std::string_view path, std::string_view engine_version, bool read_only) {
  if (path.empty()) throw UsageError(Say("--db 需要一个文件名"));
  if (path.find('}') != std::string_view::npos) {
    throw UsageError(Say("--db：数据库文件名不能含有“}”；请改用 --dsn"));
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
    throw UsageError(
        Say("--language：“{code}”不是语言代码（chs、cht 或 en）", {{"code", std::string(code)}}));
  }
  if (!dsn.empty() && dsn.back() != ';') dsn += ';';
  return dsn + "Language=" + std::string(code);
}

std::string RequireLanguage(std::string_view code) {
  if (std::optional<std::string> known = client::LanguageOfCode(code)) return *known;
  throw UsageError(Say("--language：“{code}”不是这些语言之一：{list}",
                       {{"code", std::string(code)}, {"list", client::LanguageList()}}));
}

std::string LanguageFromLocale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return client::LanguageOfLocaleName(value).value_or("");
  }
  return "";
}

bool HasLanguagePair(const std::string& dsn) {
  // A repeated key: the service refuses the string anyway; the pairs before it still count.
  return HasDsnProperty(dsn, "Language");
}

std::string ReadDsnFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw UsageError(Say("--dsn-file：{path} 是文件夹，不是文件", {{"path", path}}));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw UsageError(Say("--dsn-file：无法读取 {path}：{reason}",
                         {{"path", path}, {"reason", std::strerror(errno)}}));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.find_first_of("\r\n") != std::string::npos) {
    throw UsageError(Say("--dsn-file：{path} 必须在一行里写出属性字符串", {{"path", path}}));
  }
  if (text.find_first_not_of(" \t") == std::string::npos) {
    throw UsageError(Say("--dsn-file：{path} 是空的", {{"path", path}}));
  }
  return text;
}

void CheckPropertyString(const std::string& dsn) {
  bool repeated = false;
  const bool has_connect_string = HasDsnProperty(dsn, "ConnectString", &repeated);
  if (repeated) return;  // the service says so itself, in the caller's language
  if (has_connect_string) return;
  if (dsn.find('=') == std::string::npos) {
    throw UsageError(
        Say("属性字符串不是“键=值”对的列表（例如 ConnectString={Provider=...};DBMS Name=...）；"
            "嵌入式数据库文件请用 --db 文件给出"));
  }
  throw UsageError(Say("属性字符串中没有 ConnectString={...}，它指出要连接的数据库"));
}

std::string LanguageOfPropertyString(const std::string& dsn) {
  if (!HasLanguagePair(dsn)) return "";
  return client::LanguageOfCode(GetDsnValue(dsn, "Language")).value_or("");
}

std::string LanguageOfArguments(int argc, char** argv) {
  // The value of the option `name` ("--name VALUE" or "--name=VALUE"), the last one given.
  auto value_of = [&](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == name && i + 1 < argc) {
        value = argv[++i];
      } else if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
        value = std::string(arg.substr(name.size() + 1));
      }
    }
    return value;
  };
  if (auto code = value_of("--language")) {
    try {
      return RequireLanguage(*code);
    } catch (const UsageError&) {
      // Refused later, in the language that the rest gives.
    }
  }
  if (auto dsn = value_of("--dsn")) {
    if (std::string code = LanguageOfPropertyString(*dsn); !code.empty()) return code;
  } else if (!value_of("--dsn-file") && !value_of("--db")) {
    if (const char* env = std::getenv("ORVO_DSN"); env != nullptr) {
      if (std::string code = LanguageOfPropertyString(env); !code.empty()) return code;
    }
  }
  return LanguageFromLocale();
}

void DataSourceOptions::Declare(CLI::App& app) {
  dsn_ = app.add_option("--dsn", dsn_text_,
                        Say("属性字符串 sDsn，例如“ConnectString={Provider=...};"
                            "DBMS Name=...;DBMS Version=...;Language=chs”"));
  file_ =
      app.add_option("--dsn-file", dsn_file_, Say("从文件读取属性字符串（密码就不必写在命令行上）"))
          ->type_name(Say("文件"));
  db_ = app.add_option("--db", db_path_, Say("嵌入式数据库文件（见 init-db）"))
            ->type_name(Say("文件"));
  dsn_->excludes(file_)->excludes(db_);
  file_->excludes(db_);
  language_option_ = app.add_option(
      "--language", language_,
      Say("消息的语言：chs、cht 或 en（默认取属性字符串的 Language，否则取区域设置 LC_ALL、"
          "LC_MESSAGES 或 LANG，否则为 cht）"));
}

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
    std::error_code ec;
    if (std::filesystem::is_directory(db_path_, ec)) {
      throw UsageError(Say("--db：{path} 是文件夹，不是数据库文件", {{"path", db_path_}}));
    }
    dsn = EmbeddedDsn(db_path_, EmbeddedEngineVersion(), read_only);
  } else if (const char* env = std::getenv("ORVO_DSN"); env != nullptr && *env != '\0') {
    dsn = env;
  } else {
    throw UsageError(
        Say("没有数据库：请给出 --db 文件、--dsn 文本或 --dsn-file 文件，或者设置 ORVO_DSN"));
  }
  if (!*db_) CheckPropertyString(dsn);
  if (*language_option_) {
    std::string code = RequireLanguage(language_);
    if (HasLanguagePair(dsn)) {
      throw UsageError(Say("--language：属性字符串本身已有 Language；语言只能在一个地方给出"));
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
