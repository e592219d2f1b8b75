// The input readers: CSV records, priority records from JSON and CSV, and the property strings
// that the program builds or reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "dsn.h"
#include "orvo/error.h"
#include "parse/cparse.h"
#include "platform/db/connection_string.h"
#include "priority_input.h"

namespace orvo::cli {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Either line end closes a record, and the last one needs none: "a,b\n1,2" still gives two
// records. A comma right before the line end leaves an empty last field, so "a," reads as two
// fields. Inside quotes, commas and line breaks belong to the field and a doubled quote stands for
// one.
TEST(ParseCsvTest, Records) {
  static const struct {
    const char* text;
    Records records;
  } cases[] = {
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"a,\r\n", {{"a", ""}}},
      {"\"x,y\",\"say \"\"hi\"\"\"\r\n", {{"x,y", "say \"hi\""}}},
      {"\"two\r\nlines\",z\r\n", {{"two\r\nlines", "z"}}},
      {"\"\",1", {{"", "1"}}},
      {"工序,一\r\n", {{"工序", "一"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCsv(c.text, "input"), c.records) << c.text;
}

TEST(ParseCsvTest, MalformedQuotes) {
  // In the first text the quote is still open when the input ends. In the second, a character
  // follows the closing quote where a comma or a line end must stand.
  for (const char* text : {"\"open,1\r\n", "\"a\"b,1\r\n"}) {
    EXPECT_THROW(ParseCsv(text, "input"), Error) << text;
  }
}

// Items count from 1, as the tests below read 1 to Count(). The pointer can be checked for null
// before the record is used, which turns a wrong element into a test failure and not a crash.
std::shared_ptr<brix::Dictionary> RecordAt(const brix::Vector& v, int32_t i) {
  return ObjectAs<brix::Dictionary>(v.Item(i));
}

// The type of a JSON value carries over: 21 becomes an int32, 5000000000 is above 2147483647 and
// becomes an int64, 7.5 a double, and the quoted "22" stays text and is not turned into a number.
TEST(PriorityRecordsTest, JsonArrayOfObjects) {
  auto v = ReadPriorityRecords(
      "[{\"FWBInterID\": 21, \"FPriority\": 3}, {\"FWBInterID\": \"22\", \"FPriority\": 7.5, "
      "\"Note\": \"x\"}, {\"FWBInterID\": 5000000000}]",
      "input");
  ASSERT_EQ(v->Count(), 3);
  auto r1 = RecordAt(*v, 1);
  // An ASSERT, since it ends the test before the next lines dereference the pointer.
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(r1->Value("FWBInterID"), Variant(int32_t{21}));
  EXPECT_EQ(r1->Value("FPriority"), Variant(int32_t{3}));
  auto r2 = RecordAt(*v, 2);
  EXPECT_EQ(r2->Value("FWBInterID"), Variant("22"));
  EXPECT_EQ(r2->Value("FPriority"), Variant(7.5));
  EXPECT_EQ(r2->Value("Note"), Variant("x"));
  EXPECT_EQ(RecordAt(*v, 3)->Value("FWBInterID"), Variant(int64_t{5000000000}));
  // A record without FPriority is accepted in JSON, and the absent key reads as Empty, which is
  // not the Null that a JSON null gives.
  EXPECT_TRUE(RecordAt(*v, 3)->Value("FPriority").is_empty());
}

TEST(PriorityRecordsTest, RecordSetAsTheProgramWritesIt) {
  // Rows as objects, or as arrays in the order of the columns: each row is a record with all its
  // columns.
  static const char* const inputs[] = {
      R"({"columns": [{"name": "FWBInterID", "type": "int"}, {"name": "FName", "type": "text"},
          {"name": "FPriority", "type": "int"}],
          "rows": [{"FWBInterID": 1021, "FName": "工序", "FPriority": 3},
                   {"FWBInterID": 1022, "FName": null, "FPriority": 4}]})",
      R"({"columns": [{"name": "FWBInterID", "type": "int"}, {"name": "FName", "type": "text"},
          {"name": "FPriority", "type": "int"}],
          "rows": [[1021, "工序", 3], [1022, null, 4]]})",
  };
  // Both texts hold the same two rows, so one set of checks shows that the two row layouts read
  // alike.
  for (const char* text : inputs) {
    auto vec = ReadPriorityRecords(text, "input");
    ASSERT_EQ(vec->Count(), 2) << text;
    auto first = RecordAt(*vec, 1);
    auto second = RecordAt(*vec, 2);
    ASSERT_TRUE(first && second) << text;
    EXPECT_EQ(first->Value("FWBInterID"), Variant(int32_t{1021}));
    EXPECT_EQ(first->Value("FPriority"), Variant(int32_t{3}));
    EXPECT_EQ(first->Value("FName"), Variant("工序"));
    EXPECT_EQ(second->Value("FPriority"), Variant(int32_t{4}));
    // A JSON null keeps its entry, with the type Null; it is not dropped like an empty CSV field.
    EXPECT_EQ(second->Value("FName").type(), VarType::kNull);
  }
  // No rows means no records, and here the missing FPriority column is no error, while a CSV
  // header without it is refused.
  EXPECT_EQ(ReadPriorityRecords(R"({"columns": [], "rows": []})", "input")->Count(), 0);
}

