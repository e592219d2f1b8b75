// PriorityChange: the checked priority write. Like PriorityAction it votes abort before
// anything else and commits only after its last statement; in between it takes the write lock,
// reads the current priorities under update locks, checks the request against them, and only
// then writes the lines and their change-log rows in batches on the same connection.
#include "orvo/priority_change.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "datasource/data_source.h"
#include "locale/globals.h"
#include "parse/cparse.h"
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "platform/db/provider.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/host/activation.h"
#include "platform/host/context.h"
#include "schema/database_file.h"
#include "service/frame.h"
#include "service/statements.h"

namespace orvo {
namespace {

// A batch is sent as soon as its text reaches this many characters (as the plain update does).
constexpr size_t kBatchLimit = 1000;
// Lines per read of the current priorities, well inside what an IN list may hold.
constexpr size_t kReadChunk = 500;

// Failure prefix and reasons; each text is also its translation key.
constexpr std::string_view kPrefix = "检查并更新任务优先级错误，原因：";
constexpr std::string_view kLogPrefix = "读取任务优先级修改记录错误，原因：";
constexpr std::string_view kDevicePrefix = "读取设备列表错误，原因：";
constexpr std::string_view kDuplicateText = "以下工序计划行重复给出：";
constexpr std::string_view kUnknownText = "以下工序计划行不存在：";
constexpr std::string_view kConflictText = "以下工序计划行的优先级已被修改，请刷新后再试：";
constexpr std::string_view kTransientText =
    "数据库暂时无法完成修改（死锁、锁超时或连接中断），没有写入任何内容，请稍后再试";

std::string Number(int32_t n) { return std::to_string(n); }

std::string JoinIds(const std::vector<int32_t>& ids) {
  std::string out;
  for (int32_t id : ids) out += (out.empty() ? "" : ", ") + Number(id);
  return out;
}

// The message of a failure that may pass when the call is made again.
std::string TransientMessage(std::string_view language) {
  return TranslateText(kPrefix, language) + TranslateText(kTransientText, language);
}

// The lines of `lines` that are given more than once, sorted, each once.
std::vector<int32_t> RepeatedIds(const std::vector<PriorityLine>& lines) {
  std::vector<int32_t> ids;
  ids.reserve(lines.size());
  for (const PriorityLine& line : lines) ids.push_back(line.FWBInterID);
  std::sort(ids.begin(), ids.end());
  std::vector<int32_t> repeated;
  for (size_t i = 1; i < ids.size(); ++i) {
    if (ids[i] == ids[i - 1] && (repeated.empty() || repeated.back() != ids[i])) {
      repeated.push_back(ids[i]);
    }
  }
  return repeated;
}

// The current priority of each line that exists: a sorted array, 8 bytes a line.
class CurrentPriorities {
 public:
  void Add(int32_t id, int32_t priority) { entries_.emplace_back(id, priority); }
  // Call once after the last Add, before any Find.
  void Seal() { std::sort(entries_.begin(), entries_.end()); }
  const int32_t* Find(int32_t id) const {
    auto at = std::lower_bound(entries_.begin(), entries_.end(),
                               std::pair<int32_t, int32_t>(id, INT32_MIN));
    return at != entries_.end() && at->first == id ? &at->second : nullptr;
  }
  // The priority of a line known to exist.
  int32_t At(int32_t id) const {
    const int32_t* p = Find(id);
    return p ? *p : 0;
  }

