// locale/translation_cases.h: message texts of the system with their expected translations,
// shared by the catalog tests.
#ifndef ORVO_TESTS_LOCALE_TRANSLATION_CASES_H_
#define ORVO_TESTS_LOCALE_TRANSLATION_CASES_H_

namespace orvo::testing {

struct TranslationCase {
  const char* key;  // also the "chs" text
  const char* cht;
  const char* en;
};

inline constexpr TranslationCase kTranslationCases[] = {
    {"取得工作中心错误,原因:", "取得工作中心錯誤，原因：",
     "Error getting the work centers, reason: "},
    {"取得工作中心组错误，原因：", "取得工作中心組錯誤，原因：",
     "Error getting the work center groups, reason: "},
    {"取服务器的时间的时候出错.原因：", "取伺服器的時間的時候出錯。原因：",
     "Error reading the server time. Reason: "},
    {"取得工序计划单信息错误，原因：", "取得工序計劃單資訊錯誤，原因：",
     "Error getting the operation plan information, reason: "},
    {"更新任务优先级设置错误，原因：", "更新任務優先級設定錯誤，原因：",
     "Error updating the task priority settings, reason: "},
    {"无效的过程调用或参数", "無效的程序呼叫或引數", "Invalid procedure call or argument"},
    {"溢出", "溢位", "Overflow"},
    {"下标越界", "陣列索引超出範圍", "Subscript out of range"},
    {"类型不匹配", "型態不符合", "Type mismatch"},
    {"无效使用 Null", "無效使用 Null", "Invalid use of Null"},
    {"此键已经与该集合的一个元素相关联", "此索引鍵已經與該集合的一個元素相關聯",
     "This key is already associated with an element of this collection"},
};

}  // namespace orvo::testing

#endif  // ORVO_TESTS_LOCALE_TRANSLATION_CASES_H_
