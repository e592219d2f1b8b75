// A small ERP database on a real file for the service's tests: the schema of the generator with
// no rows, and rows that each test inserts by column name (values in their automation form,
// stored as the column's type says).
//
// The fixture works on the file through one connection of its own. Inserted rows go in one
// transaction, which ends (commits) as soon as anything else may look at the file: at the next
// Dsn(), path(), Exec() or Scalar(), and when the fixture goes away. So a test that takes its
// property string after its rows sees them all, and the rows cost one commit, not one each.
#ifndef ORVO_TESTS_SERVICE_FIXTURE_H_
#define ORVO_TESTS_SERVICE_FIXTURE_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvo/variant.h"

namespace orvo::testing {

using Row = std::vector<std::pair<std::string, Variant>>;

class ErpFile {
 public:
  explicit ErpFile(std::string_view name);  // an empty ERP database in a fresh temp folder
  ~ErpFile();
  ErpFile(const ErpFile&) = delete;
  ErpFile& operator=(const ErpFile&) = delete;

  const std::string& path() const;
  // The property string that a client sends for this file.
  std::string Dsn(std::string_view language = "chs") const;

  // Throws std::runtime_error for an unknown table or column, or a row the file refuses.
  void Insert(std::string_view table, const Row& row);
  // Runs plain SQLite text on the file, outside the library (triggers, drops, checks).
  void Exec(std::string_view sql);
  // The first column of the first row of a plain SQLite query, as SQLite stores it.
  Variant Scalar(std::string_view sql);

 private:
  struct Connection;
  // Commits the rows inserted since the last commit.
  void Flush() const;

  std::string dir_, path_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace orvo::testing

#endif  // ORVO_TESTS_SERVICE_FIXTURE_H_
