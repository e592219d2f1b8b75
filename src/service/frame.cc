#include "service/frame.h"

#include "datasource/data_source.h"
#include "locale/globals.h"
#include "parse/cparse.h"
#include "platform/host/context.h"

namespace orvo::service {

std::shared_ptr<CDataSource> NewDataSource(const std::string& sDsn) {
  auto parser = std::make_shared<CParse>();
  parser->ParseString(sDsn);
  auto data_source = std::make_shared<CDataSource>();
  data_source->SetParseObject(std::move(parser));
  return data_source;
}

void ReplaceDataSource(std::shared_ptr<CDataSource>& held, const std::string& sDsn) {
  // The previous call's data source goes first: after a failed parse the object holds none.
  held.reset();
  held = NewDataSource(sDsn);
}

RecordsetRef OpenRecordset(std::shared_ptr<db::Connection> connection, const std::string& sql,
                           std::string& sMsg) {
  try {
    auto rs = std::make_shared<Recordset>();
    rs->set_cursor_location(db::kUseClient);
    rs->set_lock_type(db::kLockReadOnly);
    rs->set_cursor_type(db::kOpenDynamic);
    rs->Open(sql, Variant(ObjectRef(connection)), -1, -1, -1);
    rs->Detach();
    return rs;
  } catch (const Error& e) {
    sMsg = e.description();
  } catch (const std::exception& e) {
    sMsg = e.what();
  }
  return nullptr;
}

std::string FailureMessage(std::string_view prefix, const Error& error, std::string_view language) {
  return TranslateText(prefix, language) + TranslateText(error.description(), language);
}

RequestFrame::RequestFrame(std::shared_ptr<CDataSource>& data_source, std::string_view prefix,
                           Votes votes, std::string* sMsg)
    : data_source_(data_source),
      prefix_(prefix),
      votes_(votes),
      message_(sMsg ? sMsg : &own_message_) {}

void RequestFrame::Start(const std::string& sDsn) {
  if (votes_ == Votes::kWrite) host::SetAbort();
  language_ = GetDsnValue(sDsn, "Language");
  ReplaceDataSource(data_source_, sDsn);
}

void RequestFrame::Fail(const Error& error) {
  if (votes_ != Votes::kNever) host::SetAbort();
  *message_ = FailureMessage(prefix_, error, language_);
}

std::string RequestFrame::Message(std::string_view reason) const {
  return TranslateText(prefix_, language_) + TranslateText(reason, language_);
}

void RequestFrame::Commit() const {
  if (votes_ != Votes::kNever) host::SetComplete();
}

RecordsetRef RequestFrame::OpenUncommitted(const std::string& sql) {
  return OpenRecordset(data_source_->UnCommittedConnection(), sql, *message_);
}

}  // namespace orvo::service
