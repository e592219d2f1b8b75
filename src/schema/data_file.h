// schema/data_file.h: rows from a JSON data file, loaded into an embedded ERP database.
//
//   {"t_WorkCenter": [{"FItemID": 1, "FName": "装配一线", ...}, ...], "SHWorkBillEntry": [...]}
//
// Each value is stored as its column's T-SQL type says (the types the database keeps in its
// column catalogue, stored as platform/db/sql_type.h describes): numbers, strings, null,
// Booleans for bit columns, dates as "YYYY-MM-DD HH:MM:SS". Decimals keep their exact digits
// whether they are given as numbers or strings. Table and column names match without regard to
// letter case.
//
// Thread safety: one call at a time per database file.
#ifndef ORVO_SCHEMA_DATA_FILE_H_
#define ORVO_SCHEMA_DATA_FILE_H_

#include <string>
#include <string_view>

namespace orvo::schema {

// Loads the rows of the JSON document `json_text` (`what` names it in messages) into the
// existing database file at `db_path`, in one transaction. An unknown table or column, a column
// given twice, or a value that does not fit its column (out of range, more decimal places than
// the column keeps, a text longer than the column, a fraction in an integer column, a text that
// is not a date) raises orvo::Error(5, kSchemaSource, reason naming the table, row and column)
// and stores nothing.
void LoadDataFile(const std::string& db_path, std::string_view json_text, std::string_view what);

}  // namespace orvo::schema

#endif  // ORVO_SCHEMA_DATA_FILE_H_
