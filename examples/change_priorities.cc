// change-priorities: the checked priority write, as a client of the library makes it.
//
//   change-priorities DATABASE USER LINE=PRIORITY[@EXPECTED]... [--dry-run]
//
// DATABASE is an SQLite file with the ERP's tables (orvo-priority init-db makes one). Each
// LINE=PRIORITY gives a work-bill line (FWBInterID) its new priority; @EXPECTED adds the priority
// the caller last saw, so that the write is refused when another planner changed the line since.
// The lines are written all or none, in one transaction, and logged under USER as one save.
// Prints "updated N, save S" (or, with --dry-run, each line's current and new priority); on a
// refusal prints the library's message and the lines refused, and exits with 1.
//
// The call goes by dispatch (member names and Variants), the way a late-bound client calls it.
#include <charconv>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/brix.h"
#include "orvo/error.h"
#include "orvo/host.h"
#include "orvo/priority_change.h"
#include "orvo/variant.h"

namespace {

bool ReadInt(std::string_view text, int32_t& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// "LINE=PRIORITY[@EXPECTED]" as a record of the request, or null when it is not one.
std::shared_ptr<orvo::brix::Dictionary> ReadLine(std::string_view arg) {
  const size_t eq = arg.find('=');
  if (eq == std::string_view::npos) return nullptr;
  const size_t at = arg.find('@', eq);
  int32_t line = 0, priority = 0, expected = 0;
  if (!ReadInt(arg.substr(0, eq), line) ||
      !ReadInt(arg.substr(eq + 1, at == std::string_view::npos ? at : at - eq - 1), priority) ||
      (at != std::string_view::npos && !ReadInt(arg.substr(at + 1), expected))) {
    return nullptr;
  }
  auto record = std::make_shared<orvo::brix::Dictionary>();
  record->SetValue("FWBInterID", orvo::Variant(line));
  record->SetValue("FPriority", orvo::Variant(priority));
  if (at != std::string_view::npos) record->SetValue("expected", orvo::Variant(expected));
  return record;
}

// The items of a Vector of the result, each as `show` writes it.
template <class Show>
void PrintEach(const orvo::Variant& vector, Show show) {
  auto items = orvo::ObjectAs<orvo::brix::Vector>(vector);
  for (int32_t i = 1; items && i <= items->Count(); ++i) show(items->Item(i));
}

int32_t Member(const orvo::Variant& record, const char* key) {
  return orvo::ObjectAs<orvo::brix::Dictionary>(record)->Value(key).ToInt32();
}

}  // namespace

int main(int argc, char** argv) {
  auto lines = std::make_shared<orvo::brix::Vector>();
  bool dry_run = false;
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--dry-run") {
      dry_run = true;
    } else if (auto record = ReadLine(argv[i])) {
      lines->Add(orvo::Variant(orvo::ObjectRef(record)));
    } else {
      std::cerr << "change-priorities: " << argv[i] << " is not LINE=PRIORITY[@EXPECTED]\n";
      return 2;
    }
  }
  if (argc < 4 || lines->Count() == 0) {
    std::cerr << "usage: change-priorities DATABASE USER LINE=PRIORITY[@EXPECTED]... [--dry-run]\n";
    return 2;
  }
  const std::string dsn = "ConnectString={Provider=SQLite;Data Source=\"" + std::string(argv[1]) +
                          "\"};DBMS Name=SQLite;DBMS Version=3;Language=en";

  try {
    orvo::ObjectRef change = orvo::CreateInstance(orvo::kPriorityChangeProgId);
    // (sDsn, vecLines, sUser, bDryRun, dicResult, sMsg): the last two are written back.
    std::vector<orvo::Variant> args{orvo::Variant(dsn),     orvo::Variant(orvo::ObjectRef(lines)),
                                    orvo::Variant(argv[2]), orvo::Variant(dry_run),
                                    orvo::Variant(),        orvo::Variant("")};
    const bool ok = change->Invoke("ChangePriorities", orvo::InvokeKind::kMethod, args).ToBool();
    auto result = orvo::ObjectAs<orvo::brix::Dictionary>(args[4]);
    if (!ok) {
      std::cerr << "change-priorities: " << args[5].ToText() << "\n";
      if (result) {
        PrintEach(result->Value("conflicts"), [](const orvo::Variant& c) {
          std::cerr << "  line " << Member(c, "FWBInterID") << ": expected "
                    << Member(c, "expected") << ", now " << Member(c, "current") << "\n";
        });
      }
      return 1;
    }
    if (dry_run) {
      PrintEach(result->Value("preview"), [](const orvo::Variant& p) {
        std::cout << "line " << Member(p, "FWBInterID") << ": " << Member(p, "current") << " -> "
                  << Member(p, "FPriority") << "\n";
      });
      return 0;
    }
    std::cout << "updated " << result->Value("updated").ToInt32() << ", save "
              << result->Value("save").ToInt32() << "\n";
  } catch (const orvo::Error& e) {
    // The host could not commit the call's transaction.
    std::cerr << "change-priorities: " << e.description() << "\n";
    return 1;
  }
  return 0;
}
