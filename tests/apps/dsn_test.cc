// The property strings that the program builds or reads.
#include "dsn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "orvo/error.h"
#include "parse/cparse.h"
#include "platform/db/connection_string.h"

namespace orvo::cli {
namespace {

// Each path goes through EmbeddedDsn, then CParse for the outer property string, then
// ConnectionString for the inner one, and must come out unchanged. The paths hold what either
// layer could mistake for syntax: semicolons, equals signs, quotes and a leading space.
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
    // Only Provider and Data Source may come out. Without quoting, the path containing
    // ";Provider=Other" would be split into a further pair.
    EXPECT_EQ(cs.pairs().size(), 2u) << dsn;
  }
  EXPECT_EQ(EmbeddedDsn("/var/erp/erp.db", "3.40.1"),
            "ConnectString={Provider=SQLite;Data Source=/var/erp/erp.db};DBMS Name=SQLite;"
            "DBMS Version=3.40.1");
  // A closing brace would end the ConnectString={...} value early, so such a path is refused, as
  // is an empty one.
  EXPECT_THROW(EmbeddedDsn("/tmp/a}b.db", "3"), UsageError);
  EXPECT_THROW(EmbeddedDsn("", "3"), UsageError);
}

TEST(DsnTest, LanguagePair) {
  EXPECT_EQ(WithLanguage("A=1", "en"), "A=1;Language=en");
  // A semicolon already at the end is not doubled.
  EXPECT_EQ(WithLanguage("A=1;", "chs"), "A=1;Language=chs");
  // Accepted as it stands, the second value would add another Language pair to the string.
  for (const char* bad : {"", "en;Language=chs", "c=h", "a b", "{x}"}) {
    EXPECT_THROW(WithLanguage("A=1", bad), UsageError) << bad;
  }
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty names the language; an empty
// one is passed over, as the C library passes it over.
TEST(DsnTest, LanguageOfTheEnvironmentAndOfTheCommandLine) {
  // The environment belongs to the whole process, so the test puts it back at the end. The
  // optional tells an unset variable from an empty one, and the string is a copy because later
  // setenv calls may invalidate what getenv returned.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "ORVO_DSN"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  // A null leaves the variable unset, while "" sets it to empty; both must lead on to the next
  // variable. zh_TW and zh_HK give cht, zh_CN gives chs.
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
  // LANG is en_US throughout, so "en" in a row without its own English setting means that the
  // locale decided. The row with "fr" shows that an unknown code falls back in the same way.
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
    std::vector<std::string> args = c.args;
    // The program name goes in before the pointers are taken, since an insertion moves the strings
    // and would leave argv dangling.
    args.insert(args.begin(), "orvo-priority");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    EXPECT_EQ(LanguageOfArguments(static_cast<int>(argv.size()), argv.data()), c.language)
        << args[1];
  }
  // The checks above are EXPECTs, which do not leave the test, so a failed one still reaches this
  // restore.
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
    try {
      CheckPropertyString(c.dsn);
      // Reached only when nothing was thrown. ADD_FAILURE lets the remaining cases run.
      ADD_FAILURE() << "taken: " << c.dsn;
    } catch (const UsageError& e) {
      const std::string said = e.what();
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
      // This has force for the second case, whose string carries the password: the message must
      // name the fault without quoting the input.
      EXPECT_EQ(said.find("hunter22"), std::string::npos) << said;
    }
  }
  EXPECT_NO_THROW(CheckPropertyString("ConnectString={Provider=SQLite;Data Source=x.db}"));
  // Keys that differ only in case pass this check.
  EXPECT_NO_THROW(CheckPropertyString("ConnectString={Provider=SQLite};A=1;a=2"));  // the service's
}

TEST(DsnTest, LanguageCodesAndPairsOfTheString) {
  EXPECT_EQ(RequireLanguage("en"), "en");
  EXPECT_EQ(RequireLanguage("CHT"), "cht");
  for (const char* bad : {"fr", "", "english", "en;"}) {
    try {
      RequireLanguage(bad);
      ADD_FAILURE() << bad;
    } catch (const UsageError& e) {
      // The refusal has to list the accepted codes.
      EXPECT_NE(std::string(e.what()).find("chs, cht, en"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(HasLanguagePair("A=1;Language=en"));
  // Neither the case of the key nor the spaces around the equals sign matter.
  EXPECT_TRUE(HasLanguagePair("ConnectString={x};language = chs;"));
  EXPECT_TRUE(HasLanguagePair("Language=en;A=1;A=2"));  // before the repeated key
  // A Language inside the braces is part of the ConnectString value and does not count as a pair
  // of the outer string.
  EXPECT_FALSE(HasLanguagePair("ConnectString={Language=en};DBMS Name=SQLite"));
  EXPECT_FALSE(HasLanguagePair("A=1"));
  EXPECT_FALSE(HasLanguagePair(""));
}

TEST(DsnTest, DsnFile) {
  // The process id keeps test runs at the same time off each other's file.
  std::string path = ::testing::TempDir() + "dsn_test_" + std::to_string(::getpid()) + ".txt";
  // Binary mode writes the line ends as given, and the temporary stream closes at the end of the
  // statement, so the file is complete before it is read.
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  // The byte order mark is a literal of its own because the C of ConnectString is a hex digit and
  // would be read into the \xBF escape. Both the mark and the CRLF must be gone from the result.
  write(
      "\xEF\xBB\xBF"
      "ConnectString={Provider=SQLite;Data Source=x.db};DBMS Name=SQLite\r\n");
  EXPECT_EQ(ReadDsnFile(path), "ConnectString={Provider=SQLite;Data Source=x.db};DBMS Name=SQLite");
  // A second line with text is refused rather than joined or dropped.
  write("A=1\nB=2\n");
  EXPECT_THROW(ReadDsnFile(path), UsageError);
  write("\n");
  EXPECT_THROW(ReadDsnFile(path), UsageError);
  std::remove(path.c_str());
  // With the file removed, a failed open gives the same UsageError as bad content.
  EXPECT_THROW(ReadDsnFile(path), UsageError);
}

}  // namespace
}  // namespace orvo::cli
