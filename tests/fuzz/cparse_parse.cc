// Fuzz target: CParse on arbitrary bytes as a property string, then every lookup.
//
// Each input is one property string. The target stops (abort) when the parser breaks one of
// its promises: ParseString returns true or raises the duplicate-key error and nothing else;
// PropsString gives the text back unchanged; a lookup raises only the errors its contract
// names; the empty key is never stored; a second parse of the same text gives the same answers.
// Crashes, hangs and leaks are found by libFuzzer and the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "orvo/error.h"
#include "parse/cparse.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// A lookup's outcome: its value as text, or the number of the error it raised.
struct Outcome {
  std::string value;
  int32_t error = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome Run(const std::function<std::string()>& lookup, std::initializer_list<int32_t> allowed) {
  try {
    return {lookup(), 0};
  } catch (const orvo::Error& e) {
    bool known = false;
    for (int32_t number : allowed) known = known || e.number() == number;
    Check(known);
    return {{}, e.number()};
  }
}

// Parses `text` and reads everything the system and its clients read.
std::vector<Outcome> ParseAndRead(orvo::CParse& p, const std::string& text) {
  using orvo::errc::kDuplicateKey;
  using orvo::errc::kInvalidProcedureCall;
  using orvo::errc::kOverflow;
  using orvo::errc::kTypeMismatch;
  std::vector<Outcome> out;
  out.push_back(
      Run([&] { return std::string(p.ParseString(text) ? "true" : "false"); }, {kDuplicateKey}));
  if (out.back().error == 0) Check(out.back().value == "true");
  Check(p.PropsString() == text);
  const std::initializer_list<int32_t> absent = {kInvalidProcedureCall};
  out.push_back(Run([&] { return p.ConStr(); }, absent));
  out.push_back(Run([&] { return p.ConDBMSName(); }, absent));
  out.push_back(Run([&] { return p.ConDBMSVersion(); }, absent));
  out.push_back(Run([&] { return p.UserName(); }, absent));
  out.push_back(Run([&] { return p.LanguageID(); }, absent));
  out.push_back(Run([&] { return std::to_string(p.UserID()); },
                    {kInvalidProcedureCall, kTypeMismatch, kOverflow}));
  out.push_back(Run([&] { return std::string(p.IsIndustry() ? "GY" : "-"); }, absent));
  // Keys compare without regard to letter case.
  Check(Run([&] { return p.GetProperty("dbms name"); }, absent) == out[2]);
  Check(Run([&] { return p.GetProperty("LANGUAGE"); }, absent) == out[5]);
  // Reading stops at the first empty key, so the empty key is never stored.
  Check(Run([&] { return p.GetProperty(""); }, absent).error == kInvalidProcedureCall);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  orvo::CParse p;
  const std::vector<Outcome> first = ParseAndRead(p, text);
  // A second parse replaces everything the first one stored.
  Check(ParseAndRead(p, text) == first);
  return 0;
}
