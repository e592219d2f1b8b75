// platform/db/odbc/odbc_errors.h: the error records that the ODBC provider raises itself.
//
// Errors of the driver keep the driver's own SQLSTATE, native code and message (see
// odbc_handles.h); the provider's own checks (a connection string it cannot map, a value it
// cannot read) raise records of the same shape with a message text of the system.
//
// Thread safety: pure functions.
#ifndef ORVO_PLATFORM_DB_ODBC_ODBC_ERRORS_H_
#define ORVO_PLATFORM_DB_ODBC_ODBC_ERRORS_H_

#include <cstdint>
#include <string>

namespace orvo::db::odbc {

// The source of every record of this provider.
inline constexpr const char* kSource = "Orvo ODBC Provider";
// The automation number of a provider failure (the access layer's "unspecified error").
inline constexpr int32_t kProviderErrorNumber = -2147467259;
// The number of an error in the command text (SQLSTATE class 42: syntax, unknown object).
inline constexpr int32_t kCommandTextErrorNumber = -2147217900;

// Message texts (translation keys) of the provider's own errors.
inline constexpr const char* kMsgIntegratedSecurity =
    "此平台不支持集成安全性登录(Integrated "
    "Security、Trusted_Connection)，请在连接字符串中给出用户名和密码";
inline constexpr const char* kMsgNoUser = "连接字符串没有给出登录用户名(User ID)";
inline constexpr const char* kMsgNoServer = "连接字符串没有给出数据库服务器(Data Source)";
inline constexpr const char* kMsgBadNumber = "连接字符串中的数值无效：";
inline constexpr const char* kMsgValueNotForFreeTds =
    "连接字符串中的值含有 FreeTDS 驱动程序无法传递的 \"};\"：";
inline constexpr const char* kMsgCannotConnect = "无法连接到数据源";
inline constexpr const char* kMsgNoDriver = "ODBC 驱动程序管理器不可用";
inline constexpr const char* kMsgBadValue = "ODBC 驱动程序返回的值无法读取：";
inline constexpr const char* kMsgConnectionLost = "与数据库服务器的连接已中断";
inline constexpr const char* kMsgNotOpen = "连接已关闭";
inline constexpr const char* kMsgNoExtension =
    "找不到 SQLite 扩展模块(ORVO_TSQL_EXTENSION)，无法在 SQLite 上运行 T-SQL 语句";

// Raises DatabaseError with one record of this provider.
[[noreturn]] void RaiseProviderError(const std::string& sql_state, std::string description);

}  // namespace orvo::db::odbc

#endif  // ORVO_PLATFORM_DB_ODBC_ODBC_ERRORS_H_