 private:
  std::vector<std::pair<int32_t, int32_t>> entries_;
};

// True when the failure says that the table does not exist (SQL Server's 208).
bool IsMissingTable(const db::Connection& connection) {
  const auto& errors = connection.errors();
  return !errors.empty() && (errors[0].sql_state == "42S02" || errors[0].native_error == 208);
}

// True when the failure is one that the same transaction may not meet when it is made again: the
// server chose it as a deadlock's victim (1205), a lock was not granted in time (1222), or the
// connection was lost (SQLSTATE 08S01; 08003 for a connection the driver already closed).
bool IsTransient(const db::Connection& connection) {
  for (const db::ErrorRecord& r : connection.errors()) {
    if (r.native_error == 1205 || r.native_error == 1222 || r.sql_state == "08S01" ||
        r.sql_state == "08003" || r.sql_state == "40001") {
      return true;
    }
  }
  return false;
}

// Whether the change log exists, asked without raising; a log table that is not the change log
// (no FID) fails the call.
bool PriorityLogExists(db::Connection& connection) {
  db::RowSet rows = connection.Query(service::kPriorityLogExistsSql);
  if (rows.rows.empty() || rows.rows[0].empty() || rows.rows[0][0].is_null()) return false;
  connection.Execute(service::kPriorityLogProbeSql, nullptr, -1);
  return true;
}

// Whether the change log has save ids (FSaveID), from its columns; a log made before saves had
// ids is read and written without them.
bool HasSaveIds(db::Connection& connection) {
  db::RowSet rows = connection.Query(service::kPriorityLogColumnsSql);
  for (const db::ColumnInfo& c : rows.columns) {
    if (EqualsNoCase(c.name, "FSaveID")) return true;
  }
  return false;
}

// For the log's readers (outside a write): whether the log has save ids, or none when there is
// no log.
std::optional<bool> LogSaveIds(db::Connection& connection) {
  try {
    return HasSaveIds(connection);
  } catch (const Error&) {
    if (!IsMissingTable(connection)) throw;
    return std::nullopt;
  }
}

// A row of the log's readers (statements.h: FTime, FUser, FWBInterID, FOldPriority,
// FNewPriority, FID, FSave).
PriorityLogEntry LogEntry(const std::vector<Variant>& row) {
  return {row.at(0).ToDate(),  row.at(1).ToText(),  row.at(2).ToInt32(), row.at(3).ToInt32(),
          row.at(4).ToInt32(), row.at(5).ToInt32(), row.at(6).ToInt32()};
}

// The frame of the log's readers and the device list: `read` runs on a connection of the data
// source and says whether it completed; on an error `clear` empties what it filled and sMsg says
// why, after `prefix`. `transient`, when given, tells whether that error was a transient one.
bool ReadFrame(std::shared_ptr<CDataSource>& data_source, const std::string& sDsn,
               std::string_view prefix, std::string* sMsg,
               const std::function<bool(db::Connection&)>& read, const std::function<void()>& clear,
               bool* transient = nullptr) {
  service::RequestFrame frame(data_source, prefix, service::Votes::kRead, sMsg);
  std::shared_ptr<db::Connection> connection;
  bool complete = false;
  if (transient) *transient = false;
  const bool ok = frame.Run(
      sDsn, complete,
      [&] {
        connection = frame.data_source().Connection();
        complete = read(*connection);
        frame.Commit();
        return complete;
      },
      [&](const Error&) {
        complete = false;
        clear();
        if (transient) *transient = connection && IsTransient(*connection);
      });
  connection.reset();
  return ok;
}

// The frame of the log's readers: `read` fills `entries` on a connection, told whether the log
// has save ids; bNoLog without a log.
bool ReadLog(std::shared_ptr<CDataSource>& data_source, const std::string& sDsn,
             std::vector<PriorityLogEntry>& entries, bool& bNoLog, std::string* sMsg,
             const std::function<void(db::Connection&, bool)>& read, bool* transient = nullptr) {
  entries.clear();
  bNoLog = false;
  return ReadFrame(
      data_source, sDsn, kLogPrefix, sMsg,
      [&](db::Connection& connection) {
        std::optional<bool> save_ids = LogSaveIds(connection);
        if (!save_ids) {
          bNoLog = true;
          return false;
        }
        read(connection, *save_ids);
        return true;
      },
      [&] { entries.clear(); }, transient);
}

// The rows of the save `save`, in the order they were written.
bool ReadSave(std::shared_ptr<CDataSource>& data_source, const std::string& sDsn, int32_t save,
              std::vector<PriorityLogEntry>& entries, bool& bNoLog, std::string* sMsg,
              bool* transient = nullptr) {
  return ReadLog(
      data_source, sDsn, entries, bNoLog, sMsg,
      [&](db::Connection& connection, bool save_ids) {
        db::RowSet rows = connection.Query(service::SaveRowsSql(save, save_ids));
        for (const auto& row : rows.rows) entries.push_back(LogEntry(row));
      },
      transient);
}

// A change log made before saves had ids gets them the first time this process writes through
// an embedded file it may write (schema::UpgradeDatabaseFile, safe beside other processes on the
// file), outside any transaction of the write. When that cannot be done now, the write goes on
// as on any log without save ids, and the next write tries again.
void UpgradeEmbeddedFileOnce(const std::string& sDsn) {
  std::optional<std::string> file;
  try {
    CParse parser;
    parser.ParseString(sDsn);
    const db::ConnectionString cs = db::ConnectionString::Parse(parser.ConStr());
    const std::shared_ptr<db::Provider> provider =
        db::ProviderRegistry::Instance().Find(cs.provider());
    if (dynamic_cast<const db::SqliteProvider*>(provider.get()) == nullptr) return;
    file = db::SqliteProvider::WritableFile(cs);
  } catch (const std::exception&) {
    return;  // the call itself reports what is wrong with the string
  }
  if (!file) return;
  static std::mutex mu;
  static std::set<std::string> upgraded;
  {
    std::lock_guard lock(mu);
    if (upgraded.count(*file)) return;
  }
  try {
    schema::UpgradeDatabaseFile(*file);
  } catch (const std::exception&) {
    return;
  }
  std::lock_guard lock(mu);
  upgraded.insert(*file);
}

// Calls `call` (one host call on a new PriorityChange, which fills `result`) until it succeeds,
// fails other than transiently, or has been made kChangeAttempts times; sMsg gets the last call's
// message.
bool CallRetrying(PriorityChangeResult& result, std::string* sMsg,
                  const std::function<bool(PriorityChange&, std::string*)>& call) {
  const std::string given = sMsg ? *sMsg : std::string();
  for (int attempt = 1;; ++attempt) {
    std::string msg = given;
    auto object = host::CreateInstance<PriorityChange>(kPriorityChangeProgId);
    // Call, not ->: a transaction that fails to commit is raised here rather than only recorded.
    const bool ok = object.Call([&](PriorityChange& c) { return call(c, &msg); });
    if (ok || !result.transient || attempt == kChangeAttempts) {
      if (sMsg) *sMsg = msg;
      return ok;
    }
    // The other transaction (a deadlock's winner, the lock's holder) is given time to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt * attempt));
  }
}

}  // namespace

PriorityChange::PriorityChange() = default;
PriorityChange::~PriorityChange() { data_source_.reset(); }

bool PriorityChange::ChangePriorities(const std::string& sDsn,
                                      const std::vector<PriorityLine>& lines,
                                      const std::string& sUser, bool bDryRun,
                                      PriorityChangeResult& result, std::string* sMsg) {
  result = PriorityChangeResult{};
  service::RequestFrame frame(data_source_, kPrefix, service::Votes::kWrite, sMsg);
  // Held past the failure path, which asks it whether the failure was a transient one.
  std::shared_ptr<db::Connection> connection;
  bool done = false;
  // The failure message of a refusal: the translated prefix and reason, then the lines.
  auto refuse = [&](std::string_view reason, const std::vector<int32_t>& ids) {
    frame.message() = frame.Message(reason) + JoinIds(ids);
    return false;
  };
  const bool ok = frame.Run(
      sDsn, done,
      [&] {
        // Lines given twice: refused before the database is asked anything, each named where it
        // comes the second time. Sorted copies rather than node-based sets: a request of
        // millions of lines costs a few bytes per line.
        std::vector<int32_t> twice = RepeatedIds(lines);
        if (!twice.empty()) {
          std::vector<uint8_t> count(twice.size(), 0);
          for (const PriorityLine& line : lines) {
            auto at = std::lower_bound(twice.begin(), twice.end(), line.FWBInterID);
            if (at == twice.end() || *at != line.FWBInterID) continue;
            uint8_t& n = count[static_cast<size_t>(at - twice.begin())];
            if (n < 2 && ++n == 2) result.duplicates.push_back(line.FWBInterID);
          }
        }
        if (!result.duplicates.empty()) return refuse(kDuplicateText, result.duplicates);

        connection = frame.data_source().Connection();
        if (lines.empty()) {
          if (!bDryRun) frame.Commit();
          return true;
        }
        connection->Execute(service::kTakeWriteLockSql, nullptr, -1);

        // In the order of the ids: two writers of overlapping requests then take their update
        // locks in the same order, and one waits for the other instead of deadlocking it.
        std::vector<int32_t> sorted;
        sorted.reserve(lines.size());
        for (const PriorityLine& line : lines) sorted.push_back(line.FWBInterID);
        std::sort(sorted.begin(), sorted.end());
        CurrentPriorities current;
        for (size_t from = 0; from < sorted.size(); from += kReadChunk) {
          std::vector<std::string> ids;
          for (size_t i = from; i < std::min(sorted.size(), from + kReadChunk); ++i) {
            ids.push_back(Number(sorted[i]));
          }
          db::RowSet rows = connection->Query(service::CurrentPrioritiesSql(ids));
          for (const auto& row : rows.rows) {
            current.Add(row.at(0).ToInt32(), row.at(1).is_null() ? 0 : row.at(1).ToInt32());
          }
        }
        current.Seal();

        for (const PriorityLine& line : lines) {
          const int32_t* found = current.Find(line.FWBInterID);
          if (found == nullptr) {
            result.unknown.push_back(line.FWBInterID);
          } else if (line.expected && *line.expected != *found) {
            result.conflicts.push_back({line.FWBInterID, *line.expected, *found});
          }
        }
        if (!result.unknown.empty()) return refuse(kUnknownText, result.unknown);
        if (!result.conflicts.empty()) {
          std::vector<int32_t> ids;
          for (const PriorityConflict& c : result.conflicts) ids.push_back(c.FWBInterID);
          return refuse(kConflictText, ids);
        }

        if (bDryRun) {
          for (const PriorityLine& line : lines) {
            result.preview.push_back(
                {line.FWBInterID, current.At(line.FWBInterID), line.FPriority});
          }
          return true;  // the abort vote stands: nothing of a dry run is kept
        }

        bool log = false;
        for (const PriorityLine& line : lines) log |= current.At(line.FWBInterID) != line.FPriority;
        if (log) log = PriorityLogExists(*connection);
        std::string save;
        if (log && HasSaveIds(*connection)) {
          db::RowSet last = connection->Query(service::kLastLogIdSql);
          result.save = (last.rows.empty() ? 0 : last.rows[0].at(0).ToInt32()) + 1;
          save = Number(result.save);
        }

        std::string batch;
        for (const PriorityLine& line : lines) {
          const std::string id = Number(line.FWBInterID);
          const std::string priority = Number(line.FPriority);
          service::AppendPriorityUpdate(batch, priority, id);
          const int32_t old = current.At(line.FWBInterID);
          if (log && old != line.FPriority) {
            service::AppendPriorityLog(batch, sUser, id, Number(old), priority, save);
          }
          if (batch.size() >= kBatchLimit) {
            connection->Execute(batch, nullptr, -1);
            batch.clear();
          }
        }
        if (!batch.empty()) connection->Execute(batch, nullptr, -1);
        result.updated = static_cast<int32_t>(lines.size());
        result.logged = log;
        frame.Commit();
        return true;
      },
      [&](const Error&) {
        result.updated = 0;
        result.logged = false;
        result.save = 0;
        result.transient = connection && IsTransient(*connection);
        if (result.transient) frame.message() = frame.Message(kTransientText);
      });
  connection.reset();
  return ok;
}

bool ChangePrioritiesRetrying(const std::string& sDsn, const std::vector<PriorityLine>& lines,
                              const std::string& sUser, bool bDryRun, PriorityChangeResult& result,
                              std::string* sMsg) {
  UpgradeEmbeddedFileOnce(sDsn);
  return CallRetrying(result, sMsg, [&](PriorityChange& c, std::string* msg) {
    return c.ChangePriorities(sDsn, lines, sUser, bDryRun, result, msg);
  });
}

bool UndoSaveRetrying(const std::string& sDsn, int32_t save, const std::string& sUser, bool bDryRun,
                      PriorityChangeResult& result, bool& bFound, bool& bNoLog, std::string* sMsg) {
  return CallRetrying(result, sMsg, [&](PriorityChange& c, std::string* msg) {
    return c.UndoSave(sDsn, save, sUser, bDryRun, result, bFound, bNoLog, msg);
  });
}

bool PriorityChange::GetPriorityLog(const std::string& sDsn, const PriorityLogQuery& query,
                                    std::vector<PriorityLogEntry>& entries, bool& bNoLog,
                                    std::string* sMsg) {
  return ReadLog(data_source_, sDsn, entries, bNoLog, sMsg,
                 [&](db::Connection& connection, bool save_ids) {
                   std::optional<std::string> since;
                   if (query.since) {
                     since = query.since->ToString();
                     (*since)[10] = 'T';
                   }
                   db::RowSet rows = connection.Query(service::PriorityLogSql(
                       query.line, since, std::max<int32_t>(query.limit, 0), save_ids));
                   for (const auto& row : rows.rows) {
                     if (static_cast<int32_t>(entries.size()) >= query.limit) break;
                     entries.push_back(LogEntry(row));
                   }
                 });
}

bool PriorityChange::GetDevices(const std::string& sDsn, std::vector<Device>& devices,
                                std::string* sMsg) {
  devices.clear();
  return ReadFrame(
      data_source_, sDsn, kDevicePrefix, sMsg,
      [&](db::Connection& connection) {
        db::RowSet rows = connection.Query(service::DeviceSql());
        for (const auto& row : rows.rows) {
          devices.push_back({row.at(0).ToInt32(), row.at(1).is_null() ? "" : row.at(1).ToText(),
                             row.at(2).ToText(), row.at(3).is_null() ? 0 : row.at(3).ToInt32()});
        }
        return true;
      },
      [&] { devices.clear(); });
}

bool PriorityChange::GetSave(const std::string& sDsn, int32_t save,
                             std::vector<PriorityLogEntry>& entries, bool& bNoLog,
                             std::string* sMsg) {
  return ReadSave(data_source_, sDsn, save, entries, bNoLog, sMsg);
}

bool PriorityChange::GetLogAfter(const std::string& sDsn, int32_t after, int32_t limit,
                                 std::vector<PriorityLogEntry>& entries,
                                 std::vector<std::optional<std::pair<int32_t, DateTime>>>& centres,
                                 bool& bNoLog, std::string* sMsg) {
  centres.clear();
  limit = std::max<int32_t>(limit, 1);
  const bool ok = ReadLog(
      data_source_, sDsn, entries, bNoLog, sMsg, [&](db::Connection& connection, bool save_ids) {
        db::RowSet rows = connection.Query(service::LogAfterSql(after, limit, save_ids));
        for (const auto& row : rows.rows) {
          entries.push_back(LogEntry(row));
          if (row.at(7).is_null()) {
            centres.emplace_back();
          } else {
            centres.emplace_back(std::make_pair(
                row.at(7).ToInt32(), row.at(8).is_null() ? DateTime() : row.at(8).ToDate()));
          }
        }
        // A full answer may end inside a save: its rows come whole with the next read.
        if (static_cast<int32_t>(rows.rows.size()) == limit && !entries.empty() &&
            entries.front().save != entries.back().save) {
          const int32_t cut = entries.back().save;
          while (entries.back().save == cut) {
            entries.pop_back();
            centres.pop_back();
          }
        }
      });
  if (!ok) centres.clear();
  return ok;
}

bool PriorityChange::GetShownLines(const std::string& sDsn, const WorkBillView& view,
                                   const std::vector<int32_t>& lines, std::vector<int32_t>& shown,
                                   std::string* sMsg) {
  shown.clear();
  if (lines.empty()) return true;
  service::WorkBillFilter filter;
  filter.plan_start = view.date;
  filter.work_centre = view.work_centre;
  filter.not_closed = view.not_closed;
  filter.team = view.team;
  filter.worker = view.worker;
  filter.device = view.device;
  return ReadFrame(
      data_source_, sDsn, service::kWorkBillPrefix, sMsg,
      [&](db::Connection& connection) {
        db::RowSet rows = connection.Query(service::ShownLinesSql(filter, lines));
        for (const auto& row : rows.rows) shown.push_back(row.at(0).ToInt32());
        return true;
      },
      [&] { shown.clear(); });
}

bool PriorityChange::GetLastLogId(const std::string& sDsn, int32_t& last, bool& bNoLog,
                                  std::string* sMsg) {
  last = 0;
  std::vector<PriorityLogEntry> unused;
  return ReadLog(data_source_, sDsn, unused, bNoLog, sMsg, [&](db::Connection& connection, bool) {
    db::RowSet rows = connection.Query(service::kNewestLogIdSql);
    if (!rows.rows.empty()) last = rows.rows[0].at(0).ToInt32();
  });
}

bool PriorityChange::UndoSave(const std::string& sDsn, int32_t save, const std::string& sUser,
                              bool bDryRun, PriorityChangeResult& result, bool& bFound,
                              bool& bNoLog, std::string* sMsg) {
  result = PriorityChangeResult{};
  bFound = false;
  std::vector<PriorityLogEntry> rows;
  std::string read_msg = sMsg ? *sMsg : std::string();
  if (!ReadSave(data_source_, sDsn, save, rows, bNoLog, &read_msg, &result.transient)) {
    // A deadlock or a lost connection while the save was read is met as the write's are: the
    // caller may make the whole call again.
    if (sMsg) *sMsg = result.transient ? TransientMessage(GetDsnValue(sDsn, "Language")) : read_msg;
    return false;
  }
  if (rows.empty()) return false;
  bFound = true;
  // Back to the priority each line had before the save, provided it still has the one the save
  // gave it. A line the save logged twice (which the checked write never does) is refused as a
  // line given twice.
  std::vector<PriorityLine> lines;
  lines.reserve(rows.size());
  for (const PriorityLogEntry& row : rows) {
    lines.push_back({row.FWBInterID, row.old_priority, row.new_priority});
  }
  return ChangePriorities(sDsn, lines, sUser, bDryRun, result, sMsg);
}

}  // namespace orvo
