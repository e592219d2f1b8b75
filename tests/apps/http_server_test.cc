// orvo-priority serve run as a process on 127.0.0.1, port 0, and talked to over HTTP: every
// route, the strict input, the conflict and the unknown lines, the checks that keep other web
// pages out, users and sessions, and the stop on SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "run_program.h"
#include "support/tds_server.h"

namespace orvo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kProgram = ORVO_PRIORITY_PROGRAM;
constexpr const char* kDay = "2026-12-18";

// A TCP connection to `port` on 127.0.0.1 from the loopback address `from`, or -1.
int Connect(int port, const char* from = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval wait{10, 0};  // no read waits longer: a test never hangs on a silent server
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Everything the server sends until it closes the connection (or 10 s of silence).
std::string ReadToEnd(int fd) {
  std::string answer;
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  return answer;
}

// `bytes` sent on a new connection, and all that comes back.
std::string Exchange(int port, const std::string& bytes) {
  const int fd = Connect(port);
  if (fd < 0) return "(no connection)";
  SendAll(fd, bytes);
  std::string answer = ReadToEnd(fd);
  ::close(fd);
  return answer;
}

// The head of a POST to `path` on `host` whose body would be one byte over the 32 MiB limit.
std::string OverLimitPost(const std::string& host, const std::string& path) {
  return "POST " + path + " HTTP/1.1\r\nHost: " + host +
         "\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string((32 << 20) + 1) + "\r\n\r\n";
}

// The status codes of the answers in `stream`, in order.
std::vector<int> Statuses(const std::string& stream) {
  std::vector<int> out;
  static const std::regex kStatus(R"(HTTP/1\.[01] (\d{3}) )");
  for (auto it = std::sregex_iterator(stream.begin(), stream.end(), kStatus);
       it != std::sregex_iterator(); ++it) {
    out.push_back(std::stoi((*it)[1]));
  }
  return out;
}

// `body` as one chunk with `extension`, then the last chunk, without the final blank line when
// an extension is given (for a trailer to follow).
std::string Chunked(const std::string& body, const std::string& extension = "") {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return size + extension + "\r\n" + body + "\r\n0\r\n" + (extension.empty() ? "\r\n" : "");
}

// One running `serve`: started with `args` after the data source, stopped (SIGTERM) at the end;
// with `open_files`, under that limit (soft and hard) on its open files.
class Server {
 public:
  Server(const std::string& db, const std::vector<std::string>& args, const std::string& err_path,
         rlim_t open_files = 0)
      : err_path_(err_path) {
    // A property string instead of a file names another data source.
    const bool dsn = db.rfind("ConnectString=", 0) == 0;
    std::vector<std::string> argv{dsn ? "--dsn" : "--db", db, "serve", "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    const orvo::testing::ServeProcess p =
        orvo::testing::StartServe(kProgram, argv, err_path, false, open_files);
    pid_ = p.pid;
    out_fd_ = p.out_fd;
    port_ = p.port;
  }
  ~Server() {
    if (pid_ > 0) Stop();
    if (out_fd_ >= 0) ::close(out_fd_);
  }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  httplib::Client Client() const {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(30, 0);
    return cli;
  }
  std::string log() const { return ReadFile(err_path_); }

  // SIGTERM, then the exit status (-1 unless it exited by itself within 20 s).
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = -1;
    for (int i = 0; i < 200; ++i) {
      int w = 0;
      if (::waitpid(pid_, &w, WNOHANG) == pid_) {
        status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::string err_path_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(::testing::TempDir() + "orvo_http_" + std::to_string(::getpid()));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_ + "/empty-web");
    template_db_ = new std::string(*dir_ + "/template.db");
    ProgramRun r = RunProgram(
        kProgram, {"init-db", *template_db_, "--date", kDay, "--lines", "600", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete template_db_;
  }
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    db_ = *dir_ + "/" + name + ".db";
    fs::copy_file(*template_db_, db_, fs::copy_options::overwrite_existing);
    err_ = *dir_ + "/" + name + ".log";
  }
  // A server on this test's database that serves the built-in page.
  std::unique_ptr<Server> Start(std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--static", *dir_ + "/empty-web"});
    auto s = std::make_unique<Server>(db_, args, err_);
    EXPECT_GT(s->port(), 0) << ReadFile(err_);
    return s;
  }
  // The day's lines as FWBInterID -> FPriority.
  static std::map<int, int> Priorities(Server& s) {
    auto r = s.Client().Get("/api/work-bills?date=" + std::string(kDay) + "&notClosed=1");
    std::map<int, int> out;
    EXPECT_TRUE(r && r->status == 200)
        << (r ? r->body.substr(0, 300) : httplib::to_string(r.error()));
    if (!r || r->status != 200) return out;
    const json doc = json::parse(r->body);
    for (const auto& row : doc["rows"]) {
      out[row["FWBInterID"].get<int>()] = row["FPriority"].get<int>();
    }
    return out;
  }
  static httplib::Result PostJson(httplib::Client& cli, const std::string& path,
                                  const std::string& body, httplib::Headers headers = {}) {
    return cli.Post(path.c_str(), headers, body, "application/json");
  }

  static std::string* dir_;
  static std::string* template_db_;
  std::string db_, err_;
};
std::string* HttpServerTest::dir_ = nullptr;
std::string* HttpServerTest::template_db_ = nullptr;

// Through ODBC on SQLite the program loads the driver and the dialect's extension module into
// itself, found from its own folder (the test's ORVO_TSQL_EXTENSION is not passed on), and runs
// the module on the server's threads: the same answers as on the file, from several clients at
// once, and a clean stop, whose ending threads free the module's per-thread buffers.
TEST_F(HttpServerTest, ThroughOdbcOnSqliteTheAnswersAreTheFilesOwn) {
  auto file = Start();
  const char* extension = std::getenv("ORVO_TSQL_EXTENSION");
  const std::string kept = extension != nullptr ? extension : "";
  ::unsetenv("ORVO_TSQL_EXTENSION");
  Server odbc("ConnectString={Provider=MSDASQL;Driver=SQLite3;Database=" + db_ +
                  "};DBMS Name=SQLite;DBMS Version=3",
              {"--static", *dir_ + "/empty-web"}, err_ + ".odbc");
  if (extension != nullptr) ::setenv("ORVO_TSQL_EXTENSION", kept.c_str(), 1);
  ASSERT_GT(odbc.port(), 0) << odbc.log();

  const std::vector<std::string> paths = {"/api/work-bills?date=2026-12-18&notClosed=1",
                                          "/api/work-centres", "/api/teams",
                                          "/api/work-bills?date=2026-02-30", "/api/priority-log"};
  std::map<std::string, std::string> expected;
  for (const std::string& path : paths) {
    auto r = file->Client().Get(path);
    ASSERT_TRUE(r) << path;
    expected[path] = std::to_string(r->status) + " " + r->body;
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      auto cli = odbc.Client();
      for (int i = 0; i < 4; ++i) {
        for (const std::string& path : paths) {
          auto r = cli.Get(path);
          if (!r || std::to_string(r->status) + " " + r->body != expected[path]) ++wrong;
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong.load(), 0);
  auto r = odbc.Client().Get(paths[0]);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::to_string(r->status) + " " + r->body, expected[paths[0]]);
  EXPECT_EQ(odbc.Stop(), 0) << odbc.log();
}

TEST_F(HttpServerTest, EveryReadRouteAnswersJsonOfTheService) {
  auto s = Start();
  auto cli = s->Client();
  static const struct {
    const char* path;
    std::vector<const char*> members;  // the answer's top-level members
  } cases[] = {
      {"/api/work-bills?date=2026-12-18", {"columns", "rows"}},
      {"/api/work-bills?date=2026-12-18&workCentre=1&team=0&worker=0&device=0&notClosed=1&method=2",
       {"columns", "rows"}},
      {"/api/work-centres", {"columns", "rows"}},
      {"/api/work-centres?number=x'y", {"columns", "rows"}},
      {"/api/work-centre-groups", {"columns", "rows"}},
      {"/api/teams", {"Team", "Emp"}},
      {"/api/server-date", {"date"}},
      {"/api/session", {"user", "signInRequired", "csrfToken", "maxBody"}},
      {"/api/priority-log", {"entries"}},
      {"/api/devices", {"rows"}},
      {"/healthz", {"status"}},
  };
  for (const auto& c : cases) {
    auto r = cli.Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 200) << c.path << " " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8") << c.path;
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << c.path;
    json doc = json::parse(r->body);
    for (const char* m : c.members) {
      EXPECT_TRUE(doc.contains(m)) << c.path << " lacks " << m;
    }
  }

  // Rows are objects keyed by column; decimals keep their digits, dates are ISO, Null is null.
  auto r = cli.Get("/api/work-bills?date=2026-12-18");
  json doc = json::parse(r->body);
  ASSERT_FALSE(doc["rows"].empty());
  EXPECT_EQ(doc["columns"][0], (json{{"name", "ICMONumber"}, {"type", "nvarchar(50)"}}));
  EXPECT_TRUE(doc["rows"][0].contains("FWBInterID"));
  EXPECT_TRUE(std::regex_search(r->body, std::regex(R"("FAuxQtyPlan": \d+\.\d{10}[,}])")));
  EXPECT_TRUE(std::regex_search(
      r->body, std::regex(R"("FPlanStartDate": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")")));
  EXPECT_TRUE(
      std::regex_match(json::parse(cli.Get("/api/server-date")->body)["date"].get<std::string>(),
                       std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  auto teams = json::parse(cli.Get("/api/teams")->body);
  EXPECT_TRUE(teams["Team"]["rows"][0].contains("FName"));
  auto devices = json::parse(cli.Get("/api/devices")->body)["rows"];
  ASSERT_FALSE(devices.empty());
  EXPECT_TRUE(devices[0]["FInterID"].is_number_integer());
  EXPECT_TRUE(devices[0]["FName"].is_string());
  EXPECT_EQ(cli.Get("/api/devices?x=1")->status, 400);

  // The built-in page lists the API; the metrics count what was asked.
  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // It is made from the route table: every route is on it, the list's query with every
  // filter of the filter table.
  for (const char* line :
       {"<li><code>GET /api/work-bills?date=YYYY-MM-DD[&amp;workCentre=N][&amp;team=N]"
        "[&amp;worker=N][&amp;device=N][&amp;notClosed=1][&amp;method=N][&amp;rows=arrays]"
        "[&amp;format=csv]</code>",
        "<li><code>POST /api/priorities {&quot;lines&quot;:", "<li><code>GET /api/meta</code>",
        "<li><code>GET /api/load?date=", "<li><code>POST /api/undo ",
        "<li><code>GET /metrics</code>",
        "<li><code>GET /api/events?date=YYYY-MM-DD&amp;workCentre=N"}) {
    EXPECT_NE(page->body.find(line), std::string::npos) << line << "\n" << page->body;
  }
  auto metrics = cli.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find(
                "orvo_http_requests_total{route=\"/api/teams\",method=\"GET\",status=\"200\"} "),
            std::string::npos)
      << metrics->body;
  EXPECT_NE(
      metrics->body.find("orvo_http_request_duration_seconds_bucket{route=\"/api/work-bills\""),
      std::string::npos);
  EXPECT_NE(metrics->body.find("orvo_http_open_connections "), std::string::npos);
  EXPECT_EQ(cli.Get("/api/nothing")->status, 404);
  // The access log names requests, never the connection string.
  EXPECT_NE(s->log().find("GET \"/api/teams\" 200"), std::string::npos);
  EXPECT_EQ(s->log().find("Data Source"), std::string::npos);
}

// The bytes of a gzip stream, or "(not gzip)".
std::string Gunzip(const std::string& packed) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "(not gzip)";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char chunk[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "(not gzip)";
}

// One answer read off the socket as it came (the client library would decode it): its head
// and its body.
struct RawAnswer {
  std::string head, body;
  bool Has(const std::string& field) const {
    return std::regex_search(head, std::regex("\r\n" + field + "\r\n", std::regex::icase));
  }
};

RawAnswer RawGet(const Server& s, const std::string& path, const std::string& accept) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + s.host() + "\r\n";
  if (!accept.empty()) request += "Accept-Encoding: " + accept + "\r\n";
  const std::string answer = Exchange(s.port(), request + "Connection: close\r\n\r\n");
  const size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return {answer, ""};
  return {answer.substr(0, end + 2), answer.substr(end + 4)};
}

TEST_F(HttpServerTest, AGzipAnswerDecodesToThePlainOne) {
  auto s = Start();
  const std::string list = std::string("/api/work-bills?date=") + kDay + "&notClosed=1";
  const RawAnswer plain = RawGet(*s, list, "");
  ASSERT_GT(plain.body.size(), 4096u) << plain.head;
  EXPECT_FALSE(plain.Has("Content-Encoding: .*"));
  EXPECT_TRUE(plain.Has("Vary: Accept-Encoding"));
  EXPECT_NO_THROW(json::parse(plain.body));
  static const struct {
    const char* accept;
    bool gzip;
  } cases[] = {
      {"gzip", true},         {"GZip", true},         {"deflate, gzip;q=0.8, br", true},
      {"x-gzip", true},       {"br, *", true},        {"gzip;q=0.5", true},
      {"deflate, br", false}, {"gzip;q=0", false},    {"gzip; q=0.000", false},
      {"*;q=0", false},       {"gzip;q=0, *", false}, {"identity", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    const RawAnswer r = RawGet(*s, list, c.accept);
    EXPECT_EQ(r.head.rfind("HTTP/1.1 200 ", 0), 0u) << r.head;
    EXPECT_TRUE(r.Has("Content-Type: application/json; charset=utf-8"));
    EXPECT_TRUE(r.Has("Vary: Accept-Encoding"));
    EXPECT_TRUE(r.Has("Content-Length: " + std::to_string(r.body.size())));
    if (c.gzip) {
      EXPECT_TRUE(r.Has("Content-Encoding: gzip"));
      EXPECT_LT(r.body.size(), plain.body.size() / 4);
      EXPECT_TRUE(Gunzip(r.body) == plain.body);
    } else {
      EXPECT_FALSE(r.Has("Content-Encoding: .*"));
      EXPECT_TRUE(r.body == plain.body);
    }
  }
  // A short answer goes as it is.
  const RawAnswer date = RawGet(*s, "/api/server-date", "gzip");
  EXPECT_FALSE(date.Has("Content-Encoding: .*"));
  EXPECT_NO_THROW(json::parse(date.body));
}

TEST_F(HttpServerTest, StaticFolderServesThePlannersPage) {
  const std::string web = *dir_ + "/web";
  fs::create_directories(web);
  std::ofstream(web + "/index.html") << "<title>planner</title>";
  Server s(db_, {"--static", web}, err_);
  auto r = s.Client().Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "<title>planner</title>");
  EXPECT_EQ(s.Client().Get("/api/server-date")->status, 200);

  // Files in the folder, also through a link that stays inside it; nothing else.
  fs::create_directories(web + "/js");
  fs::create_directories(web + "/sub/.git");
  std::ofstream(web + "/js/app.js") << "let x = 1;";
  std::ofstream(web + "/.secret") << "key";
  std::ofstream(web + "/sub/.git/config") << "[core]";
  fs::create_symlink(web + "/js/app.js", web + "/inside.js");
  fs::create_symlink("/etc/passwd", web + "/passwd");
  fs::create_symlink(*dir_, web + "/up");
  auto js = s.Client().Get("/js/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->body, "let x = 1;");
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(s.Client().Get("/inside.js")->body, "let x = 1;");
  for (const char* path :
       {"/../template.db", "/%2e%2e/template.db", "/passwd", "/up/template.db", "/.secret",
        "/sub/.git/config", "/%2esecret", "/index.html%00.js", "/js/"}) {
    auto r = s.Client().Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_TRUE(r->status == 404 || r->status == 400) << path << " " << r->status;
    EXPECT_EQ(r->body.find("root:"), std::string::npos) << path;
  }
}

// format=csv is the program's CSV of the same list, byte for byte (the page downloads it); a
// value other than json or csv is refused like every other parameter.
TEST_F(HttpServerTest, WorkBillsAsCsvAreTheProgramsCsv) {
  auto s = Start();
  auto cli = s->Client();
  static const struct {
    const char* query;
    std::vector<std::string> args;
  } cases[] = {
      {"date=2026-12-18&format=csv", {"--date", kDay}},
      {"date=2026-12-18&workCentre=1001&notClosed=1&method=1&format=csv",
       {"--date", kDay, "--work-centre", "1001", "--not-closed", "--method", "1"}},
  };
  for (const auto& c : cases) {
    auto r = cli.Get(std::string("/api/work-bills?") + c.query);
    ASSERT_TRUE(r) << c.query;
    ASSERT_EQ(r->status, 200) << c.query << " " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    std::vector<std::string> args = {"--db", db_, "--format", "csv", "work-bills"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun p = RunProgram(kProgram, args);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_GT(std::count(p.out.begin(), p.out.end(), '\n'), 2) << c.query;
    EXPECT_EQ(r->body, p.out) << c.query;
  }
  auto bad = cli.Get("/api/work-bills?date=2026-12-18&format=xml");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_NE(json::parse(bad->body)["error"].get<std::string>().find("format"), std::string::npos);
  EXPECT_EQ(cli.Get("/api/work-bills?date=2026-12-18&format=csv&format=csv")->status, 400);
}

TEST_F(HttpServerTest, RowsAsArraysCarryTheObjectsValuesInTheColumnsOrder) {
  auto s = Start();
  auto cli = s->Client();
  const std::string day = std::string("date=") + kDay;
  const std::string lists[] = {
      day + "&notClosed=1", day, day + "&workCentre=1&notClosed=1",
      "date=1999-01-01",  // no lines
  };
  bool saw_null = false, saw_decimal = false;
  for (const std::string& query : lists) {
    SCOPED_TRACE(query);
    auto objects = cli.Get("/api/work-bills?" + query);
    auto arrays = cli.Get("/api/work-bills?" + query + "&rows=arrays");
    ASSERT_TRUE(objects && arrays);
    ASSERT_EQ(objects->status, 200) << objects->body.substr(0, 300);
    ASSERT_EQ(arrays->status, 200) << arrays->body.substr(0, 300);
    auto said = cli.Get("/api/work-bills?" + query + "&rows=objects");
    ASSERT_TRUE(said);
    EXPECT_EQ(said->body, objects->body);  // rows=objects names the default form
    const json o = json::parse(objects->body);
    const json a = json::parse(arrays->body);
    ASSERT_EQ(a["columns"], o["columns"]);
    ASSERT_EQ(a["rows"].size(), o["rows"].size());
    const json& columns = o["columns"];
    for (size_t r = 0; r < o["rows"].size(); ++r) {
      const json& obj = o["rows"][r];
      const json& arr = a["rows"][r];
      ASSERT_TRUE(obj.is_object() && arr.is_array()) << r;
      ASSERT_EQ(arr.size(), columns.size()) << r;
      ASSERT_EQ(obj.size(), columns.size()) << r;
      for (size_t c = 0; c < columns.size(); ++c) {
        const std::string name = columns[c]["name"];
        EXPECT_EQ(arr[c], obj[name]) << "row " << r << ", " << name;
        saw_null |= arr[c].is_null();
        saw_decimal |= arr[c].is_number_float();
      }
    }
  }
  // The lists hold what a compact form could get wrong.
  EXPECT_TRUE(saw_null);
  EXPECT_TRUE(saw_decimal);
}

TEST_F(HttpServerTest, BadParametersAre400InTheCallersLanguage) {
  auto s = Start();
  auto cli = s->Client();
  static const struct {
    const char* path;
    const char* english;  // the message in English
  } cases[] = {
      {"/api/work-bills?date=2026-02-30", "The parameter date must be a real day, YYYY-MM-DD"},
      {"/api/work-bills?date=2026-12-1", "The parameter date must be a real day, YYYY-MM-DD"},
      {"/api/work-bills?date=1752-12-31", "The parameter date must be a real day, YYYY-MM-DD"},
      {"/api/meta?x=1", "Unknown parameter: x"},
      {"/api/work-bills", "The parameter date is missing"},
      {"/api/work-bills?date=2026-12-18&workCentre=1.5",
       "The parameter workCentre must be a whole decimal number"},
      {"/api/work-bills?date=2026-12-18&team=0x10",
       "The parameter team must be a whole decimal number"},
      {"/api/work-bills?date=2026-12-18&worker=99999999999",
       "The parameter worker must be a whole decimal number"},
      {"/api/work-bills?date=2026-12-18&notClosed=yes", "The parameter notClosed must be 0 or 1"},
      {"/api/work-bills?date=2026-12-18&date=2026-12-19",
       "The parameter date is given more than once"},
      {"/api/work-bills?date=2026-12-18&centre=1", "Unknown parameter: centre"},
      {"/api/work-bills?date=2026-12-18&rows=Objects",
       "The parameter rows can only be objects or arrays"},
      {"/api/work-bills?date=2026-12-18&rows=ARRAYS",
       "The parameter rows can only be objects or arrays"},
      {"/api/work-bills?date=2026-12-18&rows=", "The parameter rows can only be objects or arrays"},
      {"/api/work-bills?date=2026-12-18&rows=arrays&rows=arrays",
       "The parameter rows is given more than once"},
      {"/api/teams?x=1", "Unknown parameter: x"},
      {"/api/priority-log?since=yesterday",
       "The parameter since must be a real time, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS"},
      {"/api/priority-log?limit=0", "The parameter limit must be from 1 to 10000"},
  };
  for (const auto& c : cases) {
    auto r = cli.Get(
        (std::string(c.path) +
         (std::string(c.path).find('?') == std::string::npos ? "?language=en" : "&language=en"))
            .c_str());
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 400) << c.path;
    EXPECT_EQ(json::parse(r->body)["error"], c.english) << c.path;
  }
  // The language from Accept-Language by weight; an unknown ?language is itself refused.
  auto zh =
      cli.Get("/api/work-bills?date=x", {{"Accept-Language", "fr;q=0.9, zh-TW;q=0.8, en;q=0.5"}});
  EXPECT_EQ(json::parse(zh->body)["error"], "參數 date 必須是有效的日期 YYYY-MM-DD");
  auto en = cli.Get("/api/work-bills?date=x", {{"Accept-Language", "en-GB,zh;q=0.5"}});
  EXPECT_EQ(json::parse(en->body)["error"], "The parameter date must be a real day, YYYY-MM-DD");
  EXPECT_EQ(cli.Get("/api/teams?language=fr")->status, 400);
}

// The page's rules come from the service, in the language that the request names or asks for,
// else the service's.
TEST_F(HttpServerTest, MetaGivesThePageItsRulesAndItsLanguage) {
  auto s = Start();
  auto cli = s->Client();
  static const struct {
    const char* path;
    const char* accept_language;
    const char* language;
  } cases[] = {
      {"/api/meta", "", "cht"},
      {"/api/meta", "fr, zh-TW;q=0.5", "cht"},
      {"/api/meta", "en-GB, zh;q=0.5", "en"},
      {"/api/meta?language=chs", "en", "chs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.accept_language);
    httplib::Headers headers;
    if (*c.accept_language) headers.emplace("Accept-Language", c.accept_language);
    auto r = cli.Get(c.path, headers);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json meta = json::parse(r->body);
    EXPECT_EQ(meta["language"], c.language);
    EXPECT_EQ(meta["defaultLanguage"], "cht");
  }
  const json meta = json::parse(cli.Get("/api/meta")->body);
  // Each filter it names is a parameter of the list's route, and the list takes its range.
  std::string query = "/api/work-bills?date=" + std::string(kDay);
  for (const json& f : meta["filters"]) {
    if (f["type"] == "integer") query += "&" + f["parameter"].get<std::string>() + "=0";
    if (f["type"] == "flag") query += "&" + f["parameter"].get<std::string>() + "=1";
  }
  EXPECT_EQ(cli.Get(query.c_str())->status, 200) << query;
  for (const json& k : meta["sortKeys"]) {
    const std::string by = "/api/work-bills?date=" + std::string(kDay) +
                           "&method=" + std::to_string(k["method"].get<int>());
    EXPECT_EQ(cli.Get(by.c_str())->status, 200) << by;
  }
  // Each column it shows is a column of the list.
  const json list =
      json::parse(cli.Get(("/api/work-bills?date=" + std::string(kDay)).c_str())->body);
  ASSERT_FALSE(list["rows"].empty());
  for (const json& column : meta["columns"]) {
    for (const json& name : column["columns"]) {
      EXPECT_TRUE(list["rows"][0].contains(name.get<std::string>())) << name;
    }
  }
  EXPECT_EQ(meta["days"]["first"], "1753-01-01");
  EXPECT_EQ(cli.Post("/api/meta", "{}", "application/json")->status, 405);
}

TEST_F(HttpServerTest, PrioritiesAreWrittenCheckedAndLogged) {
  auto s = Start();
  auto cli = s->Client();
  std::map<int, int> before = Priorities(*s);
  ASSERT_GE(before.size(), 3u);
  auto it = before.begin();
  const auto [a, pa] = *it++;
  const auto [b, pb] = *it++;
  const auto [c, pc] = *it;

  // A write with the priorities the client saw.
  auto r = PostJson(cli, "/api/priorities",
                    json{{"lines",
                          {{{"FWBInterID", a}, {"FPriority", pa + 10}, {"expected", pa}},
                           {{"FWBInterID", b}, {"FPriority", pb + 10}}}}}
                        .dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  const json answer = json::parse(r->body);
  EXPECT_EQ(answer["updated"], 2);
  // The save is named as the change log and the event stream name it.
  const json newest = json::parse(cli.Get("/api/priority-log?limit=1")->body);
  EXPECT_EQ(answer["save"], newest["entries"][0]["save"]) << r->body;
  std::map<int, int> after = Priorities(*s);
  EXPECT_EQ(after[a], pa + 10);
  EXPECT_EQ(after[b], pb + 10);

  // The change log, newest first, user "local" without users.
  auto log = json::parse(cli.Get(("/api/priority-log?line=" + std::to_string(a)).c_str())->body);
  ASSERT_EQ(log["entries"].size(), 1u);
  EXPECT_EQ(log["entries"][0]["user"], "local");
  EXPECT_EQ(log["entries"][0]["old"], pa);
  EXPECT_EQ(log["entries"][0]["new"], pa + 10);
  EXPECT_TRUE(std::regex_match(log["entries"][0]["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));

  // A stale expected priority: 409, and the other line of the request is not written either.
  r = PostJson(cli, "/api/priorities",
               json{{"lines",
                     {{{"FWBInterID", c}, {"FPriority", 1}},
                      {{"FWBInterID", a}, {"FPriority", 1}, {"expected", pa}}}}}
                   .dump());
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(json::parse(r->body)["conflicts"],
            (json{{{"FWBInterID", a}, {"expected", pa}, {"current", pa + 10}}}));
  EXPECT_EQ(Priorities(*s)[c], pc);

  // Unknown lines: 422 with their ids, nothing written.
  r = PostJson(
      cli, "/api/priorities",
      json{{"lines",
            {{{"FWBInterID", c}, {"FPriority", 1}}, {{"FWBInterID", 987654321}, {"FPriority", 1}}}}}
          .dump());
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(json::parse(r->body)["unknown"], json::array({987654321}));
  EXPECT_EQ(Priorities(*s)[c], pc);

  // A dry run tells what would change and writes nothing.
  r = PostJson(cli, "/api/priorities",
               json{{"lines", {{{"FWBInterID", c}, {"FPriority", 4}}}}, {"dryRun", true}}.dump());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body),
            (json{{"dryRun", true},
                  {"lines", {{{"FWBInterID", c}, {"current", pc}, {"FPriority", 4}}}}}));
  EXPECT_EQ(Priorities(*s)[c], pc);
}

TEST_F(HttpServerTest, PriorityInputIsStrict) {
  auto s = Start();
  auto cli = s->Client();
  const int id = Priorities(*s).begin()->first;
  const std::string line = "{\"FWBInterID\": " + std::to_string(id) + ", \"FPriority\": 3}";
  static const struct {
    std::string body;
    int line;  // 0: no line member
    const char* english;
  } cases[] = {
      {"{\"lines\": [", 0, nullptr},
      {"[]", 0, "The request body must be a JSON object"},
      {"{}", 0, "The request body must have a lines array"},
      {"{\"lines\": [], \"dsn\": \"x\"}", 0, "Unknown field in the request body: dsn"},
      {"{\"lines\": [], \"dryRun\": 1}", 0, "dryRun must be true or false"},
      {"{\"lines\": [" + line + ", 5]}", 2, "Line 2 is not an object"},
      {"{\"lines\": [{\"FWBInterID\": 1, \"FPriority\": \"3\"}]}", 1,
       "Line 1: FPriority must be a whole number from 0 to 2147483647"},
      {"{\"lines\": [{\"FWBInterID\": 1, \"FPriority\": 3.0}]}", 1,
       "Line 1: FPriority must be a whole number from 0 to 2147483647"},
      {"{\"lines\": [{\"FWBInterID\": 1, \"FPriority\": -1}]}", 1,
       "Line 1: FPriority must be a whole number from 0 to 2147483647"},
      {"{\"lines\": [{\"FWBInterID\": 1, \"FPriority\": 1e3}]}", 1,
       "Line 1: FPriority must be a whole number from 0 to 2147483647"},
      {"{\"lines\": [{\"FWBInterID\": 2147483648, \"FPriority\": 1}]}", 1,
       "Line 1: FWBInterID must be a whole number"},
      {"{\"lines\": [{\"FWBInterID\": 1}]}", 1, "Line 1: FWBInterID or FPriority is missing"},
      {"{\"lines\": [{\"FWBInterID\": 1, \"FPriority\": 1, \"expected\": \"1\"}]}", 1,
       "Line 1: expected must be a whole number or null"},
      {"{\"lines\": [{\"FWBInterID\": 1, \"FPriority\": 1, \"note\": 1}]}", 1,
       "Line 1: unknown field note"},
      // A member given twice would be read one way here and another way elsewhere.
      {"{\"lines\": [" + line + "], \"dryRun\": true, \"dryRun\": false}", 0,
       "The member dryRun is given more than once in the request body"},
      {"{\"lines\": [" + line + "], \"lines\": []}", 0,
       "The member lines is given more than once in the request body"},
      {"{\"lines\": [{\"FWBInterID\": 1, \"FPriority\": 1, \"expected\": 1, \"expected\": 2}]}", 1,
       "Line 1: the field expected is given more than once"},
      // Bytes after the document, behind a NUL that the JSON reader took for the end.
      {"{\"lines\": [" + line + "]}" + std::string(1, '\0') + "{\"lines\": []}", 0, nullptr},
      {"{\"lines\": [" + line + "]} {}", 0, nullptr},
  };
  const auto before = Priorities(*s);
  for (const auto& c : cases) {
    auto r = PostJson(cli, "/api/priorities?language=en", c.body);
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->status, 400) << c.body;
    json doc = json::parse(r->body);
    if (c.english) {
      EXPECT_EQ(doc["error"], c.english) << c.body;
    }
    if (c.line) {
      EXPECT_EQ(doc["line"], c.line) << c.body;
    }
  }
  // A line given twice is refused by the service, before anything is written.
  auto r = PostJson(cli, "/api/priorities", "{\"lines\": [" + line + ", " + line + "]}");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json::parse(r->body)["duplicates"], json::array({id}));
  EXPECT_EQ(Priorities(*s), before);
  // A body over the limit (32 MiB) is refused from its length alone.
  EXPECT_EQ(Statuses(Exchange(s->port(), OverLimitPost(s->host(), "/api/priorities"))),
            std::vector<int>{413});
}

// The suggested order and the load answer from the centre's list; pinned lines stay put.
TEST_F(HttpServerTest, PlanningRoutesAnswerFromTheCentresList) {
  auto s = Start();
  auto cli = s->Client();
  // The centre with the most lines of the day and earlier open days.
  auto list = json::parse(
      cli.Get("/api/work-bills?date=" + std::string(kDay) + "&notClosed=1")->body)["rows"];
  std::map<std::string, std::vector<int>> by_centre;
  for (const auto& row : list) {
    by_centre[row["FWorkCenter"].dump()].push_back(row["FWBInterID"].get<int>());
  }
  std::string busiest;
  for (const auto& [name, ids] : by_centre) {
    if (busiest.empty() || ids.size() > by_centre[busiest].size()) busiest = name;
  }
  const std::vector<int> ids = by_centre[busiest];
  ASSERT_GE(ids.size(), 4u);
  auto centres = json::parse(cli.Get("/api/work-centres")->body)["rows"];
  int centre = 0;
  for (const auto& c : centres) {
    if (c["FName"].dump() == busiest) centre = c["FItemID"].get<int>();
  }
  ASSERT_GT(centre, 0);

  const std::vector<int> reversed(ids.rbegin(), ids.rend());
  const json pinned = json::array({reversed[1]});
  json body = {{"date", kDay}, {"workCentre", centre}, {"lines", reversed}, {"pinned", pinned}};
  auto r = PostJson(cli, "/api/suggest", body.dump());
  ASSERT_EQ(r->status, 200) << r->body;
  json answer = json::parse(r->body);
  std::vector<int> order = answer["order"].get<std::vector<int>>();
  EXPECT_EQ(order.at(1), reversed[1]);
  EXPECT_LE(answer["late"].get<int>(), answer["lateBefore"].get<int>());
  std::sort(order.begin(), order.end());
  std::vector<int> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(order, sorted);

  // A line of another centre, or none at all, is not in this centre's list.
  int stranger = 0;
  for (const auto& [name, other] : by_centre) {
    if (name != busiest) stranger = other.front();
  }
  for (int id : {stranger, 2000000000}) {
    body["lines"] = json::array({ids[0], id});
    body["pinned"] = json::array();
    r = PostJson(cli, "/api/suggest", body.dump());
    EXPECT_EQ(r->status, 422) << r->body;
    EXPECT_EQ(json::parse(r->body)["unknown"], json::array({id}));
  }

  r = cli.Get(
      ("/api/load?date=" + std::string(kDay) + "&workCentre=" + std::to_string(centre) + "&days=3")
          .c_str());
  ASSERT_EQ(r->status, 200) << r->body;
  auto days = json::parse(r->body)["days"];
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0]["date"], kDay);
  EXPECT_GT(days[0]["capacity"].get<double>(), 0);
  EXPECT_GE(days[0]["load"].get<double>(), 0);
  EXPECT_EQ(json::parse(cli.Get(("/api/load?date=" + std::string(kDay) +
                                 "&workCentre=" + std::to_string(centre))
                                    .c_str())
                            ->body)["days"]
                .size(),
            14u);
  r = cli.Get(("/api/load?date=" + std::string(kDay) + "&workCentre=2000000000").c_str());
  EXPECT_EQ(r->status, 404) << r->body;
}

// The late counts of the suggestion are those of the timeline: each line's remaining time in
// its unit (the demo data's minutes and hours), laid end to end from the start of a day that is
// not today, against its planned end.
TEST_F(HttpServerTest, SuggestionCountsLateLinesAsTheTimelineDoes) {
  auto s = Start();
  auto cli = s->Client();
  const std::string day = "2026-12-19";
  if (json::parse(cli.Get("/api/server-date")->body)["date"].get<std::string>().substr(0, 10) ==
      day) {
    GTEST_SKIP() << "the timeline of today starts now";
  }
  auto centres = json::parse(cli.Get("/api/work-centres")->body)["rows"];
  int checked = 0;
  for (const auto& c : centres) {
    const int centre = c["FItemID"].get<int>();
    auto rows = json::parse(cli.Get(("/api/work-bills?notClosed=1&date=" + day +
                                     "&workCentre=" + std::to_string(centre))
                                        .c_str())
                                ->body)["rows"];
    if (rows.size() < 3) continue;
    std::map<int, std::pair<double, std::optional<std::string>>> line;  // ms, planned end
    std::vector<int> ids;
    for (const auto& r : rows) {
      const std::string unit = r["FTimeUnit"].get<std::string>();
      ASSERT_TRUE(unit == "分钟" || unit == "小时") << unit;
      const double ms = r["FRemainTime"].get<double>() * (unit == "小时" ? 3600000 : 60000);
      std::optional<std::string> end;
      if (!r["FPlanEndDate"].is_null()) end = r["FPlanEndDate"].get<std::string>();
      ids.push_back(r["FWBInterID"].get<int>());
      line[ids.back()] = {std::max(0.0, ms), end};
    }
    // Late lines of an order: times as milliseconds from the day's start, ends read as text.
    auto late = [&](const std::vector<int>& order) {
      const int y = std::stoi(day.substr(0, 4)), m = std::stoi(day.substr(5, 2)),
                d = std::stoi(day.substr(8, 2));
      auto ms_of = [&](const std::string& t) {
        std::tm a{}, b{};
        a.tm_year = std::stoi(t.substr(0, 4)) - 1900;
        a.tm_mon = std::stoi(t.substr(5, 2)) - 1;
        a.tm_mday = std::stoi(t.substr(8, 2));
        a.tm_hour = std::stoi(t.substr(11, 2));
        a.tm_min = std::stoi(t.substr(14, 2));
        a.tm_sec = std::stoi(t.substr(17, 2));
        b.tm_year = y - 1900;
        b.tm_mon = m - 1;
        b.tm_mday = d;
        return (static_cast<double>(timegm(&a)) - static_cast<double>(timegm(&b))) * 1000;
      };
      double at = 0;
      int n = 0;
      for (int id : order) {
        at += line[id].first;
        if (line[id].second && at > ms_of(*line[id].second)) ++n;
      }
      return n;
    };
    json body = {{"date", day}, {"workCentre", centre}, {"lines", ids}};
    auto r = PostJson(cli, "/api/suggest", body.dump());
    ASSERT_EQ(r->status, 200) << r->body;
    const json answer = json::parse(r->body);
    EXPECT_EQ(answer["lateBefore"].get<int>(), late(ids)) << centre;
    EXPECT_EQ(answer["late"].get<int>(), late(answer["order"].get<std::vector<int>>())) << centre;
    EXPECT_TRUE(answer["optimal"].get<bool>());
    checked += answer["late"].get<int>() < answer["lateBefore"].get<int>();
  }
  EXPECT_GT(checked, 0);  // some centre's order was improved
}

TEST_F(HttpServerTest, PlanningInputIsStrict) {
  auto s = Start();
  auto cli = s->Client();
  static const struct {
    std::string body;
    const char* english;
  } bodies[] = {
      {"{\"date\": ", nullptr},
      {"[]", "The request body must be a JSON object"},
      {R"({"workCentre": 1, "lines": []})", "The request body has no member date"},
      {R"({"date": "2026-12-18", "lines": []})", "The request body has no member workCentre"},
      {R"({"date": "2026-12-18", "workCentre": 1})", "The request body has no member lines"},
      {R"({"date": "2026-02-30", "workCentre": 1, "lines": []})",
       "The member date must be a real day as YYYY-MM-DD"},
      {R"({"date": 20261218, "workCentre": 1, "lines": []})",
       "The member date must be a real day as YYYY-MM-DD"},
      {R"({"date": "2026-12-18", "workCentre": 0, "lines": []})",
       "The member workCentre must be a whole number from 1 to 2147483647"},
      {R"({"date": "2026-12-18", "workCentre": "1", "lines": []})",
       "The member workCentre must be a whole number from 1 to 2147483647"},
      {R"({"date": "2026-12-18", "workCentre": 1, "lines": [1, 2.0]})",
       "The member lines must be an array of whole numbers"},
      {R"({"date": "2026-12-18", "workCentre": 1, "lines": [2147483648]})",
       "The member lines must be an array of whole numbers"},
      {R"({"date": "2026-12-18", "workCentre": 1, "lines": [], "pinned": 1})",
       "The member pinned must be an array of whole numbers"},
      {R"({"date": "2026-12-18", "workCentre": 1, "lines": [], "dsn": "x"})",
       "Unknown field in the request body: dsn"},
      {R"({"date": "2026-12-18", "workCentre": 1, "workCentre": 2, "lines": []})",
       "The member workCentre is given more than once in the request body"},
      {R"({"date": "2026-12-18", "workCentre": 1, "lines": [1, 2], "pinned": [3]})",
       "These pinned work-bill lines are not among the lines: 3"},
      {R"({"date": "2026-12-18", "workCentre": 1, "lines": [1, 2, 1]})",
       "These work-bill lines are given more than once: 1"},
  };
  for (const auto& c : bodies) {
    auto r = PostJson(cli, "/api/suggest?language=en", c.body);
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->status, 400) << c.body;
    if (c.english) {
      EXPECT_EQ(json::parse(r->body)["error"], c.english) << c.body;
    }
  }
  auto r = PostJson(cli, "/api/suggest?language=en&x=1",
                    R"({"date": "2026-12-18", "workCentre": 1, "lines": []})");
  EXPECT_EQ(r->status, 400);
  r = PostJson(cli, "/api/suggest", R"({"date": "2026-12-18", "workCentre": 1, "lines": [1, 1]})");
  EXPECT_EQ(json::parse(r->body)["duplicates"], json::array({1}));
  EXPECT_EQ(Statuses(Exchange(s->port(), OverLimitPost(s->host(), "/api/suggest"))),
            std::vector<int>{413});

  static const struct {
    const char* path;
    const char* english;
  } queries[] = {
      {"/api/load?workCentre=1", "The parameter date is missing"},
      {"/api/load?date=2026-12-18", "The parameter workCentre is missing"},
      {"/api/load?date=2026-13-01&workCentre=1",
       "The parameter date must be a real day, YYYY-MM-DD"},
      {"/api/load?date=2026-12-18&workCentre=-4",
       "The parameter workCentre must be a whole number from 1 to 2147483647"},
      {"/api/load?date=2026-12-18&workCentre=1&days=0", "The parameter days must be from 1 to 366"},
      {"/api/load?date=2026-12-18&workCentre=1&days=367",
       "The parameter days must be from 1 to 366"},
      {"/api/load?date=2026-12-18&workCentre=1&days=1&days=2",
       "The parameter days is given more than once"},
      {"/api/load?date=2026-12-18&workCentre=1&team=1", "Unknown parameter: team"},
      {"/api/load?date=9999-12-20&workCentre=1", "The days from date run past 9999-12-31"},
  };
  for (const auto& c : queries) {
    auto q = cli.Get((std::string(c.path) + "&language=en").c_str());
    ASSERT_TRUE(q) << c.path;
    EXPECT_EQ(q->status, 400) << c.path;
    EXPECT_EQ(json::parse(q->body)["error"], c.english) << c.path;
  }
}

TEST_F(HttpServerTest, ASaveIsUndoneOnlyWhileItsLinesHoldWhatItWrote) {
  auto s = Start();
  auto cli = s->Client();
  std::map<int, int> before = Priorities(*s);
  ASSERT_GE(before.size(), 2u);
  auto it = before.begin();
  const auto [a, pa] = *it++;
  const auto [b, pb] = *it;
  auto r = PostJson(cli, "/api/priorities",
                    json{{"lines",
                          {{{"FWBInterID", a}, {"FPriority", pa + 10}},
                           {{"FWBInterID", b}, {"FPriority", pb + 10}}}}}
                        .dump());
  ASSERT_EQ(r->status, 200) << r->body;
  // Both rows of the save carry its id.
  auto log = json::parse(cli.Get("/api/priority-log")->body)["entries"];
  ASSERT_EQ(log.size(), 2u);
  const int save = log[0]["save"].get<int>();
  EXPECT_EQ(log[1]["save"], save);

  r = PostJson(cli, "/api/undo", json{{"save", save}, {"dryRun", true}}.dump());
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body)["lines"].size(), 2u);
  EXPECT_EQ(Priorities(*s)[a], pa + 10);

  // Another planner moves one line: the undo is refused whole.
  r = PostJson(cli, "/api/priorities",
               json{{"lines", {{{"FWBInterID", b}, {"FPriority", pb + 20}}}}}.dump());
  ASSERT_EQ(r->status, 200) << r->body;
  r = PostJson(cli, "/api/undo", json{{"save", save}}.dump());
  EXPECT_EQ(r->status, 409) << r->body;
  EXPECT_EQ(json::parse(r->body)["conflicts"],
            (json{{{"FWBInterID", b}, {"expected", pb + 10}, {"current", pb + 20}}}));
  EXPECT_EQ(Priorities(*s)[a], pa + 10);

  // Undone in turn, newest first, both lines are back.
  const int later = json::parse(cli.Get("/api/priority-log?limit=1")->body)["entries"][0]["save"];
  r = PostJson(cli, "/api/undo", json{{"save", later}}.dump());
  ASSERT_EQ(r->status, 200) << r->body;
  r = PostJson(cli, "/api/undo", json{{"save", save}}.dump());
  ASSERT_EQ(r->status, 200) << r->body;
  const json done = json::parse(r->body);
  EXPECT_EQ(done["updated"], 2);
  EXPECT_GT(done["save"].get<int>(), later);
  std::map<int, int> after = Priorities(*s);
  EXPECT_EQ(after[a], pa);
  EXPECT_EQ(after[b], pb);

  r = PostJson(cli, "/api/undo?language=en", json{{"save", 999999}}.dump());
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(json::parse(r->body)["error"], "There is no save 999999");

  static const struct {
    const char* body;
    const char* english;
  } bodies[] = {
      {"{\"save\": ", nullptr},
      {"[1]", "The request body must be a JSON object"},
      {"{}", "The request body has no member save"},
      {R"({"save": 0})", "The member save must be a whole number from 1 to 2147483647"},
      {R"({"save": "3"})", "The member save must be a whole number from 1 to 2147483647"},
      {R"({"save": 1.5})", "The member save must be a whole number from 1 to 2147483647"},
      {R"({"save": 2147483648})", "The member save must be a whole number from 1 to 2147483647"},
      {R"({"save": 1, "save": 2})", "The member save is given more than once in the request body"},
      {R"({"save": 1, "dryRun": 1})", nullptr},
      {R"({"save": 1, "lines": []})", "Unknown field in the request body: lines"},
  };
  for (const auto& c : bodies) {
    r = PostJson(cli, "/api/undo?language=en", c.body);
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->status, 400) << c.body;
    if (c.english) {
      EXPECT_EQ(json::parse(r->body)["error"], c.english) << c.body;
    }
  }
  r = PostJson(cli, "/api/undo?save=1", json{{"save", save}}.dump());
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(cli.Get("/api/undo")->status, 405);
}

TEST_F(HttpServerTest, OtherSitesCannotWriteOrReachItByName) {
  auto s = Start();
  auto cli = s->Client();
  const std::string body = "{\"lines\": []}";
  // Writes only as JSON: a form or text/plain (which a page may send anywhere) is refused.
  for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "multipart/form-data",
                           "application/json; charset=latin1"}) {
    auto r = cli.Post("/api/priorities", body, type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 415) << type;
  }
  EXPECT_EQ(cli.Post("/api/priorities", body, "application/json; charset=UTF-8")->status, 200);
  // Another site's page: its Origin, or the browser's cross-site mark.
  EXPECT_EQ(PostJson(cli, "/api/priorities", body, {{"Origin", "http://evil.example"}})->status,
            403);
  EXPECT_EQ(PostJson(cli, "/api/priorities", body, {{"Origin", "http://" + s->host()}})->status,
            200);
  EXPECT_EQ(cli.Get("/api/teams", {{"Sec-Fetch-Site", "cross-site"}})->status, 403);
  // A name that is not this address (DNS rebinding) is refused; the loopback names are not.
  for (const std::string& host :
       {"evil.example:" + std::to_string(s->port()), std::string("127.0.0.1:1")}) {
    auto r = cli.Get("/api/teams", {{"Host", host}});
    EXPECT_EQ(r->status, 400) << host;
  }
  EXPECT_EQ(cli.Get("/api/teams", {{"Host", "localhost:" + std::to_string(s->port())}})->status,
            200);
  // No CORS: a preflight gets no permission.
  auto pre = cli.Options("/api/priorities", {{"Origin", "http://evil.example"},
                                             {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 405);
  EXPECT_FALSE(pre->has_header("Access-Control-Allow-Origin"));
}

TEST_F(HttpServerTest, WithoutTheLogTableWritesWorkAndTheLogSaysHowToMakeIt) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(
          db,
          "DROP TABLE t_PriorityLog; DELETE FROM orvo_columns WHERE table_name = 't_PriorityLog'",
          nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  auto s = Start();
  auto cli = s->Client();
  const auto [id, priority] = *Priorities(*s).begin();
  auto r = PostJson(cli, "/api/priorities",
                    json{{"lines", {{{"FWBInterID", id}, {"FPriority", priority + 1}}}}}.dump());
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Priorities(*s)[id], priority + 1);
  r = cli.Get("/api/priority-log?language=en");
  EXPECT_EQ(r->status, 404);
  EXPECT_NE(json::parse(r->body)["error"].get<std::string>().find("orvo-priority init-db"),
            std::string::npos);
}

