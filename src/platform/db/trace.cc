// The statement trace: one JSON line per command text.
#include "platform/db/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "locale/globals.h"

namespace orvo::db {
namespace {

std::mutex& TraceMutex() {
  static std::mutex mu;
  return mu;
}

std::string NowIso8601() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  const int millis =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

// Appends `line` to the file at `path`. Returns 0, or the errno of the failure. A database
// file or one of the engine's side files is never written, and a descriptor opened on a
// database is never closed: closing it would drop the engine's locks on that file in this
// process (sqlite_storage.h), and other processes would then overwrite its log.
int AppendLine(const char* path, const std::string& line) {
  const std::string_view name(path);
  for (std::string_view side : {"-wal", "-shm", "-journal"}) {
    if (name.ends_with(side)) return EPERM;
  }
  int fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EACCES) {
    // Not readable, so not a file the engine could have open either.
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) return errno;
  char header[16] = {};
  if (::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
      std::memcmp(header, "SQLite format 3", sizeof header) == 0) {
    static std::vector<int> kept_open;  // under TraceMutex
    kept_open.push_back(fd);
    return EPERM;
  }
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return error;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

std::string NotTracedWarning(const char* path, int error) {
  std::string text =
      TranslateText("{variable}：无法写入 {path}（{reason}），语句不会被记录", ProcessLanguage());
  const std::pair<std::string_view, std::string> inserts[] = {
      {"{variable}", kTraceVariable}, {"{path}", path}, {"{reason}", std::strerror(error)}};
  // Left to right, so that an insert is never read for marks of its own.
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool filled = false;
    for (const auto& [mark, value] : inserts) {
      if (text.compare(i, mark.size(), mark) == 0) {
        out += value;
        i += mark.size();
        filled = true;
        break;
      }
    }
    if (!filled) out += text[i++];
  }
  return out;
}

int64_t NextConnectionNumber() {
  static std::atomic<int64_t> counter{0};
  return ++counter;
}

std::string TraceLine(std::string_view time, int64_t connection, std::string_view text) {
  nlohmann::ordered_json line;
  line["time"] = std::string(time);
  line["connection"] = connection;
  line["text"] = std::string(text);
  // Invalid UTF-8 must not cost the statement: such bytes become U+FFFD in the trace only.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void TraceStatement(int64_t connection, std::string_view text) {
  const char* path = std::getenv(kTraceVariable);
  if (path == nullptr || *path == '\0') return;
  std::string line = TraceLine(NowIso8601(), connection, text);
  line += '\n';
  std::lock_guard lock(TraceMutex());
  // Open, append, close: the file may be moved or removed between statements, and each line
  // reaches the file before the statement runs.
  const int error = AppendLine(path, line);
  if (error == 0) return;
  // The statement still runs; whoever set the variable hears once that nothing is traced.
  static std::string warned;
  if (warned == path) return;
  warned = path;
  std::fprintf(stderr, "%s\n", NotTracedWarning(path, error).c_str());
}

}  // namespace orvo::db
