// The embedded provider behind the access layer, on real database files.
#include "platform/db/sqlite/sqlite_provider.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "gtest/gtest.h"
#include "orvo/recordset.h"
#include "platform/db/connection.h"
#include "platform/db/enlistment.h"
#include "platform/db/sqlite/sqlite_internal.h"
#include "platform/db/sqlite/sqlite_storage.h"
#include "platform/db/temp_files.h"
#include "support/expect_error.h"

namespace orvo::db {
namespace {

using ::orvo::testing::_;
using ::orvo::testing::ExpectError;
using ::orvo::testing::HasSubstr;
using ::orvo::testing::Not;
using orvo::testing::ReadFile;
using orvo::testing::TempDir;
using ::testing::AllOf;

// Creates `path` with plain SQLite and runs `sql` on it.
void MakeDatabase(const std::string& path, const std::string& sql) {
  // sqlite3_open creates a missing file and opens an existing one as it is, so calling this again
  // on the same path adds to the database instead of starting it over.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // SQLite leaves the message null on success, and a constructor from null would be undefined. The
  // text is copied here because the next line frees the buffer.
  const std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  // Asserted last, since a failing ASSERT returns from the function at once; by now the message is
  // freed and the handle closed.
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// The stored types and the declared ones differ on purpose: FQty and FDate are TEXT in `item`,
// while orvo_columns declares them decimal(28,10) and datetime. The tests rely on the details:
// three rows, FFlag set on row 1 alone, and row 3 with nulls in every column that allows them.
constexpr const char* kSchema = R"sql(
CREATE TABLE item (FItemID INTEGER PRIMARY KEY, FName TEXT NOT NULL, FQty TEXT, FDate TEXT,
                   FFlag INTEGER);
CREATE TABLE orvo_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,
                           ordinal INTEGER NOT NULL, sql_type TEXT NOT NULL,
                           PRIMARY KEY (table_name, column_name));
INSERT INTO orvo_columns VALUES ('item','FItemID',1,'int'), ('item','FName',2,'nvarchar(80)'),
  ('item','FQty',3,'decimal(28,10)'), ('item','FDate',4,'datetime'), ('item','FFlag',5,'bit');
INSERT INTO item VALUES (1, '车床', '12.5000000000', '2026-12-18 23:59:59.997', 1);
INSERT INTO item VALUES (2, 'Mill', '0.0000000000', '2026-12-17 00:00:00.000', 0);
INSERT INTO item VALUES (3, 'Drill', NULL, NULL, NULL);
)sql";

// Googletest builds a new fixture object for each test, so each one works on its own freshly made
// erp.db and may change or delete rows without regard to the others.
class SqliteProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before every test of the fixture, so within one process the provider is registered
    // again and again; repeating it has to stay harmless.
    RegisterSqliteProvider();
    path_ = dir_.File("erp.db");
    MakeDatabase(path_, kSchema);
  }
  // Names no mode, so a test can append ";Mode=Read" or further keys to it.
  std::string ConnectString() const { return "Provider=SQLite;Data Source=" + path_; }
  std::shared_ptr<Connection> OpenConnection() {
    auto cn = std::make_shared<Connection>();
    cn->Open(ConnectString());
    return cn;
  }
  // For statements that yield one number. at() throws when there is no row or column, which fails
  // the test instead of reading past the end.
  int64_t Count(Connection& cn, const std::string& sql) {
    RowSet rows = cn.Query(sql);
    return rows.rows.at(0).at(0).ToInt64();
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(SqliteProviderTest, DetachedRecordsetStaysReadableAfterItsConnectionIsGone) {
  auto rs = std::make_shared<Recordset>();
  {
    auto cn = OpenConnection();
    // The order matters: the cursor location is set before Open, and Detach comes before Close.
    // When the block ends, the connection is closed and the local reference to it is gone, so
    // whatever is read below has to come from the record set itself.
    rs->set_cursor_location(kUseClient);
    rs->Open("SELECT FItemID, FName FROM item ORDER BY FItemID", Variant(cn));
    rs->Detach();
    cn->Close();
  }
  std::vector<std::string> names;
  // The column is FName; asking for "fname" also checks that names are matched without regard to
  // case.
  for (; !rs->eof(); rs->MoveNext()) names.push_back(rs->Value("fname").ToText());
  EXPECT_EQ(names, (std::vector<std::string>{"车床", "Mill", "Drill"}));
  // Through dispatch, as late-bound callers read it.
  rs->MoveFirst();
  // Positions count from zero, so 1 is FName, the second column. MoveFirst is needed because the
  // loop above ran to the end.
  EXPECT_EQ(rs->Get("Fields", {Variant(int32_t{1})}).object()->Get("Value"), Variant("车床"));
  EXPECT_EQ(rs->Get("ActiveConnection").object(), nullptr);
}

TEST_F(SqliteProviderTest, RecordsetOnAConnectionStringHasItsOwnConnection) {
  auto rs = std::make_shared<Recordset>();
  rs->Open("SELECT count(*) FROM item", Variant(ConnectString()));
  // Holds a second reference to the connection that the record set made from the string, so that
  // it can still be looked at after the record set is closed.
  auto own = ObjectAs<Connection>(rs->Get("ActiveConnection"));
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->is_open());
  EXPECT_EQ(rs->Value(size_t{0}).ToInt64(), 3);
  rs->Close();
  EXPECT_EQ(own.use_count(), 1);  // the record set let go of it
}

TEST_F(SqliteProviderTest, MissingFileIsNamedAndNotCreated) {
  // The password below is there for the message check: the error has to name the file but must not
  // repeat the rest of the connection string.
  const std::string missing = dir_.File("no-such.db");
  Connection cn;
  ExpectError([&] { cn.Open("Provider=SQLite;Data Source=" + missing + ";Password=s3cret"); }, _,
              kSqliteSource, AllOf(HasSubstr(missing), Not(HasSubstr("s3cret"))));
  EXPECT_FALSE(cn.is_open());
  EXPECT_FALSE(std::filesystem::exists(missing));
  // A failed Open leaves its record in Errors too, although the connection never became open.
  ASSERT_EQ(cn.errors().size(), 1u);
  EXPECT_EQ(cn.errors()[0].sql_state, "08001");
  EXPECT_EQ(cn.errors()[0].native_error, SQLITE_CANTOPEN);
}

TEST_F(SqliteProviderTest, UriParametersInTheFileNameCreateNothing) {
  // The packaged library reads "file:" names as URIs; a connection string must not be able to
  // ask it to create a file that way.
  Connection cn;
  // With URI names accepted, mode=rwc would tell SQLite to create made.db. Open has to fail, and
  // the check after it shows that no file appeared on the way.
  EXPECT_THROW(cn.Open("Provider=SQLite;Data Source=file:" + dir_.File("made.db") + "?mode=rwc"),
               Error);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("made.db")));
}

