// list-work-bills: the work-bill lines planned for one day, as a client of the library sees them.
//
//   list-work-bills DATABASE DATE [LANGUAGE]
//
// DATABASE is an SQLite file with the ERP's tables (orvo-priority init-db makes one), DATE is
// YYYY-MM-DD, LANGUAGE is chs, cht or en (the library's default when left out). Prints one line
// per work-bill line: bill number, operation, planned start and priority, tab-separated. On a
// failure prints the library's message and exits with 1.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvo/brix.h"
#include "orvo/datetime.h"
#include "orvo/error.h"
#include "orvo/host.h"
#include "orvo/recordset.h"
#include "orvo/variant.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: list-work-bills DATABASE DATE [LANGUAGE]\n";
    return 2;
  }
  const std::string database = argv[1];
  const std::optional<orvo::DateTime> date = orvo::DateTime::Parse(argv[2]);
  if (!date) {
    std::cerr << "list-work-bills: " << argv[2] << " is not a date (YYYY-MM-DD)\n";
    return 2;
  }
  // The caller's property string: the connection, the database system and the language.
  std::string dsn = "ConnectString={Provider=SQLite;Data Source=\"" + database +
                    "\"};DBMS Name=SQLite;DBMS Version=3";
  if (argc == 4) dsn += ";Language=" + std::string(argv[3]);

  auto filter = std::make_shared<orvo::brix::Dictionary>();
  filter->SetValue("FPlanStartDate", orvo::Variant(*date));

  try {
    orvo::ObjectRef list = orvo::CreateInstance(orvo::kPriorityListProgId);
    std::vector<orvo::Variant> args{orvo::Variant(dsn), orvo::Variant(orvo::ObjectRef(filter)),
                                    orvo::Variant("")};
    orvo::Variant result = list->Invoke("GetWorkBill", orvo::InvokeKind::kMethod, args);
    auto rows = orvo::ObjectAs<orvo::Recordset>(result);
    if (!rows) {
      // The method reports its failure in sMsg, its last argument.
      std::cerr << "list-work-bills: " << args.back().ToText() << "\n";
      return 1;
    }
    std::cout << "FWorkBillNo\tFOperName\tFPlanStartDate\tFPriority\n";
    for (; !rows->eof(); rows->MoveNext()) {
      std::cout << rows->Value("FWorkBillNo").ToText() << '\t' << rows->Value("FOperName").ToText()
                << '\t' << rows->Value("FPlanStartDate").ToText() << '\t'
                << rows->Value("FPriority").ToText() << '\n';
    }
    std::cout << rows->record_count() << " line(s)\n";
  } catch (const orvo::Error& e) {
    std::cerr << "list-work-bills: " << e.description() << "\n";
    return 1;
  }
  return 0;
}
