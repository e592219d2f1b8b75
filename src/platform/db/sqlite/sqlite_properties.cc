// The provider properties of an embedded session.
//
// "Multiple Results" is the OLE DB bit mask DBPROPVAL_MR_*: 1 (SUPPORTED), since a batch gives
// the result set of each of its queries in turn, but not while another is still being read.
// The four function masks use the ODBC SQL_FN_* bit values of the scalar functions that this
// engine offers under the function's meaning (the name may differ: LCASE is lower(), CEILING
// is ceiling(), RAND is random(), LOG is ln()); the math functions are those of a build with
// SQLITE_ENABLE_MATH_FUNCTIONS, which the packaged library has.
#include "platform/db/sqlite/sqlite_internal.h"

namespace orvo::db::sqlite_internal {
namespace {

// SQL_FN_NUM_*: every numeric function except COT.
constexpr int32_t kNumericFunctions =
    0x00000001 /*ABS*/ | 0x00000002 /*ACOS*/ | 0x00000004 /*ASIN*/ | 0x00000008 /*ATAN*/ |
    0x00000010 /*ATAN2*/ | 0x00000020 /*CEILING*/ | 0x00000040 /*COS*/ | 0x00000100 /*EXP*/ |
    0x00000200 /*FLOOR*/ | 0x00000400 /*LOG*/ | 0x00000800 /*MOD*/ | 0x00001000 /*SIGN*/ |
    0x00002000 /*SIN*/ | 0x00004000 /*SQRT*/ | 0x00008000 /*TAN*/ | 0x00010000 /*PI*/ |
    0x00020000 /*RAND*/ | 0x00040000 /*DEGREES*/ | 0x00080000 /*LOG10*/ | 0x00100000 /*POWER*/ |
    0x00200000 /*RADIANS*/ | 0x00400000 /*ROUND*/ | 0x00800000 /*TRUNCATE*/;

// SQL_FN_STR_*: CONCAT is the || operator, LENGTH/CHAR_LENGTH/CHARACTER_LENGTH count
// characters, ASCII is unicode(), SUBSTRING is substr(); SOUNDEX is compiled in.
constexpr int32_t kStringFunctions =
    0x00000001 /*CONCAT*/ | 0x00000008 /*LTRIM*/ | 0x00000010 /*LENGTH*/ | 0x00000040 /*LCASE*/ |
    0x00000100 /*REPLACE*/ | 0x00000400 /*RTRIM*/ | 0x00000800 /*SUBSTRING*/ |
    0x00001000 /*UCASE*/ | 0x00002000 /*ASCII*/ | 0x00004000 /*CHAR*/ | 0x00020000 /*SOUNDEX*/ |
    0x00100000 /*CHAR_LENGTH*/ | 0x00200000 /*CHARACTER_LENGTH*/;

// SQL_FN_SYS_*: only IFNULL; the engine has no user names or database names.
constexpr int32_t kSystemFunctions = 0x00000004 /*IFNULL*/;

// SQL_FN_TD_*: the current date and time (date('now'), time('now'), datetime('now') and the
// CURRENT_* keywords). Parts of a date are reached through strftime(), not by functions of
// their own, so they are not claimed.
constexpr int32_t kTimeDateFunctions =
    0x00000001 /*NOW*/ | 0x00000002 /*CURDATE*/ | 0x00000200 /*CURTIME*/ |
    0x00020000 /*CURRENT_DATE*/ | 0x00040000 /*CURRENT_TIME*/ | 0x00080000 /*CURRENT_TIMESTAMP*/;

}  // namespace

std::vector<std::pair<std::string, Variant>> MakeProperties(bool read_only) {
  std::vector<std::pair<std::string, Variant>> list;
  auto add = [&](const char* name, Variant value) { list.emplace_back(name, value); };
  add("DBMS Name", "SQLite");
  add("DBMS Version", std::string(sqlite3_libversion()));
  add("Multiple Results", static_cast<int32_t>(1));
  add("Like Escape Clause", "Y");
  // NOT NULL, DEFAULT, UNIQUE, PRIMARY KEY, CHECK and REFERENCES are enforced (sessions turn
  // foreign key enforcement on).
  add("Integrity Enhancement Facility", true);
  add("Numeric Functions", kNumericFunctions);
  add("String Functions", kStringFunctions);
  add("System Functions", kSystemFunctions);
  add("Time/Date Functions", kTimeDateFunctions);
  add("Provider Name", kSqliteSource);
  add("Read-Only Data Source", read_only);
  return list;
}

}  // namespace orvo::db::sqlite_internal
