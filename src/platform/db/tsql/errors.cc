// The translator's errors. See errors.h.
#include "platform/db/tsql/errors.h"

#include <cstring>

namespace orvo::db::tsql {

// The other raise functions here all end in this one. The description goes into the record
// unchanged, so a caller that wants a position in the text must add it first, as RaiseAt does.
void RaiseServer(int32_t number, int32_t native, const char* sql_state,
                 const std::string& description) {
  ErrorRecord r;
  r.number = number;
  r.source = kTranslatorSource;
  r.description = description;
  r.native_error = native;
  r.sql_state = sql_state;
  throw DatabaseError({r});
}

void RaiseAt(const Position& pos, const std::string& what) {
  RaiseServer(
      kErrorsInCommand, 0, "42000",
      what + " at line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column));
}

void RaiseUnsupported(const Position& pos, const std::string& construct) {
  RaiseAt(pos, "Unsupported construct '" + construct + "'");
}

void RaiseSyntax(const Token& near) {
  RaiseAt(near.pos, "Incorrect syntax near '" + Describe(near) + "'");
}

// Tries whole messages first, then the two prefixes, then the engine's own wording for missing
// names; the first match returns.
std::optional<ErrorRecord> ClassifyRuntimeMessage(std::string_view message) {
  static constexpr struct {
    // The address of a message pointer, hence the *k.text in the loop. The comparison there is by
    // characters and over the whole message, so added text prevents a match.
    const char* const* text;
    int32_t native;
    const char* state;
  } kKnown[] = {
      {&kDivideByZero, 8134, "22012"},      {&kOverflowInt, 8115, "22003"},
      {&kOverflowSmallInt, 8115, "22003"},  {&kOverflowTinyInt, 8115, "22003"},
      {&kOverflowBigInt, 8115, "22003"},    {&kOverflowNumeric, 8115, "22003"},
      {&kOverflowToNumeric, 8115, "22003"}, {&kOverflowNumericToText, 8115, "22003"},
      {&kBadDateText, 241, "22007"},        {&kDateOutOfRange, 242, "22008"},
      {&kDatetimeOverflow, 8115, "22008"},  {&kBadNumericText, 8114, "22018"},
      {&kTruncated, 8152, "22001"},         {&kDateDiffOverflow, 535, "22003"},
  };
  // Filled in advance for every branch: a match by table or prefix adds only the native code and
  // SQLSTATE and keeps the message as its description.
  ErrorRecord r;
  r.number = kErrorsInCommand;
  r.source = kTranslatorSource;
  r.description = std::string(message);
  for (const auto& k : kKnown) {
    if (message == *k.text) {
      r.native_error = k.native;
      r.sql_state = k.state;
      return r;
    }
  }
  if (message.starts_with(kOverflowForTypePrefix)) {
    r.native_error = 220;
    r.sql_state = "22003";
    return r;
  }
  // substr stops at the end of a shorter message, which then simply compares unequal.
  if (message.substr(0, std::strlen(kBadIntTextPrefix)) == kBadIntTextPrefix) {
    r.native_error = 245;
    r.sql_state = "22018";
    return r;
  }
  // A table or column that the catalog still declares but that is gone from the file (dropped
  // by another program): the engine names it in its own words, SQL Server in these.
  auto name_after = [&](std::string_view prefix) -> std::optional<std::string> {
    if (!message.starts_with(prefix)) return std::nullopt;
    std::string_view name = message.substr(prefix.size());
    // Only the part after the last dot is kept: "no such column: t.price" gives "price".
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name.remove_prefix(dot + 1);  // schema or table qualifier
    return std::string(name);
  };
  if (auto table = name_after("no such table: ")) {
    // The one branch that replaces the general error number; a missing column keeps
    // kErrorsInCommand.
    r.number = kNoSuchTable;
    r.native_error = 208;
    r.sql_state = "42S02";
    r.description = "Invalid object name '" + *table + "'.";
    return r;
  }
  if (auto column = name_after("no such column: ")) {
    r.native_error = 207;
    r.sql_state = "42S22";
    r.description = "Invalid column name '" + *column + "'.";
    return r;
  }
  return std::nullopt;
}

}  // namespace orvo::db::tsql