// The server keeps its database sessions between requests: writes of other processes are seen
// by the next request, and the file stays sound while other processes open and close it beside
// the server's writes.
TEST_F(HttpServerTest, OtherProcessesWritesAreSeenAndTheFileStaysSound) {
  auto s = Start();
  const std::map<int, int> before = Priorities(*s);
  ASSERT_GE(before.size(), 4u);
  auto line = before.begin();
  const int theirs = line->first;
  std::vector<int> ours;
  for (++line; line != before.end() && ours.size() < 3; ++line) ours.push_back(line->first);

  std::atomic<bool> failed{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([&, t] {
      auto cli = s->Client();
      for (int i = 0; i < 25; ++i) {
        json lines = json::array();
        for (int id : ours) lines.push_back({{"FWBInterID", id}, {"FPriority", t * 100 + i}});
        auto r = PostJson(cli, "/api/priorities", json{{"lines", lines}}.dump());
        if (!r || r->status != 200) failed = true;
      }
    });
  }
  // Meanwhile another process writes, and others read and close: none of them is the last.
  for (int i = 1; i <= 5; ++i) {
    ProgramRun r = RunProgram(kProgram, {"--db", db_, "set-priorities", "--lenient"},
                              json{{{"FWBInterID", theirs}, {"FPriority", 900 + i}}}.dump());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Priorities(*s)[theirs], 900 + i);
    r = RunProgram(kProgram, {"--db", db_, "server-date"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  for (auto& w : writers) w.join();
  EXPECT_FALSE(failed) << s->log();
  EXPECT_EQ(s->Stop(), 0);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
  std::string check;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0] ? values[0] : "";
        return 0;
      },
      &check, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(check, "ok");
}

