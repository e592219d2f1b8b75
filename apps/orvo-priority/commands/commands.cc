/*
 * Builds the ordered list of command objects and holds the helpers that the commands share for
 * option values, days and failure messages. The option helpers hand CLI11 a callback that checks
 * the raw text while the command line is parsed; the caller's variable is written once the check
 * has passed, so a refused value leaves it unchanged. RequireDay works on text that has already
 * been parsed and throws UsageError itself. ServiceFailure turns a failed service call into a
 * message and an exit status, and Translated puts message keys into the language of the run.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <iostream>
#include <optional>

#include "client/days.h"
#include "client/languages.h"
#include "command.h"
#include "dsn.h"
#include "messages.h"
#include "orvo/error.h"
#include "orvo/locale.h"
#include "orvo/service.h"

namespace orvo::cli {

// These are defined at the end of the commands' own source files, whose types stay in unnamed
// namespaces. A signature changed there must be changed here too, or the program does not link.
std::unique_ptr<Command> MakeInitDbCommand();
std::unique_ptr<Command> MakeWorkBillsCommand();
std::unique_ptr<Command> MakeSetPrioritiesCommand();
std::unique_ptr<Command> MakeWorkCentresCommand();
std::unique_ptr<Command> MakeWorkCentreGroupsCommand();
std::unique_ptr<Command> MakeTeamsCommand();
std::unique_ptr<Command> MakeServerDateCommand();
std::unique_ptr<Command> MakeServeCommand();
std::unique_ptr<Command> MakePasswdCommand();

std::vector<std::unique_ptr<Command>> AllCommands() {
  using Factory = std::unique_ptr<Command> (*)();
  static constexpr Factory kCommands[] = {
      MakeInitDbCommand,           MakeWorkBillsCommand,
      MakeSetPrioritiesCommand,    MakeWorkCentresCommand,
      MakeWorkCentreGroupsCommand, MakeTeamsCommand,
      MakeServerDateCommand,       MakeServeCommand,
      MakePasswdCommand,
  };
  std::vector<std::unique_ptr<Command>> out;
  // Each call makes new command objects, which the caller owns. They must outlive parsing, because
  // the options write into their members.
  for (Factory make : kCommands) out.push_back(make());
  return out;
}

namespace {

// `text` as a T written in decimal digits with an optional sign, within [low, high].
template <class T>
std::optional<T> DecimalNumber(const std::string& text, T low, T high) {
  // Drops one sign at most, for the check alone: "+-5" leaves "-5", whose '-' is not a digit, so
  // it is refused. A lone "-" leaves nothing and is refused as well.
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // from_chars reads a leading '-' but not a '+', so the plus is skipped here. text[0] exists
  // because an empty text has already returned.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  T n = 0;
  auto [end, ec] = std::from_chars(first, text.data() + text.size(), n);
  // A number too large for T comes back as an error code instead of wrapping: "2147483648" as an
  // int32_t is refused here. For an unsigned T, from_chars takes no minus, so "-5" fails here
  // although it passed the digit check.
  if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high) {
    return std::nullopt;
  }
  return n;
}

// The callback runs later, during parsing, so it copies the name, bounds and range text but keeps
// a reference to `value`, which must still exist then. `range` is a ready phrase that is inserted
// into the error message.
template <class T>
CLI::Option* AddDecimal(CLI::App& cmd, const std::string& name, T& value,
                        const std::string& description, T low, T high, std::string range) {
  return cmd
      .add_option_function<std::string>(
          name,
          [&value, name, low, high, range](const std::string& text) {
            auto n = DecimalNumber<T>(text, low, high);
            if (!n) {
              throw CLI::ValidationError(
                  Say("{option}：“{value}”不是{range}的十进制整数",
                      {{"option", name}, {"value", text}, {"range", range}}));
            }
            value = *n;
          },
          description)
      ->type_name("INT");
}

}  // namespace

CLI::Option* AddDecimalOption(CLI::App& cmd, const std::string& name, int32_t& value,
                              const std::string& description) {
  return AddDecimal<int32_t>(cmd, name, value, description, INT32_MIN, INT32_MAX,
                             Say("32 位范围内"));
}

CLI::Option* AddDecimalOption(CLI::App& cmd, const std::string& name, int32_t& value,
                              const std::string& description, int32_t low, int32_t high) {
  // The full range goes to the overload without bounds, whose message speaks of the 32-bit range
  // instead of listing two long numbers.
  if (low == INT32_MIN && high == INT32_MAX) return AddDecimalOption(cmd, name, value, description);
  return AddDecimal<int32_t>(
      cmd, name, value, description, low, high,
      Say("{low} 到 {high} 之间", {{"low", std::to_string(low)}, {"high", std::to_string(high)}}));
}

CLI::Option* AddDecimalOption(CLI::App& cmd, const std::string& name, int64_t& value,
                              const std::string& description, int64_t low, int64_t high) {
  return AddDecimal<int64_t>(
      cmd, name, value, description, low, high,
      Say("{low} 到 {high} 之间", {{"low", std::to_string(low)}, {"high", std::to_string(high)}}));
}

CLI::Option* AddDecimalOption(CLI::App& cmd, const std::string& name, uint64_t& value,
                              const std::string& description) {
  // With these bounds the comparisons in DecimalNumber refuse nothing; the limit comes from
  // from_chars, which reports 18446744073709551616 as out of range.
  return AddDecimal<uint64_t>(cmd, name, value, description, 0, UINT64_MAX,
                              Say("无符号 64 位范围内"));
}

CLI::Option* AddChoiceOption(CLI::App& cmd, const std::string& name, std::string& value,
                             std::vector<std::string> choices, const std::string& description) {
  return cmd
      .add_option_function<std::string>(
          name,
          [&value, name, choices](const std::string& text) {
            // The comparison is exact, so case counts: with the choices "csv" and "json", "CSV" is
            // refused.
            if (std::find(choices.begin(), choices.end(), text) == choices.end()) {
              std::string list;
              // The separator goes before each choice but the first, which gives "table, csv,
              // json".
              for (const auto& choice : choices) list += (list.empty() ? "" : ", ") + choice;
              throw CLI::ValidationError(Say("{option}：“{value}”不是这些值之一：{list}",
                                             {{"option", name}, {"value", text}, {"list", list}}));
            }
            value = text;
          },
          description)
      ->type_name(Say("文本"));
}

// Tries the three words first, then leaves the classification of the text to client::DayFaultOf
// and turns each fault into its own message. `today` is called at most once, and not at all for a
// written date, so a caller may pass a function that is costly or can fail.
DateTime RequireDay(const std::string& option, const std::string& text,
                    const std::function<DateTime()>& today, bool list_range) {
  // Builds the error without throwing it, so that the word branch and the switch can share one
  // message.
  auto out_of_range = [&] {
    return UsageError(Say("{option}：{value} 不在 {first} 到 {last} 之间",
                          {{"option", option},
                           {"value", text},
                           {"first", std::string(client::kFirstDay)},
                           {"last", std::string(client::kLastDay)}}));
  };
  for (auto [word, offset] :
       {std::pair{"today", 0}, std::pair{"yesterday", -1}, std::pair{"tomorrow", 1}}) {
    if (text != word) continue;
    // The time of day is dropped before counting, so "tomorrow" is the day serial plus 1 at
    // whatever hour the command runs.
    const DateTime day = today().DateOnly();
    DateTime named;
    // Stepping a day from the edge of what DateTime can hold may raise Error, which is reported as
    // a mistake in the option's value.
    try {
      named = DateTime::FromSerial(day.day_serial() + offset);
    } catch (const Error&) {
      throw UsageError(
          Say("{option}：“{value}”落在日期范围之外", {{"option", option}, {"value", text}}));
    }
    if (list_range && !client::InDayRange(named)) throw out_of_range();
    return named;
  }
  switch (client::DayFaultOf(text)) {
    case client::DayFault::kNone:
      return *client::ParseDay(text);
    case client::DayFault::kForm:
      throw UsageError(
          Say("{option}：“{value}”不是 YYYY-MM-DD 形式的日期，也不是 today、yesterday 或 tomorrow",
              {{"option", option}, {"value", text}}));
    case client::DayFault::kNoSuchDay:
      throw UsageError(
          Say("{option}：{value} 这一天不存在", {{"option", option}, {"value", text}}));
    case client::DayFault::kOutOfRange:
      // The fixed positions rely on the YYYY-MM-DD form, since a text of another form is reported
      // as kForm: "1200-01-01" gives 1200, 1 and 1. The caller then applies its own limits, as
      // init-db does for --date.
      if (!list_range)
        return DateTime::FromCivil(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                                   std::stoi(text.substr(8, 2)));
      throw out_of_range();
  }
  // Reached only if DayFaultOf returns a value without a case above; it keeps the function from
  // ending without a result.
  throw out_of_range();
}

// Returns the status so that a command can write `return ServiceFailure(...)` as its whole failure
// branch.
int ServiceFailure(const std::string& command, const ServiceResult& result) {
  if (result.message.empty()) {
    std::cerr << kProgram << ": " << Say("{command} 失败了，没有消息", {{"command", command}})
              << "\n";
  } else {
    std::cerr << kProgram << ": " << result.message << "\n";
  }
  return kExitFailure;
}

// An empty language in the context falls back to client::kDefaultLanguage. init-db uses this for
// the description of an Error before printing it.
std::string Translated(const CommandContext& context, const std::string& text) {
  RegisterOrvoMWBPriority();  // the resource-string loader that TranslateText reaches by name
  return TranslateText(
      text, context.language.empty() ? std::string(client::kDefaultLanguage) : context.language);
}

}  // namespace orvo::cli
