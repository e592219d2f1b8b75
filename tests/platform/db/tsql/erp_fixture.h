// erp_fixture.h: the ERP tables that the library's statements read, as the schema declares them
// (schema/erp_schema.h), for the dialect's tests.
#ifndef ORVO_TESTS_PLATFORM_DB_TSQL_ERP_FIXTURE_H_
#define ORVO_TESTS_PLATFORM_DB_TSQL_ERP_FIXTURE_H_

#include "schema/erp_schema.h"
#include "tsql_test_db.h"

namespace orvo::db::tsql::testing {

// Every table of the schema, with its columns and their T-SQL types (no keys, defaults or
// NOT NULL: a case names only the columns it needs).
inline void CreateErpTables(TestDb& db) {
  for (const schema::TableDef& table : schema::ErpTables()) {
    MapCatalog::Columns_ columns;
    for (const schema::ColumnDef& c : table.columns) columns.emplace_back(c.name, c.sql_type);
    db.CreateTable(table.name, std::move(columns));
  }
}

}  // namespace orvo::db::tsql::testing

#endif  // ORVO_TESTS_PLATFORM_DB_TSQL_ERP_FIXTURE_H_