TEST_F(HttpServerTest, RefusesToListenBeyondLoopbackWithoutUsers) {
  static const struct {
    const char* language;
    const char* says;
  } cases[] = {
      {"en",
       "orvo-priority: refusing to listen on 0.0.0.0:0 without --users: anyone who reaches it "
       "could change priorities; listen on 127.0.0.1 or give a users file\n"},
      {"chs",
       "orvo-priority: 不能在没有 --users 的情况下监听 "
       "0.0.0.0:0：能连到它的任何人都可以修改优先级；"
       "请监听 127.0.0.1，或者给出用户文件\n"},
      {"cht",
       "orvo-priority: 不能在沒有 --users 的情況下監聽 "
       "0.0.0.0:0：能連到它的任何人都可以修改優先級；"
       "請監聽 127.0.0.1，或者給出使用者檔案\n"},
  };
  for (const auto& c : cases) {
    ProgramRun r = RunProgram(
        kProgram, {"--db", db_, "--language", c.language, "serve", "--listen", "0.0.0.0:0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err, c.says);
  }
}

// A refused --listen or --trusted-proxy is a usage error in the language of the run.
TEST_F(HttpServerTest, RefusedServeOptionsSayWhyInTheLanguage) {
  static const struct {
    const char* language;
    std::vector<std::string> options;
    const char* says;
  } cases[] = {
      {"en", {"--listen", "127.0.0.1"}, "--listen: \"127.0.0.1\" is not ADDRESS:PORT"},
      {"chs", {"--listen", "127.0.0.1:70000"}, "--listen：“70000”不是端口（0 到 65535）"},
      {"cht", {"--listen", "[zz]:80"}, "--listen：「zz」不是 IPv6 位址"},
      {"en",
       {"--listen", "host:80"},
       "--listen: \"host\" is not an IPv4 address, [IPv6 address] or localhost"},
      {"en",
       {"--trusted-proxy", "10.0.0.0/33"},
       "--trusted-proxy: not an address or a range of addresses: 10.0.0.0/33"},
      {"chs", {"--trusted-proxy", "proxy"}, "--trusted-proxy：proxy 不是地址或地址段"},
      {"cht", {"--trusted-proxy", "proxy"}, "--trusted-proxy：proxy 不是位址或位址段"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.back() + " " + c.language);
    std::vector<std::string> args{"--db", db_, "--language", c.language, "serve"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramRun r = RunProgram(kProgram, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("orvo-priority: ") + c.says + "\n");
  }
}

// SIGTERM while a request is still being sent: the request is answered, then the program ends
// with status 0, and nothing new is accepted.
TEST_F(HttpServerTest, SigtermFinishesTheRequestsInFlight) {
  auto s = Start();
  const auto [id, priority] = *Priorities(*s).begin();
  const std::string body =
      json{{"lines", {{{"FWBInterID", id}, {"FPriority", priority + 5}}}}}.dump();

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(s->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string head = "POST /api/priorities HTTP/1.1\r\nHost: " + s->host() +
                           "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::send(fd, body.data(), 5, 0), 5);  // part of the body
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::thread stop([&] { EXPECT_EQ(s->Stop(), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::send(fd, body.data() + 5, body.size() - 5, 0), static_cast<ssize_t>(body.size() - 5));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  ::close(fd);
  stop.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("{\"save\":"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"updated\":1}"), std::string::npos) << answer;
  EXPECT_FALSE(httplib::Client("127.0.0.1", s->port()).Get("/healthz"));
}

// A write as raw bytes: what a page on another site puts into the body of a request that the
// service refuses, hoping it is read as the next request of the connection.
std::string WriteRequest(const std::string& host, int id, int priority) {
  const std::string body = json{{"lines", {{{"FWBInterID", id}, {"FPriority", priority}}}}}.dump();
  return "POST /api/priorities HTTP/1.1\r\nHost: " + host +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST_F(HttpServerTest, ARefusedRequestsBodyIsNeverReadAsARequest) {
  auto s = Start();
  const auto before = Priorities(*s);
  const auto [id, priority] = *before.begin();
  const std::string inner = WriteRequest(s->host(), id, priority + 7);
  const std::string length = "Content-Length: " + std::to_string(inner.size()) + "\r\n";
  const std::string host = "Host: " + s->host() + "\r\n";
  static const struct {
    const char* name;
    std::string head;  // up to the blank line, without Content-Length
    int status;
  } cases[] = {
      {"text/plain", "POST /api/priorities HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\n",
       415},
      {"another origin",
       "POST /api/priorities HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nOrigin: http://evil.example\r\n",
       403},
      {"cross-site mark",
       "POST /api/priorities HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nSec-Fetch-Site: cross-site\r\n",
       403},
      {"another host name",
       "POST /api/priorities HTTP/1.1\r\nHost: evil.example:" + std::to_string(s->port()) +
           "\r\nContent-Type: application/json\r\n",
       400},
      {"a method the path does not take",
       "PUT /api/priorities HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Exchange(s->port(), c.head + length + "\r\n" + inner);
    EXPECT_EQ(Statuses(answer), std::vector<int>{c.status}) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  }
  EXPECT_EQ(Priorities(*s), before);

  // Requests sent ahead are answered in order; a refusal with a body ends the connection there.
  const std::string get = "GET /healthz HTTP/1.1\r\n" + host + "\r\n";
  const std::string answer =
      Exchange(s->port(), get + "GET /api/nothing HTTP/1.1\r\n" + host + "\r\n" + get +
                              cases[0].head + length + "\r\n" + inner + get);
  EXPECT_EQ(Statuses(answer), (std::vector<int>{200, 404, 200, 415})) << answer;
  EXPECT_EQ(Priorities(*s), before);

  // Writes sent ahead arrive with their bodies in the same packets as the next heads: each
  // body is read to its length, and what follows it is the next request.
  const std::string last = "GET /healthz HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  const std::string writes =
      Exchange(s->port(), WriteRequest(s->host(), id, priority + 1) +
                              WriteRequest(s->host(), id, priority + 2) + get + last);
  EXPECT_EQ(Statuses(writes), (std::vector<int>{200, 200, 200, 200})) << writes;
  EXPECT_EQ(Priorities(*s).at(id), priority + 2);
}

TEST_F(HttpServerTest, FramingAndHeadLimitsAreStrict) {
  auto s = Start();
  const auto before = Priorities(*s);
  const auto [id, priority] = *before.begin();
  const std::string write = WriteRequest(s->host(), id, priority + 3);
  const std::string head = write.substr(0, write.find("Content-Length"));
  const std::string body = write.substr(write.find("\r\n\r\n") + 4);
  const std::string size = std::to_string(body.size());
  const std::string host = "Host: " + s->host() + "\r\n";
  static const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"length with letters", head + "Content-Length: " + size + "abc\r\n\r\n" + body, 400},
      {"length with a sign", head + "Content-Length: +" + size + "\r\n\r\n" + body, 400},
      {"length given twice",
       head + "Content-Length: " + size + "\r\nContent-Length: " + size + "\r\n\r\n" + body, 400},
      {"length and chunks",
       head + "Content-Length: " + size + "\r\nTransfer-Encoding: chunked\r\n\r\n" + body, 400},
      // A coding other than chunks alone leaves the body's end unknown: the write inside must
      // not be read as the next request.
      {"a read with gzip coding and a write inside",
       "GET /healthz HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n" + write, 400},
      {"a read with identity coding and a write inside",
       "GET /healthz HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\n\r\n" + write, 400},
      {"chunks, then another coding",
       "GET /healthz HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, identity\r\n\r\n" + write,
       400},
      {"codings in two fields",
       head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n" + body, 400},
      {"chunks in HTTP/1.0",
       "POST /api/priorities HTTP/1.0\r\n" + head.substr(head.find("\r\n") + 2) +
           "Transfer-Encoding: chunked\r\n\r\n" + Chunked(body),
       400},
      {"two Host fields", "GET /healthz HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400},
      {"a head of 160 KB in lines of 8 KB",
       "GET /healthz HTTP/1.1\r\n" + host +
           [] {
             std::string lines;
             for (int i = 0; i < 20; ++i)
               lines += "X-Pad-" + std::to_string(i) + ": " + std::string(8000, 'a') + "\r\n";
             return lines;
           }() +
           "\r\n",
       431},
      {"200 header lines",
       "GET /healthz HTTP/1.1\r\n" + host +
           [] {
             std::string lines;
             for (int i = 0; i < 200; ++i) lines += "X-" + std::to_string(i) + ": 1\r\n";
             return lines;
           }() +
           "\r\n",
       431},
      {"one line of 9 KB",
       "GET /healthz HTTP/1.1\r\n" + host + "X-Pad: " + std::string(9000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Exchange(s->port(), c.request);
    EXPECT_EQ(Statuses(answer), std::vector<int>{c.status}) << answer.substr(0, 300);
  }
  EXPECT_EQ(Priorities(*s), before);
  // Within the limits: 60 lines, 40 KB in all.
  std::string fine = "GET /healthz HTTP/1.1\r\n" + host + "Connection: close\r\n";
  for (int i = 0; i < 60; ++i)
    fine += "X-" + std::to_string(i) + ": " + std::string(650, 'a') + "\r\n";
  EXPECT_EQ(Statuses(Exchange(s->port(), fine + "\r\n")), std::vector<int>{200});
  // Chunks alone, with an extension and a trailer, carry a write.
  const std::string chunked = head + "Transfer-Encoding: Chunked\r\nConnection: close\r\n\r\n" +
                              Chunked(body, ";x=1") + "X-Trailer: 1\r\n\r\n";
  EXPECT_EQ(Statuses(Exchange(s->port(), chunked)), std::vector<int>{200});
  EXPECT_EQ(Priorities(*s).at(id), priority + 3);
}

// Connections that send slowly hold no thread: with two workers and more half-sent requests
// than that, another client is answered at once; a head sent a byte at a time is cut off at
// its deadline; one address gets no more than its share of connections.
TEST_F(HttpServerTest, SlowClientsDoNotStarveOthers) {
  auto s = Start({"--threads", "2", "--request-timeout", "2", "--max-client-connections", "8"});
  std::vector<int> slow;
  for (int i = 0; i < 20; ++i) {
    const int fd = Connect(s->port(), "127.0.0.2");
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET /healthz HTTP/1.1\r\nHost: " + s->host() + "\r\n");
    slow.push_back(fd);
  }
  auto cli = s->Client();
  cli.set_read_timeout(5, 0);
  auto r = cli.Get("/healthz");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  // The connections past the eighth from 127.0.0.2 were closed without an answer.
  for (size_t i = 8; i < slow.size(); ++i) {
    char c;
    EXPECT_LE(::recv(slow[i], &c, 1, 0), 0) << "connection " << i;
  }
  // The first eight are cut off at the head's deadline, answered 408.
  for (size_t i = 0; i < 8; ++i) {
    const std::string answer = ReadToEnd(slow[i]);
    EXPECT_EQ(Statuses(answer), std::vector<int>{408}) << "connection " << i;
  }
  for (int fd : slow) ::close(fd);

  // A byte every 200 ms keeps each read short, but not the whole head.
  const int fd = Connect(s->port(), "127.0.0.3");
  ASSERT_GE(fd, 0);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  const std::string trickle =
      "GET /healthz HTTP/1.1\r\nHost: " + s->host() + "\r\nX-Slow: " + std::string(100, 'a');
  std::string answer;
  for (size_t i = 0; i < trickle.size() && answer.empty(); ++i) {
    ::send(fd, &trickle[i], 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) answer.assign(buf, n);
  }
  ::close(fd);
  EXPECT_EQ(Statuses(answer), std::vector<int>{408}) << answer;
}

// Every connection is a descriptor, and so is each database file a request opens. A crowd of
// half-sent requests from several addresses, under a low limit on open files: with room to raise
// the limit, the others are answered at once; with none, what the service cannot take in is
// closed, and what it takes in is never a 500 for want of a descriptor.
TEST_F(HttpServerTest, ACrowdOfConnectionsLeavesDescriptorsForTheDatabase) {
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_cur < 1024) GTEST_SKIP() << "this test holds 600 descriptors";
  const rlimit soft{256, mine.rlim_max};
  const std::string request = "GET /api/work-bills?date=" + std::string(kDay) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n";
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "no room to raise the limit" : "room to raise the limit");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &soft), 0);
    Server s(db_, {"--static", *dir_ + "/empty-web", "--threads", "4", "--request-timeout", "30"},
             err_, hard ? 256 : 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
    ASSERT_GT(s.port(), 0) << s.log();
    std::vector<int> crowd;
    for (int i = 0; i < 300; ++i) {
      const std::string from = "127.0.0." + std::to_string(2 + i / 60);
      const int fd = Connect(s.port(), from.c_str());
      if (fd >= 0 && SendAll(fd, "GET /healthz HTTP/1.1\r\n")) crowd.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char text[256];
    std::snprintf(text, sizeof text, request.c_str(), s.port());
    std::vector<std::vector<int>> statuses(8);
    std::vector<std::thread> clients;
    for (auto& st : statuses) {
      clients.emplace_back([&, text] { st = Statuses(Exchange(s.port(), text)); });
    }
    for (auto& t : clients) t.join();
    for (const auto& st : statuses) {
      if (hard) {
        EXPECT_TRUE(st.empty() || st == std::vector<int>{200}) << ::testing::PrintToString(st);
      } else {
        EXPECT_EQ(st, std::vector<int>{200});
      }
    }
    for (int fd : crowd) ::close(fd);
    std::vector<int> after;
    for (int i = 0; i < 50 && after != std::vector<int>{200}; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      after = Statuses(Exchange(s.port(), text));
    }
    EXPECT_EQ(after, std::vector<int>{200});
    EXPECT_EQ(s.log().find(" 500 "), std::string::npos) << s.log().substr(0, 2000);
  }
}

TEST_F(HttpServerTest, StartFailuresSayWhyAndExit1) {
  auto s = Start();
  std::ofstream(*dir_ + "/not-a-database.db") << "just some text, no database\n";
  static const struct {
    const char* name;
    std::string db;
    bool same_port;
    const char* language;
    std::string says;
  } cases[] = {
      {"a port another serve listens on", "", true, "en",
       "orvo-priority: cannot listen on " + s->host() + ": address in use\n"},
      {"a port another serve listens on", "", true, "chs",
       "orvo-priority: 无法监听 " + s->host() + "：地址已被占用\n"},
      {"a port another serve listens on", "", true, "cht",
       "orvo-priority: 無法監聽 " + s->host() + "：位址已被佔用\n"},
      {"a database file that does not exist", *dir_ + "/missing.db", false, "en",
       "orvo-priority: cannot open the database: "},
      {"a database file that does not exist", *dir_ + "/missing.db", false, "chs",
       "orvo-priority: 无法打开数据库："},
      {"a database file that does not exist", *dir_ + "/missing.db", false, "cht",
       "orvo-priority: 無法開啟資料庫："},
      {"a file that is no database", *dir_ + "/not-a-database.db", false, "en",
       "orvo-priority: cannot open the database: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.language);
    // timeout ends a serve that started after all (status 124).
    ProgramRun r =
        RunProgram("/usr/bin/timeout",
                   {"5", kProgram, "--db", c.db.empty() ? db_ : c.db, "--language", c.language,
                    "serve", "--listen", c.same_port ? s->host() : std::string("127.0.0.1:0"),
                    "--static", *dir_ + "/empty-web"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_FALSE(fs::exists(*dir_ + "/missing.db"));
  // The first one still serves.
  EXPECT_EQ(s->Client().Get("/healthz")->status, 200);
}

// The transport's own refusals speak the request's language once its head names one (its
// ?language= or Accept-Language), and the service's before that.
TEST_F(HttpServerTest, TransportRefusalsSpeakTheRequestsLanguageWhenItIsKnown) {
  auto s = Start({"--language", "chs", "--request-timeout", "1"});
  const std::string host = "Host: " + s->host() + "\r\n";
  static const struct {
    const char* name;
    std::string request;
    int status;
    const char* error;
  } cases[] = {
      // The checks ran: the body never comes.
      {"a body too slow after ?language=en",
       "POST /api/priorities?language=en HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n",
       408, "The request was sent too slowly"},
      {"a body too slow after Accept-Language",
       "POST /api/priorities HTTP/1.1\r\n" + host +
           "Accept-Language: zh-TW\r\nContent-Type: application/json\r\nContent-Length: "
           "10\r\n\r\n",
       408, "請求傳送得太慢"},
      // The head was read, the checks did not run.
      {"a length given twice after Accept-Language",
       "POST /api/priorities HTTP/1.1\r\n" + host +
           "Accept-Language: en\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
       400, "Bad request"},
      {"a line of 9 KB after Accept-Language",
       "GET /healthz HTTP/1.1\r\nAccept-Language: en\r\n" + host +
           "X-Pad: " + std::string(9000, 'a') + "\r\n\r\n",
       431, "The request's header is too large"},
      {"a language that is none",
       "GET /healthz?language=fr HTTP/1.1\r\n" + host +
           "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
       400, "请求不正确"},
      // The head was never read whole: the service's language.
      {"a head of 160 KB",
       "GET /healthz HTTP/1.1\r\nAccept-Language: en\r\n" + host +
           [] {
             std::string lines;
             for (int i = 0; i < 20; ++i) {
               lines += "X-Pad-" + std::to_string(i) + ": " + std::string(8000, 'a') + "\r\n";
             }
             return lines;
           }() +
           "\r\n",
       431, "请求头太大"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Exchange(s->port(), c.request);
    ASSERT_EQ(Statuses(answer), std::vector<int>{c.status}) << answer.substr(0, 300);
    const size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    EXPECT_EQ(json::parse(answer.substr(body + 4))["error"], c.error);
  }
}

// A stop answers every request already sent: two that are still being sent (which held both
// threads of a thread-per-connection server) and the fourteen complete ones behind them.
TEST_F(HttpServerTest, SigtermAnswersTheRequestsAlreadySent) {
  auto s = Start({"--threads", "2"});
  const std::string get = "GET /api/work-bills?date=" + std::string(kDay) +
                          "&notClosed=1 HTTP/1.1\r\nHost: " + s->host() +
                          "\r\nConnection: close\r\n\r\n";
  std::vector<int> fds;
  for (int i = 0; i < 16; ++i) {
    const int fd = Connect(s->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, i < 2 ? get.substr(0, 30) : get));
    fds.push_back(fd);
    if (i < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread stop([&] { EXPECT_EQ(s->Stop(), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(SendAll(fds[i], get.substr(30)));
  int answered = 0;
  for (int fd : fds) {
    const std::string answer = ReadToEnd(fd);
    answered += Statuses(answer) == std::vector<int>{200};
    ::close(fd);
  }
  stop.join();
  EXPECT_EQ(answered, 16);
}

// A failed call tells the client an id, never the database's file; the log has both.
TEST_F(HttpServerTest, AFailedCallNamesAnIdNotTheFile) {
  auto s = Start();
  ASSERT_EQ(s->Client().Get("/api/teams")->status, 200);
  fs::rename(db_, db_ + ".away");
  auto r = s->Client().Get("/api/teams?language=en");
  fs::rename(db_ + ".away", db_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body.find(*dir_), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find(".db"), std::string::npos) << r->body;
  const std::string id = json::parse(r->body)["id"];
  EXPECT_NE(json::parse(r->body)["error"].get<std::string>().find(id), std::string::npos);
  const std::string log = s->log();
  const size_t at = log.find("failure " + id + " ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(db_), std::string::npos) << log;
}

class HttpUsersTest : public HttpServerTest {
 protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    users_ = *dir_ + "/users-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove(users_);
    fs::remove(users_ + ".key");
    ProgramRun r = RunProgram(kProgram, {"passwd", users_, "planner"}, "secret-pass\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string users_;
};

TEST_F(HttpUsersTest, PasswdWritesAPrivateFileOfArgon2Hashes) {
  struct stat st {};
  ASSERT_EQ(::stat(users_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadFile(users_);
  EXPECT_EQ(text.rfind("planner:$argon2id$", 0), 0u) << text;
  EXPECT_EQ(text.find("secret-pass"), std::string::npos);
  // A second user, then a new password for the first: two lines, the first one changed.
  ASSERT_EQ(RunProgram(kProgram, {"passwd", users_, "lead"}, "other-pass\n").status, 0);
  ASSERT_EQ(RunProgram(kProgram, {"passwd", users_, "planner"}, "newer-pass\n").status, 0);
  const std::string after = ReadFile(users_);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
  EXPECT_NE(after.substr(0, after.find('\n')), text.substr(0, text.find('\n')));
  EXPECT_EQ(RunProgram(kProgram, {"passwd", users_, "bad name"}, "long-enough\n").status, 2);
  EXPECT_EQ(RunProgram(kProgram, {"passwd", users_, "x"}, "short\n").status, 3);

  // A file that others can read is refused, by passwd and by serve.
  ::chmod(users_.c_str(), 0644);
  ProgramRun r = RunProgram(kProgram, {"passwd", users_, "x"}, "long-enough\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("chmod 600"), std::string::npos) << r.err;
  r = RunProgram(kProgram, {"--db", db_, "serve", "--listen", "127.0.0.1:0", "--users", users_});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
}

// A users file that is refused stops passwd and serve with its reason in the language of the run.
TEST_F(HttpUsersTest, RefusedUsersFileSaysWhyInTheLanguage) {
  const std::string good = ReadFile(users_);
  const std::vector<std::string> passwd{"passwd", users_, "x"};
  const std::vector<std::string> remove{"passwd", "--remove", users_, "ghost"};
  const std::vector<std::string> serve{"--db",        db_,       "serve", "--listen",
                                       "127.0.0.1:0", "--users", users_};
  static const struct {
    const char* language;
    const char* file;  // "others": readable by others; "bad-line": a second line without a hash
    bool serve;
    bool remove;
    const char* says;  // {path} is the users file
  } cases[] = {
      {"en", "others", false, false,
       "{path} may be read or written by others (mode 0644); chmod 600 {path}"},
      {"chs", "others", false, false,
       "其他用户可以读取或写入 {path}（权限 0644）；请执行 chmod 600 {path}"},
      {"cht", "others", true, false,
       "其他使用者可以讀取或寫入 {path}（權限 0644）；請執行 chmod 600 {path}"},
      {"en", "bad-line", true, false,
       "the users file's line 2 is not NAME:HASH (write it with orvo-priority passwd)"},
      {"chs", "bad-line", true, false,
       "用户文件的第 2 行不是 名称:散列（请用 orvo-priority passwd 写入）"},
      {"cht", "bad-line", false, false,
       "使用者檔案的第 2 行不是 名稱:雜湊（請用 orvo-priority passwd 寫入）"},
      {"en", "", false, true, "{path} has no user ghost"},
      {"chs", "", false, true, "{path} 中没有用户 ghost"},
      {"cht", "", false, true, "{path} 中沒有使用者 ghost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.file + (c.serve ? " serve" : " passwd"));
    {
      std::ofstream out(users_, std::ios::binary | std::ios::trunc);
      out << good << (std::string(c.file) == "bad-line" ? "nobody\n" : "");
    }
    ::chmod(users_.c_str(), std::string(c.file) == "others" ? 0644 : 0600);
    std::vector<std::string> args{"--language", c.language};
    const auto& command = c.serve ? serve : c.remove ? remove : passwd;
    args.insert(args.end(), command.begin(), command.end());
    ProgramRun r = RunProgram(kProgram, args, "long-enough\n");
    std::string says = c.says;
    for (size_t at = says.find("{path}"); at != std::string::npos; at = says.find("{path}", at)) {
      says.replace(at, 6, users_);
      at += users_.size();
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err, "orvo-priority: " + says + "\n");
  }
  ::chmod(users_.c_str(), 0600);
}

TEST_F(HttpUsersTest, ApiNeedsASignedInUserAndSessionWritesACsrfToken) {
  auto s = Start({"--users", users_});
  auto cli = s->Client();
  // The page, its rules and the health check stay open; the API does not.
  EXPECT_EQ(cli.Get("/healthz")->status, 200);
  EXPECT_EQ(cli.Get("/api/meta")->status, 200);
  auto r = cli.Get("/api/teams");
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->get_header_value("WWW-Authenticate").rfind("Basic", 0), 0u);
  EXPECT_EQ(cli.Get("/api/teams", {{"Sec-Fetch-Mode", "cors"}})
                ->get_header_value("WWW-Authenticate")
                .rfind("Basic", 0),
            std::string::npos);

  // HTTP Basic for scripts.
  {
    auto basic = s->Client();
    basic.set_basic_auth("planner", "secret-pass");
    EXPECT_EQ(basic.Get("/api/teams")->status, 200);
  }

  // Sign-in: an HttpOnly, SameSite=Strict cookie and the CSRF token.
  r = PostJson(cli, "/api/login", R"({"user": "planner", "password": "secret-pass"})");
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string cookie_header = r->get_header_value("Set-Cookie");
  EXPECT_NE(cookie_header.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie_header.find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(cookie_header.find("Max-Age="), std::string::npos);
  const std::string cookie = cookie_header.substr(0, cookie_header.find(';'));
  json login = json::parse(r->body);
  EXPECT_EQ(login["user"], "planner");
  const std::string csrf = login["csrfToken"];
  EXPECT_EQ(r->body.find("secret-pass"), std::string::npos);

  httplib::Headers session{{"Cookie", cookie}};
  EXPECT_EQ(cli.Get("/api/teams", session)->status, 200);
  auto me = json::parse(cli.Get("/api/session", session)->body);
  EXPECT_EQ(me["user"], "planner");
  EXPECT_EQ(me["csrfToken"], csrf);

  auto lines = [&] {
    auto all = cli.Get(("/api/work-bills?date=" + std::string(kDay)).c_str(), session);
    json row = json::parse(all->body)["rows"][0];
    return json{{"lines", {{{"FWBInterID", row["FWBInterID"]}, {"FPriority", 42}}}}}.dump();
  }();
  // A write with the session but without its CSRF token (what another page could make the
  // browser send) is refused; with the token it goes through and is logged under the user.
  EXPECT_EQ(PostJson(cli, "/api/priorities", lines, session)->status, 403);
  httplib::Headers wrong = session;
  wrong.emplace("X-CSRF-Token", csrf.substr(1) + "x");
  EXPECT_EQ(PostJson(cli, "/api/priorities", lines, wrong)->status, 403);
  httplib::Headers good = session;
  good.emplace("X-CSRF-Token", csrf);
  r = PostJson(cli, "/api/priorities", lines, good);
  EXPECT_EQ(r->status, 200) << r->body;
  auto log = json::parse(cli.Get("/api/priority-log", session)->body);
  ASSERT_FALSE(log["entries"].empty());
  EXPECT_EQ(log["entries"][0]["user"], "planner");

  // A tampered token is no session.
  std::string forged = cookie;
  forged[forged.size() - 3] = forged[forged.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(cli.Get("/api/teams", {{"Cookie", forged}})->status, 401);
  // A cookie of the same name that another page of this host set, sent before the session's
  // own, does not hide it.
  EXPECT_EQ(cli.Get("/api/teams", {{"Cookie", "orvo_session=x.y; " + cookie}})->status, 200);
  EXPECT_EQ(cli.Get("/api/teams", {{"Cookie", forged + "; other=1"}, {"Cookie", cookie}})->status,
            200);

  // Another instance with the same users file (and so the same key) takes the session.
  Server second(db_, {"--users", users_, "--static", *dir_ + "/empty-web"}, err_ + ".2");
  EXPECT_EQ(second.Client().Get("/api/teams", session)->status, 200);
  // The log never shows the password, the session or its CSRF token, also when a script puts
  // them where they do not belong.
  cli.Get("/api/teams?password=secret-pass", session);
  cli.Get("/api/login?user=planner&password=secret-pass");
  cli.Get("/api/teams?token=" + cookie.substr(cookie.find('=') + 1));
  const std::string served = s->log();
  EXPECT_NE(served.find("GET \"/api/teams?password=***\""), std::string::npos) << served;
  for (const std::string& secret :
       {std::string("secret-pass"), cookie.substr(cookie.find('=') + 1), csrf}) {
    EXPECT_EQ(served.find(secret), std::string::npos) << secret;
  }
  // Signing out clears the cookie in the browser.
  r = PostJson(cli, "/api/logout", "{}", session);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Set-Cookie").rfind("orvo_session=; Max-Age=0", 0), 0u);
}

// A request refused for its missing sign-in does not have its body read as the next request,
// and each line of the access log names its own request's user, never the one before it.
TEST_F(HttpUsersTest, RefusalsEndTheConnectionAndAreLoggedAsNobodys) {
  auto s = Start({"--users", users_, "--threads", "1"});
  auto basic = s->Client();
  basic.set_basic_auth("planner", "secret-pass");
  ASSERT_EQ(basic.Get("/api/teams")->status, 200);
  const std::string host = "Host: " + s->host() + "\r\n";
  const std::string inner = "GET /api/teams HTTP/1.1\r\n" + host +
                            "Authorization: Basic cGxhbm5lcjpzZWNyZXQtcGFzcw==\r\n\r\n";
  std::string answer =
      Exchange(s->port(), "POST /api/priorities HTTP/1.1\r\n" + host +
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(inner.size()) + "\r\n\r\n" + inner);
  EXPECT_EQ(Statuses(answer), std::vector<int>{401}) << answer;
  answer = Exchange(s->port(), "GET /healthz HTTP/1.1\r\n" + host + "Content-Length: +1\r\n\r\nx");
  EXPECT_EQ(Statuses(answer), std::vector<int>{400}) << answer;

  const std::string log = s->log();
  std::istringstream lines(log);
  int refusals = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" 401 ") == std::string::npos && line.find(" 400 ") == std::string::npos) {
      continue;
    }
    ++refusals;
    EXPECT_NE(line.find("user=-"), std::string::npos) << line;
  }
  EXPECT_EQ(refusals, 2) << log;
}

TEST_F(HttpUsersTest, FailedSignInsAreSlowedDown) {
  auto s = Start({"--users", users_, "--trusted-proxy", "127.0.0.1"});
  auto cli = s->Client();
  auto r = PostJson(cli, "/api/login", R"({"user": "planner", "password": "wrong-one"})");
  EXPECT_EQ(r->status, 401);
  // At once again, even with the right password: not even checked.
  r = PostJson(cli, "/api/login", R"({"user": "planner", "password": "secret-pass"})");
  EXPECT_EQ(r->status, 429);
  EXPECT_FALSE(r->get_header_value("Retry-After").empty());
  auto basic = s->Client();
  basic.set_basic_auth("planner", "secret-pass");
  EXPECT_EQ(basic.Get("/api/teams")->status, 429);  // the same name from the same address
  // Another name from the same address is not slowed down by it, nor is the same name from
  // another client behind the trusted proxy on this machine.
  auto other = s->Client();
  other.set_basic_auth("nobody", "whatever-1");
  EXPECT_EQ(other.Get("/api/teams")->status, 401);
  EXPECT_EQ(basic.Get("/api/teams", {{"X-Forwarded-For", "10.0.0.9"}})->status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  r = PostJson(cli, "/api/login", R"({"user": "planner", "password": "secret-pass"})");
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(PostJson(cli, "/api/login", "{\"user\": 1}")->status, 400);
}

// Signs in as `user` on `s`: the Cookie header and the CSRF token, or empty ones.
std::pair<std::string, std::string> SignIn(Server& s, const std::string& user,
                                           const std::string& password) {
  auto cli = s.Client();
  auto r = cli.Post("/api/login", json{{"user", user}, {"password", password}}.dump(),
                    "application/json");
  if (!r || r->status != 200) return {};
  const std::string set_cookie = r->get_header_value("Set-Cookie");
  return {set_cookie.substr(0, set_cookie.find(';')), json::parse(r->body)["csrfToken"]};
}

TEST_F(HttpUsersTest, SessionsEndOnEveryInstanceAtSignOutAndAtANewPassword) {
  auto first = Start({"--users", users_});
  Server second(db_, {"--users", users_, "--static", *dir_ + "/empty-web"}, err_ + ".2");
  ASSERT_GT(second.port(), 0);
  const auto [a, a_csrf] = SignIn(*first, "planner", "secret-pass");
  const auto [b, b_csrf] = SignIn(second, "planner", "secret-pass");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  auto status = [](Server& s, const std::string& cookie) {
    return s.Client().Get("/api/teams", {{"Cookie", cookie}})->status;
  };
  ASSERT_EQ(status(second, a), 200);
  ASSERT_EQ(status(*first, b), 200);

  // One session's CSRF token does not pass with another session's cookie.
  auto cli = first->Client();
  const std::string dry = R"({"lines": [], "dryRun": true})";
  EXPECT_EQ(
      PostJson(cli, "/api/priorities", dry, {{"Cookie", b}, {"X-CSRF-Token", a_csrf}})->status,
      403);

  // Signing out on one instance ends the session there and on the other one; the user's other
  // session goes on.
  auto r = PostJson(cli, "/api/logout", "{}", {{"Cookie", a}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(status(*first, a), 401);
  EXPECT_EQ(status(second, a), 401);
  EXPECT_EQ(json::parse(second.Client().Get("/api/session", {{"Cookie", a}})->body)["user"],
            nullptr);
  EXPECT_EQ(status(*first, b), 200);

  // A new password, set while both run, ends the user's remaining sessions on both.
  ASSERT_EQ(RunProgram(kProgram, {"passwd", users_, "planner"}, "changed-pass\n").status, 0);
  EXPECT_EQ(status(*first, b), 401);
  EXPECT_EQ(status(second, b), 401);
  EXPECT_FALSE(SignIn(second, "planner", "changed-pass").first.empty());

  // So does taking a user out of the file.
  ASSERT_EQ(RunProgram(kProgram, {"passwd", users_, "lead"}, "lead-pass-1\n").status, 0);
  const std::string lead = SignIn(second, "lead", "lead-pass-1").first;
  ASSERT_EQ(status(*first, lead), 200);
  ASSERT_EQ(RunProgram(kProgram, {"passwd", "--remove", users_, "lead"}).status, 0);
  EXPECT_EQ(status(*first, lead), 401);
  EXPECT_EQ(status(second, lead), 401);
  EXPECT_EQ(RunProgram(kProgram, {"passwd", "--remove", users_, "lead"}).status, 1);

  // A users file that others may read is refused at once, not only at the next start.
  ::chmod(users_.c_str(), 0644);
  EXPECT_TRUE(SignIn(*first, "planner", "changed-pass").first.empty());
  ::chmod(users_.c_str(), 0600);
}

TEST_F(HttpUsersTest, OnlyATrustedProxyNamesTheClient) {
  // Without a trusted proxy, X-Forwarded-For changes nothing: both attempts come from here.
  {
    auto s = Start({"--users", users_});
    auto cli = s->Client();
    const std::string wrong = R"({"user": "planner", "password": "wrong-one"})";
    const std::string right = R"({"user": "planner", "password": "secret-pass"})";
    EXPECT_EQ(PostJson(cli, "/api/login", wrong, {{"X-Forwarded-For", "1.1.1.1"}})->status, 401);
    EXPECT_EQ(PostJson(cli, "/api/login", right, {{"X-Forwarded-For", "2.2.2.2"}})->status, 429);
  }
  // Behind two trusted proxies, the entry left of the inner one's is the client: two clients.
  auto s =
      Start({"--users", users_, "--trusted-proxy", "127.0.0.1", "--trusted-proxy", "10.0.0.0/24"});
  auto cli = s->Client();
  const std::string wrong = R"({"user": "planner", "password": "wrong-one"})";
  const std::string right = R"({"user": "planner", "password": "secret-pass"})";
  EXPECT_EQ(PostJson(cli, "/api/login", wrong, {{"X-Forwarded-For", "1.1.1.1, 10.0.0.9"}})->status,
            401);
  EXPECT_EQ(PostJson(cli, "/api/login", right, {{"X-Forwarded-For", "2.2.2.2, 10.0.0.9"}})->status,
            200);
  EXPECT_EQ(PostJson(cli, "/api/login", right, {{"X-Forwarded-For", "1.1.1.1, 10.0.0.9"}})->status,
            429);

  ProgramRun r = RunProgram(kProgram, {"--db", db_, "serve", "--listen", "127.0.0.1:0", "--users",
                                       users_, "--trusted-proxy", "proxy.example"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("proxy.example"), std::string::npos) << r.err;
}

TEST_F(HttpServerTest, MetricsStayReadableWhateverTheMethods) {
  auto s = Start();
  auto cli = s->Client();
  for (const char* method : {"A\"B", "BREW", "PUT"}) {
    httplib::Request req;
    req.method = method;
    req.path = "/api/teams";
    auto r = cli.send(req);
    ASSERT_TRUE(r) << method;
    EXPECT_GE(r->status, 400) << method;
  }
  auto r = cli.Get("/metrics");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.find("A\"B"), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find("BREW"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find(R"(method="PUT",status="405")"), std::string::npos) << r->body;
}

// A checked write or an undo that stays a deadlock's victim after it was tried again: 503 with
// Retry-After, not a failure of the server; nothing was committed. (The server date answers, so
// serve starts.)
TEST_F(HttpServerTest, ATransientFailureOfTheDatabaseIs503WithRetryAfter) {
  namespace tds = orvo::testing::tds;
  static const struct {
    const char* path;
    const char* body;
  } cases[] = {
      {"/api/priorities", R"({"lines": [{"FWBInterID": 101, "FPriority": 5}]})"},
      {"/api/undo", R"({"save": 7})"},
      {"/api/undo", R"({"save": 7, "dryRun": true})"},
  };
  for (const auto& c : cases) {
    tds::Server sql;
    sql.On("GETDATE", {tds::Result({tds::DateTime("")}, {{"2026-12-18 13:45:30.997"}})});
    sql.On("WITH (UPDLOCK)",
           {tds::Fail(1205,
                      "Transaction (Process ID 52) was deadlocked on lock resources with another "
                      "process and has been chosen as the deadlock victim. Rerun the transaction.",
                      13)});
    // The change log, with save 7: line 101 from 3 to 5.
    sql.On("OBJECT_ID(N't_PriorityLog')", {tds::Result({tds::Int("")}, {{"901578250"}})});
    sql.On("SELECT * FROM t_PriorityLog",
           {tds::Result({tds::Int("FID"), tds::Int("FSaveID")}, {})});
    sql.On("l.FSaveID = 7",
           {tds::Result({tds::DateTime("FTime"), tds::NVarChar("FUser"), tds::Int("FWBInterID"),
                         tds::Int("FOldPriority"), tds::Int("FNewPriority"), tds::Int("FID"),
                         tds::Int("FSave")},
                        {{"2026-12-18 10:00:00.000", "li", "101", "3", "5", "7", "7"}})});
    const std::string dsn = "ConnectString={" + sql.ConnectionString() +
                            "};DBMS Name=Microsoft SQL Server;DBMS Version=08.00.2039;Language=en";
    Server s(dsn, {"--static", *dir_ + "/empty-web"}, err_);
    ASSERT_GT(s.port(), 0) << ReadFile(err_);
    httplib::Client cli = s.Client();
    auto r = PostJson(cli, c.path, c.body);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 503) << c.path << " " << c.body << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Retry-After"), "1") << c.path;
    const json body = json::parse(r->body);
    EXPECT_EQ(body["transient"], true) << c.path;
    EXPECT_EQ(body["error"].get<std::string>().find("Rerun the transaction"), std::string::npos)
        << c.path;
    EXPECT_TRUE(sql.Texts(tds::Request::kCommit).empty()) << c.path;
  }
}

}  // namespace
}  // namespace orvo::testing

namespace orvo::testing {
namespace {

// An event stream read over a socket of its own, so that a test can drop it at any moment.
class EventReader {
 public:
  // `from`: the loopback address the client connects from.
  EventReader(int port, const std::string& target, const std::string& headers = "",
              uint32_t from = INADDR_LOOPBACK) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string head = "GET " + target +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                             headers + "\r\n";
    if (::send(fd_, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return;
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (closing_) return;
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        std::lock_guard lock(mu_);
        if (n <= 0) {
          ended_ = true;
          return;
        }
        text_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~EventReader() { Close(); }

  // True once the stream holds `what` (within 10 s).
  bool WaitFor(const std::string& what) {
    for (int i = 0; i < 200; ++i) {
      if (text().find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // True once the server has ended the stream (within 10 s).
  bool WaitForEnd() {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mu_);
        if (ended_) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // The data of every event that is not "ready", in order.
  std::vector<json> Events() {
    std::vector<json> out;
    const std::string all = text();
    std::regex data(R"(id: (\d+)\ndata: (\{[^\n]*\})\n)");
    for (auto m = std::sregex_iterator(all.begin(), all.end(), data); m != std::sregex_iterator();
         ++m) {
      json e = json::parse((*m)[2].str());
      e["id"] = std::stoi((*m)[1].str());
      out.push_back(e);
    }
    return out;
  }
  void Close() {
    closing_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> closing_{false};
  std::mutex mu_;
  std::string text_;
  bool ended_ = false;
};

class HttpEventsTest : public HttpServerTest {
 protected:
  // Two work centres with lines on the day, and their lines.
  void PickCentres(Server& s) {
    auto cli = s.Client();
    const json centres = json::parse(cli.Get("/api/work-centres")->body)["rows"];
    for (const auto& c : centres) {
      const int id = c["FItemID"].get<int>();
      auto r = cli.Get(("/api/work-bills?date=" + std::string(kDay) +
                        "&notClosed=1&workCentre=" + std::to_string(id))
                           .c_str());
      std::vector<std::pair<int, int>> lines;
      ASSERT_TRUE(r && r->status == 200) << (r ? r->body : httplib::to_string(r.error()));
      const json doc = json::parse(r->body);
      for (const auto& row : doc["rows"]) {
        lines.emplace_back(row["FWBInterID"].get<int>(), row["FPriority"].get<int>());
      }
      if (lines.size() >= 3) centres_.emplace_back(id, lines);
      if (centres_.size() == 2) return;
    }
    FAIL() << "no two centres with lines";
  }
  std::string EventsPath(int centre) {
    return "/api/events?date=" + std::string(kDay) +
           "&notClosed=1&workCentre=" + std::to_string(centre);
  }
  static void Save(Server& s, const std::vector<std::pair<int, int>>& lines) {
    json body{{"lines", json::array()}};
    for (const auto& [id, priority] : lines) {
      body["lines"].push_back({{"FWBInterID", id}, {"FPriority", priority}});
    }
    auto cli = s.Client();
    auto r = PostJson(cli, "/api/priorities", body.dump());
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  }
  std::vector<std::pair<int, std::vector<std::pair<int, int>>>> centres_;
};

TEST_F(HttpEventsTest, ASaveThroughOneServeIsSeenOnAnothersStreamOnlyForItsCentre) {
  auto one = Start();
  auto two = std::make_unique<Server>(db_, std::vector<std::string>{}, err_ + ".2");
  ASSERT_GT(two->port(), 0);
  PickCentres(*one);
  ASSERT_EQ(centres_.size(), 2u);
  const auto& [centre, lines] = centres_[0];
  const auto& [other, other_lines] = centres_[1];

  EventReader stream(two->port(), EventsPath(centre));
  ASSERT_TRUE(stream.WaitFor("event: ready")) << stream.text();
  // The list of a team that holds no line shows none of the centre's lines, nor does its stream.
  EventReader no_team(two->port(), EventsPath(centre) + "&team=-1");
  ASSERT_TRUE(no_team.WaitFor("event: ready")) << no_team.text();
  EXPECT_NE(stream.text().find("Content-Type: text/event-stream"), std::string::npos);

  // One save with a line of each centre, then one of the other centre only.
  Save(*one, {{lines[0].first, lines[0].second + 11}, {other_lines[0].first, 5}});
  Save(*one, {{other_lines[1].first, 6}});
  Save(*one, {{lines[1].first, lines[1].second + 12}, {lines[2].first, lines[2].second + 13}});
  ASSERT_TRUE(stream.WaitFor(std::to_string(lines[2].first))) << stream.text();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a few reads of the log
  EXPECT_TRUE(no_team.Events().empty()) << no_team.text();
  const std::vector<json> events = stream.Events();
  ASSERT_EQ(events.size(), 2u) << stream.text();
  EXPECT_EQ(events[0]["user"], "local");
  EXPECT_EQ(events[0]["lines"], (json{{{"FWBInterID", lines[0].first},
                                       {"old", lines[0].second},
                                       {"new", lines[0].second + 11}}}));
  EXPECT_EQ(events[1]["lines"].size(), 2u);
  EXPECT_TRUE(std::regex_match(events[1]["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  // The save's id is the one the log gives, so the page can offer to undo it.
  const json log = json::parse(two->Client().Get("/api/priority-log?limit=1")->body);
  EXPECT_EQ(events[1]["save"], log["entries"][0]["save"]);

  const std::string metrics = two->Client().Get("/metrics")->body;
  EXPECT_NE(metrics.find("orvo_event_streams_open 2"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("orvo_events_sent_total 2"), std::string::npos) << metrics;
}

TEST_F(HttpEventsTest, ADroppedStreamResumesFromItsLastEventId) {
  auto s = Start();
  PickCentres(*s);
  const auto& [centre, lines] = centres_[0];
  auto first = std::make_unique<EventReader>(s->port(), EventsPath(centre));
  ASSERT_TRUE(first->WaitFor("event: ready"));
  Save(*s, {{lines[0].first, 101}});
  ASSERT_TRUE(first->WaitFor("\"new\":101")) << first->text();
  const int last = first->Events().back()["id"].get<int>();
  first.reset();  // dropped

  // Saved while nobody listened.
  Save(*s, {{lines[1].first, 102}});
  Save(*s, {{lines[2].first, 103}, {lines[0].first, 104}});
  EventReader again(s->port(), EventsPath(centre),
                    "Last-Event-ID: " + std::to_string(last) + "\r\n");
  ASSERT_TRUE(again.WaitFor("\"new\":104")) << again.text();
  const std::vector<json> events = again.Events();
  ASSERT_EQ(events.size(), 2u) << again.text();
  EXPECT_EQ(events[0]["lines"][0]["new"], 102);
  EXPECT_EQ(events[1]["lines"].size(), 2u);
  EXPECT_GT(events[1]["id"].get<int>(), events[0]["id"].get<int>());

  // A stream without Last-Event-ID starts at the end: nothing of the past.
  EventReader fresh(s->port(), EventsPath(centre));
  ASSERT_TRUE(fresh.WaitFor("event: ready"));
  EXPECT_NE(
      fresh.text().find("id: " + std::to_string(events[1]["id"].get<int>()) + "\nevent: ready"),
      std::string::npos)
      << fresh.text();
  EXPECT_TRUE(fresh.Events().empty());
}

TEST_F(HttpEventsTest, BadQueriesAreRefusedAndStreamsAreBounded) {
  auto s = Start();
  auto cli = s->Client();
  static const struct {
    const char* query;
    const char* header;
    const char* english;
  } cases[] = {
      {"workCentre=1", nullptr, "The parameter date is missing"},
      {"date=2026-12-18", nullptr, "The parameter workCentre is missing"},
      {"date=2026-02-30&workCentre=1", nullptr,
       "The parameter date must be a real day, YYYY-MM-DD"},
      {"date=2026-12-18&workCentre=0", nullptr,
       "The parameter workCentre must be a whole number from 1 to 2147483647"},
      {"date=2026-12-18&workCentre=x", nullptr,
       "The parameter workCentre must be a whole number from 1 to 2147483647"},
      {"date=2026-12-18&workCentre=1&workCentre=2", nullptr,
       "The parameter workCentre is given more than once"},
      {"date=2026-12-18&workCentre=1&method=1", nullptr, "Unknown parameter: method"},
      {"date=2026-12-18&workCentre=1&team=x", nullptr,
       "The parameter team must be a whole decimal number"},
      {"date=2026-12-18&workCentre=1&notClosed=2", nullptr, nullptr},
      {"date=2026-12-18&workCentre=1", "x", "Last-Event-ID must be a whole number from 0 up"},
      {"date=2026-12-18&workCentre=1", "-1", "Last-Event-ID must be a whole number from 0 up"},
      {"date=2026-12-18&workCentre=1", "2147483648",
       "Last-Event-ID must be a whole number from 0 up"},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (c.header) headers.emplace("Last-Event-ID", c.header);
    auto r = cli.Get((std::string("/api/events?language=en&") + c.query).c_str(), headers);
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(r->status, 400) << c.query << " " << (c.header ? c.header : "");
    if (c.english) {
      EXPECT_EQ(json::parse(r->body)["error"], c.english) << c.query;
    }
  }
  auto twice = cli.Get("/api/events?date=2026-12-18&workCentre=1",
                       httplib::Headers{{"Last-Event-ID", "1"}, {"Last-Event-ID", "2"}});
  EXPECT_EQ(twice->status, 400);

  // A user's streams are bounded; a place is freed when its stream ends.
  std::vector<std::unique_ptr<EventReader>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<EventReader>(s->port(), EventsPath(1)));
    ASSERT_TRUE(streams.back()->WaitFor("event: ready")) << i << streams.back()->text();
  }
  EventReader refused(s->port(), EventsPath(1));
  ASSERT_TRUE(refused.WaitFor("\r\n\r\n"));
  EXPECT_EQ(refused.text().rfind("HTTP/1.1 429", 0), 0u) << refused.text();
  refused.Close();
  // Without sign-in every client is the same user: each client address has places of its own.
  EventReader elsewhere(s->port(), EventsPath(1), "", INADDR_LOOPBACK + 1);
  ASSERT_TRUE(elsewhere.WaitFor("\r\n\r\n")) << elsewhere.text();
  EXPECT_EQ(elsewhere.text().rfind("HTTP/1.1 200", 0), 0u) << elsewhere.text();
  elsewhere.Close();
  // A client that goes away frees its place at the stream's next read of the log, long before
  // its next heartbeat.
  streams.front()->Close();
  bool reopened = false;
  for (int i = 0; i < 8 && !reopened; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    auto again = std::make_unique<EventReader>(s->port(), EventsPath(1));
    if (again->WaitFor("\r\n\r\n") && again->text().rfind("HTTP/1.1 200", 0) == 0) {
      ASSERT_TRUE(again->WaitFor("event: ready"));
      streams.front() = std::move(again);
      reopened = true;
    }
  }
  EXPECT_TRUE(reopened) << "the place of a stream whose client went away";

  // SIGTERM ends the open streams and the program at once.
  EXPECT_EQ(s->Stop(), 0);
  for (auto& stream : streams) EXPECT_TRUE(stream->WaitForEnd());
}

TEST_F(HttpUsersTest, EventStreamsNeedASignedInUser) {
  auto s = Start({"--users", users_});
  auto cli = s->Client();
  EXPECT_EQ(cli.Get("/api/events?date=2026-12-18&workCentre=1")->status, 401);
  cli.set_basic_auth("planner", "secret-pass");
  EventReader stream(s->port(), "/api/events?date=2026-12-18&workCentre=1",
                     "Authorization: Basic cGxhbm5lcjpzZWNyZXQtcGFzcw==\r\n");
  EXPECT_TRUE(stream.WaitFor("event: ready")) << stream.text();
}

}  // namespace
}  // namespace orvo::testing