TEST_F(SqliteProviderTest, FileThatIsNotADatabaseFailsToOpenAndStaysAsItWas) {
  const std::string junk = dir_.File("junk.db");
  // The stream in the block below is destroyed at the closing brace, so the text is written out
  // before anything opens the file.
  const std::string text = "this is not a database file, just some text of some length.....";
  { std::ofstream(junk) << text; }
  // Both ways of opening are tried, and the checks after the loop cover them together: neither may
  // alter the text or leave a -wal or -shm file beside it.
  for (const char* mode : {"", ";Mode=Read"}) {
    Connection cn;
    EXPECT_THROW(cn.Open("Provider=SQLite;Data Source=" + junk + mode), Error);
    EXPECT_FALSE(cn.is_open());
    ASSERT_FALSE(cn.errors().empty());
    EXPECT_EQ(cn.errors()[0].sql_state, "08001");
    EXPECT_NE(cn.errors()[0].description.find(junk), std::string::npos);
  }
  EXPECT_EQ(ReadFile(junk), text);
  EXPECT_FALSE(std::filesystem::exists(junk + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(junk + "-shm"));
}

TEST_F(SqliteProviderTest, AnEmptyFileReadOnlyStaysEmpty) {
  const std::string empty = dir_.File("empty.db");
  { std::ofstream{empty}; }
  {
    Connection cn;
    // SQLite takes a file of zero length for a database without tables, so opening succeeds and it
    // is the query on `item` that fails.
    cn.Open("Provider=SQLite;Data Source=" + empty + ";Mode=Read");
    EXPECT_THROW(cn.Query("SELECT count(*) FROM item"), Error);
  }
  // Looked at after the connection's block has ended, so anything written while closing would show
  // as well.
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  EXPECT_FALSE(std::filesystem::exists(empty + "-wal"));
}

// Bytes 18 and 19 of a database file: 1 in rollback-journal mode, 2 in WAL mode.
int FileFormat(const std::string& path) { return static_cast<unsigned char>(ReadFile(path)[18]); }

TEST_F(SqliteProviderTest, ReadOnlyModeNeitherConvertsNorLeavesFiles) {
  const std::string wal = dir_.File("wal.db");
  // The journal mode is stored in the file itself, so it outlasts this connection. Closing the
  // last connection moves the log into the database and removes the side files, which leaves
  // wal.db alone on disk.
  MakeDatabase(wal, std::string("PRAGMA journal_mode=WAL;") + kSchema);
  // These two are preconditions: without one file of each format, the loop would not cover both
  // the conversion of a rollback-journal file and the side files of a WAL one.
  ASSERT_EQ(FileFormat(wal), 2);
  ASSERT_EQ(FileFormat(path_), 1);
  for (const std::string& file : {path_, wal}) {
    SCOPED_TRACE(file);
    // Taken before the file is opened, as the value it must still have afterwards: 1 for erp.db
    // and 2 for wal.db.
    const int format = FileFormat(file);
    {
      // The inner block ends the connection before the checks, as -wal and -shm files may exist
      // rightly while a WAL database is open.
      Connection cn;
      cn.Open("Provider=SQLite;Data Source=" + file + ";Mode=Read");
      EXPECT_EQ(Count(cn, "SELECT count(*) FROM item"), 3);
      EXPECT_THROW(cn.Execute("UPDATE item SET FFlag = 0"), Error);
    }
    EXPECT_EQ(FileFormat(file), format);
    EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(file + "-shm"));
  }
}

TEST_F(SqliteProviderTest, AFileThatCannotBeWrittenIsReadWithoutLeavingFiles) {
  const std::string wal = dir_.File("wal.db");
  MakeDatabase(wal, std::string("PRAGMA journal_mode=WAL;") + kSchema);
  // The file loses its write bits here and the directory loses them in the next call. Both are
  // needed: with a writable directory, the engine could still create the -wal and -shm files that
  // a WAL database normally uses.
  std::filesystem::permissions(wal, std::filesystem::perms::owner_read |
                                        std::filesystem::perms::group_read |
                                        std::filesystem::perms::others_read);
  std::filesystem::permissions(
      dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                       std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  // Whoever runs the tests, the reader is a user that may not write there.
  pid_t child = ::fork();
  // The child reports through its exit status, because a gtest failure recorded in it would be
  // lost to the parent. It leaves by _exit, which runs none of the destructors or exit handlers it
  // copied from the parent.
  if (child == 0) {
    // Root ignores permission bits, so the child gives up root first. The group is changed before
    // the user, since after setuid the process would no longer have the right to change it.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    // Exit codes: 10 means the user could not be changed, 11 a wrong row count, 12 a delete that
    // went through, 13 an open or a query that failed. Zero means that both modes read three rows
    // and refused the delete.
    int code = 0;
    for (const char* mode : {"", ";Mode=Read"}) {
      try {
        Connection cn;
        cn.Open("Provider=SQLite;Data Source=" + wal + mode);
        if (cn.Query("SELECT count(*) FROM item").rows.at(0).at(0).ToInt64() != 3) code = 11;
        // Has its own try, so that the expected refusal of the delete is swallowed here, while an
        // error from Open or Query reaches the outer handler and counts as a failure.
        try {
          cn.Execute("DELETE FROM item");
          code = 12;
        } catch (const Error&) {
        }
      } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.description().c_str());
        code = 13;
      }
    }
    ::_exit(code);
  }
  // If waitpid fails, the -1 stays and WIFEXITED is false for it, so the test fails instead of
  // taking an unset value for success.
  int status = -1;
  ::waitpid(child, &status, 0);
  // The owner's rights come back before the checks, so that the directory can be emptied and
  // removed afterwards even when one of them fails.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(wal + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(wal + "-shm"));
  EXPECT_EQ(FileFormat(wal), 2);
}

