// parse/cparse.h: CParse, the reader of the caller's data-source property string (sDsn).
//
// The property string is a text of "key=value" pairs separated by ";". A value may be braced,
// "{...}", to hold ";" and "=". Spaces (the space character only) around keys and values do not
// count; keys ignore ASCII letter case and may occur only once. Reading stops at the first pair
// whose key is empty, which is also how the end of the text is found.
//
//   CParse parser;
//   parser.ParseString("ConnectString={Provider=P;Data Source=S};DBMS Name=Microsoft SQL Server");
//   parser.ConStr();       // "Provider=P;Data Source=S"
//   parser.ConDBMSName();  // "Microsoft SQL Server"
//
// Errors are raised as orvo::Error with source "CParse": duplicate key (457) out of
// ParseString; invalid procedure call or argument (5) for a key that is absent; type mismatch
// (13) and overflow (6) out of UserID. Nothing is caught.
//
// Dispatch members: the operations below by name ("ParseString" (text), "GetProperty" (key),
// and the getters as property gets); the three reading steps are not reachable.
//
// Thread safety: one thread at a time (each request makes its own parser).
#ifndef ORVO_PARSE_CPARSE_H_
#define ORVO_PARSE_CPARSE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvo/object.h"

namespace orvo {

class CParse : public Object {
 public:
  std::string_view ClassName() const override { return "CParse"; }
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override;

  // The whole text last given to ParseString, unchanged; empty before the first call.
  const std::string& PropsString() const { return props_; }
  // GetProperty("UserName").
  std::string UserName() const;
  // GetProperty("UserID") read as a number and rounded (half to even) to 32 bits. Raises
  // Error(13) when the value is not a number (the empty value included), Error(6) when it does
  // not fit, and GetProperty's Error(5) when the key is absent.
  int32_t UserID() const;
  // GetProperty("DBMS Name").
  std::string ConDBMSName() const;
  // GetProperty("DBMS Version").
  std::string ConDBMSVersion() const;
  // GetProperty("ConnectString").
  std::string ConStr() const;
  // GetProperty("Language").
  std::string LanguageID() const;
  // The value stored under `key` (ASCII letter case ignored). Raises Error(5) when the key is
  // absent, and for every key before the first ParseString.
  std::string GetProperty(std::string_view key) const;
  // True when GetProperty(key) has a value to give.
  bool HasProperty(std::string_view key) const;
  // Splits `props` into its pairs, replacing the text and the pairs of an earlier call.
  // Returns true. Raises Error(457) at a key that occurs a second time; the pairs before it
  // stay stored.
  bool ParseString(std::string props);
  // True when GetProperty("AcctType"), upper-cased, is exactly "GY". Raises GetProperty's
  // Error(5) when the key is absent.
  bool IsIndustry() const;

 private:
  // Cuts the text before the first `delimiter` off the front of `rest` and returns it; the
  // delimiter is consumed. Without a delimiter the whole of `rest` is the token. Never fails:
  // if the cut goes wrong, token and rest are both empty and reading ends.
  static std::string NextToken(std::string& rest, std::string_view delimiter);
  // The next key: the token before "=", spaces removed at both ends.
  static std::string NextKey(std::string& rest);
  // The next value: a braced value up to "}" (whatever stands between "}" and the next ";" is
  // dropped), or the token before ";"; spaces removed at both ends.
  static std::string NextValue(std::string& rest);

  struct Pairs {
    std::vector<std::pair<std::string, std::string>> entries;  // as read, in order
    std::unordered_map<std::string, size_t> index;             // folded key -> entry
  };

  std::string props_;
  std::optional<Pairs> pairs_;  // none before the first ParseString
};

}  // namespace orvo

#endif  // ORVO_PARSE_CPARSE_H_
