// The pass-through dialect: plain SQLite, split into statements.
#include <sqlite3.h>

#include <cctype>
#include <sstream>

#include "platform/db/connection.h"
#include "platform/db/sqlite/sqlite_internal.h"
#include "platform/db/sqlite/sqlite_provider.h"

namespace orvo::db {
namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == ';')) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == ';')) s.remove_suffix(1);
  return s;
}

// The words of `s`, upper-cased; nothing when `s` holds anything but letters and blanks.
std::optional<std::vector<std::string>> Words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  for (char c : s) {
    if (IsBlank(c)) {
      if (!word.empty()) words.push_back(std::move(word)), word.clear();
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      return std::nullopt;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

namespace sqlite_internal {
// "SET TRANSACTION ISOLATION LEVEL <level>", letter case and blanks free: the ADO isolation
// value of the level, or nothing for any other statement.
std::optional<int32_t> ParseSetIsolation(std::string_view statement) {
  auto words = Words(Trim(statement));
  if (!words || words->size() < 5) return std::nullopt;
  const auto& w = *words;
  if (w[0] != "SET" || w[1] != "TRANSACTION" || w[2] != "ISOLATION" || w[3] != "LEVEL") {
    return std::nullopt;
  }
  std::string level;
  for (size_t i = 4; i < w.size(); ++i) level += (i > 4 ? " " : "") + w[i];
  if (level == "READ UNCOMMITTED") return kReadUncommitted;
  if (level == "READ COMMITTED") return kReadCommitted;
  if (level == "REPEATABLE READ") return kRepeatableRead;
  if (level == "SERIALIZABLE") return kSerializable;
  if (level == "SNAPSHOT") return kSnapshot;
  return std::nullopt;
}
}  // namespace sqlite_internal

namespace {

class PassThroughDialect : public Dialect {
 public:
  std::vector<TranslatedStatement> TranslateBatch(std::string_view text,
                                                  const SchemaCatalog&) override {
    std::vector<TranslatedStatement> out;
    // A statement ends at a ";" after which the text so far is complete SQL; semicolons inside
    // literals, comments and trigger bodies do not end it.
    size_t start = 0;
    std::string piece;
    for (size_t i = 0; i <= text.size(); ++i) {
      const bool at_end = i == text.size();
      if (!at_end && text[i] != ';') continue;
      piece.assign(text.substr(start, (at_end ? i : i + 1) - start));
      if (!at_end && !sqlite3_complete(piece.c_str())) continue;
      if (!Trim(piece).empty()) Add(piece, out);
      start = i + 1;
    }
    return out;
  }

 private:
  static void Add(const std::string& sql, std::vector<TranslatedStatement>& out) {
    TranslatedStatement st;
    if (auto level = sqlite_internal::ParseSetIsolation(sql)) {
      st.kind = TranslatedStatement::Kind::kSetIsolation;
      st.isolation = level;
    } else {
      st.kind = TranslatedStatement::Kind::kOther;
    }
    st.sql = sql;
    out.push_back(std::move(st));
  }
};

}  // namespace

std::shared_ptr<Dialect> MakePassThroughDialect() { return std::make_shared<PassThroughDialect>(); }

}  // namespace orvo::db
