#include "http/transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvo::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Parser = bhttp::request_parser<bhttp::string_body>;

// What a client may send after a refusal, read and thrown away before the socket is closed
// (so that the kernel does not reset the connection under the answer still in flight).
constexpr size_t kLingerBytes = 256 << 10;
constexpr std::chrono::seconds kLingerTime{2};

bool PlainDecimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Answers at least this long, of a text type, go gzip-compressed to a client that takes it.
constexpr size_t kGzipFrom = 1024;
// The fastest level: on a large list it takes most of the size away for a small part of the
// time that the stronger levels take.
constexpr int kGzipLevel = 1;

// Whether an Accept-Encoding value takes gzip: "gzip", "x-gzip" or "*", with no q of 0.
bool AcceptsGzip(std::string_view value) {
  bool gzip = false, star = false, refused = false;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    const size_t semi = item.find(';');
    std::string_view name = item.substr(0, semi);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    bool zero = false;
    if (semi != std::string_view::npos) {
      std::string_view q = item.substr(semi + 1);
      while (!q.empty() && (q.front() == ' ' || q.front() == '\t')) q.remove_prefix(1);
      if (q.size() >= 2 && (q[0] == 'q' || q[0] == 'Q') && q[1] == '=') {
        q.remove_prefix(2);
        zero = true;  // q=0, q=0.0, q=0.000; any other digit is a weight above 0
        for (char c : q) {
          if (c >= '1' && c <= '9') zero = false;
          if (c == ' ' || c == '\t') break;
        }
      }
    }
    if (SameName(name, "gzip") || SameName(name, "x-gzip")) {
      (zero ? refused : gzip) = true;
    } else if (name == "*" && !zero) {
      star = true;
    }
  }
  return gzip || (star && !refused);
}

bool Compressible(const std::string& content_type) {
  const std::string_view t(content_type);
  return t.starts_with("application/json") || t.starts_with("text/") ||
         t.starts_with("application/javascript") || t.starts_with("image/svg+xml");
}