// The count stays 5 and each element keeps its position: a number, a text and a null come through
// as plain values, the inner array as a Vector of its own. The reader does not refuse them.
TEST(PriorityRecordsTest, ElementsThatAreNotObjectsStayAsTheyAre) {
  auto v =
      ReadPriorityRecords("[{\"FWBInterID\": 1, \"FPriority\": 1}, 5, \"x\", null, [1]]", "input");
  ASSERT_EQ(v->Count(), 5);
  EXPECT_NE(RecordAt(*v, 1), nullptr);
  EXPECT_EQ(v->Item(2), Variant(int32_t{5}));
  EXPECT_EQ(v->Item(3), Variant("x"));
  EXPECT_TRUE(v->Item(4).is_null());
  EXPECT_NE(ObjectAs<brix::Vector>(v->Item(5)), nullptr);
}

TEST(PriorityRecordsTest, CsvWithHeader) {
  // The byte order mark is a literal of its own because a hex escape takes in every hex digit that
  // follows: joined to the header, the f of "fpriority" would become part of the last escape. The
  // mark must be skipped, and header names match whatever their case.
  auto v = ReadPriorityRecords(
      "\xEF\xBB\xBF"
      "fpriority,Note,FWBINTERID\r\n3,a,21\r\n,\"b,c\",22\r\n\r\n 5 ,,x\r\n",
      "input");
  // Four line ends follow the header's records, but the blank line between "22" and " 5 " makes no
  // record.
  ASSERT_EQ(v->Count(), 3);
  auto r1 = RecordAt(*v, 1);
  EXPECT_EQ(r1->Value("FWBInterID"), Variant(int32_t{21}));
  EXPECT_EQ(r1->Value("FPriority"), Variant(int32_t{3}));
  EXPECT_EQ(r1->Value("Note"), Variant("a"));
  EXPECT_FALSE(RecordAt(*v, 2)->Exists("FPriority"));  // an empty field is no entry
  // The blanks around " 5 " are dropped before the field is read as a number; "x" is no number and
  // stays text.
  EXPECT_EQ(RecordAt(*v, 3)->Value("FPriority"), Variant(int32_t{5}));
  EXPECT_EQ(RecordAt(*v, 3)->Value("FWBInterID"), Variant("x"));
}

// A header alone is valid input with nothing in it, unlike the empty and blank texts in
// InputErrors.
TEST(PriorityRecordsTest, HeaderOnlyCsvIsAnEmptyVector) {
  EXPECT_EQ(ReadPriorityRecords("FWBInterID,FPriority\r\n", "input")->Count(), 0);
}

TEST(PriorityRecordsTest, InputErrors) {
  static const char* const inputs[] = {
      "",                     // empty
      " \r\n",                // blank
      "{\"FWBInterID\": 1}",  // an object, not an array nor a record set
      "{\"rows\": {}}",       // a record set whose rows are no array
      "{\"columns\": [{\"name\": \"FWBInterID\"}], \"rows\": [[1, 2]]}",  // more values than
                                                                          // columns
      "[{\"FWBInterID\": 1,}]",                                           // malformed JSON
      "FWBInterID,Priority\r\n1,2\r\n",     // header without FPriority
      "FWBInterID,FPriority\r\n1,2,3\r\n",  // a record with more fields than the header
  };
  for (const char* text : inputs) {
    EXPECT_THROW(ReadPriorityRecords(text, "input"), Error) << text;
  }
}