// Whether another process sees a lock on the engine's shared-lock bytes of `path` (the range
// that readers of a database file lock).
bool OthersSeeASharedLock(const std::string& path) {
  // A separate process has to ask, because F_GETLK does not report locks held by the process that
  // calls it. Record locks are not inherited through fork, so to the child the parent's locks are
  // those of somebody else.
  pid_t child = ::fork();
  if (child == 0) {
    // Opened in the child on purpose: when a process closes any descriptor of a file, all its
    // record locks on that file go. Doing this in the parent would destroy the very lock being
    // looked for.
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct flock probe {};
    // A write lock conflicts with shared and exclusive locks alike; a probe with F_RDLCK would
    // find nothing in the way of a shared one.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000 + 2;  // the pending byte, then the reserved one, then these
    // From offset 2 this covers the bytes up to 0x40000000 + 511, so a lock on any one byte of the
    // range is found.
    probe.l_len = 510;
    // F_GETLK overwrites l_type with the type of a conflicting lock, or with F_UNLCK when there is
    // none. The child exits with 0 for a lock, 1 for none and 2 when it could not ask.
    if (fd < 0 || ::fcntl(fd, F_GETLK, &probe) != 0) ::_exit(2);
    ::_exit(probe.l_type == F_UNLCK ? 1 : 0);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  // A probe that failed (exit code 2) or a child that was killed counts as "no lock", so a test
  // that expects a lock fails rather than passes.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another connection of this process opening the file must leave the locks of the first in
// place: a lock dropped under a reader lets other processes write and check the log over it.
TEST_F(SqliteProviderTest, OpeningTheFileAgainKeepsTheLocksOfItsOtherConnections) {
  // In WAL mode, as the service keeps its files; a reading transaction holds a shared lock.
  const std::string wal = dir_.File("wal.db");
  MakeDatabase(wal, std::string("PRAGMA journal_mode=WAL;") + kSchema);
  {
    const std::string& file = wal;
    // Opened through plain SQLite, so that this handle and its lock do not depend on the provider
    // under test.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &reader), SQLITE_OK);
    // BEGIN alone takes no lock in SQLite; the first read does. The SELECT is run to its end, but
    // the open transaction goes on holding the lock.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM item;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // A precondition: if the probe could not see the lock now, the checks in the loop would say
    // nothing about the provider.
    ASSERT_TRUE(OthersSeeASharedLock(file));
    for (const char* mode : {"", ";Mode=Read"}) {
      Connection cn;
      cn.Open("Provider=SQLite;Data Source=" + file + mode);
      EXPECT_EQ(Count(cn, "SELECT count(*) FROM item"), 3);
      // Closing is the critical step, because a descriptor closed on this file would take the
      // reader's lock with it. That is why the lock is probed after Close and not while `cn` is
      // open.
      cn.Close();
      EXPECT_TRUE(OthersSeeASharedLock(file)) << "after a connection" << mode;
    }
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
  }
}

TEST_F(SqliteProviderTest, ProviderIsChosenWithoutRegardToCaseAndUnknownOnesAreNamed) {
  for (const char* provider : {"SQLite", "sqlite", "SQLITE3", "SQLite.1"}) {
    Connection cn;
    EXPECT_NO_THROW(cn.Open(std::string("Provider=") + provider + ";Data Source=" + path_))
        << provider;
  }
  // For an unknown provider the message may name the provider but neither the path nor the
  // password. A connection string without any provider is refused too.
  Connection cn;
  ExpectError([&] { cn.Open("Provider=NoSuchDb;Data Source=" + path_ + ";Pwd=hidden"); },
              kProviderNotFound, _,
              AllOf(HasSubstr("NoSuchDb"), Not(HasSubstr(path_)), Not(HasSubstr("hidden"))));
  EXPECT_THROW(cn.Open("Data Source=" + path_), Error);
}

TEST_F(SqliteProviderTest, ErrorsAreClassified) {
  // The first three cases share the native code SQLITE_ERROR, yet expect three different states,
  // so the state cannot be derived from that code alone. The constraint cases expect SQLite's
  // extended codes, which tell a duplicate key from a missing value; both map to state 23000.
  static const struct {
    const char* sql;
    const char* sql_state;
    int32_t number;
    int native;
  } cases[] = {
      {"SELEC 1", "42000", -2147217900, SQLITE_ERROR},
      {"SELECT * FROM no_such_table", "42S02", -2147217900, SQLITE_ERROR},
      {"SELECT FNoSuchColumn FROM item", "42S22", -2147217900, SQLITE_ERROR},
      {"INSERT INTO item (FItemID, FName) VALUES (1, 'dup')", "23000", -2147467259,
       SQLITE_CONSTRAINT_PRIMARYKEY},
      {"INSERT INTO item (FItemID) VALUES (9)", "23000", -2147467259, SQLITE_CONSTRAINT_NOTNULL},
  };
  auto cn = OpenConnection();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    std::optional<Error> e = ExpectError([&] { cn->Execute(c.sql); }, c.number, kSqliteSource);
    // Without an error there is nothing to compare, so this case ends here and the remaining ones
    // still run.
    if (!e) continue;
    // All cases share one connection, so exactly one record also means that a new failure replaces
    // the records of the one before.
    ASSERT_EQ(cn->errors().size(), 1u);
    const ErrorRecord& r = cn->errors()[0];
    EXPECT_EQ(r.sql_state, c.sql_state);
    EXPECT_EQ(r.number, c.number);
    EXPECT_EQ(r.native_error, c.native);
    EXPECT_EQ(r.source, kSqliteSource);
    EXPECT_EQ(e->description(), r.description);
    EXPECT_FALSE(r.description.empty());
  }
}

TEST_F(SqliteProviderTest, FailureInTheMiddleOfABatchFailsExecute) {
  auto cn = OpenConnection();
  // A runtime failure: the statements before it ran, the one after it did not.
  EXPECT_THROW(cn->Execute("UPDATE item SET FName = 'first' WHERE FItemID = 2;\r\n"
                           "INSERT INTO item (FItemID, FName) VALUES (1, 'duplicate');\r\n"
                           "UPDATE item SET FName = 'third' WHERE FItemID = 3;"),
               Error);
  ASSERT_EQ(cn->errors().size(), 1u);
  EXPECT_EQ(cn->errors()[0].sql_state, "23000");
  // The batch has no transaction around it, so the first update stays in place although the
  // statement after it failed.
  EXPECT_EQ(Count(*cn, "SELECT count(*) FROM item WHERE FName = 'first'"), 1);
  EXPECT_EQ(Count(*cn, "SELECT count(*) FROM item WHERE FName = 'third'"), 0);

  // A statement that does not compile: nothing of the batch runs.
  EXPECT_THROW(cn->Execute("UPDATE item SET FName = 'before' WHERE FItemID = 3;"
                           "UPDATE item SET FNoSuch = 1;"
                           "UPDATE item SET FName = 'after' WHERE FItemID = 3;"),
               Error);
  // The record is now that of the second failure; the 23000 from the first batch is gone.
  EXPECT_EQ(cn->errors()[0].sql_state, "42S22");
  // 'before' must be missing as well, although its statement is valid and stands ahead of the
  // faulty one.
  EXPECT_EQ(Count(*cn, "SELECT count(*) FROM item WHERE FName IN ('before', 'after')"), 0);

  // Errors keeps the last failure's records through later successes.
  cn->Execute("SELECT 1");
  EXPECT_EQ(cn->errors().size(), 1u);
  auto errors = cn->Get("Errors").object();
  EXPECT_EQ(errors->Get("Count"), Variant(int32_t{1}));
  EXPECT_EQ(errors->Get("Item", {Variant(int32_t{0})}).object()->Get("SQLState"), Variant("42S22"));
}

TEST_F(SqliteProviderTest, ExecuteCountsChangedRowsAndGivesTheFirstResult) {
  auto cn = OpenConnection();
  // Starts at a value that no count can have, so a count that was not written would be noticed.
  int64_t affected = -1;
  auto rs = cn->Execute(
      "UPDATE item SET FFlag = 1 WHERE FItemID >= 2; CREATE TABLE t (x); "
      "SELECT FItemID FROM item WHERE FFlag = 1 ORDER BY 1",
      &affected);
  // Rows 2 and 3 are updated; the CREATE TABLE and the SELECT add nothing to the count.
  EXPECT_EQ(affected, 2);
  ASSERT_TRUE(rs->is_open());
  // Row 1 had FFlag = 1 from the start, so with the two updated rows the SELECT finds three.
  EXPECT_EQ(rs->record_count(), 3);
  auto none = cn->Execute("DELETE FROM item WHERE FItemID = 99", &affected);
  // The earlier 2 has to be overwritten even when no row matches.
  EXPECT_EQ(affected, 0);
  // A batch without a result still returns a record set object, a closed one, so callers can ask
  // it is_open() without a null check.
  EXPECT_FALSE(none->is_open());
}

TEST_F(SqliteProviderTest, ColumnTypesAndValues) {
  auto cn = OpenConnection();
  auto rs = std::make_shared<Recordset>();
  rs->Open(
      "SELECT FItemID, FName, FQty, FDate, FFlag, count(*) OVER () AS n, 1.5 AS half, "
      "'x' || FName AS label, NULL AS no_value FROM item ORDER BY FItemID",
      Variant(cn));
  // The first five columns are declared in orvo_columns and must come with those types. The others
  // are expressions without a declaration: count(*) comes as bigint, 1.5 as float, the joined text
  // as nvarchar(max), and a column holding nothing but NULL as a variant with an empty SQL type.
  static const struct {
    const char* name;
    DataType type;
    const char* sql_type;
  } cases[] = {
      {"FItemID", DataType::kInteger, "int"},
      {"FName", DataType::kVarWChar, "nvarchar(80)"},
      {"FQty", DataType::kNumeric, "decimal(28,10)"},
      {"FDate", DataType::kDBTimeStamp, "datetime"},
      {"FFlag", DataType::kBoolean, "bit"},
      {"n", DataType::kBigInt, "bigint"},
      {"half", DataType::kDouble, "float"},
      {"label", DataType::kVarWChar, "nvarchar(max)"},
      {"no_value", DataType::kVariant, ""},
  };
  // Asserted, because the loop below uses the same index for the fields and for the table of
  // cases.
  ASSERT_EQ(rs->field_count(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rs->field_info(i).name, cases[i].name);
    EXPECT_EQ(rs->field_info(i).type, static_cast<int32_t>(cases[i].type)) << cases[i].name;
    EXPECT_EQ(rs->field_info(i).sql_type, cases[i].sql_type) << cases[i].name;
  }
  EXPECT_EQ(rs->Value("FItemID"), Variant(int32_t{1}));
  EXPECT_EQ(rs->Value("FQty"), Variant(*Decimal::Parse("12.5000000000")));
  // The scale is checked apart from the value: the stored 12.5000000000 keeps its ten places
  // instead of being shortened to 12.5.
  EXPECT_EQ(rs->Value("FQty").ToDecimal().scale(), 10);
  EXPECT_EQ(rs->Value("FDate"), Variant(DateTime::FromCivil(2026, 12, 18, 23, 59, 59, 997)));
  EXPECT_EQ(rs->Value("FFlag"), Variant(true));
  EXPECT_EQ(rs->Value("n"), Variant(int64_t{3}));
  EXPECT_EQ(rs->Value("half"), Variant(1.5));
  EXPECT_TRUE(rs->Value("no_value").is_null());
  // Two steps lead from row 1 to row 3, the one whose FQty and FDate are null.
  rs->MoveNext();
  rs->MoveNext();
  EXPECT_TRUE(rs->Value("FQty").is_null());
  EXPECT_TRUE(rs->Value("FDate").is_null());
}

// A record set reads its rows packed, converting each value as it is read; what it keeps must
// be what the row-by-row path gives, also for stored values that do not fit their column.
TEST_F(SqliteProviderTest, PackedRowsGiveWhatTheRowsGive) {
  // Adds a table to the existing erp.db. The values strain their declared types: 70000 is too
  // large for smallint, 1099511627776 (2 to the 40th) for int, and 'abc' is no decimal. SQLite
  // converts numbers stored in a TEXT column to text, so 42 becomes '42' and 45000.5 becomes
  // '45000.5', while the blob X'6869' stays a blob.
  MakeDatabase(path_, R"sql(
CREATE TABLE odd (a TEXT, s INTEGER, i INTEGER, d TEXT, d2 TEXT, t TEXT, f REAL, b INTEGER,
                  n TEXT);
INSERT INTO orvo_columns VALUES ('odd','a',1,'nvarchar(20)'), ('odd','s',2,'smallint'),
  ('odd','i',3,'int'), ('odd','d',4,'decimal(28,10)'), ('odd','d2',5,'decimal(10,2)'),
  ('odd','t',6,'datetime'), ('odd','f',7,'float'), ('odd','b',8,'bit'), ('odd','n',9,'nvarchar(5)');
INSERT INTO odd VALUES ('x', 7, 1, '1.5000000000', '1.5', '2026-03-02 08:00:00.000', 2.5, 5, 42);
INSERT INTO odd VALUES ('x', 70000, 1099511627776, 'abc', '123456789012345678901234567.5',
                        'not a date', '2.5', 0, X'6869');
INSERT INTO odd VALUES (NULL, NULL, NULL, NULL, NULL, 45000.5, NULL, NULL, NULL);
INSERT INTO odd VALUES ('y', -32768, -5, '-0.0000000001', '-7.125', 45000, 1, -1, '');
INSERT INTO odd VALUES ('z', 0, 0, '.5000000000', '5.', '', 0, 0, 'z');
INSERT INTO odd VALUES ('z', 0, 0, '-1234567890123456789.0000000000', ' 1.00', '', 0, 0, 'z');
)sql");
  auto cn = OpenConnection();
  // The last three columns have no declaration, and `m` even changes type between rows: s = 7
  // gives the text 'p', s = -32768 gives the number, and a null s gives null.
  const std::string sql =
      "SELECT a, s, i, d, d2, t, f, b, n, s + 1 AS e, CASE WHEN s > 0 THEN 'p' ELSE s END AS m, "
      "NULL AS z FROM odd";
  // The row-by-row result serves as the expected one, so the test needs no list of what each odd
  // value turns into.
  const RowSet rows = cn->Query(sql);
  const PackedRowSet packed = cn->QueryPacked(sql);
  // This and the check of the row count are asserted, since the loops index both results with the
  // same numbers.
  ASSERT_EQ(packed.columns.size(), rows.columns.size());
  for (size_t c = 0; c < rows.columns.size(); ++c) {
    SCOPED_TRACE(rows.columns[c].name);
    EXPECT_EQ(packed.columns[c].name, rows.columns[c].name);
    EXPECT_EQ(packed.columns[c].type, rows.columns[c].type);
    EXPECT_EQ(packed.columns[c].sql_type, rows.columns[c].sql_type);
    EXPECT_EQ(packed.columns[c].precision, rows.columns[c].precision);
    EXPECT_EQ(packed.columns[c].scale, rows.columns[c].scale);
  }
  ASSERT_EQ(packed.rows.size(), rows.rows.size());
  // One view for each column, filled anew by every Read; each is turned into a Variant before the
  // next Read overwrites it.
  std::vector<FieldView> views(rows.columns.size());
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    packed.rows.Read(r, views);
    for (size_t c = 0; c < rows.columns.size(); ++c) {
      const Variant got = views[c].ToVariant();
      const Variant& want = rows.rows[r][c];
      EXPECT_EQ(got, want) << "row " << r << " " << rows.columns[c].name << ": " << DebugString(got)
                           << " / " << DebugString(want);
      // Compared in addition to the value, so that 1.5 and 1.5000000000 would not pass for the
      // same result even if they compare as equal.
      if (want.type() == VarType::kDecimal && got.type() == VarType::kDecimal) {
        EXPECT_EQ(got.ToDecimal().scale(), want.ToDecimal().scale());
      }
    }
  }
}

