// schema/generator.h: creates an embedded ERP database with demo data.
//
// CreateErpDatabase makes a new SQLite file with the ERP schema (erp_schema.h) and, unless
// asked for an empty one, realistic demo data that is the same for the same options:
// departments; work-centre groups and work centres (t_item class 14 and t_WorkCenter); work
// teams (t_SubMessage type 62) with their employees; devices; items with their units;
// operations and time units; manufacturing orders with work bills and routed lines spread over
// the days around `date` (overdue lines, lines finished beyond their plan, lines whose order is
// suspended or closed, FWorkQty 0, start times just before and after midnight, lines that start
// with one of the three shifts and so share their planned start); a list of supported procedures
// and a data type catalog.
//
// The rows are written in one transaction through prepared statements, in the storage form of
// platform/db/sql_type.h, and the indexes are built after them, so millions of lines take
// seconds. The file is opened by the embedded provider as "Provider=SQLite;Data Source=PATH".
//
// Failures raise orvo::Error: an existing file (unless overwrite is set), a file that cannot be
// created or written. A partly written file is removed.
//
// Thread safety: one call per file at a time.
#ifndef ORVO_SCHEMA_GENERATOR_H_
#define ORVO_SCHEMA_GENERATOR_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "orvo/database_file.h"
#include "orvo/datetime.h"

namespace orvo::schema {

// The options of a new database (orvo/database_file.h).
using GenerateOptions = ErpDatabaseOptions;

// Rows written per table.
using GenerateSummary = std::map<std::string, int64_t>;

GenerateSummary CreateErpDatabase(const GenerateOptions& options);

// The source of the generator's errors.
inline constexpr const char* kSchemaSource = "Orvo ERP Schema";

}  // namespace orvo::schema

#endif  // ORVO_SCHEMA_GENERATOR_H_
