// orvo/property_string.h: the caller's property string (sDsn), read as the service reads it.
//
// Every service method takes the caller's property string, "ConnectString={...};DBMS Name=...;
// DBMS Version=...;Language=chs": "key=value" pairs separated by ";", a value in braces keeping
// its ";". A client reads it here the same way, to decide before a call what the call would do.
//
// None of these functions raises.
//
// Thread safety: pure functions.
#ifndef ORVO_PROPERTY_STRING_H_
#define ORVO_PROPERTY_STRING_H_

#include <string>
#include <string_view>

#include "orvo/export.h"

namespace orvo {

// The value of `key` in the raw property string `dsn`: the text after the first occurrence of
// `key` directly followed by "=" (letter case ignored, anywhere in the text, braces not
// understood) up to the next ";". The value keeps its surrounding spaces. "cht" when the key is
// not found or its value is empty or all spaces. (This is how the service finds the language.)
ORVO_API std::string GetDsnValue(std::string_view dsn, std::string_view key);

// True when the pairs of `dsn` hold `key` (letter case ignored). A key given twice ends the
// reading there (the service refuses such a string); `repeated`, when given, says so, and the
// pairs before it still count.
ORVO_API bool HasDsnProperty(std::string_view dsn, std::string_view key, bool* repeated = nullptr);

}  // namespace orvo

#endif  // ORVO_PROPERTY_STRING_H_
