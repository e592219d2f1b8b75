// The schema and demo data come from the schema library's generator.
#include "generate.h"

#include "orvo/database_file.h"

namespace orvo::cli {

int64_t DefaultDemoLines() { return ErpDatabaseOptions{}.lines; }
uint64_t DefaultDemoSeed() { return ErpDatabaseOptions{}.seed; }

void GenerateErpDatabase(const InitDbOptions& options, const std::string& path) {
  ErpDatabaseOptions g;
  g.path = path;
  if (options.lines) g.lines = *options.lines;
  if (options.seed) g.seed = *options.seed;
  // Demo data is planned around today unless the caller names another day.
  g.date = options.date ? *options.date : DateTime::Now().DateOnly();
  g.empty = options.empty;
  g.overwrite = false;
  g.progress = options.progress;
  CreateErpDatabaseFile(g);
}

}  // namespace orvo::cli
