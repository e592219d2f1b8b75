// tests/support/tds_server.h: a scripted SQL Server for the tests, speaking TDS 7.4 on a TCP
// port of 127.0.0.1 that the system chooses.
//
// It answers what a client of the ODBC driver sends: the pre-login (encryption is never
// offered, so a client that insists on it is refused), the login (a login ack, the database,
// language, collation and packet size changes; or error 18456), SQL batches, RPC calls, the
// transaction manager's begin / commit / rollback (with the transaction's descriptor in the
// changes) and the attention that cancels a request.
//
// A request is answered by the first rule whose text occurs in the request's text (a batch's
// SQL; an RPC's statement parameter, or its procedure's name when it has none). A request of the
// transaction manager is answered only by a rule whose text is exactly "BEGIN", "COMMIT" or
// "ROLLBACK", and such a rule answers nothing else. A rule answers a number of times (every
// time when `times` is 0), then no longer matches. A request that no rule matches gets an empty
// completion. Every request is recorded in the order it arrived, with the transaction it ran in.
//
// Thread safety: every method may be called from any thread while the server runs; each
// connection is served on a thread of its own.
#ifndef ORVO_TESTS_SUPPORT_TDS_SERVER_H_
#define ORVO_TESTS_SUPPORT_TDS_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvo::testing::tds {

// The column types the server can answer with.
enum class Type { kInt, kSmallInt, kBit, kDecimal, kNVarChar, kDateTime, kDateTime2 };

struct Column {
  std::string name;
  Type type = Type::kInt;
  int precision = 0;  // decimal
  int scale = 0;      // decimal; datetime2's fractional digits (7 when 0 is not meant: see Dt2)
  int length = 0;     // nvarchar, in characters
};

Column Int(std::string name);
Column SmallInt(std::string name);
Column Bit(std::string name);
Column Decimal(std::string name, int precision, int scale);
Column NVarChar(std::string name, int length = 255);
Column DateTime(std::string name);
Column DateTime2(std::string name, int scale = 7);

// A value as text, nothing for Null: "12", "-7.5000" (exactly the column's scale or fewer
// digits), "1" for a true bit, "2026-12-18 23:59:59.997" for a datetime (rounded to the type's
// 1/300 s) or a datetime2, UTF-8 for nvarchar.
using Value = std::optional<std::string>;

struct Error {
  int32_t number = 0;
  int state = 1;
  int severity = 16;  // the class
  std::string text;
};

// One part of an answer, sent in order.
struct Part {
  enum Kind { kResult, kRowCount, kError, kInfo, kDrop, kDelay } kind = kRowCount;
  std::vector<Column> columns;           // kResult
  std::vector<std::vector<Value>> rows;  // kResult
  int64_t count = 0;                     // kRowCount
  Error error;                           // kError, kInfo
  int milliseconds = 0;                  // kDelay: an attention during it ends the answer
};

Part Result(std::vector<Column> columns, std::vector<std::vector<Value>> rows);
Part RowCount(int64_t count);
Part Fail(int32_t number, std::string text, int severity = 16, int state = 1);
Part Info(int32_t number, std::string text);
Part Drop();  // closes the connection at once, without a completion
Part Delay(int milliseconds);

struct Rule {
  std::string match;  // a text the request's text contains; empty matches every request
  std::vector<Part> answer;
  int times = 0;  // 0: every time
};

struct Request {
  enum Kind { kBatch, kRpc, kBegin, kCommit, kRollback, kAttention } kind = kBatch;
  int connection = 0;     // 1 for the first connection the server accepted
  std::string text;       // the batch; the RPC's statement; empty for the others
  std::string procedure;  // the RPC's procedure: its name, or "#N" for a well-known number
  // The RPC's parameters, each "@name type=value" ("=NULL" for Null), in order; for kBegin,
  // kCommit and kRollback the manager's fields ("begin-next" when a commit starts another).
  std::vector<std::string> parameters;
  uint64_t transaction = 0;  // the descriptor the request was sent in; 0 outside a transaction
};

struct Login {
  int connection = 0;
  uint32_t tds_version = 0;
  std::string user, database, app, language, server;
  bool password_matched = false;
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  // "Provider=SQLOLEDB.1;Data Source=127.0.0.1,PORT;Initial Catalog=ERP;User ID=orvo;..."
  std::string ConnectionString(const std::string& extra = "") const;

  // The password the server accepts (any other fails the login with 18456).
  void set_password(std::string password);
  // Every login fails with 18456 while set.
  void set_refuse_logins(bool refuse);
  // The answer to a login waits this long (0: none), or until the server ends.
  void set_login_delay_ms(int ms) { login_delay_ms_ = ms; }

  void Add(Rule rule);
  void On(std::string match, std::vector<Part> answer, int times = 0);
  void ClearRules();

  std::vector<Request> requests() const;
  std::vector<Login> logins() const;
  // The recorded requests' texts of one kind, in order.
  std::vector<std::string> Texts(Request::Kind kind) const;
  void ClearRecords();
  int connections() const { return accepted_.load(); }

 private:
  struct Connection;
  void Accept();
  void Serve(int fd, int number);
  bool Answer(Connection& c, const Request& request);
  std::vector<Part> Find(const std::string& text, bool manager);
  void Record(Request r);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> login_delay_ms_{0};
  std::atomic<int> accepted_{0};
  std::atomic<uint64_t> next_transaction_{0x100};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<Rule> rules_;
  std::vector<int> used_;
  std::vector<Request> requests_;
  std::vector<Login> logins_;
  std::string password_ = "not-a-secret";
  bool refuse_logins_ = false;
};

}  // namespace orvo::testing::tds

#endif  // ORVO_TESTS_SUPPORT_TDS_SERVER_H_