// The string is taken apart in two steps, as it is nested: CParse splits the outer pairs and hands
// out the ConnectString value, and ConnectionString splits that one. The paths hold characters
// with a meaning in either syntax (semicolon, equals sign, quotes, a leading space) and must come
// back unchanged.
TEST(DsnTest, EmbeddedDatabaseReadsBackThroughBothParsers) {
  static const char* const paths[] = {
      "/var/erp/erp.db",    "relative.db", "/tmp/a;Provider=Other/x.db",
      "/tmp/it's \"q\".db", "/tmp/a=b.db", " lead.db",
      "/tmp/工厂.db",
  };
  for (const char* path : paths) {
    std::string dsn = EmbeddedDsn(path, "3.40.1");
    CParse parser;
    parser.ParseString(dsn);
    EXPECT_EQ(parser.ConDBMSName(), "SQLite");
    EXPECT_EQ(parser.ConDBMSVersion(), "3.40.1");
    auto cs = db::ConnectionString::Parse(parser.ConStr());
    EXPECT_EQ(cs.provider(), "SQLite") << dsn;
    EXPECT_EQ(cs.Get("Data Source").value_or("?"), path) << dsn;
    // Exactly Provider and Data Source: the path "/tmp/a;Provider=Other/x.db" must not be split
    // into a further pair.
    EXPECT_EQ(cs.pairs().size(), 2u) << dsn;
  }
  EXPECT_EQ(EmbeddedDsn("/var/erp/erp.db", "3.40.1"),
            "ConnectString={Provider=SQLite;Data Source=/var/erp/erp.db};DBMS Name=SQLite;"
            "DBMS Version=3.40.1");
  // The path is written between the braces of ConnectString, so one with a closing brace is
  // refused, as is an empty one.
  EXPECT_THROW(EmbeddedDsn("/tmp/a}b.db", "3"), UsageError);
  EXPECT_THROW(EmbeddedDsn("", "3"), UsageError);
}

// A semicolon is added just where the string does not end in one already, so "A=1" and "A=1;" both
// get a single separator.
TEST(DsnTest, LanguagePair) {
  EXPECT_EQ(WithLanguage("A=1", "en"), "A=1;Language=en");
  EXPECT_EQ(WithLanguage("A=1;", "chs"), "A=1;Language=chs");
  // Values that are empty or hold a separator, an equals sign, a space or braces are refused;
  // "en;Language=chs" would otherwise add a second pair.
  for (const char* bad : {"", "en;Language=chs", "c=h", "a b", "{x}"}) {
    EXPECT_THROW(WithLanguage("A=1", bad), UsageError) << bad;
  }
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty names the language; an empty
// one is passed over, as the C library passes it over.
TEST(DsnTest, LanguageOfTheEnvironmentAndOfTheCommandLine) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  // The environment belongs to the whole process, so the four variables are put back at the end.
  // An optional tells a variable that was unset from one that was set but empty, and the text is
  // copied because later setenv calls may invalidate what getenv returned.
  std::vector<Saved> saved;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "ORVO_DSN"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  // Null removes the variable and "" sets it to empty, two cases the table below keeps apart.
  auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  // The territory picks the Chinese code: zh_CN gives chs, zh_TW and zh_HK give cht. In the third
  // row LC_ALL wins over two variables that say en_US.
  static const struct {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* language;
  } environments[] = {
      {"", nullptr, "en_US.UTF-8", "en"},       {"", "", "zh_CN.UTF-8", "chs"},
      {"zh_TW.UTF-8", "en_US", "en_US", "cht"}, {nullptr, "zh_HK", "en_US", "cht"},
      {"C.UTF-8", nullptr, "en_US.UTF-8", ""},  // C names no language and is not passed over
      {nullptr, nullptr, nullptr, ""},
  };
  set("ORVO_DSN", nullptr);
  for (const auto& e : environments) {
    set("LC_ALL", e.lc_all);
    set("LC_MESSAGES", e.lc_messages);
    set("LANG", e.lang);
    EXPECT_EQ(LanguageFromLocale(), e.language)
        << (e.lc_all ? e.lc_all : "-") << " " << (e.lang ? e.lang : "-");
  }

  // Before the command line is parsed: --language, else the property string's pair, else the
  // locale's.
  set("LC_ALL", nullptr);
  set("LC_MESSAGES", nullptr);
  set("LANG", "en_US.UTF-8");
  // LANG stays en_US.UTF-8 for these rows, so an "en" without a --language en comes from the
  // locale. Codes come back in lower case, and the option may stand before or after the command.
  static const struct {
    std::vector<std::string> args;
    const char* orvo_dsn;
    const char* language;
  } commands[] = {
      {{"teams"}, nullptr, "en"},
      {{"--language", "CHS", "teams"}, nullptr, "chs"},
      {{"teams", "--language=cht"}, nullptr, "cht"},
      {{"--language", "fr", "teams"}, nullptr, "en"},  // refused later, in English
      {{"--dsn", "A=1;Language=chs", "teams"}, nullptr, "chs"},
      {{"--dsn=A=1;language=CHT", "teams"}, nullptr, "cht"},
      {{"teams"}, "A=1;Language=chs", "chs"},
      {{"--db", "x.db", "teams"}, "A=1;Language=chs", "en"},  // ORVO_DSN is not used
      {{"--language", "en", "--dsn", "A=1;Language=chs", "teams"}, nullptr, "en"},
  };
  for (const auto& c : commands) {
    set("ORVO_DSN", c.orvo_dsn);
    // A copy, because argv needs writable characters. The program name goes in before the pointers
    // are taken: an insert afterwards would leave them dangling.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "orvo-priority");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    EXPECT_EQ(LanguageOfArguments(static_cast<int>(argv.size()), argv.data()), c.language)
        << args[1];
  }
  // The checks above are EXPECTs, which do not leave the test, so a failed one still gets here and
  // the environment is restored.
  for (const auto& s : saved) set(s.name, s.value ? s.value->c_str() : nullptr);
}