TEST_F(SqliteProviderTest, FieldsByPositionAndNameAndTheirErrors) {
  auto cn = OpenConnection();
  Recordset rs;
  rs.Open("SELECT FItemID AS Id FROM item WHERE FItemID = 1", Variant(cn));
  EXPECT_EQ(rs.FieldIndex("ID"), 0u);
  // size_t is spelled out to pick the lookup by position; a bare 0 could also be taken for a null
  // pointer.
  EXPECT_EQ(rs.Value(size_t{0}), rs.Value("id"));
  ExpectError([&] { rs.Value("missing"); }, kItemNotFound);
  // The query has a single column, so 1 is the first position out of range. It gives the same
  // error as an unknown name.
  ExpectError([&] { rs.Value(size_t{1}); }, kItemNotFound);
  // From the only row, one step reaches the end without an error. Reading a value there, or
  // stepping further, raises 3021.
  rs.MoveNext();
  EXPECT_TRUE(rs.eof());
  ExpectError([&] { rs.Value(size_t{0}); }, 3021);
  ExpectError([&] { rs.MoveNext(); }, 3021);
  rs.Close();
  // On a closed record set even the question for the end is an error, with a number of its own.
  ExpectError([&] { rs.eof(); }, 3704);
}

TEST_F(SqliteProviderTest, IsolationStatementsAreRecordedAndRunNothing) {
  auto cn = OpenConnection();
  // SQLite has no SET statement and would answer it with a syntax error, so these can succeed only
  // if they are caught before the engine. The texts vary the letter case and the closing
  // semicolon.
  for (const char* sql : {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
                          "SET TRANSACTION ISOLATION LEVEL READ UnCOMMITTED",
                          "set transaction isolation level "
                          "read uncommitted;"}) {
    EXPECT_NO_THROW(cn->Execute(sql)) << sql;
  }
  // A level that is not known is still refused, so not every text starting like this is accepted.
  EXPECT_THROW(cn->Execute("SET TRANSACTION ISOLATION LEVEL SOMETIMES"), Error);
}

