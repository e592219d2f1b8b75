#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>
#include <optional>

#include "command.h"
#include "dsn.h"
#include "locale/globals.h"
#include "orvo/error.h"
#include "orvo/service.h"

namespace orvo::cli {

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
  for (Factory make : kCommands) out.push_back(make());
  return out;
}

namespace {

std::optional<DateTime> ParseDay(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  try {
    return DateTime::FromCivil(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                               std::stoi(text.substr(8, 2)));
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

namespace {

// `text` as a T written in decimal digits with an optional sign, within [low, high].
template <class T>
std::optional<T> DecimalNumber(const std::string& text, T low, T high) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  T n = 0;
  auto [end, ec] = std::from_chars(first, text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high) {
    return std::nullopt;
  }
  return n;
}

template <class T>
CLI::Option* AddDecimal(CLI::App& cmd, const std::string& name, T& value,
                        const std::string& description, T low, T high, std::string range) {
  return cmd
      .add_option_function<std::string>(
          name,
          [&value, name, low, high, range](const std::string& text) {
            auto n = DecimalNumber<T>(text, low, high);
            if (!n) {
              throw CLI::ValidationError(name + ": \"" + text +
                                         "\" is not a whole number in decimal digits " + range);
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
                             "within the 32-bit range");
}

CLI::Option* AddDecimalOption(CLI::App& cmd, const std::string& name, int64_t& value,
                              const std::string& description, int64_t low, int64_t high) {
  return AddDecimal<int64_t>(cmd, name, value, description, low, high,
                             "from " + std::to_string(low) + " to " + std::to_string(high));
}

CLI::Option* AddDecimalOption(CLI::App& cmd, const std::string& name, uint64_t& value,
                              const std::string& description) {
  return AddDecimal<uint64_t>(cmd, name, value, description, 0, UINT64_MAX,
                              "within the unsigned 64-bit range");
}

DateTime RequireDay(const std::string& option, const std::string& text) {
  auto day = ParseDay(text);
  if (!day) throw UsageError(option + ": \"" + text + "\" is not a date of the form YYYY-MM-DD");
  return *day;
}

int ServiceFailure(const std::string& command, const ServiceResult& result) {
  if (result.message.empty()) {
    std::cerr << kProgram << ": " << command << " failed without a message\n";
  } else {
    std::cerr << kProgram << ": " << result.message << "\n";
  }
  return kExitFailure;
}

std::string Translated(const CommandContext& context, const std::string& text) {
  RegisterOrvoMWBPriority();  // the resource-string loader that TranslateText reaches by name
  return TranslateText(text,
                       context.language.empty() ? std::string(kDefaultLanguage) : context.language);
}

}  // namespace orvo::cli
