// service/frame.h: what every public method of the service shares.
//
// RequestFrame is the frame each public method runs around its own work: it takes the caller's
// optional sMsg, casts the abort vote first when the method writes, reads the language from
// sDsn, replaces the object's data source with a new one made from sDsn, and runs the method's
// body. When anything raises it takes the failure path: the abort vote (unless the method never
// votes), sMsg set to the method's translated prefix followed directly by the error's translated
// description, and the result as it stood. A method is then only its arguments, its statement
// and where it votes commit.
//
// OpenRecordset opens a client-side, read-only record set on a connection and detaches it; a
// failure of the statement is not raised but written, untranslated, into the caller's sMsg.
//
// Thread safety: a RequestFrame belongs to one call on one thread; the functions are pure
// functions of their arguments (translation uses the calling thread's loader).
#ifndef ORVO_SERVICE_FRAME_H_
#define ORVO_SERVICE_FRAME_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "orvo/error.h"
#include "orvo/recordset.h"
#include "platform/db/connection.h"

namespace orvo {
class CDataSource;
}

namespace orvo::service {

// Message prefixes of the failure path; each is also its translation key.
inline constexpr std::string_view kWorkCenterPrefix = "取得工作中心错误,原因:";
inline constexpr std::string_view kWorkCenterGroupPrefix = "取得工作中心组错误，原因：";
inline constexpr std::string_view kServerDatePrefix = "取服务器的时间的时候出错.原因：";
inline constexpr std::string_view kWorkBillPrefix = "取得工序计划单信息错误，原因：";
inline constexpr std::string_view kTeamInfoPrefix = kWorkCenterGroupPrefix;  // shares the group's
inline constexpr std::string_view kUpdatePriorityPrefix = "更新任务优先级设置错误，原因：";
inline constexpr std::string_view kWorkCenterLoadPrefix = "取得工作中心负荷错误，原因：";

// A new data source holding a new parser of sDsn. Raises the parser's error (a duplicate key)
// unchanged.
std::shared_ptr<CDataSource> NewDataSource(const std::string& sDsn);

// An object's InitDataSource: releases `held` first, then stores NewDataSource(sDsn) in it.
// After a failed parse `held` is empty; the parser's error is raised unchanged.
void ReplaceDataSource(std::shared_ptr<CDataSource>& held, const std::string& sDsn);

// Opens `sql` on `connection` as a client-side (3), read-only (1), dynamic (2) record set and
// detaches it. On any failure sets sMsg to the error's description and returns nullptr.
RecordsetRef OpenRecordset(std::shared_ptr<db::Connection> connection, const std::string& sql,
                           std::string& sMsg);

// TranslateText(prefix) followed by TranslateText(description), in `language`.
std::string FailureMessage(std::string_view prefix, const Error& error, std::string_view language);

// Runs `body`, and `on_failure(error)` when it raises. An exception that is not an orvo::Error
// (which no layer should let out) is taken as one, so that the failure path sees every failure
// alike. What on_failure raises leaves the call: that is how a missing object context surfaces.
template <class Body, class OnFailure>
auto RunFrame(Body&& body, OnFailure&& on_failure) -> decltype(body()) {
  try {
    return body();
  } catch (const Error& e) {
    return on_failure(e);
  } catch (const std::exception& e) {
    return on_failure(Error(errc::kInvalidProcedureCall, "OrvoMWBPriority", e.what()));
  }
}

// How a method votes on the host's transaction.
enum class Votes {
  kRead,   // commit where the body calls Commit; abort on the failure path
  kWrite,  // abort before anything else and again on the failure path; commit where the body says
  kNever,  // no vote at all, so that the method also works outside the host
};

class RequestFrame {
 public:
  // `data_source` is the object's member that every call replaces; `prefix` the method's failure
  // prefix (also its translation key); `sMsg` the caller's in/out text, or null when omitted.
  RequestFrame(std::shared_ptr<CDataSource>& data_source, std::string_view prefix, Votes votes,
               std::string* sMsg);
  RequestFrame(const RequestFrame&) = delete;
  RequestFrame& operator=(const RequestFrame&) = delete;

  // Runs the method: the abort vote for kWrite, the language, the new data source, then body(),
  // whose result is returned. When any of it raises, the failure path returns `result` as it
  // stood then; `result` is the variable the body assigns its result to. What the failure path
  // itself raises (an abort vote outside the host) leaves the call.
  template <class Result, class Body>
  Result Run(const std::string& sDsn, Result& result, Body&& body) {
    return Run(sDsn, result, std::forward<Body>(body), [](const Error&) {});
  }
  // The same, with `failed(error)` run on the failure path after the votes and the message:
  // it undoes what the body had filled in and may put a message of its own into message().
  template <class Result, class Body, class Failed>
  Result Run(const std::string& sDsn, Result& result, Body&& body, Failed&& failed) {
    return RunFrame(
        [&]() -> Result {
          Start(sDsn);
          return body();
        },
        [&](const Error& e) -> Result {
          Fail(e);
          failed(e);
          return result;
        });
  }

  // The call's data source (made by Run).
  CDataSource& data_source() const { return *data_source_; }
  // The caller's sMsg, or the frame's own text when the caller gave none.
  std::string& message() { return *message_; }
  // The language of sDsn, for the messages that the body writes itself (read by Run).
  const std::string& language() const { return language_; }
  // The translated prefix of the method followed by `reason`, translated, in the call's language.
  std::string Message(std::string_view reason) const;
  // The commit vote; nothing for a method that never votes.
  void Commit() const;
  // The rest of a one-statement read method: a new read-uncommitted connection, the detached
  // record set of `sql` (none when the statement fails, its description then in sMsg) assigned to
  // `result`, and the commit vote either way. The connection ends with the record set's filling.
  template <class Result>
  Result OpenAndCommit(const std::string& sql, Result& result) {
    result = OpenUncommitted(sql);
    Commit();
    return result;
  }
  // A new read-uncommitted connection and the detached record set of `sql` on it (see
  // OpenRecordset), without a vote.
  RecordsetRef OpenUncommitted(const std::string& sql);

 private:
  void Start(const std::string& sDsn);
  void Fail(const Error& error);

  std::shared_ptr<CDataSource>& data_source_;
  std::string_view prefix_;
  Votes votes_;
  std::string own_message_;
  std::string* message_;
  std::string language_;
};

}  // namespace orvo::service

#endif  // ORVO_SERVICE_FRAME_H_
