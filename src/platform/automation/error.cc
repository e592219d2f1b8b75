// The platform's standard error descriptions. Each text is also its own translation key, so the
// catalogs under resources/locale/ carry every one of them.
#include "orvo/error.h"

namespace orvo {

std::string StandardDescription(int32_t number) {
  // clang-format off
  switch (number) {
    case errc::kInvalidProcedureCall: return "无效的过程调用或参数";
    case errc::kOverflow: return "溢出";
    case errc::kSubscriptOutOfRange: return "下标越界";
    case errc::kTypeMismatch: return "类型不匹配";
    case errc::kObjectVariableNotSet: return "对象变量未设置";
    case errc::kInvalidUseOfNull: return "无效使用 Null";
    case errc::kObjectRequired: return "要求对象";
    case errc::kCannotCreateObject: return "部件不能创建对象";
    case errc::kMemberNotFound: return "对象不支持该属性或方法";
    case errc::kWrongArgumentCount: return "错误的参数号或无效的属性赋值";
    case errc::kDuplicateKey: return "此键已经与该集合的一个元素相关联";
    default: return "应用程序定义的错误或对象定义的错误";
  }
  // clang-format on
}

void RaiseStandard(int32_t number, std::string source) {
  throw Error(number, std::move(source), StandardDescription(number));
}

}  // namespace orvo
