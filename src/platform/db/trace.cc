// The statement trace: one JSON line per command text.
#include "platform/db/trace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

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

}  // namespace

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
  std::FILE* f = std::fopen(path, "ab");
  bool written = false;
  if (f != nullptr) {
    written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    written = std::fclose(f) == 0 && written;
  }
  if (written) return;
  // The statement still runs; whoever set the variable hears once that nothing is traced.
  const int error = errno;
  static std::string warned;
  if (warned == path) return;
  warned = path;
  std::fprintf(stderr, "%s: cannot write %s (%s); statements are not traced\n", kTraceVariable,
               path, std::strerror(error));
}

}  // namespace orvo::db