// `in` as a gzip member, or nothing when zlib fails.
std::optional<std::string> Gzip(std::string_view in) {
  if (in.size() > UINT_MAX / 2) return std::nullopt;
  z_stream z{};
  if (deflateInit2(&z, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::string AddressText(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  }
  return a.to_string();
}

// Sends all of `data` on the socket `fd` within `deadline` (a blocking write from a worker
// thread, while nothing else uses the socket). False when the client is gone or too slow.
bool SendAll(int fd, std::string_view data, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
  return true;
}

// Whether the client of a streamed answer is still there: it sends nothing after its request,
// so a socket that reads as ended (or failed) is a client that went away.
bool ClientThere(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

}  // namespace

class Transport::Impl {
 public:
  Impl(TransportOptions options, Application& service)
      : options_(std::move(options)),
        service_(service),
        contexts_(MakeContexts(options_.io_threads)),
        acceptor_(asio::make_strand(*contexts_[0])),
        workers_(static_cast<size_t>(std::max(1, options_.worker_threads))) {
    for (auto& c : contexts_) running_.push_back(asio::make_work_guard(*c));
  }

  int Bind(std::string* error);
  void Run();
  void Stop();

 private:
  class Connection;
  friend class Connection;

  void Accept();
  void Accepted(tcp::socket socket);
  void Closed(Connection* connection, const std::string& client);

  // One context a thread, each with its own event loop: a connection's reads, writes and timers
  // stay on the thread that accepted it, and the threads share no lock between them (a single
  // context run by several threads hands every event through one mutex and wakes another
  // thread for most of them).
  static std::vector<std::unique_ptr<asio::io_context>> MakeContexts(int threads) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (int i = 0; i < std::max(1, threads); ++i) {
      out.push_back(std::make_unique<asio::io_context>(1));
    }
    return out;
  }
  // The context of the next connection, in turn.
  asio::io_context& NextContext() {
    return *contexts_[next_context_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
  }

  TransportOptions options_;
  Application& service_;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  // Keeps every context's loop running while no connection is open; released by the stop.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> running_;
  std::atomic<size_t> next_context_{0};
  tcp::acceptor acceptor_;  // on a strand of the first context
  asio::steady_timer retry_{acceptor_.get_executor()};
  asio::thread_pool workers_;
  std::atomic<bool> stopping_{false};

  std::mutex mu_;  // guards the two below
  std::map<std::string, size_t> per_client_;
  std::map<Connection*, std::weak_ptr<Connection>> connections_;
};

// One client connection: its requests in turn, each through the steps below on the
// connection's strand, the service's work on the worker pool between them.
class Transport::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& owner, tcp::socket socket, std::string client)
      : owner_(owner), stream_(std::move(socket)), client_(std::move(client)) {}
  ~Connection() { owner_.Closed(this, client_); }

  void Start() { WaitForRequest(); }

  // Called on the strand when the transport stops: a connection that waits between requests
  // with nothing sent is closed; one with a request under way finishes it.
  void StopIfIdle() {
    if (!idle_) return;
    boost::system::error_code ec;
    if (stream_.socket().available(ec) > 0 && !ec) return;
    stream_.socket().cancel(ec);
  }

  auto executor() { return stream_.get_executor(); }

 private:
  const TransportOptions& options() const { return owner_.options_; }

  // Between requests: waits for the first byte of the next one, for the idle time.
  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadHead();
    if (owner_.stopping_) {
      // A request already sent is still read and answered; else the connection ends.
      boost::system::error_code ec;
      if (stream_.socket().available(ec) == 0 || ec) return Close();
    }
    idle_ = true;
    stream_.expires_after(options().idle);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              self->idle_ = false;
                              self->buffer_.commit(n);
                              if (ec == asio::error::operation_aborted && n == 0) {
                                boost::system::error_code e;
                                if (self->stream_.socket().available(e) > 0 && !e)
                                  return self->WaitForRequest();
                              }
                              if (ec && n == 0) return self->Close();
                              self->ReadHead();
                            });
  }

  void ReadHead() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(options().max_head));
    parser_->body_limit(options().max_body);
    request_ = std::make_shared<Request>();
    request_->remote_addr = client_;
    ArmDeadline(options().head_deadline);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](boost::system::error_code ec, size_t) {
                               self->reading_ = false;
                               self->deadline_.cancel();
                               self->HeadRead(ec);
                             });
  }

  // A deadline for the reads of one request's head or body: when it passes, the read ends and
  // the client is answered 408 (the stream's own timeout would close the socket instead).
  void ArmDeadline(std::chrono::milliseconds d) {
    stream_.expires_never();
    timed_out_ = false;
    deadline_.expires_after(d);
    reading_ = true;
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      // A wait that ended after its read did (queued before the cancel) is no timeout: by
      // then the answer may be in flight from a worker.
      if (ec || !self->reading_) return;
      self->timed_out_ = true;
      boost::system::error_code e;
      self->stream_.socket().cancel(e);
    });
  }

  void HeadRead(boost::system::error_code ec) {
    if (timed_out_) return Refuse(408);
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset) {
      return Close();
    }
    if (ec == bhttp::error::header_limit) return Refuse(431);
    if (ec == bhttp::error::body_limit) return Refuse(413);
    if (ec) return Refuse(400);

    const auto& head = parser_->get();
    Request& req = *request_;
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    version_ = head.version();
    size_t lines = 0, lengths = 0;
    bool bad_length = false;
    for (const auto& field : head) {
      ++lines;
      const std::string_view name(field.name_string().data(), field.name_string().size());
      const std::string_view value(field.value().data(), field.value().size());
      if (name.size() + value.size() > options().max_header_line) return Refuse(431);
      if (SameName(name, "Content-Length")) {
        ++lengths;
        bad_length |= !PlainDecimal(value);
      }
      req.headers.emplace_back(name, value);
    }
    if (lines > options().max_header_lines) return Refuse(431);
    if (lengths > 1 || bad_length) return Refuse(400);
    // A body is framed by its length or by chunks alone. Any other transfer coding (gzip,
    // identity, chunked followed by another), one given in several fields, or one in an HTTP/1.0
    // request leaves the body's end unknown: the parser would take such a body for no body,
    // and its bytes for the next request.
    if (const size_t codings = req.get_header_value_count("Transfer-Encoding"); codings > 0) {
      if (lengths == 1 || codings > 1 || version_ < 11 ||
          !SameName(req.get_header_value("Transfer-Encoding"), "chunked")) {
        return Refuse(400);
      }
    }
    // One Host only: the checks and a proxy in front must agree on which one it is.
    if (req.get_header_value_count("Host") > 1) return Refuse(400);
    if (!SplitTarget(req.target, req.path, req.params)) return Refuse(400);
    if (req.target.empty() || (req.target[0] != '/' && req.target != "*")) return Refuse(400);
    has_body_ = !parser_->is_done();
    keep_alive_ = head.keep_alive();

    if (!has_body_ && owner_.service_.Quick(*request_)) {
      response_ = std::make_shared<Response>();
      if (!owner_.service_.Admit(*request_, *response_)) {
        owner_.service_.Serve(*request_, *response_);
        Encode();
      }
      return Answer(keep_alive_);
    }
    // Without a body, or with one that came whole with the head, the checks, the handler and
    // the answer's write run in one turn of a worker; any other body is read on the
    // connection's strand once the checks let it in.
    OnWorker([](Connection& c) {
      c.response_ = std::make_shared<Response>();
      c.admitted_ = !c.owner_.service_.Admit(*c.request_, *c.response_);
      if (c.admitted_ && (!c.has_body_ || c.BodyFromBuffer())) {
        c.owner_.service_.Serve(*c.request_, *c.response_);
        c.Encode();
        return c.Answer(c.keep_alive_);
      }
      asio::post(c.executor(), [self = c.shared_from_this()] { self->Admitted(); });
    });
  }

  void Admitted() {
    if (!admitted_) {
      // Refused: a body it did not read is never taken for the next request.
      return Answer(keep_alive_ && !has_body_);
    }
    if (SameName(request_->get_header_value("Expect"), "100-continue") && version_ >= 11) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(options().write_deadline);
      return asio::async_write(stream_, asio::buffer(kContinue),
                               [self = shared_from_this()](boost::system::error_code ec, size_t) {
                                 if (ec) return self->Close();
                                 self->ReadBody();
                               });
    }
    ReadBody();
  }

  // After the checks, on the worker: a body of a stated length that the buffer already holds
  // whole (a small request's body comes in the head's packets) is taken from it, without a
  // read on the strand. False leaves the rest to ReadBody.
  bool BodyFromBuffer() {
    if (SameName(request_->get_header_value("Expect"), "100-continue")) return false;
    const boost::optional<std::uint64_t> left = parser_->content_length_remaining();
    if (!left || buffer_.size() < *left) return false;
    boost::system::error_code ec;
    while (!parser_->is_done()) {
      const size_t n = parser_->put(buffer_.data(), ec);
      if (ec || n == 0) return false;
      buffer_.consume(n);
    }
    request_->body = std::move(parser_->get().body());
    return true;
  }

  void ReadBody() {
    ArmDeadline(options().body_deadline);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        self->reading_ = false;
                        self->deadline_.cancel();
                        if (self->timed_out_) return self->Refuse(408);
                        if (ec == bhttp::error::body_limit) return self->Refuse(413);
                        if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
                            ec == asio::error::connection_reset) {
                          return self->Close();
                        }
                        if (ec) return self->Refuse(400);
                        self->request_->body = std::move(self->parser_->get().body());
                        self->Served();
                      });
  }

  void Served() {
    OnWorker([](Connection& c) {
      c.response_ = std::make_shared<Response>();
      c.owner_.service_.Serve(*c.request_, *c.response_);
      c.Encode();
      c.Answer(c.keep_alive_);
    });
  }

  // On the worker, after the service's answer: a text body of some size goes compressed when
  // the request takes gzip. Every answer that could have gone compressed says that it varies
  // with Accept-Encoding, so that a cache keeps the two forms apart.
  void Encode() {
    Response& res = *response_;
    if (res.body.size() < kGzipFrom || !Compressible(res.content_type)) return;
    for (const auto& [name, value] : res.headers) {
      if (SameName(name, "Content-Encoding")) return;
    }
    res.headers.emplace_back("Vary", "Accept-Encoding");
    const Request& req = *request_;
    bool gzip = false;
    for (size_t i = 0; i < req.get_header_value_count("Accept-Encoding") && !gzip; ++i) {
      gzip = AcceptsGzip(req.get_header_value("Accept-Encoding", i));
    }
    if (!gzip) return;
    std::optional<std::string> packed = Gzip(res.body);
    if (!packed) return;
    res.body = std::move(*packed);
    res.headers.emplace_back("Content-Encoding", "gzip");
  }

  // The transport's own answer to a request it cannot read further; the connection ends.
  void Refuse(int status) {
    response_ = std::make_shared<Response>();
    response_->status = status;
    owner_.service_.Refusal(*request_, *response_);
    Answer(false);
  }

  // `work` on a worker thread. While it runs, the connection has no operation under way and
  // nothing of it runs on its strand (its deadline's wait, if still queued, sees the read
  // ended and returns), so the work may start the answer's write itself: the answer leaves
  // without waiting for an I/O thread to wake, and the write's completion comes back on the
  // strand.
  template <typename Work>
  void OnWorker(Work work) {
    asio::post(owner_.workers_, [self = shared_from_this(), work,
                                 guard = asio::make_work_guard(executor())] { work(*self); });
  }

  // `work` on a worker thread, then `then` back on the connection's strand.
  template <typename Work, typename Then>
  void OnWorker(Work work, Then then) {
    OnWorker([work, then](Connection& c) {
      work(c);
      asio::post(c.executor(), [self = c.shared_from_this(), then] { then(*self); });
    });
  }

  // On the strand, or on a worker while the connection has nothing else under way.
  void Answer(bool keep) {
    if (response_->stream && request_->method != "HEAD") return Stream();
    keep = keep && !owner_.stopping_;
    owner_.service_.Log(*request_, *response_);
    const Response& res = *response_;
    auto msg = std::make_shared<bhttp::response<bhttp::string_body>>();
    msg->version(version_ == 10 ? 10 : 11);
    msg->result(static_cast<unsigned>(res.status));
    for (const auto& [name, value] : options().default_headers) msg->set(name, value);
    for (const auto& [name, value] : res.headers) msg->set(name, value);
    if (!res.content_type.empty()) msg->set(bhttp::field::content_type, res.content_type);
    if (request_->method == "HEAD") {
      msg->content_length(res.body.size());
    } else {
      msg->body() = std::move(response_->body);
      msg->prepare_payload();
    }
    msg->keep_alive(keep);
    stream_.expires_after(options().write_deadline);
    bhttp::async_write(
        stream_, *msg,
        [self = shared_from_this(), msg, keep](boost::system::error_code ec, size_t) {
          if (ec) return self->Close();
          if (!keep) return self->Linger();
          self->request_.reset();
          self->response_.reset();
          self->parser_.reset();
          self->WaitForRequest();
        });
  }

  // A streamed answer (an event stream): its head, then its body in chunks as the service
  // writes them, on a worker thread that the stream holds until it ends; then the connection
  // ends. Each chunk has the write deadline, so a client that stops reading ends the stream.
  void Stream() {
    const Response& res = *response_;
    auto msg = std::make_shared<bhttp::response<bhttp::empty_body>>();
    msg->version(11);
    msg->result(static_cast<unsigned>(res.status));
    for (const auto& [name, value] : options().default_headers) msg->set(name, value);
    for (const auto& [name, value] : res.headers) msg->set(name, value);
    if (!res.content_type.empty()) msg->set(bhttp::field::content_type, res.content_type);
    msg->chunked(true);
    msg->keep_alive(false);
    auto head = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*msg);
    stream_.expires_after(options().write_deadline);
    bhttp::async_write_header(
        stream_, *head,
        [self = shared_from_this(), msg, head](boost::system::error_code ec, size_t) {
          if (ec) return self->Close();
          self->stream_.expires_never();
          self->OnWorker(
              [](Connection& c) {
                const int fd = c.stream_.socket().native_handle();
                const auto deadline = c.options().write_deadline;
                c.response_->stream([&](std::string_view data) {
                  char size[24];
                  const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
                  if (data.empty()) return ClientThere(fd);
                  return (SendAll(fd, std::string_view(size, static_cast<size_t>(n)), deadline) &&
                          SendAll(fd, data, deadline) && SendAll(fd, "\r\n", deadline));
                });
                SendAll(fd, "0\r\n\r\n", deadline);
              },
              [](Connection& c) {
                c.owner_.service_.Log(*c.request_, *c.response_);
                c.Linger();
              });
        });
  }

  // Ends the connection after its last answer: the sending side first, then whatever the
  // client still sends is read (for a short time, up to a bound) and dropped, then the socket.
  void Linger() {
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    buffer_.consume(buffer_.size());
    linger_deadline_ = std::chrono::steady_clock::now() + kLingerTime;
    Drain();
  }

  void Drain() {
    const auto left = linger_deadline_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero() || drained_ > kLingerBytes) {
      return Close();
    }
    stream_.expires_after(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    stream_.async_read_some(buffer_.prepare(16384),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    deadline_.cancel();
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  Impl& owner_;
  beast::tcp_stream stream_;
  asio::steady_timer deadline_{stream_.get_executor()};
  bool timed_out_ = false;
  bool reading_ = false;  // a read under the deadline is under way
  std::string client_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::shared_ptr<Request> request_;
  std::shared_ptr<Response> response_;
  unsigned version_ = 11;
  bool has_body_ = false, keep_alive_ = false, admitted_ = false;
  bool idle_ = false;
  size_t drained_ = 0;
  std::chrono::steady_clock::time_point linger_deadline_;
};

int Transport::Impl::Bind(std::string* error) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(options_.host, ec);
  if (ec) {
    *error = "not an address: " + options_.host;
    return 0;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(options_.port));
  acceptor_.open(endpoint.protocol(), ec);
  // SO_REUSEADDR lets a restart bind while the old process's connections linger in TIME_WAIT;
  // on this system it never lets two processes listen on one port (SO_REUSEPORT would).
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && address.is_v6()) acceptor_.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(options_.backlog, ec);
  if (ec) {
    *error = ec == asio::error::address_in_use ? std::string("address in use") : ec.message();
    return 0;
  }
  return acceptor_.local_endpoint().port();
}

