// Writing a decimal expression tree as one orvo_dec_eval call. See dec_program.h.
#include "platform/db/tsql/dec_program.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/db/tsql/exact.h"

namespace orvo::db::tsql {
namespace {

void Write(const DecNode& n, std::vector<std::string>& args, std::string& out) {
  auto number = [&out](int v) { out += ' ' + std::to_string(v); };
  if (!out.empty()) out += ' ';
  switch (n.kind) {
    case DecNode::Kind::kArg: {
      size_t i = 0;
      while (i < args.size() && args[i] != n.text) ++i;
      if (i == args.size()) args.push_back(n.text);
      out += 'a' + std::to_string(i + 1);
      return;
    }
    case DecNode::Kind::kConst:
      out += 'k' + n.text;
      return;
    case DecNode::Kind::kBinary:
      out += n.op;
      number(n.precision);
      number(n.scale);
      break;
    case DecNode::Kind::kNeg:
      out += 'n';
      break;
    case DecNode::Kind::kCast:
      out += 'c';
      number(n.precision);
      number(n.scale);
      break;
    case DecNode::Kind::kCeiling:
      out += 'C';
      number(n.scale);
      break;
    case DecNode::Kind::kRound:
      out += 'R';
      number(n.digits);
      number(n.truncate ? 1 : 0);
      number(n.precision);
      number(n.scale);
      break;
    case DecNode::Kind::kCompare:
      out += n.op;
      break;
    case DecNode::Kind::kCase:
      out += 'q';
      number(static_cast<int>((n.kids.size() - (n.has_else ? 1 : 0)) / 2));
      break;
  }
  const size_t whens = n.kind == DecNode::Kind::kCase ? n.kids.size() - (n.has_else ? 1 : 0) : 0;
  for (size_t i = 0; i < n.kids.size(); ++i) {
    if (n.kind == DecNode::Kind::kCase && i == whens) out += " e";
    Write(*n.kids[i], args, out);
  }
  if (n.kind == DecNode::Kind::kCase && !n.has_else) out += " x";
}

// The SQL of a CASE result that is a column or a constant, as orvo_dec_eval would give it: the
// column as it stands, or the constant as the function prints it. Nothing otherwise.
std::optional<std::string> LeafSql(const DecNode& n) {
  if (n.kind == DecNode::Kind::kArg) return n.text;
  if (n.kind != DecNode::Kind::kConst) return std::nullopt;
  const std::optional<exact::Dec> d = exact::Parse(n.text);
  if (!d) return std::nullopt;
  return "'" + exact::Format(*d) + "'";
}

}  // namespace

void DecProgramParts(const DecTree& tree, std::string* program, std::vector<std::string>* args) {
  Write(*tree, *args, *program);
}

std::string DecProgramSql(const DecTree& tree) {
  // A CASE whose results are all columns or constants is SQL's own CASE over the conditions'
  // calls: the engine passes a column on as it stands without a copy through a function.
  if (tree->kind == DecNode::Kind::kCase) {
    const size_t whens = tree->kids.size() - (tree->has_else ? 1 : 0);
    std::string sql = "CASE";
    bool leaves = true;
    for (size_t i = 0; i < tree->kids.size() && leaves; ++i) {
      const bool result = i >= whens || i % 2 == 1;
      if (!result) continue;
      std::optional<std::string> leaf = LeafSql(*tree->kids[i]);
      if (!leaf) {
        leaves = false;
        break;
      }
      if (i >= whens) {
        sql += " ELSE " + *leaf;
      } else {
        sql += " WHEN " + DecProgramSql(tree->kids[i - 1]) + " THEN " + *leaf;
      }
    }
    if (leaves) return sql + " END";
  }
  std::vector<std::string> args;
  std::string program;
  DecProgramParts(tree, &program, &args);
  std::string sql = "orvo_dec_eval('" + program + "'";
  for (const std::string& a : args) sql += ", " + a;
  return sql + ")";
}

}  // namespace orvo::db::tsql
