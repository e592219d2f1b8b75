// orvo-priority run as a process, as scripts and operators run it: every command on a generated
// database in each format, exact values on a small plant loaded with --data, exit statuses,
// usage errors, the ways of giving the property string, and the update's transaction.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "run_program.h"
#include "support/tds_server.h"

namespace orvo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The path comes from a macro that the build has to define as a string literal; without it this
// file does not compile.
const char* const kProgram = ORVO_PRIORITY_PROGRAM;
// The day that the plant's expected rows and the demo data are built around. Another value would
// change which lines count as earlier open ones.
constexpr const char* kDay = "2026-03-02";

// The caller's locale is replaced by English unless a test sets it: the language of messages
// follows it.
ProgramRun Cli(const std::vector<std::string>& args, const std::string& input = "",
               std::map<std::string, std::string> env = {}) {
  // try_emplace leaves a value given by the test alone. LC_ALL and LC_MESSAGES outrank LANG, so
  // they are emptied for LANG to decide, and an empty ORVO_DSN keeps a database set in the
  // caller's environment out of the tests.
  for (const char* variable : {"ORVO_DSN", "LC_ALL", "LC_MESSAGES"}) env.try_emplace(variable, "");
  env.try_emplace("LANG", "en_US.UTF-8");
  return RunProgram(kProgram, args, input, env);
}

// Shown with a failed check. Each stream is cut at 2000 bytes, because a list of work bills would
// otherwise fill the log.
std::string Describe(const ProgramRun& r) {
  return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out.substr(0, 2000) +
         "\n--- stderr\n" + r.err.substr(0, 2000);
}

void WriteFile(const std::string& path, const std::string& text) {
  // Binary mode keeps "\r\n" as given. The stream is a temporary that closes at the end of the
  // statement, so the file is complete before a program is started on it.
  std::ofstream(path, std::ios::binary) << text;
}