TEST_F(SqliteProviderTest, ProviderProperties) {
  auto cn = OpenConnection();
  cn->RefreshProperties();
  EXPECT_EQ(cn->Property("DBMS Name"), Variant("SQLite"));
  // Compared with the library loaded at run time, so the test need not change when SQLite is
  // updated.
  EXPECT_EQ(cn->Property("dbms version"), Variant(std::string(sqlite3_libversion())));
  EXPECT_EQ(cn->Property("Like Escape Clause"), Variant("Y"));
  EXPECT_EQ(cn->Property("Multiple Results"), Variant(int32_t{1}));
  EXPECT_EQ(cn->Property("Integrity Enhancement Facility"), Variant(true));
  EXPECT_EQ(cn->Property("System Functions"), Variant(int32_t{0x4}));
  // ABS, CEILING, ROUND are there; COT is not.
  const int32_t numeric = cn->Property("Numeric Functions").ToInt32();
  // Each function is one bit of the number. Masking single bits leaves it open which other
  // functions are reported.
  EXPECT_EQ(numeric & 0x1, 0x1);
  EXPECT_EQ(numeric & 0x20, 0x20);
  EXPECT_EQ(numeric & 0x400000, 0x400000);
  EXPECT_EQ(numeric & 0x80, 0);
  EXPECT_NE(cn->Property("String Functions").ToInt32(), 0);
  EXPECT_NE(cn->Property("Time/Date Functions").ToInt32(), 0);
  ExpectError([&] { cn->Property("No Such Property"); }, kItemNotFound);
  // The same properties again through dispatch, as a late-bound caller would refresh and read
  // them.
  auto props = cn->Get("Properties").object();
  props->Call("Refresh");
  EXPECT_EQ(props->Get("Item", {Variant("DBMS Name")}).object()->Get("Value"), Variant("SQLite"));
}

TEST_F(SqliteProviderTest, TransactionsCommitAndRollBack) {
  auto cn = OpenConnection();
  auto other = OpenConnection();
  cn->BeginTrans();
  cn->Execute("UPDATE item SET FName = 'rolled back' WHERE FItemID = 1");
  // WAL: another connection reads the committed rows while the writer holds its transaction.
  EXPECT_EQ(Count(*other, "SELECT count(*) FROM item WHERE FName = 'rolled back'"), 0);
  cn->RollbackTrans();
  EXPECT_EQ(Count(*cn, "SELECT count(*) FROM item WHERE FName = 'rolled back'"), 0);

  cn->BeginTrans();
  // The refused second BeginTrans must leave the first transaction intact: the update and the
  // commit below still belong to it.
  EXPECT_THROW(cn->BeginTrans(), Error);
  cn->Execute("UPDATE item SET FName = 'kept' WHERE FItemID = 1");
  cn->CommitTrans();
  EXPECT_EQ(Count(*other, "SELECT count(*) FROM item WHERE FName = 'kept'"), 1);
  // The transaction ended with the commit above, so there is nothing left to commit.
  EXPECT_THROW(cn->CommitTrans(), Error);
}

// A write answered as committed is on disk: the log is synced at every commit (2, FULL),
// whatever the engine was built to default to.
TEST_F(SqliteProviderTest, CommitsSyncTheLog) {
  // The setting belongs to a connection and not to the file, so it has to be read through the
  // connection under test.
  auto cn = OpenConnection();
  EXPECT_EQ(Count(*cn, "PRAGMA synchronous"), 2);
}

