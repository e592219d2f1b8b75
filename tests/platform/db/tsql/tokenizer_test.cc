// The T-SQL tokenizer and the batch splitter.
#include "platform/db/tsql/tokenizer.h"

#include <gtest/gtest.h>

#include "platform/db/provider.h"
#include "platform/db/tsql/parser.h"

namespace orvo::db::tsql {
namespace {

// Checks how T-SQL text is cut into tokens and a batch into statements, and which texts are
// refused with which message. Kinds prints a token list as one line, a letter for the kind and
// then the text, so that a table row can state a whole result; the end token is printed too, which
// is why the expected strings close with END and a blank. The lexical tests call Tokenize, the
// batch tests ParseBatch. Refusals arrive as DatabaseError, and their messages carry a line and
// column counted from 1.
std::string Kinds(const std::vector<Token>& tokens) {
  std::string s;
  for (const Token& t : tokens) {
    switch (t.kind) {
      case TokenKind::kWord:
        s += "W:" + t.text;
        break;
      case TokenKind::kQuotedName:
        s += "Q:" + t.text;
        break;
      case TokenKind::kString:
        // Either case of the prefix sets the flag, so N'x' and n'x' print alike.
        s += (t.unicode ? "N:" : "S:") + t.text;
        break;
      case TokenKind::kInteger:
        s += "I:" + t.text;
        break;
      case TokenKind::kDecimal:
        s += "D:" + t.text;
        break;
      case TokenKind::kFloat:
        s += "F:" + t.text;
        break;
      case TokenKind::kOperator:
        s += "O:" + t.text;
        break;
      case TokenKind::kEnd:
        s += "END";
        break;
    }
    s += " ";
  }
  return s;
}

// A doubled closing mark stands for one such character: 'it''s' gives it's and [a]]b] gives a]b.
// Comments leave no token, and block comments nest, so the first closing mark ends only the inner
// one. A number with an exponent is a float; one with just a point is a decimal, even as .5 or 2.
// with digits on one side only. Keywords are plain words at this stage, while [select] is a quoted
// name.
TEST(TsqlTokenizerTest, LexicalRules) {
  static const struct {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"SELECT a", "W:SELECT W:a END "},
      {"'it''s'", "S:it's END "},
      {"N'x'", "N:x END "},
      {"n'x'", "N:x END "},
      {"''", "S: END "},
      {"[a]]b]", "Q:a]b END "},
      {"\"a\"\"b\"", "Q:a\"b END "},
      {"[select]", "Q:select END "},
      {"1 1.5 .5 2. 1E5 1.5e-3", "I:1 D:1.5 D:.5 D:2. F:1E5 F:1.5e-3 END "},
      {"a<>b!=c<=d>=e!<f!>g", "W:a O:<> W:b O:!= W:c O:<= W:d O:>= W:e O:!< W:f O:!> W:g END "},
      {"a--comment 'x\nb", "W:a W:b END "},
      {"a/* 'x [y \"z */b", "W:a W:b END "},
      {"a/* outer /* inner */ still comment */b", "W:a W:b END "},
      {"'--not a comment'", "S:--not a comment END "},
      {"'/*x*/'", "S:/*x*/ END "},
      {"t3.FPlanStartDate", "W:t3 O:. W:FPlanStartDate END "},
      {"@v #t", "W:@v W:#t END "},
      {"名称", "W:名称 END "},
      {"x;y", "W:x O:; W:y END "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Kinds(Tokenize(c.text)), c.tokens) << c.text;
  }
}

TEST(TsqlTokenizerTest, PositionsCountLinesAndCharacters) {
  const std::vector<Token> t = Tokenize("a\r\n  名b c");
  // Four tokens: a, 名b, c and the end.
  ASSERT_EQ(t.size(), 4u);
  // The carriage return and line feed together end one line, not two.
  EXPECT_EQ(t[1].pos.line, 2);
  EXPECT_EQ(t[1].pos.column, 3);
  EXPECT_EQ(t[2].text, "c");
  // Two blanks, 名, b and another blank come before it, which makes column 6. Counting the three
  // UTF-8 bytes of 名 would give 8.
  EXPECT_EQ(t[2].pos.column, 6);
}

// The position is where the open part begins, not where the text ran out. In SELECT N'abc'' the
// doubled quote is a character of the string, which therefore stays open, and column 8 is that of
// the N. With nested comments the one closing mark ends the inner comment, so the outer start at
// column 10 is reported.
TEST(TsqlTokenizerTest, UnterminatedPartsAreErrorsThatSayWhere) {
  static const struct {
    const char* text;
    // A control character is likewise reported at the bracket that opens its name, column 8,
    // rather than at its own column 10.
    const char* message;
  } cases[] = {
      {"SELECT 'abc", "Unterminated string literal at line 1, column 8"},
      {"SELECT N'abc''", "Unterminated string literal at line 1, column 8"},
      {"SELECT [abc", "Unterminated bracketed identifier at line 1, column 8"},
      {"SELECT [a]]", "Unterminated bracketed identifier at line 1, column 8"},
      {"SELECT \"abc", "Unterminated quoted identifier at line 1, column 8"},
      {"SELECT 1\r\n/* x", "Unterminated comment at line 2, column 1"},
      {"SELECT 1 /* a /* b */", "Unterminated comment at line 1, column 10"},
      {"SELECT 1 ` x", "Unexpected character '`' at line 1, column 10"},
      {"SELECT [a\x01]", "Control character in identifier at line 1, column 8"},
  };
  for (const auto& c : cases) {
    try {
      Tokenize(c.text);
      // Reached only when the text was accepted; the failure is recorded and the remaining rows
      // still run.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const DatabaseError& e) {
      ASSERT_EQ(e.records().size(), 1u);
      EXPECT_EQ(e.records()[0].description, c.message);
      EXPECT_EQ(e.records()[0].sql_state, "42000");
      EXPECT_EQ(e.records()[0].source, "Orvo T-SQL Translator");
      EXPECT_EQ(e.records()[0].number, -2147217900);
    }
  }
}

// No separator is needed: a word that begins a statement ends the one before it, as the second
// UPDATE does after WHERE b = 2. Semicolons are allowed but make no empty statements, so ;;SELECT
// 1;; counts as one. The same words inside a string or a comment split nothing.
TEST(TsqlBatchTest, StatementsSplitWhereANewStatementBegins) {
  static const struct {
    const char* text;
    size_t statements;
  } cases[] = {
      {" UPDATE t \r\n SET a = 1\r\n WHERE b = 2\r\n UPDATE t \r\n SET a = 2\r\n WHERE b = 3\r\n",
       2},
      {"SELECT 1; SELECT 2;", 2},
      {"SELECT 1 SELECT 2 SELECT 3", 3},
      {";;SELECT 1;;", 1},
      {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED SELECT 1", 2},
      {"SELECT 'UPDATE t SET a = 1' AS x", 1},
      {"SELECT 1 -- UPDATE t SET a = 1\r\n", 1},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseBatch(c.text).size(), c.statements) << c.text;
  }
}

// Three shapes have to meet the limit: parentheses, a long chain of additions and a run of NOT.
// The chain has no brackets at all, yet its 300 additions count as nesting too.
TEST(TsqlBatchTest, NestingIsBounded) {
  const std::string deep = "SELECT " + std::string(200, '(') + "1" + std::string(200, ')');
  std::string chain = "SELECT 1";
  for (int i = 0; i < 300; ++i) chain += "+1";
  std::string nots = "SELECT 1 WHERE ";
  for (int i = 0; i < 300; ++i) nots += "NOT ";
  for (const std::string& text : {deep, chain, nots + "1 = 1"}) {
    try {
      ParseBatch(text);
      ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
      // Position 0 means that the message begins with these words; the column after them is left
      // open.
      EXPECT_EQ(e.records()[0].description.find(
                    "Some part of the statement is nested too deeply at line 1"),
                0u)
          << e.records()[0].description;
    }
  }
  // Twenty parentheses pass and 200 do not, so the limit on them lies somewhere between.
  EXPECT_EQ(ParseBatch("SELECT " + std::string(20, '(') + "1" + std::string(20, ')')).size(), 1u);
}

// T-SQL that the parser knows but does not take is named as an unsupported construct, while text
// that breaks the grammar gives incorrect syntax. In SELECT a b c FROM t, b is taken as the alias
// of a, so the error is c at column 12. A text that stops short is reported one past its end:
// SELECT a FROM t WHERE has 21 characters, hence column 22.
TEST(TsqlBatchTest, ConstructsOutsideTheSubsetAreNamed) {
  static const struct {
    // One hint outside the accepted ones refuses the whole clause: UPDLOCK beside INDEX(1) fails
    // at the WITH, column 17.
    const char* text;
    const char* message;
  } cases[] = {
      {"SELECT 1\r\nUNION SELECT 2", "Unsupported construct 'UNION' at line 2, column 1"},
      {"SELECT DISTINCT a FROM t", "Unsupported construct 'DISTINCT' at line 1, column 8"},
      {"SELECT TOP 10 PERCENT a FROM t", "Unsupported construct 'TOP' at line 1, column 8"},
      {"SELECT TOP (x) a FROM t", "Unsupported construct 'TOP' at line 1, column 8"},
      {"INSERT INTO t VALUES (1)",
       "Unsupported construct 'INSERT without a column list' at line 1, column 15"},
      {"INSERT INTO t (a) SELECT 1", "Unsupported construct 'INSERT SELECT' at line 1, column 19"},
      {"DELETE FROM t", "Unsupported construct 'DELETE' at line 1, column 1"},
      {"SELECT a FROM t GROUP BY a", "Unsupported construct 'GROUP' at line 1, column 17"},
      {"SELECT a FROM t RIGHT JOIN u ON 1 = 1",
       "Unsupported construct 'RIGHT JOIN' at line 1, column 17"},
      {"SELECT a FROM t, u", "Unsupported construct 'comma join' at line 1, column 16"},
      {"SELECT a FROM t WHERE a LIKE 'x%'", "Unsupported construct 'LIKE' at line 1, column 25"},
      {"SELECT a FROM t WHERE a IS NULL", "Unsupported construct 'IS' at line 1, column 25"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u)",
       "Unsupported construct 'subquery' at line 1, column 29"},
      {"SELECT a FROM (SELECT 1 AS a) x",
       "Unsupported construct 'derived table' at line 1, column 15"},
      {"SELECT a FROM t WITH (NOLOCK)", "Unsupported construct 'table hint' at line 1, column 17"},
      {"SELECT a FROM t WITH (UPDLOCK, INDEX(1))",
       "Unsupported construct 'table hint' at line 1, column 17"},
      {"SELECT a FROM t (UPDLOCK)", "Unsupported construct 'table hint' at line 1, column 17"},
      {"SET NOCOUNT ON", "Unsupported construct 'SET NOCOUNT' at line 1, column 1"},
      {"SET TRANSACTION ISOLATION LEVEL SNAPSHOT",
       "Unsupported construct 'ISOLATION LEVEL SNAPSHOT' at line 1, column 33"},
      {"SELECT @v = 1", "Unsupported construct 'variable @v' at line 1, column 8"},
      {"SELECT CONVERT(xml, a) FROM t",
       "Unsupported construct 'data type xml' at line 1, column 16"},
      {"SELECT 0x1F", "Unsupported construct 'binary literal' at line 1, column 8"},
      {"SELECT a FROM t WHERE", "Incorrect syntax near 'end of text' at line 1, column 22"},
      {"SELECT a FROM t )", "Incorrect syntax near ')' at line 1, column 17"},
      {"SELECT a b c FROM t", "Incorrect syntax near 'c' at line 1, column 12"},
      {"UPDATE t SET a += 1",
       "Unsupported construct 'compound assignment +=' at line 1, column 16"},
  };
  for (const auto& c : cases) {
    try {
      ParseBatch(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.records()[0].description, c.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace orvo::db::tsql
