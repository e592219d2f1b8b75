/*
 * Walks kFilterKeys to turn a WorkBillFilter into the library's dictionary, and to find a key by
 * its query parameter.
 */
#include "client/work_bill_list.h"

#include "orvo/variant.h"

namespace orvo::client {

std::shared_ptr<brix::Dictionary> FilterDictionary(const WorkBillFilter& filter) {
  auto dict = std::make_shared<brix::Dictionary>();
  for (const FilterKey& key : kFilterKeys) {
    std::string name(key.dictionary_key);
    switch (key.type) {
      case FilterType::kDay:
        // The key's type decides which member pointer is followed; the other two are null in the
        // table, so type and pointer must agree.
        dict->SetValue(std::move(name), Variant(filter.*key.day));
        break;
      case FilterType::kInteger:
        dict->SetValue(std::move(name), Variant(filter.*key.integer));
        break;
      case FilterType::kFlag:
        dict->SetValue(std::move(name), Variant(filter.*key.flag));
        break;
    }
  }
  return dict;
}

const FilterKey* FilterKeyOfParameter(std::string_view parameter) {
  for (const FilterKey& key : kFilterKeys) {
    // The match is exact, including letter case.
    if (key.parameter == parameter) return &key;
  }
  return nullptr;
}

}  // namespace orvo::client