TEST_F(SqliteProviderTest, ReaderInATransactionDoesNotBlockTheWriter) {
  auto reader = OpenConnection();
  reader->BeginTrans();
  // More than a check of the count: in SQLite a transaction gets its snapshot with its first read,
  // so this query fixes what the reader sees from here on.
  EXPECT_EQ(Count(*reader, "SELECT count(*) FROM item"), 3);
  auto writer = OpenConnection();
  // Bounds the wait to a second, so a writer that is blocked fails the test instead of hanging it.
  writer->set_command_timeout(1);
  EXPECT_NO_THROW(writer->Execute("INSERT INTO item (FItemID, FName) VALUES (10, 'new')"));
  // The reader keeps its snapshot until it ends.
  EXPECT_EQ(Count(*reader, "SELECT count(*) FROM item"), 3);
  reader->CommitTrans();
  // The three rows of the schema and the inserted one, visible now that the old snapshot is given
  // up.
  EXPECT_EQ(Count(*reader, "SELECT count(*) FROM item"), 4);
}

TEST_F(SqliteProviderTest, CommandTimeoutBoundsTheWaitForTheWriteLock) {
  auto holder = OpenConnection();
  holder->BeginTrans();
  // The update makes certain that the write lock is taken, and it stays with `holder` until the
  // commit in the thread below.
  holder->Execute("UPDATE item SET FFlag = 0");
  auto waiter = OpenConnection();
  waiter->set_command_timeout(1);
  // A steady clock, so that a change of the system time cannot distort the measured wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(waiter->Execute("UPDATE item SET FFlag = 1"), Error);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The limits leave room around the one second asked for: a little less for the rounding of
  // timers, much more for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(waiter->errors().at(0).sql_state, "HYT00");

  // Without a limit, the waiter goes on once the holder commits.
  waiter->set_command_timeout(0);
  // The pause lets the main thread start waiting before the lock is released. Meanwhile the thread
  // works on `holder` and the main thread on `waiter`, so neither connection is used from two
  // threads at once.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder->CommitTrans();
  });
  EXPECT_NO_THROW(waiter->Execute("UPDATE item SET FFlag = 1"));
  // The thread refers to `holder` by reference, and a std::thread destroyed without a join ends
  // the program, so it has to finish before the locals go.
  release.join();
}

TEST_F(SqliteProviderTest, ReadOnlyModeRefusesWrites) {
  auto cn = std::make_shared<Connection>();
  cn->Open(ConnectString() + ";Mode=Read");
  EXPECT_EQ(Count(*cn, "SELECT count(*) FROM item"), 3);
  EXPECT_THROW(cn->Execute("DELETE FROM item"), Error);
  // The mode can also be read as a property, so a caller can learn of it without trying a write.
  EXPECT_EQ(cn->Property("Read-Only Data Source"), Variant(true));
}

// A host transaction that keeps what it is given and ends it like the host does.
class FakeAmbient : public AmbientTransaction {
 public:
  // Takes a share in the session, which keeps it alive after the connection that handed it over is
  // closed or destroyed.
  void Enlist(std::shared_ptr<ProviderSession> session) override {
    sessions.push_back(std::move(session));
  }
  // Each session is ended first and closed after that; clearing the list then lets go of them, so
  // a second End would do nothing.
  void End(bool commit) {
    for (auto& s : sessions) {
      commit ? s->Commit() : s->Rollback();
      s->Close();
    }
    sessions.clear();
  }
  std::vector<std::shared_ptr<ProviderSession>> sessions;
};

TEST_F(SqliteProviderTest, ConnectionsOpenedInAnAmbientTransactionEnlist) {
  // Rollback has to come first. It leaves no row named 'in tx', so the count is 0, and the commit
  // then makes it 1. The other way round, the committed name would still be there when the
  // rollback is checked.
  for (bool commit : {false, true}) {
    FakeAmbient tx;
    {
      // The scope ends with the block, before `check` is opened; otherwise that connection would
      // enlist as well.
      AmbientTransactionScope scope(&tx);
      auto cn = OpenConnection();
      EXPECT_TRUE(cn->is_enlisted());
      cn->Execute("UPDATE item SET FName = 'in tx' WHERE FItemID = 2");
      cn->Close();  // hands the session to the transaction
    }
    ASSERT_EQ(tx.sessions.size(), 1u);
    // Closing the connection must neither commit nor roll back: the work is still pending in the
    // session that the transaction holds.
    EXPECT_TRUE(tx.sessions[0]->InTransaction());
    tx.End(commit);
    auto check = OpenConnection();
    EXPECT_FALSE(check->is_enlisted());
    EXPECT_EQ(Count(*check, "SELECT count(*) FROM item WHERE FName = 'in tx'"), commit ? 1 : 0);
  }
}

// Runs the text as plain SQLite and notes what the catalog said when it was asked.
class NotingDialect : public Dialect {
 public:
  std::vector<TranslatedStatement> TranslateBatch(std::string_view text,
                                                  const SchemaCatalog& catalog) override {
    // The notes are taken before the batch runs, so they show the catalogue as earlier batches
    // left it. The lists grow by one entry for each batch, while `columns` keeps the latest
    // answer.
    fingerprints.push_back(catalog.Fingerprint());
    // Asks in a different letter case than the stored 'item' and 'FQty', so the lookup has to
    // ignore case. "?" stands for a column without a declaration.
    qty_types.push_back(catalog.ColumnType("ITEM", "fqty").value_or("?"));
    columns = catalog.Columns("item");
    return inner_->TranslateBatch(text, catalog);
  }
  std::vector<std::string> fingerprints, qty_types, columns;

 private:
  std::shared_ptr<Dialect> inner_ = MakePassThroughDialect();
};

// Expects the name in lower case already; "Provider=Noting" in the tests reaches it as "noting".
bool MatchesNoting(std::string_view lower) { return lower == "noting"; }