void Transport::Impl::Accept() {
  acceptor_.async_accept(
      asio::make_strand(NextContext()), [this](boost::system::error_code ec, tcp::socket socket) {
        // A connection accepted just before the stop is still served.
        if (!ec) Accepted(std::move(socket));
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
          // Out of descriptors: try again when some connections have ended.
          retry_.expires_after(std::chrono::milliseconds(100));
          retry_.async_wait([this](boost::system::error_code e) {
            if (!e && acceptor_.is_open()) Accept();
          });
          return;
        }
        Accept();  // a client gone before its accept
      });
}

void Transport::Impl::Accepted(tcp::socket socket) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;
  std::string client = AddressText(peer.address());
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mu_);
    size_t& mine = per_client_[client];
    if (mine >= options_.max_connections_per_client ||
        connections_.size() >= options_.max_connections) {
      if (mine == 0) per_client_.erase(client);
      socket.close(ec);
      return;
    }
    ++mine;
    socket.set_option(tcp::no_delay(true), ec);
    connection = std::make_shared<Connection>(*this, std::move(socket), client);
    connections_[connection.get()] = connection;
  }
  service_.Connections(1);
  asio::dispatch(connection->executor(), [connection] { connection->Start(); });
}

void Transport::Impl::Closed(Connection* connection, const std::string& client) {
  {
    std::lock_guard lock(mu_);
    connections_.erase(connection);
    auto it = per_client_.find(client);
    if (it != per_client_.end() && --it->second == 0) per_client_.erase(it);
  }
  service_.Connections(-1);
}

