// The T-SQL subset parser: recursive descent over the tokens. See parser.h.
#include "platform/db/tsql/parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "platform/db/tsql/errors.h"
#include "platform/db/tsql/reserved_words.h"

namespace orvo::db::tsql {
namespace {

// Builds statement trees from a vector of tokens, with one method for each clause and for each
// level of operator precedence. Batch loops over the statements, the statement methods fill their
// structs, and ParseExpr descends from OR down to literals, columns and calls. The methods share
// the cursor i_, which only moves forward, and the counter nesting_, which bounds recursion. There
// is no recovery: RaiseSyntax reports a token that does not fit, RaiseUnsupported a construct that
// is recognised but outside the subset, and either one ends the parse. Upper normalises words for
// comparisons and messages.
std::string Upper(std::string_view s) {
  std::string u(s);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char above 127 can be.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Statement keywords that begin a statement the subset does not have (INSERT is parsed
// before this list is asked).
constexpr std::string_view kOtherStatements[] = {
    "INSERT",     "DELETE",      "BEGIN",  "COMMIT",   "ROLLBACK",   "SAVE",       "DECLARE",
    "EXEC",       "EXECUTE",     "CREATE", "DROP",     "ALTER",      "WITH",       "IF",
    "WHILE",      "USE",         "PRINT",  "TRUNCATE", "MERGE",      "RETURN",     "GOTO",
    "RAISERROR",  "GRANT",       "REVOKE", "DENY",     "BACKUP",     "RESTORE",    "DBCC",
    "WAITFOR",    "OPEN",        "CLOSE",  "FETCH",    "DEALLOCATE", "KILL",       "SHUTDOWN",
    "CHECKPOINT", "RECONFIGURE", "BULK",   "READTEXT", "WRITETEXT",  "UPDATETEXT", "SETUSER",
    "REVERT",     "GO"};

// Deeper expressions are refused before anything recurses over them (SQL Server refuses deep
// nesting too; SQLite's own parser gives up far earlier).
constexpr int kMaxDepth = 128;

// Owns the tokens and serves for one batch. The vector must not be empty and must end in a kEnd
// token, since Cur reads without a bounds check and Batch stops only at kEnd.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  // Empty input, or nothing but semicolons, gives an empty vector. The semicolon is optional
  // between statements, so "SELECT 1 SELECT 2" gives two.
  std::vector<Statement> Batch() {
    std::vector<Statement> out;
    for (;;) {
      while (Cur().IsOp(";")) Next();
      if (Cur().kind == TokenKind::kEnd) return out;
      out.push_back(ParseStatement());
      // A statement ends at ";", at the end, or where the next statement begins.
      if (!Cur().IsOp(";") && Cur().kind != TokenKind::kEnd && !StartsStatement(Cur())) {
        RaiseSyntax(Cur());
      }
    }
  }

 private:
  const Token& Cur() const { return t_[i_]; }
  // Clamped to the last token, so looking ahead near the end of the text sees that token instead
  // of reading past the vector.
  const Token& Ahead(size_t n) const { return t_[std::min(i_ + n, t_.size() - 1)]; }
  // Returns the token just passed and stays put on the last one, which keeps i_ a valid index. The
  // reference stays good after further calls because t_ is not modified during the parse.
  const Token& Next() {
    const Token& t = t_[i_];
    if (i_ + 1 < t_.size()) ++i_;
    return t;
  }
  // Moves the cursor only on a match, so callers can try one keyword after another.
  bool Accept(std::string_view keyword) {
    if (!Cur().Is(keyword)) return false;
    Next();
    return true;
  }
  bool AcceptOp(std::string_view op) {
    if (!Cur().IsOp(op)) return false;
    Next();
    return true;
  }
  void Expect(std::string_view keyword) {
    if (!Accept(keyword)) RaiseSyntax(Cur());
  }
  void ExpectOp(std::string_view op) {
    if (!AcceptOp(op)) RaiseSyntax(Cur());
  }

  // Batch also uses this to see where a statement without a semicolon ends. Only plain words
  // count, so a delimited name such as [SELECT] begins nothing.
  static bool StartsStatement(const Token& t) {
    if (t.kind != TokenKind::kWord) return false;
    if (t.Is("SELECT") || t.Is("UPDATE") || t.Is("SET")) return true;
    for (std::string_view k : kOtherStatements) {
      if (t.Is(k)) return true;
    }
    return false;
  }

  // A name: a regular identifier that is not reserved, or a delimited one.
  bool AtName() const {
    // A delimited name skips the reserved-word test, which is how a column can be called [order].
    return Cur().kind == TokenKind::kQuotedName ||
           (Cur().kind == TokenKind::kWord && !IsReservedWord(Cur().text));
  }
  std::string ExpectName() {
    if (!AtName()) RaiseSyntax(Cur());
    // Variables and temporary tables pass AtName as plain words and are told apart by their first
    // character. A delimited [#t] is not examined here.
    if (Cur().kind == TokenKind::kWord && Cur().text[0] == '@') {
      RaiseUnsupported(Cur().pos, "variable " + Cur().text);
    }
    if (Cur().kind == TokenKind::kWord && Cur().text[0] == '#') {
      RaiseUnsupported(Cur().pos, "temporary table " + Cur().text);
    }
    return Next().text;
  }

  Statement ParseStatement() {
    Statement s;
    s.pos = Cur().pos;
    if (Accept("SELECT")) {
      s.kind = Statement::Kind::kSelect;
      ParseSelect(s.select);
    } else if (Accept("UPDATE")) {
      s.kind = Statement::Kind::kUpdate;
      ParseUpdate(s.update);
    } else if (Accept("INSERT")) {
      s.kind = Statement::Kind::kInsert;
      // INSERT also stands in kOtherStatements, so this branch has to come before the
      // StartsStatement test that refuses the words of that list.
      ParseInsert(s.insert);
    } else if (Cur().Is("SET")) {
      // SET is only looked at, not consumed, because ParseSetIsolation takes the token itself for
      // its error position.
      s.kind = Statement::Kind::kSetIsolation;
      ParseSetIsolation(s);
    } else if (StartsStatement(Cur())) {
      RaiseUnsupported(Cur().pos, Upper(Cur().text));
    } else if (Cur().IsOp("(")) {
      RaiseUnsupported(Cur().pos, "parenthesised statement");
    } else {
      RaiseSyntax(Cur());
    }
    return s;
  }

  void ParseSetIsolation(Statement& s) {
    const Token& set = Next();
    if (!Cur().Is("TRANSACTION") && !Cur().Is("TRAN")) {
      // Other SET options end here under their own name, for example "SET NOCOUNT".
      RaiseUnsupported(set.pos, "SET " + Upper(Cur().text));
    }
    Next();
    Expect("ISOLATION");
    Expect("LEVEL");
    // Remembers where the level name starts, for the SNAPSHOT message.
    const Position at = Cur().pos;
    if (Accept("READ")) {
      if (Accept("UNCOMMITTED")) {
        s.isolation = kReadUncommitted;
      } else if (Accept("COMMITTED")) {
        s.isolation = kReadCommitted;
      } else {
        RaiseSyntax(Cur());
      }
    } else if (Accept("REPEATABLE")) {
      Expect("READ");
      s.isolation = kRepeatableRead;
    } else if (Accept("SERIALIZABLE")) {
      s.isolation = kSerializable;
    } else if (Cur().Is("SNAPSHOT")) {
      RaiseUnsupported(at, "ISOLATION LEVEL SNAPSHOT");
    } else {
      RaiseSyntax(Cur());
    }
  }

  // Clauses are read in their fixed order: TOP, items, FROM with its joins, WHERE, ORDER BY. A
  // clause that is left out leaves its field as it was; "SELECT 1" has neither a table nor a
  // condition.
  void ParseSelect(SelectStatement& s) {
    for (std::string_view k : {"DISTINCT", "ALL"}) {
      if (Cur().Is(k)) RaiseUnsupported(Cur().pos, std::string(k));
    }
    if (Cur().Is("TOP")) ParseTop(s);
    do {
      s.items.push_back(ParseSelectItem());
    } while (AcceptOp(","));
    if (Cur().Is("INTO")) RaiseUnsupported(Cur().pos, "SELECT INTO");
    if (Accept("FROM")) {
      s.from = ParseTableRef();
      // Each turn reads one join with its mandatory ON condition, in written order. The first
      // token that begins no join ends the loop and is left for the clauses below.
      for (;;) {
        Join j;
        const Position at = Cur().pos;
        if (Accept("JOIN")) {
          j.kind = Join::Kind::kInner;
        } else if (Accept("INNER")) {
          Expect("JOIN");
          j.kind = Join::Kind::kInner;
        } else if (Accept("LEFT")) {
          // The result is ignored on purpose: LEFT JOIN and LEFT OUTER JOIN are the same join.
          Accept("OUTER");
          Expect("JOIN");
          j.kind = Join::Kind::kLeft;
        } else if (Cur().Is("RIGHT") || Cur().Is("FULL") || Cur().Is("CROSS") ||
                   Cur().Is("OUTER")) {
          RaiseUnsupported(at, Upper(Cur().text) + " JOIN");
        } else if (Cur().IsOp(",")) {
          RaiseUnsupported(at, "comma join");
        } else {
          break;
        }
        j.table = ParseTableRef();
        Expect("ON");
        j.on = ParseExpr();
        s.joins.push_back(std::move(j));
      }
    }
    if (Accept("WHERE")) s.where = ParseExpr();
    // Stands where these clauses belong in a query; the list at the end names them again in case
    // they follow ORDER BY.
    if (Cur().Is("GROUP") || Cur().Is("HAVING")) RaiseUnsupported(Cur().pos, Upper(Cur().text));
    if (Accept("ORDER")) {
      Expect("BY");
      do {
        OrderItem o;
        o.expr = ParseExpr();
        if (Accept("DESC")) {
          o.descending = true;
        } else {
          // Ascending is the default, so the word is consumed and nothing is recorded.
          Accept("ASC");
        }
        s.order_by.push_back(std::move(o));
      } while (AcceptOp(","));
    }
    // Without this list the words would surface in Batch as plain syntax errors instead of naming
    // the construct.
    for (std::string_view k : {"UNION", "EXCEPT", "INTERSECT", "FOR", "OPTION", "COMPUTE", "GROUP",
                               "HAVING", "OFFSET"}) {
      if (Cur().Is(k)) RaiseUnsupported(Cur().pos, std::string(k));
    }
  }

  // "TOP n" or "TOP (n)" with a whole number; PERCENT, WITH TIES and expressions are outside
  // the subset.
  void ParseTop(SelectStatement& s) {
    const Position at = Next().pos;
    const bool parenthesised = AcceptOp("(");
    // Eighteen digits at most keep the number below the int64_t limit of about 9.22e18, so
    // std::stoll cannot throw.
    if (Cur().kind != TokenKind::kInteger || Cur().text.size() > 18) RaiseUnsupported(at, "TOP");
    s.top = std::stoll(Next().text);
    if (parenthesised) ExpectOp(")");
    // Tested after the closing parenthesis, so "TOP (5) PERCENT" is refused as well as "TOP 5
    // PERCENT".
    if (Cur().Is("PERCENT") || Cur().Is("WITH")) RaiseUnsupported(at, "TOP");
  }

  // The forms are told apart by looking ahead before anything is consumed: "*", "name.*", "alias =
  // expr", and last an expression with an optional alias.
  SelectItem ParseSelectItem() {
    SelectItem item;
    item.pos = Cur().pos;
    if (AcceptOp("*")) {
      item.kind = SelectItem::Kind::kStar;
      return item;
    }
    // Three tokens are needed, because "t.*" and "t.price" differ only in the third.
    if (AtName() && Ahead(1).IsOp(".") && Ahead(2).IsOp("*")) {
      item.kind = SelectItem::Kind::kQualifiedStar;
      item.qualifier = ExpectName();
      Next();
      Next();
      return item;
    }
    if (AtName() && Ahead(1).IsOp("=")) {
      // "alias = expr": in a select list, "=" after a lone name names the column.
      item.alias = ExpectName();
      Next();
      item.expr = ParseExpr();
      return item;
    }
    // 'x' = expr would otherwise be read as a comparison, although in a select list it names a
    // column.
    if (Cur().kind == TokenKind::kString && Ahead(1).IsOp("=")) {
      RaiseUnsupported(Cur().pos, "string literal as column alias");
    }
    item.expr = ParseExpr();
    if (Accept("AS")) {
      if (Cur().kind == TokenKind::kString)
        RaiseUnsupported(Cur().pos, "string literal as column alias");
      item.alias = ExpectName();
    } else if (AtName()) {
      // AS may be left out: "price p" names the column p. This relies on the reserved words, since
      // FROM must not be taken for an alias.
      item.alias = ExpectName();
    }
    return item;
  }

  // Reads a name, an optional alias and optional lock hints, in that order. The two-part form is
  // accepted for dbo alone, and the schema is then dropped, so r.name holds just the table.
  TableRef ParseTableRef() {
    TableRef r;
    r.pos = Cur().pos;
    if (Cur().IsOp("(")) RaiseUnsupported(Cur().pos, "derived table");
    r.name = ExpectName();
    if (AcceptOp(".")) {
      // "dbo.name" is the same table; other schemas and databases are not part of the model.
      if (Upper(r.name) != "DBO") RaiseUnsupported(r.pos, "schema-qualified name " + r.name);
      if (Cur().IsOp(".")) RaiseUnsupported(r.pos, "multi-part name");
      r.name = ExpectName();
      if (Cur().IsOp(".")) RaiseUnsupported(r.pos, "multi-part name");
    }
    if (Accept("AS")) {
      r.alias = ExpectName();
    } else if (AtName()) {
      // As in a select item, a word that is not reserved is taken as the alias; JOIN, ON or WHERE
      // must therefore be reserved to end the table reference.
      r.alias = ExpectName();
    }
    // WITH without a parenthesis is not a hint and stays unread for the caller.
    if (Cur().Is("WITH") && Ahead(1).IsOp("(")) ParseLockHints();
    // Catches the older form without WITH, as in "t (NOLOCK)".
    if (Cur().IsOp("(")) RaiseUnsupported(Cur().pos, "table hint");
    return r;
  }

  // "WITH (UPDLOCK, ROWLOCK, HOLDLOCK)": the locking hints of a read that a write will follow.
  // The embedded engine holds its write lock for the whole of such a transaction, so the hints
  // have nothing to add there and are accepted without effect. Hints that change what a
  // statement reads (NOLOCK, READPAST, an index) are outside the subset.
  void ParseLockHints() {
    // A refused hint is reported at the word WITH, not at the hint itself.
    const Position at = Cur().pos;
    Next();
    ExpectOp("(");
    do {
      const Token& hint = Cur();
      if (!hint.Is("UPDLOCK") && !hint.Is("ROWLOCK") && !hint.Is("HOLDLOCK")) {
        RaiseUnsupported(at, "table hint");
      }
      Next();
    } while (AcceptOp(","));
    ExpectOp(")");
  }

  void ParseInsert(InsertStatement& s) {
    if (Cur().Is("TOP")) RaiseUnsupported(Cur().pos, "INSERT TOP");
    // INTO is optional, so its absence is no error.
    Accept("INTO");
    s.table.pos = Cur().pos;
    s.table.name = ExpectName();
    if (AcceptOp(".")) {
      if (Upper(s.table.name) != "DBO")
        RaiseUnsupported(s.table.pos, "schema-qualified name " + s.table.name);
      s.table.name = ExpectName();
    }
    if (!Cur().IsOp("(")) RaiseUnsupported(Cur().pos, "INSERT without a column list");
    Next();
    do {
      // Filled in step with columns: the same index gives a column's name and its position.
      s.column_pos.push_back(Cur().pos);
      s.columns.push_back(ExpectName());
    } while (AcceptOp(","));
    ExpectOp(")");
    // The next word goes into the message, so INSERT ... SELECT is reported as "INSERT SELECT".
    if (!Cur().Is("VALUES")) RaiseUnsupported(Cur().pos, "INSERT " + Upper(Cur().text));
    Next();
    // Each parenthesised list becomes one row. The number of values is not compared with the
    // number of columns here.
    do {
      ExpectOp("(");
      std::vector<ExprPtr> row;
      do {
        row.push_back(ParseExpr());
      } while (AcceptOp(","));
      ExpectOp(")");
      s.rows.push_back(std::move(row));
    } while (AcceptOp(","));
    if (Cur().Is("OPTION")) RaiseUnsupported(Cur().pos, "OPTION");
  }

  void ParseUpdate(UpdateStatement& u) {
    if (Cur().Is("TOP")) RaiseUnsupported(Cur().pos, "UPDATE TOP");
    u.table.pos = Cur().pos;
    u.table.name = ExpectName();
    if (AcceptOp(".")) {
      if (Upper(u.table.name) != "DBO")
        RaiseUnsupported(u.table.pos, "schema-qualified name " + u.table.name);
      u.table.name = ExpectName();
    }
    Expect("SET");
    do {
      Assignment a;
      a.pos = Cur().pos;
      a.column = ExpectName();
      if (Cur().IsOp(".")) RaiseUnsupported(a.pos, "qualified column in SET");
      if (!Cur().IsOp("=")) {
        // An operator directly before "=" marks a compound assignment: in "a += 1" the tokens "+"
        // and "=" are reported together as "+=". Anything else in this place is a syntax error.
        if (Cur().kind == TokenKind::kOperator && Ahead(1).IsOp("=")) {
          RaiseUnsupported(Cur().pos, "compound assignment " + Cur().text + "=");
        }
        RaiseSyntax(Cur());
      }
      Next();
      a.value = ParseExpr();
      u.sets.push_back(std::move(a));
    } while (AcceptOp(","));
    if (Cur().Is("FROM")) RaiseUnsupported(Cur().pos, "UPDATE ... FROM");
    // Without WHERE the condition stays a null pointer.
    if (Accept("WHERE")) u.where = ParseExpr();
    if (Cur().Is("OPTION")) RaiseUnsupported(Cur().pos, "OPTION");
  }

  // Expressions, lowest precedence first. Nesting is bounded, so that neither this parser nor
  // the translator recurses without end.
  ExprPtr ParseExpr() {
    // Counts the calls that are open, the outermost included: 127 pairs of parentheses around a
    // number pass and the 128th raises. The check comes before the descent, so the stack stays
    // bounded.
    if (++nesting_ > kMaxDepth) RaiseTooDeep(Cur().pos);
    ExprPtr e = ParseOr();
    --nesting_;
    return e;
  }

  [[noreturn]] static void RaiseTooDeep(const Position& pos) {
    RaiseAt(pos, "Some part of the statement is nested too deeply");
  }

  // Sets the depth of a node from its arguments.
  static ExprPtr Done(ExprPtr e) {
    // nesting_ alone is not enough: a chain of 200 plus signs is read in a loop without recursion,
    // yet its tree grows one level for each operator. Measuring the finished node catches that
    // before a later walk recurses over it.
    int d = 0;
    for (const ExprPtr& a : e->args) d = std::max(d, a->depth);
    e->depth = d + 1;
    if (e->depth > kMaxDepth) RaiseTooDeep(e->pos);
    return e;
  }

  // Takes over both operands and puts them in args as left, then right. The position is the
  // operator's, so a message about the node points there.
  ExprPtr MakeBinary(const Position& pos, std::string op, ExprPtr a, ExprPtr b) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::kBinary;
    e->pos = pos;
    e->op = std::move(op);
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    return Done(std::move(e));
  }

  // Each further OR wraps what was read so far, so "a OR b OR c" becomes (a OR b) OR c. Operands
  // come from ParseAnd, which makes AND bind tighter: "a OR b AND c" is a OR (b AND c).
  ExprPtr ParseOr() {
    ExprPtr left = ParseAnd();
    while (Cur().Is("OR")) {
      const Position p = Next().pos;
      left = MakeBinary(p, "OR", std::move(left), ParseAnd());
    }
    return left;
  }

  ExprPtr ParseAnd() {
    ExprPtr left = ParseNot();
    while (Cur().Is("AND")) {
      const Position p = Next().pos;
      left = MakeBinary(p, "AND", std::move(left), ParseNot());
    }
    return left;
  }

  // Sits between AND and the comparisons, so "NOT a = b" negates the whole comparison.
  ExprPtr ParseNot() {
    if (Cur().Is("NOT")) {
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kUnary;
      e->pos = Next().pos;
      e->op = "NOT";
      // NOT NOT NOT ... recurses without passing through ParseExpr, so it has to count its own
      // levels.
      if (++nesting_ > kMaxDepth) RaiseTooDeep(e->pos);
      e->args.push_back(ParseNot());
      --nesting_;
      return Done(std::move(e));
    }
    return ParsePredicate();
  }

  // Reads at most one comparison or IN list. In "a = b = c" the second "=" is left unread for the
  // caller.
  ExprPtr ParsePredicate() {
    ExprPtr left = ParseAdditive();
    static constexpr std::string_view kCompare[] = {"=",  "<>", "!=", "<", ">",
                                                    "<=", ">=", "!<", "!>"};
    for (std::string_view op : kCompare) {
      if (Cur().IsOp(op)) {
        const Position p = Next().pos;
        if (Cur().Is("ALL") || Cur().Is("ANY") || Cur().Is("SOME")) {
          RaiseUnsupported(Cur().pos, Upper(Cur().text));
        }
        return MakeBinary(p, std::string(op), std::move(left), ParseAdditive());
      }
    }
    const Position at = Cur().pos;
    bool negated = false;
    // NOT is consumed only when a predicate word follows it; in another position it stays unread.
    if (Cur().Is("NOT") && (Ahead(1).Is("IN") || Ahead(1).Is("LIKE") || Ahead(1).Is("BETWEEN"))) {
      Next();
      negated = true;
    }
    if (Accept("IN")) {
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kIn;
      e->pos = at;
      e->negated = negated;
      // args[0] is the tested value and the rest is the list: "a NOT IN (1, 2)" gives a, 1, 2 with
      // negated set.
      e->args.push_back(std::move(left));
      ExpectOp("(");
      if (Cur().Is("SELECT")) RaiseUnsupported(Cur().pos, "subquery");
      do {
        e->args.push_back(ParseAdditive());
      } while (AcceptOp(","));
      ExpectOp(")");
      return Done(std::move(e));
    }
    // Reached after an optional NOT, so "NOT LIKE" is reported as LIKE.
    for (std::string_view k : {"LIKE", "BETWEEN", "IS"}) {
      if (Cur().Is(k)) RaiseUnsupported(Cur().pos, std::string(k));
    }
    return left;
  }

  // Loops instead of recursing, which groups from the left: "a - b - c" is (a - b) - c, where the
  // other grouping would change the result.
  ExprPtr ParseAdditive() {
    ExprPtr left = ParseMultiplicative();
    for (;;) {
      if (Cur().IsOp("+") || Cur().IsOp("-")) {
        const Token& op = Next();
        left = MakeBinary(op.pos, op.text, std::move(left), ParseMultiplicative());
      } else {
        return left;
      }
    }
  }

  ExprPtr ParseMultiplicative() {
    ExprPtr left = ParseUnary();
    for (;;) {
      if (Cur().IsOp("*") || Cur().IsOp("/") || Cur().IsOp("%")) {
        const Token& op = Next();
        left = MakeBinary(op.pos, op.text, std::move(left), ParseUnary());
      } else {
        return left;
      }
    }
  }

  // A sign binds tighter than multiplication, so "-a * b" is (-a) * b. A leading plus keeps its
  // own node too.
  ExprPtr ParseUnary() {
    if (Cur().IsOp("-") || Cur().IsOp("+")) {
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kUnary;
      e->pos = Cur().pos;
      e->op = Next().text;
      // A run of signs such as "- - - x" recurses here and not through ParseExpr, hence the
      // separate count.
      if (++nesting_ > kMaxDepth) RaiseTooDeep(e->pos);
      e->args.push_back(ParseUnary());
      --nesting_;
      return Done(std::move(e));
    }
    return ParsePrimary();
  }

  ExprPtr ParsePrimary() {
    auto e = std::make_unique<Expr>();
    const Token& t = Cur();
    e->pos = t.pos;
    switch (t.kind) {
      // Numbers stay as written text in all three number cases, so no digits are lost at this
      // stage.
      case TokenKind::kInteger:
        e->kind = Expr::Kind::kInteger;
        e->text = Next().text;
        return e;
      case TokenKind::kDecimal:
        e->kind = Expr::Kind::kDecimal;
        e->text = Next().text;
        return e;
      case TokenKind::kFloat:
        e->kind = Expr::Kind::kFloat;
        e->text = Next().text;
        return e;
      case TokenKind::kString:
        e->kind = Expr::Kind::kString;
        e->unicode = t.unicode;
        e->text = Next().text;
        return e;
      case TokenKind::kOperator:
        if (AcceptOp("(")) {
          if (Cur().Is("SELECT")) RaiseUnsupported(Cur().pos, "subquery");
          // Parentheses leave no node of their own: grouping shows only in the shape of the tree,
          // and the result carries the inner expression's position and depth.
          ExprPtr inner = ParseExpr();
          ExpectOp(")");
          return inner;
        }
        RaiseSyntax(t);
      case TokenKind::kEnd:
        RaiseSyntax(t);
      default:
        break;
    }
    if (t.Is("NULL")) {
      Next();
      e->kind = Expr::Kind::kNull;
      return e;
    }
    if (t.Is("CASE")) return ParseCase();
    // Must come before the general call test, which "CONVERT(" would also match, because its first
    // argument is a type and not an expression.
    if (t.Is("CONVERT")) return ParseConvert();
    if (t.kind == TokenKind::kWord && Ahead(1).IsOp("(")) return ParseFunction();
    if (t.Is("EXISTS")) RaiseUnsupported(t.pos, "EXISTS");
    if (t.kind == TokenKind::kWord && (t.Is("CURRENT_TIMESTAMP") || t.Is("CURRENT_USER") ||
                                       t.Is("SESSION_USER") || t.Is("SYSTEM_USER"))) {
      RaiseUnsupported(t.pos, Upper(t.text));
    }
    // A column: [qualifier.]name.
    e->kind = Expr::Kind::kColumn;
    // ExpectName refuses reserved words, so a keyword where a value should stand becomes a syntax
    // error here.
    e->text = ExpectName();
    if (AcceptOp(".")) {
      // The first name turns out to be the qualifier once a dot follows, so it is moved over and
      // the second name takes its place.
      e->qualifier = std::move(e->text);
      e->text = ExpectName();
      if (Cur().IsOp(".")) RaiseUnsupported(e->pos, "multi-part column name");
    }
    return e;
  }

  // Everything goes into one flat args list: the operand if has_operand, then WHEN and THEN in
  // pairs, then the ELSE value if has_else. "CASE x WHEN 1 THEN 'a' ELSE 'b' END" gives x, 1, 'a',
  // 'b' with both flags set, and a reader needs the flags to find the pairs.
  ExprPtr ParseCase() {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::kCase;
    e->pos = Next().pos;
    if (!Cur().Is("WHEN")) {
      e->has_operand = true;
      e->args.push_back(ParseExpr());
    }
    // At least one WHEN is required; the loop below would accept none.
    if (!Cur().Is("WHEN")) RaiseSyntax(Cur());
    while (Accept("WHEN")) {
      e->args.push_back(ParseExpr());
      Expect("THEN");
      e->args.push_back(ParseExpr());
    }
    if (Accept("ELSE")) {
      e->has_else = true;
      e->args.push_back(ParseExpr());
    }
    Expect("END");
    return Done(std::move(e));
  }

  ExprPtr ParseFunction() {
    auto e = std::make_unique<Expr>();
    e->pos = Cur().pos;
    e->text = Next().text;
    // The name is kept twice: text as written, op in upper case for comparing.
    e->op = Upper(e->text);
    ExpectOp("(");
    // The first argument is a bare word, not an expression, so it cannot go through ParseExpr. It
    // replaces the name in op: "DATEDIFF(day, a, b)" gives op DAY with args a and b.
    if (e->op == "DATEDIFF") {
      e->kind = Expr::Kind::kDateDiff;
      if (Cur().kind != TokenKind::kWord) RaiseSyntax(Cur());
      e->op = Upper(Next().text);
      ExpectOp(",");
      e->args.push_back(ParseExpr());
      ExpectOp(",");
      e->args.push_back(ParseExpr());
      ExpectOp(")");
      return Done(std::move(e));
    }
    e->kind = Expr::Kind::kFunction;
    if (Cur().IsOp("*")) RaiseUnsupported(e->pos, "function " + e->op + "(*)");
    if (Cur().Is("DISTINCT")) RaiseUnsupported(Cur().pos, "DISTINCT");
    // An immediate closing parenthesis means no arguments, as in GETDATE(); otherwise one
    // expression must follow each comma.
    if (!AcceptOp(")")) {
      do {
        e->args.push_back(ParseExpr());
      } while (AcceptOp(","));
      ExpectOp(")");
    }
    if (Cur().Is("OVER")) RaiseUnsupported(Cur().pos, "OVER");
    return Done(std::move(e));
  }

  ExprPtr ParseConvert() {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::kConvert;
    e->pos = Next().pos;
    ExpectOp("(");
    e->target = ParseType();
    ExpectOp(",");
    e->args.push_back(ParseExpr());
    if (AcceptOp(",")) {
      const Position at = Cur().pos;
      if (Cur().kind != TokenKind::kInteger)
        RaiseUnsupported(at, "CONVERT style that is not a number");
      const std::string digits = Next().text;
      // Four digits at most, so std::stoi cannot overflow.
      if (digits.size() > 4) RaiseUnsupported(at, "CONVERT style " + digits);
      e->style = std::stoi(digits);
    }
    ExpectOp(")");
    return Done(std::move(e));
  }

  // Rebuilds the type as compact text for SqlType::Parse, so spacing in the statement does not
  // matter: "decimal ( 10 , 2 )" becomes "decimal(10,2)".
  SqlType ParseType() {
    const Token& t = Cur();
    if (t.kind != TokenKind::kWord && t.kind != TokenKind::kQuotedName) RaiseSyntax(t);
    std::string text = Next().text;
    // Noted before AcceptOp consumes the parenthesis, because the default length below depends on
    // it.
    const bool sized = Cur().IsOp("(");
    if (AcceptOp("(")) {
      text += "(";
      for (bool first = true; !Cur().IsOp(")"); first = false) {
        if (!first) {
          ExpectOp(",");
          text += ",";
        }
        if (Cur().kind == TokenKind::kInteger || Cur().Is("MAX")) {
          text += Next().text;
        } else {
          RaiseSyntax(Cur());
        }
      }
      Next();
      text += ")";
    }
    std::optional<SqlType> type = SqlType::Parse(text);
    if (!type) RaiseUnsupported(t.pos, "data type " + text);
    // CONVERT(varchar, x) without a length converts to 30 characters.
    if (!sized && type->is_text()) type->length = 30;
    return *type;
  }

  std::vector<Token> t_;
  // Index of the current token; stays below t_.size() because Next stops at the last one.
  size_t i_ = 0;
  // Open levels of ParseExpr, ParseNot and ParseUnary together, each of which lowers it again on
  // its way out.
  int nesting_ = 0;
};

}  // namespace

// The Parser is a temporary that takes the tokens with it when it goes; the returned trees hold
// their own copies of names and literals.
std::vector<Statement> ParseBatch(std::string_view text) { return Parser(Tokenize(text)).Batch(); }

}  // namespace orvo::db::tsql