// An in-memory database whose orvo_columns holds `rows` (SQL value lists), in that order;
// null when it cannot be made.
sqlite3* CatalogueDb(const std::string& rows) {
  sqlite3* db = nullptr;
  const std::string sql =
      "CREATE TABLE orvo_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, "
      "ordinal INTEGER NOT NULL, sql_type TEXT NOT NULL, PRIMARY KEY (table_name, column_name));"
      "INSERT INTO orvo_columns VALUES " +
      rows + ";";
  // sqlite3_open may hand out a handle even when it fails, so the handle is closed on either
  // failure; closing a null one does nothing. On success the caller owns the handle and has to
  // close it.
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// The catalogue's rows are kept in whatever order the file holds them; the columns still come
// in their ordinals' order, and of a column listed twice (in another letter case) the one with
// the lower ordinal counts, whichever was stored first.
TEST(ColumnCatalogueReadTest, ColumnsComeInOrdinalOrderWhateverTheStoredOrder) {
  // The key compares letter case exactly, so 'fname' and 'FName' can both be stored. In table `a`
  // the ordinals give FID (1), FName (2) and FQty (3); fname (12) is dropped as the later
  // duplicate. FA and FB share ordinal 10 and come by name, although FB was stored first.
  sqlite3* db = CatalogueDb(
      "('b','FZ',2,'int'), ('a','FQty',3,'decimal(28,10)'), ('b','FA',1,'bit'), "
      "('a','fname',12,'int'), ('a','FID',1,'int'), ('a','FName',2,'nvarchar(80)'), "
      "('a','FB',10,'int'), ('a','FA',10,'int')");
  ASSERT_NE(db, nullptr);
  ColumnCatalogue catalogue;
  ASSERT_EQ(ReadColumnCatalogue(db, catalogue), SQLITE_OK);
  // Closed before the answers are checked, so the catalogue has to hold its own copies of the
  // rows.
  sqlite3_close(db);
  EXPECT_EQ(catalogue.Columns("a"), (std::vector<std::string>{"FID", "FName", "FQty", "FA", "FB"}));
  EXPECT_EQ(catalogue.Columns("B"), (std::vector<std::string>{"FA", "FZ"}));
  EXPECT_EQ(catalogue.ColumnType("a", "FNAME"), "nvarchar(80)");
}

// A session's catalog reads a table's rows when a statement first names it, under every
// spelling the catalogue stores it under, and gives what the whole catalogue read gives.
TEST(ColumnCatalogueReadTest, ATableReadAloneIsTheTableOfTheWholeRead) {
  // Table `a` is stored under two spellings, 'a' and 'A', each with some of its columns. 'a_b' and
  // 'aB' are tables of their own with similar names that must not be mixed up with it.
  sqlite3* db = CatalogueDb(
      "('b','FZ',2,'int'), ('a','FQty',3,'decimal(28,10)'), ('A','FX',1,'bit'), "
      "('a','fname',12,'int'), ('a','FID',1,'int'), ('b','FA',1,'bit'), "
      "('A','FName',2,'nvarchar(80)'), ('a_b','FC',1,'int'), ('aB','FD',1,'int')");
  ASSERT_NE(db, nullptr);
  ColumnCatalogue whole;
  ASSERT_EQ(ReadColumnCatalogue(db, whole), SQLITE_OK);
  sqlite_internal::Catalog lazy;
  // The lazy catalog reads on demand, so the database has to stay open for as long as it is asked;
  // the whole read is complete by now.
  lazy.Refresh(db);
  // "c" is in no row, so both catalogs must also agree on what an unknown table gives.
  for (const char* table : {"a", "A", "b", "a_b", "AB", "c"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(lazy.Columns(table), whole.Columns(table));
    for (const char* column : {"FNAME", "fx", "FZ", "FC", "FD", "FQty"}) {
      EXPECT_EQ(lazy.ColumnType(table, column), whole.ColumnType(table, column)) << column;
    }
  }
  // Ordinals count within one spelling: 'A' gives FX (1) and FName (2), then 'a' gives FID (1) and
  // FQty (3). The fname (12) of 'a' is left out, because FName was already there.
  EXPECT_EQ(lazy.Columns("a"),
            (std::vector<std::string>{"FX", "FName", "FID", "FQty"}));  // 'A' sorts first
  // Before the close, because sqlite3_close refuses a handle that still has unfinalized
  // statements.
  lazy.Release();
  sqlite3_close(db);
}

TEST_F(SqliteProviderTest, CatalogFollowsChangesOfAnyConnection) {
  auto dialect = std::make_shared<NotingDialect>();
  // Declared ahead of `cn`, so the connection is destroyed before the override. The dialect is
  // shared with the provider, which lets the test read its notes.
  ProviderRegistry::Override noting(&MatchesNoting, std::make_shared<SqliteProvider>(dialect));
  Connection cn;
  cn.Open("Provider=Noting;Data Source=" + path_);
  cn.Execute("SELECT 1");
  cn.Execute("SELECT 1");
  EXPECT_EQ(dialect->qty_types.back(), "decimal(28,10)");
  EXPECT_EQ(dialect->columns,
            (std::vector<std::string>{"FItemID", "FName", "FQty", "FDate", "FFlag"}));
  EXPECT_FALSE(dialect->fingerprints[0].empty());
  EXPECT_EQ(dialect->fingerprints[0], dialect->fingerprints[1]);

  // Another connection changes a declared type; the next batch here sees it.
  auto other = OpenConnection();
  other->Execute("UPDATE orvo_columns SET sql_type = 'decimal(18,2)' WHERE column_name = 'FQty'");
  cn.Execute("SELECT 1");
  EXPECT_EQ(dialect->qty_types.back(), "decimal(18,2)");
  EXPECT_NE(dialect->fingerprints.back(), dialect->fingerprints[0]);
  // And so does a change made on this connection itself.
  const std::string before_own_change = dialect->fingerprints.back();
  // The note for this batch is made before the update runs and shows the old type; the SELECT
  // after it brings the new one.
  cn.Execute("UPDATE orvo_columns SET sql_type = 'decimal(28,10)' WHERE column_name = 'FQty'");
  cn.Execute("SELECT 1");
  EXPECT_EQ(dialect->qty_types.back(), "decimal(28,10)");
  EXPECT_NE(dialect->fingerprints.back(), before_own_change);
  // A change of another table leaves the catalogue and its fingerprint as they were; another
  // connection that finds the same rows has the same fingerprint.
  const std::string before_other_table = dialect->fingerprints.back();
  other->Execute("UPDATE item SET FName = 'other' WHERE FItemID = 1");
  cn.Execute("SELECT 1");
  EXPECT_EQ(dialect->fingerprints.back(), before_other_table);
  Connection second;
  second.Open("Provider=Noting;Data Source=" + path_);
  // `second` uses the noting provider as well, so back() is now its fingerprint and no longer that
  // of `cn`.
  second.Execute("SELECT 1");
  EXPECT_EQ(dialect->fingerprints.back(), before_other_table);
  // A row added and another taken away (as many rows as before) is a change.
  other->Execute("INSERT INTO orvo_columns VALUES ('item', 'FExtra', 9, 'int')");
  // The table again has five rows, so comparing their number would miss the change. FExtra has
  // ordinal 9 and therefore follows FDate, which has 4.
  other->Execute("DELETE FROM orvo_columns WHERE column_name = 'FFlag'");
  cn.Execute("SELECT 1");
  EXPECT_NE(dialect->fingerprints.back(), before_other_table);
  EXPECT_EQ(dialect->columns,
            (std::vector<std::string>{"FItemID", "FName", "FQty", "FDate", "FExtra"}));
}

// The catalogue that a batch is translated under, after this connection's own writes of
// orvo_columns: inside their transaction, after it rolled back (whole or to a savepoint), after
// a delete of every row (which the engine may do without visiting rows) and after DDL.
TEST_F(SqliteProviderTest, CatalogFollowsThisConnectionsOwnWritesAndTheirRollback) {
  auto dialect = std::make_shared<NotingDialect>();
  ProviderRegistry::Override noting(&MatchesNoting, std::make_shared<SqliteProvider>(dialect));
  Connection cn;
  cn.Open("Provider=Noting;Data Source=" + path_);
  const std::string retype =
      "UPDATE orvo_columns SET sql_type = 'decimal(18,2)' WHERE column_name = 'FQty'";
  // OR REPLACE makes this work in both situations: after `retype`, when the row exists, and after
  // the delete of all rows, when it does not. It brings back FQty alone, which is enough as no
  // other column is asked for here.
  const std::string restore =
      "INSERT OR REPLACE INTO orvo_columns VALUES ('item','FQty',3,'decimal(28,10)')";
  struct Step {
    std::string batch;
    std::string qty_type;  // what the next batch finds
  };
  // The cases run one after another on the same connection and database, so each has to end with
  // FQty at decimal(28,10) and no open transaction. ROLLBACK TO leaves the transaction open, hence
  // the COMMIT after it. While the table is renamed there is no declaration to find, which gives
  // "?".
  const std::vector<std::vector<Step>> cases = {
      {{"BEGIN", "decimal(28,10)"},
       {retype, "decimal(18,2)"},
       {"SELECT 1", "decimal(18,2)"},
       {"ROLLBACK", "decimal(28,10)"}},
      {{"BEGIN", "decimal(28,10)"},
       {"SAVEPOINT s", "decimal(28,10)"},
       {retype, "decimal(18,2)"},
       {"ROLLBACK TO s", "decimal(28,10)"},
       {"COMMIT", "decimal(28,10)"}},
      {{"DELETE FROM orvo_columns", "?"}, {restore, "decimal(28,10)"}},
      {{"BEGIN", "decimal(28,10)"},
       {retype, "decimal(18,2)"},
       {"COMMIT", "decimal(18,2)"},
       {restore, "decimal(28,10)"}},
      {{"ALTER TABLE orvo_columns RENAME TO kept_columns", "?"},
       {"ALTER TABLE kept_columns RENAME TO orvo_columns", "decimal(28,10)"}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    for (const Step& step : cases[c]) {
      cn.Execute(step.batch);
      // A batch is translated before it runs, so the effect of the step shows only in the notes of
      // a batch after it.
      cn.Execute("SELECT 1");
      EXPECT_EQ(dialect->qty_types.back(), step.qty_type) << "case " << c << ": " << step.batch;
    }
  }
}

class TraceTest : public SqliteProviderTest {
 protected:
  // Also runs when an ASSERT ends a test early, so the variable does not stay set for the tests
  // that follow in the same process.
  void TearDown() override { unsetenv("ORVO_SQL_TRACE"); }
};

TEST_F(TraceTest, EveryTextIsWrittenExactlyAndNothingWhenUnset) {
  const std::string trace = dir_.File("trace.jsonl");
  setenv("ORVO_SQL_TRACE", trace.c_str(), 1);
  auto cn = OpenConnection();
  // The quote and the line breaks have to be escaped in JSON, and the text must come back with its
  // closing line break, not trimmed.
  const std::string batch = "UPDATE item SET FName = 'a\"b'\r\n WHERE FItemID = 1\r\n";
  cn->Execute(batch);
  Recordset rs;
  // A query opened through a record set is traced like an executed one, with the leading space
  // kept and under the same connection id.
  rs.Open(" SELECT FName FROM item\r\n", Variant(cn));
  EXPECT_THROW(cn->Execute("SELEC broken"), Error);  // failing texts are traced too

  std::istringstream lines(ReadFile(trace));
  std::vector<nlohmann::json> entries;
  // Each line has to parse by itself; a line break written unescaped would split an entry and make
  // parse throw.
  for (std::string line; std::getline(lines, line);) entries.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["text"], batch);
  EXPECT_EQ(entries[1]["text"], " SELECT FName FROM item\r\n");
  EXPECT_EQ(entries[2]["text"], "SELEC broken");
  for (const auto& e : entries) {
    EXPECT_EQ(e["connection"], cn->trace_id());
    // The time itself cannot be predicted, so only its length is compared: 24 characters, with
    // milliseconds and the closing Z.
    EXPECT_EQ(e["time"].get<std::string>().size(), std::string("2026-12-18T08:00:00.000Z").size());
  }
  EXPECT_NE(ReadFile(trace).find("\\r\\n"), std::string::npos);  // escaped, one line each
  // The key order is the documented one.
  EXPECT_EQ(ReadFile(trace).rfind("{\"time\":", 0), 0u);
  EXPECT_EQ(ReadFile(trace).find(path_), std::string::npos);  // no connection string

  auto second = OpenConnection();
  EXPECT_NE(second->trace_id(), cn->trace_id());

  // `cn` is already open, so this also shows that unsetting the variable takes effect on existing
  // connections.
  unsetenv("ORVO_SQL_TRACE");
  const std::string before = ReadFile(trace);
  cn->Execute("SELECT 1");
  EXPECT_EQ(ReadFile(trace), before);
}

// A trace named after the database it traces (or one of its side files) writes nothing into it
// and takes no lock of it away; the statements still run.
TEST_F(TraceTest, ATraceFileThatIsTheDatabaseIsRefusedAndItsLocksStay) {
  const std::string wal = dir_.File("wal.db");
  MakeDatabase(wal, std::string("PRAGMA journal_mode=WAL;") + kSchema);
  auto cn = std::make_shared<Connection>();
  // Opened before the loop and kept open, since the -wal and -shm files exist only while the
  // database is in use and file_size throws for a missing file.
  cn->Open("Provider=SQLite;Data Source=" + wal);
  sqlite3* reader = nullptr;
  // As before, a plain SQLite handle in an open reading transaction provides the lock to watch. A
  // descriptor that the trace opened and closed on the database would drop it.
  ASSERT_EQ(sqlite3_open(wal.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM item;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (const std::string& trace : {wal, wal + "-wal", wal + "-shm"}) {
    SCOPED_TRACE(trace);
    // Sizes only: reading the file here would drop the locks itself.
    const auto before = std::filesystem::file_size(trace);
    // Set for the one query alone, so that nothing is traced while the sizes and the lock are
    // checked.
    setenv("ORVO_SQL_TRACE", trace.c_str(), 1);
    EXPECT_EQ(Count(*cn, "SELECT count(*) FROM item"), 3);
    unsetenv("ORVO_SQL_TRACE");
    EXPECT_EQ(std::filesystem::file_size(trace), before);
    EXPECT_TRUE(OthersSeeASharedLock(wal));
  }
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
}

}  // namespace
}  // namespace orvo::db