void Transport::Impl::Run() {
  Accept();
  std::vector<std::thread> threads;
  for (size_t i = 1; i < contexts_.size(); ++i) {
    threads.emplace_back([this, i] { contexts_[i]->run(); });
  }
  contexts_[0]->run();
  for (std::thread& t : threads) t.join();
  workers_.join();
}

void Transport::Impl::Stop() {
  asio::post(acceptor_.get_executor(), [this] {
    stopping_ = true;
    // The connections that wait in the backlog were made before the stop: they are taken in
    // (a request they already sent is answered), then the port is closed.
    boost::system::error_code ec;
    acceptor_.non_blocking(true, ec);
    for (int i = 0; i < options_.backlog && !ec; ++i) {
      tcp::socket socket(asio::make_strand(NextContext()));
      acceptor_.accept(socket, ec);
      if (!ec) Accepted(std::move(socket));
    }
    acceptor_.close(ec);
    retry_.cancel();
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mu_);
      for (auto& [raw, weak] : connections_) {
        if (auto c = weak.lock()) open.push_back(std::move(c));
      }
    }
    for (auto& c : open) asio::post(c->executor(), [c] { c->StopIfIdle(); });
    // Each loop ends once its connections have.
    for (auto& guard : running_) guard.reset();
  });
}

Transport::Transport(TransportOptions options, Application& service)
    : impl_(std::make_unique<Impl>(std::move(options), service)) {}
Transport::~Transport() = default;
int Transport::Bind(std::string* error) { return impl_->Bind(error); }
void Transport::Run() { impl_->Run(); }
void Transport::Stop() { impl_->Stop(); }

}  // namespace orvo::http