// Two databases for the whole suite: demo data around kDay, and the small plant of
// data/plant.json, whose rows the tests know one by one.
class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder. A folder left by an earlier process with the same id is removed first.
    dir_ = new std::string(::testing::TempDir() + "orvo_priority_program_" +
                           std::to_string(::getpid()));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    generated_ = new std::string(*dir_ + "/generated.db");
    // The fixed day, number of lines and seed are there so that each run gets the same demo data.
    ProgramRun r = Cli({"init-db", *generated_, "--date", kDay, "--lines", "400", "--seed", "7"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    // It says what it made, on standard error: standard output stays for the data.
    EXPECT_EQ(r.err.rfind("Created " + *generated_ + ": 400 work-bill lines, ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete generated_;
  }
  // A fresh copy of the plant for each test, so that updates do not leak between tests.
  void SetUp() override {
    // Named after the running test, so each test owns its file and may update it freely.
    plant_ =
        *dir_ + "/plant-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
    // init-db refuses an existing file unless --force is given, so a leftover has to go first.
    fs::remove(plant_);
    ProgramRun r = Cli({"init-db", plant_, "--empty", "--data", PlantJson()});
    ASSERT_EQ(r.status, 0) << Describe(r);
  }
  static std::string PlantJson() {
    return std::string(ORVO_SOURCE_DIR) + "/tests/apps/data/plant.json";
  }

  // The plant's work bills of kDay as JSON (all work centres, earlier open days included).
  json PlantBills(std::vector<std::string> extra = {}) {
    // The options before the command name are global and those after it belong to the command.
    // Extra arguments are appended, so they are read as options of work-bills.
    std::vector<std::string> args{"--db", plant_, "--format", "json", "work-bills", "--date", kDay};
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramRun r = Cli(args);
    EXPECT_EQ(r.status, 0) << Describe(r);
    return json::parse(r.out);
  }
  // FWBInterID -> FPriority of the plant's lines of kDay and before.
  std::map<int, int> PlantPriorities() {
    json doc = PlantBills({"--not-closed"});
    std::map<int, int> out;
    size_t id = Column(doc, "FWBInterID"), pr = Column(doc, "FPriority");
    for (const auto& row : doc["rows"]) out[row[id].get<int>()] = row[pr].get<int>();
    return out;
  }
  // In the default JSON form rows are arrays without names, so a value is found through its
  // position in "columns". Looking it up here keeps the tests independent of the column order.
  static size_t Column(const json& doc, const std::string& name) {
    for (size_t i = 0; i < doc["columns"].size(); ++i) {
      if (doc["columns"][i]["name"] == name) return i;
    }
    // A static helper that returns a value cannot use ASSERT. It records the failure and returns
    // 0, so the caller goes on with the wrong column but the test still fails.
    ADD_FAILURE() << "no column " << name;
    return 0;
  }

  static std::string* dir_;
  // Shared by the whole suite and written to by SetPrioritiesInEachFormatOnTheDemoData, so no test
  // may count on the priorities that init-db gave it.
  static std::string* generated_;
  std::string plant_;
};

std::string* ProgramTest::dir_ = nullptr;
std::string* ProgramTest::generated_ = nullptr;

TEST_F(ProgramTest, VersionAndHelp) {
  ProgramRun v = Cli({"--version"});
  EXPECT_EQ(v.status, 0);
  // The exact text, so a new version number of the program has to be entered here as well.
  EXPECT_EQ(v.out, "orvo-priority 2.0.0\n");
  ProgramRun h = Cli({"--help"});
  EXPECT_EQ(h.status, 0);
  for (const char* command : {"init-db", "work-bills", "set-priorities", "work-centres",
                              "work-centre-groups", "teams", "server-date", "--dsn-file"}) {
    EXPECT_NE(h.out.find(command), std::string::npos) << command;
  }
  ProgramRun wh = Cli({"work-bills", "--help"});
  EXPECT_EQ(wh.status, 0);
  EXPECT_NE(wh.out.find("--work-centre"), std::string::npos) << wh.out;
  EXPECT_NE(wh.out.find("--not-closed"), std::string::npos) << wh.out;
}

// The help and the usage errors speak the language of the run, with the punctuation of that
// language, and nothing of another.
TEST_F(ProgramTest, HelpAndUsageErrorsFollowTheLanguage) {
  // The @stroke modifier of zh_TW has to be ignored. C.UTF-8 names no language at all and gives
  // the Traditional Chinese default, the same as zh_TW.
  static const struct {
    std::map<std::string, std::string> env;
    const char* usage;    // the help's first heading
    const char* heading;  // the global options' heading
    const char* try_line;
    const char* foreign;  // a text of another language that must not appear
  } cases[] = {
      {{{"LANG", "en_US.UTF-8"}},
       "Usage: orvo-priority",
       "Global options:",
       "Try 'orvo-priority work-bills --help'.",
       "选项"},
      {{{"LANG", "zh_CN.UTF-8"}},
       "用法：orvo-priority",
       "全局选项：",
       "请运行“orvo-priority work-bills --help”查看用法。",
       "Print this help"},
      {{{"LC_ALL", ""}, {"LANG", "zh_TW@stroke"}},
       "用法：orvo-priority",
       "全域選項：",
       "請執行「orvo-priority work-bills --help」查看用法。",
       "Print this help"},
      {{{"LANG", "C.UTF-8"}},
       "用法：orvo-priority",
       "全域選項：",  // the system's default
       "請執行「orvo-priority work-bills --help」查看用法。",
       "Print this help"},
  };
  for (const auto& c : cases) {
    ProgramRun h = Cli({"--help"}, "", c.env);
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find(c.usage), std::string::npos) << h.out;
    EXPECT_NE(h.out.find(c.heading), std::string::npos) << h.out;
    EXPECT_EQ(h.out.find(c.foreign), std::string::npos) << h.out;
    ProgramRun wh = Cli({"work-bills", "--help"}, "", c.env);
    EXPECT_EQ(wh.out.find(c.foreign), std::string::npos) << wh.out;
    // work-bills without --date is a usage error, which is a simple way to get the line that
    // points at the help.
    ProgramRun r = Cli({"--db", plant_, "work-bills"}, "", c.env);
    EXPECT_EQ(r.status, 2);
    // The line breaks on both sides require the hint to be a line of its own, after the reason.
    EXPECT_NE(r.err.find(std::string("\n") + c.try_line + "\n"), std::string::npos) << r.err;
  }
  // --language and the property string's pair choose the help's language too.
  EXPECT_NE(Cli({"--language", "cht", "--help"}).out.find("全域選項："), std::string::npos);
  // A=1 names no database, so the Language pair has to be taken from the string before anything
  // checks that the rest is usable.
  EXPECT_NE(Cli({"--dsn", "A=1;Language=chs", "--help"}).out.find("全局选项："), std::string::npos);
  // The checks of the input, in the language of the property string.
  ProgramRun refused = Cli({"--dsn",
                            "ConnectString={Provider=SQLite;Data Source=" + plant_ +
                                "};DBMS Name=SQLite;DBMS Version=3;Language=cht",
                            "set-priorities"},
                           "FWBInterID,FPriority\r\n1001,5x\r\n");
  // The data was refused, which is status 3; status 2 stands for a mistake in the command line.
  EXPECT_EQ(refused.status, 3) << Describe(refused);
  EXPECT_EQ(refused.err,
            "orvo-priority: set-priorities: 標準輸入：第 2 行，FPriority：\"5x\" 不是整數\n");
}

// What a person reads: --expanded chooses the table also when the output is piped, --no-header
// drops the row count with the header, a TSV and a text for Null serve scripts.
TEST_F(ProgramTest, OutputForAPersonAndForScriptsWhenPiped) {
  ProgramRun expanded = Cli({"--db", plant_, "--expanded", "work-centres"});
  EXPECT_EQ(expanded.status, 0) << Describe(expanded);
  // rfind with position 0 looks at the very beginning only, so this reads "starts with". The same
  // form is used throughout these tests.
  EXPECT_EQ(expanded.out.rfind("-[ RECORD 1 ]", 0), 0u) << expanded.out;
  ProgramRun bare = Cli({"--db", plant_, "--format", "table", "--no-header", "work-centres"});
  EXPECT_EQ(bare.status, 0) << Describe(bare);
  EXPECT_EQ(bare.out.find("rows)"), std::string::npos) << bare.out;
  EXPECT_EQ(bare.out.find("FNumber"), std::string::npos) << bare.out;
  ProgramRun tsv = Cli({"--db", plant_, "--format", "tsv", "--columns", "FWBInterID,FPriority",
                        "work-bills", "--date", kDay, "--not-closed"});
  EXPECT_EQ(tsv.status, 0) << Describe(tsv);
  EXPECT_EQ(tsv.out.rfind("FWBInterID\tFPriority\n", 0), 0u) << tsv.out;
  EXPECT_NE(tsv.out.find("\n1001\t2\n"), std::string::npos) << tsv.out;
  ProgramRun csv =
      Cli({"--db", plant_, "--format", "csv", "work-bills", "--date", kDay, "--not-closed"});
  ProgramRun nulls = Cli({"--db", plant_, "--format", "csv", "--null", "NULL", "work-bills",
                          "--date", kDay, "--not-closed"});
  EXPECT_EQ(nulls.status, 0) << Describe(nulls);
  EXPECT_NE(nulls.out.find(",NULL"), std::string::npos) << nulls.out;
  // The same list without --null has no such text, so the NULL found above comes from the option
  // and not from the data.
  EXPECT_EQ(csv.out.find("NULL"), std::string::npos) << csv.out;
}

// --date today, yesterday and tomorrow count from the database server's day.
TEST_F(ProgramTest, DateWordsCountFromTheServersDay) {
  ProgramRun now = Cli({"--db", *generated_, "--format", "csv", "server-date"});
  ASSERT_EQ(now.status, 0) << Describe(now);
  // The CSV is a header, CR LF and the value; the ten characters after the first line break are
  // the day, YYYY-MM-DD.
  const std::string today = now.out.substr(now.out.find("\r\n") + 2, 10);
  for (const char* word : {"today", "yesterday", "tomorrow"}) {
    ProgramRun r = Cli({"--db", *generated_, "--format", "json", "--columns", "FWBInterID",
                        "work-bills", "--date", word, "--not-closed"});
    EXPECT_EQ(r.status, 0) << word << Describe(r);
  }
  ProgramRun by_word = Cli(
      {"--db", *generated_, "--format", "csv", "work-bills", "--date", "today", "--not-closed"});
  ProgramRun by_day =
      Cli({"--db", *generated_, "--format", "csv", "work-bills", "--date", today, "--not-closed"});
  // Equal output for the word and for the day that the server reported shows that "today" is the
  // server's day, whatever clock or time zone the program runs under.
  EXPECT_EQ(by_word.out, by_day.out);
}

// Every command in every format on the generated database.
TEST_F(ProgramTest, EveryCommandInEachFormat) {
  const std::vector<std::vector<std::string>> commands = {
      {"work-bills", "--date", kDay},
      {"work-bills", "--date", kDay, "--not-closed", "--method", "0"},
      {"work-centres"},
      {"work-centre-groups"},
      {"teams"},
      {"server-date"},
  };
  // Six commands in three formats give 18 runs, each of which has to leave standard error empty.
  for (const auto& command : commands) {
    for (const char* format : {"table", "csv", "json"}) {
      std::vector<std::string> args{"--db", *generated_, "--format", format};
      args.insert(args.end(), command.begin(), command.end());
      ProgramRun r = Cli(args);
      SCOPED_TRACE(command[0] + std::string(" ") + format);
      ASSERT_EQ(r.status, 0) << Describe(r);
      EXPECT_TRUE(r.err.empty()) << r.err;
      ASSERT_FALSE(r.out.empty());
      if (std::string(format) == "json") {
        json doc = json::parse(r.out);  // throws, failing the test, on invalid JSON
        // teams answers with two record sets, so its JSON is an object with one document per name,
        // not a single list with "rows" at the top.
        if (command[0] == "teams") {
          EXPECT_TRUE(doc["Team"]["rows"].is_array());
          EXPECT_TRUE(doc["Emp"]["rows"].is_array());
        } else if (command[0] == "server-date") {
          // server-date has a single value and no rows; regex_match must cover the whole string,
          // so a fraction or a zone behind the seconds would fail.
          EXPECT_TRUE(std::regex_match(doc["date"].get<std::string>(),
                                       std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
        } else {
          EXPECT_FALSE(doc["rows"].empty()) << "the demo data has rows for this";
        }
      } else if (std::string(format) == "csv" && command[0] != "server-date") {
        EXPECT_NE(r.out.find("\r\n"), std::string::npos);
      }
    }
  }
}

TEST_F(ProgramTest, SetPrioritiesInEachFormatOnTheDemoData) {
  json bills =
      json::parse(Cli({"--db", *generated_, "--format", "json", "work-bills", "--date", kDay}).out);
  ASSERT_FALSE(bills["rows"].empty());
  size_t id = Column(bills, "FWBInterID"), pr = Column(bills, "FPriority");
  // The ids of the demo data are not known beforehand, so the test takes one from the list and
  // looks for it again afterwards.
  int line = bills["rows"][0][id].get<int>();
  static const struct {
    const char* format;
    const char* out;
  } cases[] = {
      {"table", "1 priority written\n"},
      {"csv", "updated\r\n1\r\n"},
      {"json", "{\"updated\": 1}\n"},
  };
  // Raised before each write, so the three formats write 41, 42 and 43. Equal values would hide a
  // run that reported success without writing.
  int priority = 40;
  for (const auto& c : cases) {
    std::string input = "[{\"FWBInterID\": " + std::to_string(line) +
                        ", \"FPriority\": " + std::to_string(++priority) + "}]";
    ProgramRun r = Cli({"--db", *generated_, "--format", c.format, "set-priorities"}, input);
    ASSERT_EQ(r.status, 0) << c.format << Describe(r);
    EXPECT_EQ(r.out, c.out) << c.format;
  }
  json after =
      json::parse(Cli({"--db", *generated_, "--format", "json", "work-bills", "--date", kDay}).out);
  bool seen = false;
  for (const auto& row : after["rows"]) {
    if (row[id] == line) {
      EXPECT_EQ(row[pr], priority);
      seen = true;
    }
  }
  // Without this the test would pass if the line had dropped out of the list, since the comparison
  // above would never run.
  EXPECT_TRUE(seen);
}

TEST_F(ProgramTest, WorkBillsOfTheDemoDataNarrowToOneWorkCentre) {
  // The full list is the reference: the lines of one centre are counted in it, then compared with
  // what the filter returns.
  json all =
      json::parse(Cli({"--db", *generated_, "--format", "json", "work-bills", "--date", kDay}).out);
  ASSERT_FALSE(all["rows"].empty());
  json centres = json::parse(Cli({"--db", *generated_, "--format", "json", "work-centres"}).out);
  size_t id = Column(centres, "FItemID"), name = Column(centres, "FName");
  size_t wc = Column(all, "FWorkCenter");
  // The first centre named in the list: filtering by its id keeps exactly its lines.
  std::string first = all["rows"][0][wc].get<std::string>();
  int centre_id = -1;
  for (const auto& row : centres["rows"]) {
    // The bills show the centre's name and the filter wants its id. The last match is kept, so
    // this relies on names being unique in the demo data.
    if (row[name] == first) centre_id = row[id].get<int>();
  }
  ASSERT_NE(centre_id, -1);
  size_t expected = 0;
  // The comparison gives true or false, which adds 1 or 0.
  for (const auto& row : all["rows"]) expected += row[wc] == first;
  json one = json::parse(Cli({"--db", *generated_, "--format", "json", "work-bills", "--date", kDay,
                              "--work-centre", std::to_string(centre_id)})
                             .out);
  EXPECT_EQ(one["rows"].size(), expected);
  for (const auto& row : one["rows"]) EXPECT_EQ(row[wc], first);
}

TEST_F(ProgramTest, PlantWorkBillsCarryExactValues) {
  ProgramRun r = Cli(
      {"--db", plant_, "--format", "json", "work-bills", "--date", kDay, "--work-centre", "10"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  // The decimal keeps its ten places in the JSON text, as a number.
  EXPECT_NE(r.out.find("10.0000000000"), std::string::npos) << r.out;
  json doc = json::parse(r.out);
  // Two lines of centre 10 fall on this day. 1001 stands first because it starts earlier, although
  // 1002 has the smaller priority number.
  ASSERT_EQ(doc["rows"].size(), 2u);
  const json& first = doc["rows"][0];
  EXPECT_EQ(first[Column(doc, "FWBInterID")], 1001);
  EXPECT_EQ(first[Column(doc, "FWorkCenter")], "装配一线");
  EXPECT_EQ(first[Column(doc, "FTeam")], "甲班");
  EXPECT_EQ(first[Column(doc, "FWorker")], "张三");
  EXPECT_EQ(first[Column(doc, "FDevice")], "压机");
  EXPECT_EQ(first[Column(doc, "FPlanStartDate")], "2026-03-02T08:00:00");
  EXPECT_EQ(first[Column(doc, "FDate")], "2026-03-01T00:00:00");     // the bill's day, at midnight
  EXPECT_EQ(first[Column(doc, "FRemainTime")].get<double>(), 11.0);  // 2 + 3 x 3
  EXPECT_EQ(doc["columns"][Column(doc, "FAuxQtyPlan")]["type"], "decimal(28,10)");
  const json& second = doc["rows"][1];
  EXPECT_EQ(second[Column(doc, "FWBInterID")], 1002);                // later in the day
  EXPECT_EQ(second[Column(doc, "FRemainTime")].get<double>(), 0.0);  // finished beyond plan
  // A line without a team is still listed, with null in place of the name; it must not vanish
  // because nothing matches its team.
  EXPECT_TRUE(second[Column(doc, "FTeam")].is_null());

  // The earlier open line comes with --not-closed only.
  EXPECT_EQ(PlantBills()["rows"].size(), 2u);
  // Work centre, team, worker and device are left open here, so the third row is 1003, the open
  // line of an earlier day.
  EXPECT_EQ(PlantBills({"--not-closed"})["rows"].size(), 3u);
  EXPECT_EQ(PlantBills({"--team", "701"})["rows"].size(), 1u);
  EXPECT_EQ(PlantBills({"--worker", "801"})["rows"].size(), 1u);
  // An id that nothing carries gives an empty list and status 0, as PlantBills checks; it is not
  // an error.
  EXPECT_EQ(PlantBills({"--device", "999"})["rows"].size(), 0u);
}

// Each option of work-bills reaches its key of the filter: the statement the service sends shows
// every condition and the sort key.
TEST_F(ProgramTest, WorkBillOptionsFillEveryFilterKey) {
  // The trace is how the test sees the SQL from outside the process: one JSON object per line,
  // with the statement under "text".
  std::string trace = *dir_ + "/trace-" + std::to_string(::getpid()) + ".jsonl";
  // A file left from before could supply a matching statement of another run.
  fs::remove(trace);
  ProgramRun r =
      // Numbers are decimal also with leading zeros.
      Cli({"--db", plant_, "--format", "csv", "work-bills", "--date", kDay, "--work-centre", "010",
           "--team", "-1", "--worker", "0801", "--device", "+901", "--not-closed", "--method", "1"},
          "", {{"ORVO_DSN", ""}, {"ORVO_SQL_TRACE", trace}});
  ASSERT_EQ(r.status, 0) << Describe(r);
  std::ifstream in(trace);
  std::string line, statement;
  while (std::getline(in, line)) {
    std::string text = json::parse(line)["text"];
    // The trace may hold other statements too; the last one that reads from icmo is the list.
    if (text.find("FROM icmo") != std::string::npos) statement = text;
  }
  ASSERT_FALSE(statement.empty());
  // "010" must give 10 and not the octal 8, "0801" gives 801, "+901" loses its sign and -1 keeps
  // it. The DateDiff part comes from --not-closed and the order by start and end date from
  // --method 1.
  for (const char* part :
       {" AND t3.FWorkCenterID = 10\r\n", " AND t3.FTeamID = -1\r\n", " AND t3.FWorkerID = 801\r\n",
        " AND t3.FDeviceID = 901\r\n", "DateDiff(DAY,t3.FPlanStartDate ,'2026-03-02') > 0  OR ",
        " ORDER BY t3.FPlanStartDate ,t3.FPlanEndDate "}) {
    EXPECT_NE(statement.find(part), std::string::npos) << part << "\n" << statement;
  }
  fs::remove(trace);
}

TEST_F(ProgramTest, DataLoadsAfterTheDemoData) {
  std::string data = *dir_ + "/extra.json", target = *dir_ + "/extra.db";
  WriteFile(data, R"({"t_WorkCenter": [{"FItemID": 77, "FNumber": "WC77", "FName": "新线"}]})");
  // No --empty here, so the demo data is made first and the rows of the file are added to it.
  ProgramRun r = Cli({"init-db", target, "--lines", "20", "--date", kDay, "--data", data});
  ASSERT_EQ(r.status, 0) << Describe(r);
  json doc = json::parse(Cli({"--db", target, "--format", "json", "work-centres"}).out);
  size_t id = Column(doc, "FItemID");
  // More than one row shows that the loaded centre joined the demo centres and did not replace
  // them.
  EXPECT_GT(doc["rows"].size(), 1u);
  bool found = false;
  for (const auto& row : doc["rows"]) found = found || row[id] == 77;
  EXPECT_TRUE(found);
}

TEST_F(ProgramTest, PlantTablesAndCsv) {
  ProgramRun t = Cli({"--db", plant_, "--format", "table", "work-centres"});
  ASSERT_EQ(t.status, 0) << Describe(t);
  // The header and each row line up on FName although one name is Chinese.
  std::istringstream lines(t.out);
  std::string header, rule, row1, row2;
  std::getline(lines, header);
  std::getline(lines, rule);
  std::getline(lines, row1);
  std::getline(lines, row2);
  ASSERT_NE(row1.find("装配一线"), std::string::npos) << t.out;
  // Byte positions can be compared here because what stands before the name in both lines takes
  // one byte per column.
  EXPECT_EQ(row1.find("装配一线"), header.find("FName")) << t.out;
  // Four characters of three bytes each fill eight columns: the next column starts four bytes
  // later in the row than in the ASCII header.
  EXPECT_EQ(row1.find("A1", row1.find("装配一线")), header.find("FShortNumber") + 4) << t.out;
  // The first gap between columns has to be at the same place in the rule as in the header.
  EXPECT_EQ(rule.find("  -"), header.find("  F")) << t.out;
  EXPECT_NE(t.out.find("(2 rows)"), std::string::npos) << t.out;

  ProgramRun c = Cli({"--db", plant_, "--format", "csv", "work-centres", "--number", "WC02"});
  ASSERT_EQ(c.status, 0) << Describe(c);
  // The name is Paint, line "2": the comma makes the field quoted and the inner quotes are
  // doubled.
  EXPECT_NE(c.out.find(",\"Paint, line \"\"2\"\"\","), std::string::npos) << c.out;
  EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\n'), 2) << c.out;  // header and one row

  // --number also finds a centre by its short number: A1 belongs to the centre 装配一线, whose row was
  // looked at above.
  ProgramRun a1 = Cli({"--db", plant_, "--format", "json", "work-centres", "--number", "A1"});
  json by_short = json::parse(a1.out);
  ASSERT_EQ(by_short["rows"].size(), 1u);
  EXPECT_EQ(by_short["rows"][0][Column(by_short, "FDeptName")], "总装车间");

  json groups = json::parse(Cli({"--db", plant_, "--format", "json", "work-centre-groups"}).out);
  ASSERT_EQ(groups["rows"].size(), 1u);
  EXPECT_EQ(groups["rows"][0][Column(groups, "FName")], "装配组");

  ProgramRun teams = Cli({"--db", plant_, "--format", "csv", "teams"});
  ASSERT_EQ(teams.status, 0) << Describe(teams);
  // CSV has no way to nest two tables, so each gets a line with its name, then header and rows,
  // with an empty line before the next name.
  EXPECT_EQ(teams.out.rfind("Team\r\nFInterID,FNumber,FName\r\n701,T01,甲班\r\n\r\nEmp\r\n", 0), 0u)
      << teams.out;
  // The empty third field keeps its place between the commas, so the name stays under its header.
  EXPECT_NE(teams.out.find("801,E01,,张三,701\r\n"), std::string::npos) << teams.out;
}

TEST_F(ProgramTest, SetPrioritiesFromJsonAndCsv) {
  ProgramRun j =
      Cli({"--db", plant_, "--format", "json", "set-priorities"},
          R"([{"FWBInterID": 1001, "FPriority": 7}, {"FWBInterID": 1003, "FPriority": "4"}])");
  ASSERT_EQ(j.status, 0) << Describe(j);
  EXPECT_EQ(j.out, "{\"updated\": 2}\n");
  EXPECT_EQ(PlantPriorities(), (std::map<int, int>{{1001, 7}, {1002, 1}, {1003, 4}}));

  std::string csv = *dir_ + "/order.csv";
  // The columns are in the opposite order to the other tests: the header names decide, not the
  // position.
  WriteFile(csv, "FPriority,FWBInterID\r\n9,1002\r\n");
  ProgramRun c = Cli({"--db", plant_, "--format", "csv", "set-priorities", csv});
  ASSERT_EQ(c.status, 0) << Describe(c);
  EXPECT_EQ(c.out, "updated\r\n1\r\n");
  EXPECT_EQ(PlantPriorities()[1002], 9);

  // The planner's order decides the list's second sort key (priority, the default method).
  json doc = PlantBills({"--work-centre", "10"});
  EXPECT_EQ(doc["rows"][0][Column(doc, "FWBInterID")], 1001);
}

// The round trip of the README: the list as JSON rows objects, edited, and sent back.
TEST_F(ProgramTest, ListEditAndWriteBackWithRowsAsObjects) {
  ProgramRun list = Cli({"--db", plant_, "--format", "json", "--rows", "objects", "work-bills",
                         "--date", kDay, "--not-closed"});
  ASSERT_EQ(list.status, 0) << Describe(list);
  json doc = json::parse(list.out);
  // Checked before the edit, since an empty list would make the round trip succeed without testing
  // anything.
  ASSERT_EQ(doc["rows"].size(), 3u) << list.out;
  // The loop changes the parsed document in place: 1001 - 990 = 11, and likewise 12 and 13, none
  // of which the plant had before.
  for (auto& row : doc["rows"]) row["FPriority"] = row["FWBInterID"].get<int>() - 990;
  // The whole document goes back, with "columns" and all other fields of each row, so
  // set-priorities has to find the records under "rows" and pass over what it does not need.
  ProgramRun back = Cli({"--db", plant_, "set-priorities"}, doc.dump());
  ASSERT_EQ(back.status, 0) << Describe(back);
  EXPECT_EQ(PlantPriorities(), (std::map<int, int>{{1001, 11}, {1002, 12}, {1003, 13}}));
}

TEST_F(ProgramTest, OutputFileIsReplacedOnlyWhenTheCommandSucceeds) {
  const std::string file = *dir_ + "/centres.csv";
  // No --format is given, so the format has to follow from where the output goes. The answer goes
  // to the file and nothing to standard output.
  ProgramRun ok = Cli({"--db", plant_, "-o", file, "--columns", "FItemID", "work-centres"});
  ASSERT_EQ(ok.status, 0) << Describe(ok);
  EXPECT_TRUE(ok.out.empty()) << ok.out;
  std::ifstream in(file, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.rfind("FItemID\r\n", 0), 0u) << written;  // CSV: the file is no terminal

  // Known content, to tell a file left alone from one that was emptied before the command failed.
  WriteFile(file, "kept");
  ProgramRun failed = Cli({"--db", *dir_ + "/absent.db", "--output", file, "work-centres"});
  EXPECT_EQ(failed.status, 1) << Describe(failed);
  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
            "kept");
  // Here the command itself could run and only the target cannot be made; that is a failure with
  // status 1, not a usage error.
  ProgramRun nowhere = Cli({"--db", plant_, "-o", *dir_ + "/no/such/folder.csv", "teams"});
  EXPECT_EQ(nowhere.status, 1) << Describe(nowhere);
  EXPECT_NE(nowhere.err.find("-o: cannot write"), std::string::npos) << nowhere.err;
  // The answer is first written under a name with ".tmp-" in it. Neither the success nor the two
  // failures above may leave such a file in the folder.
  for (const auto& entry : fs::directory_iterator(*dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << "left behind: " << entry.path();
  }
}

TEST_F(ProgramTest, OutputFileNeverReplacesADatabase) {
  // A copy of the plant, so that a fault here cannot spoil the other cases' database.
  const std::string db = *dir_ + "/kept-plant.db";
  fs::copy_file(plant_, db, fs::copy_options::overwrite_existing);
  // The whole content is kept, so a change of a single byte shows in the comparison at the end.
  const std::string before = ReadFile(db);
  // SQLite keeps its write-ahead log and its rollback journal beside the database under these two
  // names. An answer written there could be taken for the database's own data, so they are refused
  // like the database.
  for (const std::string& target : {db, db + "-wal", db + "-journal"}) {
    ProgramRun r = Cli({"--db", db, "-o", target, "work-centres"});
    EXPECT_EQ(r.status, 1) << target << "\n" << Describe(r);
    EXPECT_NE(r.err.find("will not replace"), std::string::npos) << r.err;
  }
  // Another database than the one the command reads is a database all the same.
  const std::string other = *dir_ + "/other-plant.db";
  fs::copy_file(plant_, other, fs::copy_options::overwrite_existing);
  EXPECT_EQ(Cli({"--db", db, "-o", other, "teams"}).status, 1);
  EXPECT_EQ(ReadFile(db), before);
  EXPECT_EQ(ReadFile(other), before);
  // The same database must still open and answer after the refused writes.
  ProgramRun still = Cli({"--db", db, "--format", "csv", "work-centres"});
  EXPECT_EQ(still.status, 0) << Describe(still);
}

// --lenient: a bad element fails the whole call, and the batch that already went to the database
// is rolled back with the transaction.
TEST_F(ProgramTest, LenientSetPrioritiesWithABadElementChangesNothing) {
  std::string records = "[";
  // Fifteen valid records come before the bare 5, enough for a first batch to be sent before the
  // bad element is reached. With only a few, the test would not show the rollback.
  for (int i = 0; i < 15; ++i) records += R"({"FWBInterID": 1001, "FPriority": 9}, )";
  records += "5]";
  ProgramRun r = Cli({"--db", plant_, "--language", "chs", "set-priorities", "--lenient"}, records);
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_EQ(r.err.rfind("orvo-priority: 更新任务优先级设置错误，原因：", 0), 0u) << r.err;
  // The priorities of data/plant.json, unchanged: 1001 would be 9 if the batch had stayed.
  EXPECT_EQ(PlantPriorities(), (std::map<int, int>{{1001, 2}, {1002, 1}, {1003, 5}}));

  // Without --lenient, a row with three fields under a header of two is refused as bad input, so
  // the status is 3 instead of the 1 above.
  ProgramRun csv = Cli({"--db", plant_, "set-priorities"}, "FWBInterID,FPriority\r\n1,2,3\r\n");
  EXPECT_EQ(csv.status, 3) << Describe(csv);
}

// --lenient keeps the service's own reading: "5x" is 5, a missing priority 0, an unknown line
// changes nothing and is not reported.
TEST_F(ProgramTest, LenientSetPrioritiesReadsValuesAsTheServiceDoes) {
  ProgramRun r = Cli({"--db", plant_, "--format", "json", "set-priorities", "--lenient"},
                     R"([{"FWBInterID": "1001x", "FPriority": "5x"}, {"FWBInterID": 1002},
                         {"FWBInterID": 4242, "FPriority": 1}])");
  ASSERT_EQ(r.status, 0) << Describe(r);
  // Lenient mode answers true and not a number of lines: 4242 does not exist, and a count would
  // have to take a stand on it.
  EXPECT_EQ(r.out, "{\"updated\": true}\n");
  // 1002 went from 1 to 0 because its record has no priority, and 1003 was not named, so it keeps
  // its 5.
  EXPECT_EQ(PlantPriorities(), (std::map<int, int>{{1001, 5}, {1002, 0}, {1003, 5}}));
}

// The checked default: anything refused exits 3 with one line that says where, and nothing is
// written, also when only the database can tell (an unknown line).
TEST_F(ProgramTest, SetPrioritiesRefusesBadInputAndWritesNothing) {
  static const struct {
    std::string input;
    const char* says;
  } cases[] = {
      {R"([{"FWBInterID": 1001, "FPriority": 3}, {"FWBInterID": "1,002", "FPriority": 1}])",
       "record 2, FWBInterID: \"1,002\" is not a whole number"},
      {R"([{"FWBInterID": 1001, "FPriority": 1.5}])", "record 1, FPriority: 1.5"},
      {R"([{"FWBInterID": 1001}])", "record 1: FPriority is missing"},
      {"FWBInterID,FPriority\r\n1001,3\r\n1002,\r\n", "line 3: FPriority is empty"},
      {"FWBInterID,FPriority\r\n1001,3\r\n1001,4\r\n", "line 3, FWBInterID: 1001 is given twice"},
      {R"([{"FWBInterID": 1001, "FPriority": 3}, {"FWBInterID": 4242, "FPriority": 1},
          {"FWBInterID": 1003, "FPriority": 1}, {"FWBInterID": 4343, "FPriority": 1}])",
       "2 lines are not work-bill lines of the database; nothing was written: FWBInterID 4242 "
       "(record 2), 4343 (record 4)"},
      {std::string(40000, '['), "record 1 is an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ProgramRun r = Cli({"--db", plant_, "set-priorities"}, c.input);
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err.rfind("orvo-priority: set-priorities: standard input: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // One line break in all: the refusal has no hint about the help, unlike a usage error, which
    // has two lines.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(PlantPriorities(), (std::map<int, int>{{1001, 2}, {1002, 1}, {1003, 5}}));
  }
}

TEST_F(ProgramTest, SetPrioritiesDryRunShowsCurrentAndNewAndWritesNothing) {
  ProgramRun r = Cli({"--db", plant_, "--format", "csv", "set-priorities", "--dry-run"},
                     "FWBInterID,FPriority\r\n1003,8\r\n1001,2\r\n");
  ASSERT_EQ(r.status, 0) << Describe(r);
  // The rows come in the order of the input, not of the database, and 1001 is listed although its
  // priority stays 2.
  EXPECT_EQ(r.out, "FWBInterID,current,FPriority\r\n1003,5,8\r\n1001,2,2\r\n");
  EXPECT_EQ(PlantPriorities(), (std::map<int, int>{{1001, 2}, {1002, 1}, {1003, 5}}));
}

// A failed write of the answer is one line that says so, and after an update that the
// priorities were written (they were).
TEST_F(ProgramTest, AFailedWriteOfTheAnswerIsReported) {
  // /dev/full is a Linux device that can be opened but fails each write as if the disk were full,
  // so the error comes only when the answer is written.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // With sh -c the first argument after the script is $0, here the program, and the rest are "$@".
  // exec replaces the shell, so the status that comes back is the program's own.
  const std::string script = std::string("exec \"$0\" \"$@\" > /dev/full");
  auto run = [&](std::vector<std::string> args, const std::string& input = "") {
    // Put in front of the program's arguments in the order that the shell expects: option, script,
    // then $0.
    args.insert(args.begin(), {"-c", script, kProgram});
    return RunProgram("/bin/sh", args, input,
                      {{"ORVO_DSN", ""}, {"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}});
  };
  ProgramRun read = run({"--db", plant_, "work-centres"});
  EXPECT_EQ(read.status, 1) << Describe(read);
  EXPECT_EQ(read.err,
            "orvo-priority: work-centres: cannot write the answer to standard output: No space "
            "left on device\n");
  ProgramRun update =
      run({"--db", plant_, "set-priorities"}, R"([{"FWBInterID": 1001, "FPriority": 6}])");
  EXPECT_EQ(update.status, 1) << Describe(update);
  EXPECT_NE(update.err.find("cannot write the answer"), std::string::npos) << update.err;
  EXPECT_NE(update.err.find("the priorities were written (1 line)"), std::string::npos)
      << update.err;
  EXPECT_EQ(std::count(update.err.begin(), update.err.end(), '\n'), 1) << update.err;
  // The update was committed before the answer was written, so here status 1 does not mean that
  // nothing changed. The message has to say so, or a script would send the priorities again.
  EXPECT_EQ(PlantPriorities()[1001], 6);
}

TEST_F(ProgramTest, PropertyStringWithADuplicateKeyFails) {
  // Language and LANGUAGE differ only in case and count as the same key. The string is refused
  // instead of letting one of the two win.
  std::string dsn = "ConnectString={Provider=SQLite;Data Source=" + plant_ +
                    "};DBMS Name=SQLite;DBMS Version=3;Language=en;LANGUAGE=chs";
  ProgramRun r = Cli({"--dsn", dsn, "work-centres"});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(r.err.empty());
  // A connection string may hold a login, so an error about it must not quote it.
  EXPECT_EQ(r.err.find("Data Source"), std::string::npos) << "no connection string in messages";
}

TEST_F(ProgramTest, PropertyStringFromFileOrEnvironment) {
  std::string dsn =
      "ConnectString={Provider=SQLite;Data Source=" + plant_ + "};DBMS Name=SQLite;DBMS Version=3";
  std::string file = *dir_ + "/erp.dsn";
  // Text editors end a file with a line break, which must not become part of the last value.
  WriteFile(file, dsn + "\n");
  ProgramRun f = Cli({"--dsn-file", file, "--format", "csv", "work-centre-groups"});
  EXPECT_EQ(f.status, 0) << Describe(f);
  EXPECT_NE(f.out.find("装配组"), std::string::npos);

  ProgramRun e = Cli({"--format", "csv", "work-centre-groups"}, "", {{"ORVO_DSN", dsn}});
  EXPECT_EQ(e.status, 0) << Describe(e);
  // The string is the same, so the way it was given may not show in the answer.
  EXPECT_EQ(e.out, f.out);

  ProgramRun missing = Cli({"--dsn-file", *dir_ + "/none.dsn", "teams"});
  // A property file that cannot be found is a mistake in the call, status 2, while a database that
  // fails is status 1.
  EXPECT_EQ(missing.status, 2) << Describe(missing);
}

TEST_F(ProgramTest, ServiceFailuresExitWithOne) {
  // A database without the ERP tables: the statement fails in the database.
  std::string bare = *dir_ + "/bare.db";
  // SQLite takes a file of zero bytes for an empty database, so opening it succeeds and the error
  // comes from the first statement that needs a table.
  WriteFile(bare, "");
  for (const char* command : {"work-centres", "work-centre-groups", "teams"}) {
    ProgramRun r = Cli({"--db", bare, command});
    EXPECT_EQ(r.status, 1) << command << Describe(r);
    EXPECT_EQ(r.err.rfind("orvo-priority: ", 0), 0u) << command << r.err;
    EXPECT_TRUE(r.out.empty()) << command;
  }
  ProgramRun bills = Cli({"--db", bare, "work-bills", "--date", kDay});
  EXPECT_EQ(bills.status, 1) << Describe(bills);
  // The commands only read: the file is as it was, with nothing beside it.
  EXPECT_EQ(fs::file_size(bare), 0u);
  EXPECT_FALSE(fs::exists(bare + "-wal"));
  EXPECT_FALSE(fs::exists(bare + "-shm"));
}

TEST_F(ProgramTest, MessagesFollowTheLanguageOptionThePropertyStringOrTheLocale) {
  // This database does not exist, so each run below fails with the message whose language is being
  // tested.
  const std::string absent = *dir_ + "/absent.db";
  const std::string en = "orvo-priority: Error getting the work centers";
  const std::string chs = "orvo-priority: 取得工作中心错误";
  const std::string cht = "orvo-priority: 取得工作中心錯誤";
  const std::string with_pair = "ConnectString={Provider=SQLite;Data Source=" + absent +
                                "};DBMS Name=SQLite;DBMS Version=3;Language=chs";
  // LC_ALL is asked before LC_MESSAGES and that before LANG. The first one that is set decides:
  // with fr_FR in LC_ALL the English LANG is not looked at, and French, which has no messages,
  // gives the default. zh_HK counts as Traditional Chinese.
  static const struct {
    std::vector<std::string> source;  // the data-source options (and --language)
    std::map<std::string, std::string> env;
    const std::string* expected;
  } cases[] = {
      {{"--db", absent}, {{"LANG", ""}}, &cht},  // the service's default
      {{"--db", absent}, {{"LANG", "en_US.UTF-8"}}, &en},
      {{"--db", absent}, {{"LANG", "zh_CN.UTF-8"}}, &chs},
      {{"--db", absent}, {{"LC_MESSAGES", "zh_HK"}, {"LANG", "en_US"}}, &cht},
      {{"--db", absent}, {{"LC_ALL", "en_GB"}, {"LC_MESSAGES", "zh_CN"}}, &en},
      {{"--db", absent}, {{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "en_US"}}, &cht},
      {{"--db", absent, "--language", "chs"}, {{"LANG", "en_US"}}, &chs},
      {{"--dsn", with_pair}, {{"LANG", "en_US"}}, &chs},  // the string's own pair wins
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.source;
    // The command follows the data-source options, since those are global and stand before it.
    args.push_back("work-centres");
    ProgramRun r = Cli(args, "", c.env);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err.rfind(*c.expected, 0), 0u) << args[0] << " " << args.size() << r.err;
  }

  // init-db speaks the same language.
  ProgramRun exists = Cli({"init-db", plant_}, "", {{"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(exists.status, 1) << Describe(exists);
  // init-db opens no connection, yet its refusal is in the caller's language too and says which
  // option gets past it.
  EXPECT_EQ(exists.err, "orvo-priority: init-db: The database file already exists: " + plant_ +
                            "; give --force to replace it\n");
  ProgramRun folder = Cli({"--language", "cht", "init-db", *dir_ + "/none/x.db"});
  EXPECT_EQ(folder.status, 1) << Describe(folder);
  EXPECT_EQ(folder.err, "orvo-priority: init-db: 資料夾不存在：" + *dir_ + "/none\n");
}

// A SQL Server that cannot be reached: the message names the server and port tried, in the
// caller's language, with the driver's own text as the detail, and never the login.
TEST_F(ProgramTest, UnreachableSqlServerIsNamedInTheCallersLanguage) {
  // The address is zeroed, so bind asks for port 0 and the system picks a free one. getsockname
  // then tells which, and once the socket is closed a connection there is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);  // nothing listens there now
  const std::string port = std::to_string(ntohs(a.sin_port));
  // The timeout of two seconds limits how long each of the three runs can take if the refusal does
  // not come at once.
  const std::string dsn = "ConnectString={Provider=SQLOLEDB.1;Data Source=127.0.0.1," + port +
                          ";User ID=planner;Password=not-a-secret;Connect Timeout=2};"
                          "DBMS Name=Microsoft SQL Server;DBMS Version=15";
  static const struct {
    const char* language;
    std::string says;
  } cases[] = {
      {"en", "Cannot connect to SQL Server: 127.0.0.1, port " + port + ". Details: "},
      {"chs", "无法连接到 SQL Server：127.0.0.1，端口" + port + "。详细信息："},
      {"cht", "無法連線到 SQL Server：127.0.0.1，連接埠" + port + "。詳細資訊："},
  };
  for (const auto& c : cases) {
    ProgramRun r = Cli({"--dsn", dsn, "--language", c.language, "work-centres"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // This is the database library's own English text. It is expected in all three languages,
    // because the details are passed on and not translated.
    EXPECT_NE(r.err.find("Adaptive Server is unavailable"), std::string::npos) << r.err;
    // The user name and the password are both looked for, since the driver's text or an echo of
    // the connection string could bring either into the message.
    EXPECT_EQ(r.err.find("planner"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not-a-secret"), std::string::npos) << r.err;
  }
}

TEST_F(ProgramTest, LanguageErrorsAreUsageErrorsThatSaySo) {
  std::string dsn = "ConnectString={Provider=SQLite;Data Source=" + plant_ +
                    "};DBMS Name=SQLite;DBMS Version=3;Language=chs";
  // Two sources for the language are refused even though one could outrank the other, because the
  // caller would not see which was used.
  ProgramRun both = Cli({"--dsn", dsn, "--language", "en", "teams"});
  EXPECT_EQ(both.status, 2) << Describe(both);
  EXPECT_NE(both.err.find("has a Language pair of its own"), std::string::npos) << both.err;
  ProgramRun french = Cli({"--db", plant_, "--language", "fr", "teams"});
  EXPECT_EQ(french.status, 2) << Describe(french);
  EXPECT_NE(french.err.find("\"fr\" is not one of the languages chs, cht, en"), std::string::npos)
      << french.err;
}

TEST_F(ProgramTest, UsageErrorsExitWithTwo) {
  // The number options take decimal digits only, so "0x10", "1e2", a trailing blank and a lone
  // sign fail, and 99999999999 is beyond 32 bits. "/tmp/a}b.db" holds the brace that ends a
  // ConnectString value, and "en;Language=chs" the separator that would start a second pair. A
  // column name can be wrong only for the columns of the command, but it is still the caller's
  // mistake.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--db", plant_},
      {"--db", plant_, "no-such-command"},
      {"--db", plant_, "work-bills"},
      {"--db", plant_, "work-bills", "--date", "2026-02-30"},
      {"--db", plant_, "work-bills", "--date", "2.3.2026"},
      {"--db", plant_, "work-bills", "--date", kDay, "--work-centre", "x"},
      {"--db", plant_, "work-bills", "--date", kDay, "--team", "99999999999"},
      {"--db", plant_, "work-bills", "--date", kDay, "--work-centre", "0x10"},
      {"--db", plant_, "work-bills", "--date", kDay, "--device", "1e2"},
      {"--db", plant_, "work-bills", "--date", kDay, "--method", "1 "},
      {"--db", plant_, "work-bills", "--date", kDay, "--worker", "-"},
      {"init-db", *dir_ + "/late.db", "--date", "9999-12-31"},
      {"init-db", *dir_ + "/early.db", "--date", "1900-12-31"},
      {"init-db", *dir_ + "/hex.db", "--lines", "0x10"},
      {"init-db", *dir_ + "/exp.db", "--seed", "1e3"},
      {"--db", plant_, "set-priorities", *dir_},
      {"--db", plant_, "--format", "xml", "teams"},
      {"--db", plant_, "--dsn", "A=1", "teams"},
      {"--db", plant_, "--language", "en;Language=chs", "teams"},
      {"--db", "/tmp/a}b.db", "teams"},
      {"--db", plant_, "--format", "json", "--bom", "teams"},
      {"--db", plant_, "--format", "csv", "--rows", "objects", "teams"},
      {"--db", plant_, "--format", "json", "--rows", "columns", "teams"},
      {"--db", plant_, "--format", "csv", "--expanded", "teams"},
      {"--db", plant_, "--format", "json", "--no-header", "teams"},
      {"--db", plant_, "--columns", "FNoSuchColumn", "work-centres"},
      {"--db", plant_, "--format", "json", "--null", "-", "teams"},
      {"--db", *dir_, "teams"},
      {"--dsn", "erp.db", "teams"},
      {"teams"},  // no database at all
      {"init-db"},
  };
  for (const auto& args : cases) {
    ProgramRun r = Cli(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown << Describe(r);
    // The reason, then one line that says where the help is: the help itself would bury it.
    EXPECT_EQ(r.err.rfind("orvo-priority: ", 0), 0u) << shown << r.err;
    // Two line breaks: the reason and the hint. Printing the whole help would fail here.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << shown << r.err;
    EXPECT_NE(r.err.find("\nTry 'orvo-priority "), std::string::npos) << shown << r.err;
    EXPECT_TRUE(r.out.empty()) << shown;
  }
}

TEST_F(ProgramTest, UsageMessagesSayWhatIsWrong) {
  // Each text is the part of the message that a person needs to put the call right. Beginning one
  // with a line break makes it apply to the hint, not to the reason.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--db", plant_, "no-such-command"}, "orvo-priority: unknown command \"no-such-command\""},
      {{"--db", plant_, "work-bill"},
       "orvo-priority: unknown command \"work-bill\"; did you mean \"work-bills\"?"},
      {{"--db", plant_, "server-dat"}, "did you mean \"server-date\"?"},
      {{"--db", plant_, "work-bills", "--date", "2026-02-30"}, "the day 2026-02-30 does not exist"},
      // The days that the HTTP service and the page take, and no others.
      {{"--db", plant_, "work-bills", "--date", "1200-01-01"},
       "--date: 1200-01-01 is not between 1753-01-01 and 9999-12-31"},
      {{"--db", plant_, "work-bills", "--date", "1752-12-31"}, "is not between 1753-01-01"},
      {{"--db", plant_, "work-bills", "--date", "2.3.2026"},
       "is not a date of the form YYYY-MM-DD"},
      {{"--db", *dir_, "teams"}, "--db: " + *dir_ + " is a directory"},
      {{"--dsn", "erp.db", "teams"}, "is not a list of KEY=VALUE pairs"},
      {{"--dsn", "DBMS Name=SQLite;DBMS Version=3", "teams"}, "has no ConnectString"},
      // A global option's mistake points at the program's help, a command's at the command's.
      {{"--db", plant_, "teams", "--format", "xml"}, "\nTry 'orvo-priority --help'.\n"},
      {{"--db", plant_, "work-bills", "--date", "x"}, "\nTry 'orvo-priority work-bills --help'."},
      {{"--db", plant_, "set-priorities", *dir_}, *dir_ + " is a directory"},
      {{"--dsn-file", *dir_, "teams"}, *dir_ + " is a directory"},
      {{"init-db", *dir_ + "/late.db", "--date", "9999-12-31"}, "from 1901-01-01 to 9998-12-31"},
      // init-db says its own narrower range of days, also for a day no list may name.
      {{"init-db", *dir_ + "/old.db", "--date", "1200-01-01"}, "from 1901-01-01 to 9998-12-31"},
      {{"--db", plant_, "work-bills", "--date", kDay, "--team", "0x10"},
       "--team: \"0x10\" is not a whole number in decimal digits"},
  };
  // The loop takes each pair apart by reference; the status is checked for each, because the right
  // words with the wrong status would mislead a script.
  for (const auto& [args, says] : cases) {
    ProgramRun r = Cli(args);
    EXPECT_EQ(r.status, 2) << says << Describe(r);
    // The reason is the first line; a text that begins with a line break is looked for in all.
    const std::string seen = says.starts_with("\n") ? r.err : r.err.substr(0, r.err.find('\n'));
    EXPECT_NE(seen.find(says), std::string::npos) << r.err;
  }
  ProgramRun init = Cli({"init-db", *dir_ + "/d.db", "--empty", "--data", *dir_});
  // Status 1, not 2: here the folder was given as the data to load, and init-db reports trouble
  // with its data as a failure of the command.
  EXPECT_EQ(init.status, 1) << Describe(init);
  EXPECT_NE(init.err.find(*dir_ + " is a directory"), std::string::npos) << init.err;
}

// Connection-string mistakes come in the caller's language, the keyword as written.
TEST_F(ProgramTest, ConnectionStringErrorsInTheCallersLanguage) {
  // 99999 is above 65535, the highest port, and "abc" is no number of seconds. Both must be found
  // while the string is read, before a connection is tried.
  for (const char* mistake :
       {"Data Source=127.0.0.1,99999", "Data Source=127.0.0.1;Connect Timeout=abc"}) {
    const std::string dsn = std::string("ConnectString={Provider=SQLOLEDB;") + mistake +
                            ";Initial Catalog=x;User ID=u;Password=p};DBMS Name=Microsoft SQL "
                            "Server;DBMS Version=08.00;Language=cht";
    ProgramRun r = Cli({"--dsn", dsn, "work-centres"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(r.err.find("連接字串中的數值無效："), std::string::npos) << r.err;
    // The Simplified wording of the same term; finding it would mean that a part of the message
    // ignored Language=cht.
    EXPECT_EQ(r.err.find("连接字符串"), std::string::npos) << r.err;
  }
}

TEST_F(ProgramTest, ATraceFileThatCannotBeWrittenIsReportedOnceAndTheCommandRuns) {
  // The folder does not exist, so the file cannot be opened. Tracing is an aid, and its failure
  // must not stop the command.
  const std::string trace = *dir_ + "/no/such/folder/trace.jsonl";
  ProgramRun r =
      Cli({"--db", plant_, "--format", "csv", "work-bills", "--date", kDay, "--not-closed"}, "",
          {{"ORVO_DSN", ""}, {"ORVO_SQL_TRACE", trace}});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.out.find("1001"), std::string::npos) << r.out;
  // Compared as a whole, so a second notice for a later statement would fail the test.
  EXPECT_EQ(r.err, "ORVO_SQL_TRACE: cannot write " + trace +
                       " (No such file or directory); statements are not traced\n");
}

// What the library, the JSON reader and the data loader say on their own follows the language
// of the run like the rest: each message in each language, as one line on standard error.
TEST_F(ProgramTest, TheLibrarysAndTheReadersOwnMessagesFollowTheLanguage) {
  const std::string trace = *dir_ + "/no/such/folder/trace.jsonl";
  const std::string data = *dir_ + "/language-data.json";
  // Row 2 has a text where a number belongs, and the third element is no object at all. The
  // expected message is about row 2, so the loader must stop at the first fault.
  std::ofstream(data)
      << R"({"t_Department": [{"FItemID": 1, "FName": "a"}, {"FItemID": "ten"}, 7]})";
  const std::string not_an_object = *dir_ + "/language-data-2.json";
  // The stream is a temporary and closes at the end of the statement, so the file is complete when
  // init-db reads it.
  std::ofstream(not_an_object) << R"({"t_Department": [{"FItemID": 1, "FName": "a"}, 7]})";
  // The closing bracket of the array is left off. The text has 37 characters, so the reader meets
  // its end at column 38, the number in the messages below.
  const std::string broken = R"([{"FWBInterID": 1001, "FPriority": 1})";
  // The paths depend on the process and are known only at run time, so the texts carry the marks
  // {trace}, {data} and {object}, which the loop fills in before comparing. The English words
  // after the position belong to the JSON library and stay the same in each language.
  static const struct {
    const char* name;
    const char* language;
    const char* says;
  } cases[] = {
      {"trace", "en",
       "ORVO_SQL_TRACE: cannot write {trace} (No such file or directory); statements are not "
       "traced"},
      {"trace", "chs",
       "ORVO_SQL_TRACE：无法写入 {trace}（No such file or directory），语句不会被记录"},
      {"trace", "cht",
       "ORVO_SQL_TRACE：無法寫入 {trace}（No such file or directory），語句不會被記錄"},
      {"lenient", "en",
       "orvo-priority: set-priorities: standard input is not valid JSON: line 1, column 38: syntax "
       "error while parsing array - unexpected end of input; expected ']'"},
      {"lenient", "chs",
       "orvo-priority: set-priorities: 标准输入 不是有效的 JSON：第 1 行第 38 列：syntax error "
       "while "
       "parsing array - unexpected end of input; expected ']'"},
      {"lenient", "cht",
       "orvo-priority: set-priorities: 標準輸入 不是有效的 JSON：第 1 行第 38 欄：syntax error "
       "while "
       "parsing array - unexpected end of input; expected ']'"},
      // The checked reader words the same failure the same way.
      {"strict", "chs",
       "orvo-priority: set-priorities: 标准输入 不是有效的 JSON：第 1 行第 38 列：syntax error "
       "while "
       "parsing array - unexpected end of input; expected ']'"},
      {"value", "en",
       "orvo-priority: init-db: {data}: table t_Department row 2 column FItemID: \"ten\" is not a "
       "number (int)"},
      {"value", "chs",
       "orvo-priority: init-db: {data}：表 t_Department 第 2 行的列 FItemID：值 \"ten\" "
       "不是数字（int）"},
      {"value", "cht",
       "orvo-priority: init-db: {data}：表 t_Department 第 2 列的欄 FItemID：值 \"ten\" "
       "不是數字（int）"},
      {"row", "en",
       "orvo-priority: init-db: {object}: table t_Department row 2 must be an object of column "
       "values, not a number"},
      {"row", "chs",
       "orvo-priority: init-db: {object}：表 t_Department 第 2 行必须是列值的对象，而不是数字"},
      {"row", "cht",
       "orvo-priority: init-db: {object}：表 t_Department 第 2 列必須是欄值的物件，而不是數字"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.language);
    const std::string name = c.name;
    ProgramRun r;
    if (name == "trace") {
      r = Cli({"--db", plant_, "--language", c.language, "teams"}, "", {{"ORVO_SQL_TRACE", trace}});
      EXPECT_EQ(r.status, 0) << Describe(r);
    } else if (name == "lenient" || name == "strict") {
      std::vector<std::string> args{"--db", plant_, "--language", c.language, "set-priorities"};
      if (name == "lenient") args.push_back("--lenient");
      r = Cli(args, broken);
      // Only failure is asked for here, since the two readers share the message but this test does
      // not fix their statuses.
      EXPECT_NE(r.status, 0) << Describe(r);
    } else {
      // Each case gets its own target, so a file left by one cannot make another fail for a
      // different reason.
      const std::string target = *dir_ + "/language-" + name + "-" + c.language + ".db";
      r = Cli({"--language", c.language, "init-db", target, "--empty", "--data",
               name == "value" ? data : not_an_object});
      EXPECT_EQ(r.status, 1) << Describe(r);
      EXPECT_FALSE(fs::exists(target));
    }
    std::string says = c.says;
    // Each expected text holds at most one of the marks, once, so replacing the first occurrence
    // is enough.
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{trace}", trace},
                                      {"{data}", data},
                                      {"{object}", not_an_object}}) {
      if (const size_t at = says.find(mark); at != std::string::npos) {
        says.replace(at, mark.size(), value);
      }
    }
    // The whole of standard error is compared, so a second line or a remark in another language
    // fails too.
    EXPECT_EQ(r.err, says + "\n");
  }
}

TEST_F(ProgramTest, InitDbNeverLeavesAPartialFile) {
  // An existing file is kept unless --force.
  ProgramRun again = Cli({"init-db", plant_, "--empty"});
  EXPECT_EQ(again.status, 1) << Describe(again);
  EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
  // The refusal must not have touched the file: the plant's three lines are still there.
  EXPECT_EQ(PlantPriorities().size(), 3u);
  ProgramRun forced = Cli({"init-db", plant_, "--empty", "--force"});
  EXPECT_EQ(forced.status, 0) << Describe(forced);
  // With --force the same path now holds an empty database, so none of the plant's lines is left.
  EXPECT_TRUE(PlantPriorities().empty());

  // A folder that does not exist is refused, not made.
  ProgramRun nowhere = Cli({"init-db", *dir_ + "/none/x.db", "--empty"});
  EXPECT_EQ(nowhere.status, 1) << Describe(nowhere);
  EXPECT_NE(nowhere.err.find(*dir_ + "/none"), std::string::npos) << nowhere.err;
  EXPECT_FALSE(fs::exists(*dir_ + "/none"));

  // A bad --data file: the reason names the place, and there is no file afterwards.
  static const struct {
    const char* data;
    const char* says;
  } bad[] = {
      {R"({"t_Nowhere": [{"FItemID": 1}]})", "t_Nowhere"},
      {R"({"t_WorkCenter": [{"FItemID": 1, "FNumber": "W", "FName": "x", "FColour": 2}]})",
       "FColour"},
      {R"({"SHWorkBillEntry": [{"FWBInterID": 1, "FAuxQtyPlan": "1.00000000001"}]})",
       "FAuxQtyPlan"},
      {R"({"t_WorkCenter": [{"FItemID": 1, "FNumber": "W", "FName": "x"}, )", "JSON"},
  };
  for (const auto& c : bad) {
    std::string data = *dir_ + "/bad.json", target = *dir_ + "/bad.db";
    WriteFile(data, c.data);
    ProgramRun r = Cli({"init-db", target, "--empty", "--data", data});
    EXPECT_EQ(r.status, 1) << c.data << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The target appears under its name only when loading has succeeded; otherwise a script that
    // looks for the file would take half a database for a finished one.
    EXPECT_FALSE(fs::exists(target)) << c.data;
    for (const auto& entry : fs::directory_iterator(*dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
          << "left behind: " << entry.path();
    }
  }
}

// A checked write that keeps meeting lock timeouts: its own message and exit status 4, which
// tells a script to try again later; nothing was committed.
TEST(ProgramTransientTest, ATransientFailureExitsWithFour) {
  namespace tds = orvo::testing::tds;
  // A server inside the test process that speaks SQL Server's protocol, so no real one is needed.
  // The program reaches it through the connection string below.
  tds::Server sql;
  // Requests with the lock hint are answered with error 1222, the lock timeout. The program may
  // try again, but the fault stays, so in the end it has to give up.
  sql.On("WITH (UPDLOCK)", {tds::Fail(1222, "Lock request time out period exceeded.", 16)});
  const std::string dsn = "ConnectString={" + sql.ConnectionString() +
                          "};DBMS Name=Microsoft SQL Server;DBMS Version=08.00.2039;Language=en";
  ProgramRun r = Cli({"--dsn", dsn, "set-priorities"}, R"([{"FWBInterID": 101, "FPriority": 5}])");
  EXPECT_EQ(r.status, 4) << Describe(r);
  EXPECT_NE(r.err.find("try again"), std::string::npos) << r.err;
  // The person is told to try again, without the server's own wording, which says nothing about
  // what to do.
  EXPECT_EQ(r.err.find("Lock request time out"), std::string::npos) << r.err;
  // The server keeps the requests it received; no commit among them proves that the given-up write
  // left nothing behind.
  EXPECT_TRUE(sql.Texts(tds::Request::kCommit).empty());
}

}  // namespace
}  // namespace orvo::testing
