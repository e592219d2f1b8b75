// platform/db/tsql/reserved_words.h: the words that T-SQL reserves.
//
// A reserved word cannot stand as a regular identifier (it must be delimited: [Order]); the
// parser asks this list for every name it reads.
//
// Thread safety: a pure function.
#ifndef ORVO_PLATFORM_DB_TSQL_RESERVED_WORDS_H_
#define ORVO_PLATFORM_DB_TSQL_RESERVED_WORDS_H_

#include <string_view>

namespace orvo::db::tsql {

// True for a reserved word, in any letter case.
bool IsReservedWord(std::string_view word);

}  // namespace orvo::db::tsql

#endif  // ORVO_PLATFORM_DB_TSQL_RESERVED_WORDS_H_
