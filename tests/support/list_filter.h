// The filter dictionary that the work-bill list takes, as the ERP's screen fills it.
#ifndef ORVO_TESTS_SUPPORT_LIST_FILTER_H_
#define ORVO_TESTS_SUPPORT_LIST_FILTER_H_

#include <memory>

#include "orvo/brix.h"
#include "orvo/datetime.h"
#include "orvo/variant.h"

namespace orvo::testing {

// The lines of `day` at work centre `centre` (0: every centre), the closed bills too unless
// `not_closed`, in the order `method` names (-1: the default), of any team, worker and device.
inline std::shared_ptr<brix::Dictionary> ListFilter(const DateTime& day, int centre = 0,
                                                    bool not_closed = false, int method = -1) {
  auto f = std::make_shared<brix::Dictionary>();
  f->SetValue("FWorkCenterID", centre);
  f->SetValue("FPlanStartDate", Variant(day));
  f->SetValue("NotCloseBill", not_closed);
  f->SetValue("Method", method);
  f->SetValue("TeamID", 0);
  f->SetValue("EmpID", 0);
  f->SetValue("DeviceID", 0);
  return f;
}

}  // namespace orvo::testing

#endif  // ORVO_TESTS_SUPPORT_LIST_FILTER_H_