// A property string that cannot name a database says what is wrong with it, and never shows it.
TEST(DsnTest, MalformedPropertyStringsSayWhatIsWrong) {
  static const struct {
    const char* dsn;
    const char* says;
  } cases[] = {
      {"erp.db", "is not a list of KEY=VALUE pairs"},
      {"DBMS Name=SQLite;Password=hunter22", "has no ConnectString"},
  };
  for (const auto& c : cases) {
    // Caught by hand and not with EXPECT_THROW, as the message itself is examined: it must hold
    // the expected phrase and must not repeat the password from the second string.
    try {
      CheckPropertyString(c.dsn);
      ADD_FAILURE() << "taken: " << c.dsn;
    } catch (const UsageError& e) {
      const std::string said = e.what();
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
      EXPECT_EQ(said.find("hunter22"), std::string::npos) << said;
    }
  }
  // ConnectString is enough; the DBMS name and version may be left out.
  EXPECT_NO_THROW(CheckPropertyString("ConnectString={Provider=SQLite;Data Source=x.db}"));
  EXPECT_NO_THROW(CheckPropertyString("ConnectString={Provider=SQLite};A=1;a=2"));  // the service's
}

TEST(DsnTest, LanguageCodesAndPairsOfTheString) {
  EXPECT_EQ(RequireLanguage("en"), "en");
  EXPECT_EQ(RequireLanguage("CHT"), "cht");
  // The whole text must be a code: "english" and "en;" begin with one and are still refused.
  for (const char* bad : {"fr", "", "english", "en;"}) {
    try {
      RequireLanguage(bad);
      ADD_FAILURE() << bad;
    } catch (const UsageError& e) {
      // The message lists the accepted codes, so the user sees what to type instead.
      EXPECT_NE(std::string(e.what()).find("chs, cht, en"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(HasLanguagePair("A=1;Language=en"));
  // Case and the blanks around the key and the value do not matter.
  EXPECT_TRUE(HasLanguagePair("ConnectString={x};language = chs;"));
  EXPECT_TRUE(HasLanguagePair("Language=en;A=1;A=2"));  // before the repeated key
  // Text between braces is the value of ConnectString, so a Language inside it is no pair of the
  // outer string.
  EXPECT_FALSE(HasLanguagePair("ConnectString={Language=en};DBMS Name=SQLite"));
  EXPECT_FALSE(HasLanguagePair("A=1"));
  EXPECT_FALSE(HasLanguagePair(""));
}

TEST(DsnTest, DsnFile) {
  // The process id keeps test processes that run at the same time off each other's file.
  std::string path = ::testing::TempDir() + "dsn_test_" + std::to_string(::getpid()) + ".txt";
  // The stream is a temporary, closed at the end of the statement, so the text is on file before
  // ReadDsnFile opens it. Binary mode keeps the line ends as given.
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  // The mark and the final line end are not part of the string read back. The literal is split
  // since the C of "ConnectString" is a hex digit too.
  write(
      "\xEF\xBB\xBF"
      "ConnectString={Provider=SQLite;Data Source=x.db};DBMS Name=SQLite\r\n");
  EXPECT_EQ(ReadDsnFile(path), "ConnectString={Provider=SQLite;Data Source=x.db};DBMS Name=SQLite");
  // One string per file: a second line is an error, not a continuation.
  write("A=1\nB=2\n");
  EXPECT_THROW(ReadDsnFile(path), UsageError);
  write("\n");
  EXPECT_THROW(ReadDsnFile(path), UsageError);
  std::remove(path.c_str());
  // A file that is gone gives the same UsageError as one with unusable content.
  EXPECT_THROW(ReadDsnFile(path), UsageError);
}

}  // namespace
}  // namespace orvo::cli
