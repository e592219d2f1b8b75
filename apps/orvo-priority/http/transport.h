// http/transport.h: HTTP/1.1 over TCP for the service: connections, framing, limits, stop.
//
// A few I/O threads carry every connection without blocking, each connection on one of them
// (each thread runs an event loop of its own); the service's own work (its
// checks and handlers) runs on a separate pool of worker threads, so that a connection that
// is slow to send costs a socket and a small buffer, never a thread. Per connection, requests
// are read and answered one at a time, in order; bytes a client sends ahead (pipelining) wait
// in the connection's buffer.
//
// A request's head (request line and header fields) has a size limit, a limit on its number
// of lines and on the size of each, and a deadline from its first byte; a kept-alive
// connection that sends nothing is closed after a short idle time. The number of connections
// from one client address is limited, as is the total; a connection over a limit is closed at
// once. Content-Length must be a plain decimal number given once; Transfer-Encoding, in an
// HTTP/1.1 request without Content-Length, must be "chunked" alone; Host is given at most once
// (anything else is 400 and the connection ends). A request the service answers
// before reading its body (a refusal) ends its connection after the answer, unless it has no
// body: its body is never read as a further request.
//
// An answer of 1 KiB or more of a text type (JSON, text/*, JavaScript, SVG) goes gzip-compressed
// when the request's Accept-Encoding takes gzip, and names Accept-Encoding in Vary either way; the
// service's answers are compressed on the worker that made them, never on an I/O thread.
//
// Stop() stops accepting, closes the connections that wait idle, and lets every request whose
// first bytes have arrived be read, served and answered ("Connection: close"); Run() returns
// once they are all answered.
//
// Thread safety: Bind, then Run on one thread; Stop from any thread (a signal's waiter). The
// Application's members are called on worker threads and I/O threads, several at once.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_TRANSPORT_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/message.h"

namespace orvo::http {

struct TransportOptions {
  std::string host;  // an IPv4 or IPv6 address literal
  int port = 0;      // 0: any free port
  int worker_threads = 16;
  int io_threads = 2;
  int backlog = 1024;
  size_t max_body = 1 << 20;
  size_t max_head = 64 << 10;        // request line and header fields together
  size_t max_header_line = 8 << 10;  // one field's name and value
  size_t max_header_lines = 100;
  std::chrono::milliseconds head_deadline{10000};  // from a request's first byte
  std::chrono::milliseconds body_deadline{10000};  // from the end of its head
  std::chrono::milliseconds idle{5000};            // between requests of one connection
  std::chrono::milliseconds write_deadline{30000};
  size_t max_connections_per_client = 64;
  size_t max_connections = 10000;
  // Sent with every answer.
  Fields default_headers;
};

// What the transport asks of the service.
class Application {
 public:
  virtual ~Application() = default;
  // The checks on a request whose body is not yet read. True: `res` is the answer, and the
  // body is not wanted.
  virtual bool Admit(const Request& req, Response& res) = 0;
  // The answer to a request, body read.
  virtual void Serve(const Request& req, Response& res) = 0;
  // After each answer, including the transport's own (400, 408, 413, 431) to a request that
  // never reached Admit.
  virtual void Log(const Request& req, const Response& res) = 0;
  // A transport refusal's answer in the service's form: `res.status` is set, the body empty.
  // `req` holds as much of the request as was read (nothing, its head, or its head and the
  // state its checks left).
  virtual void Refusal(const Request& req, Response& res) = 0;
  // A connection opened or closed.
  virtual void Connections(int delta) = 0;
  // True when the checks and the answer of `req` (a request without a body) take no wait and
  // little work, such as a path that names nothing: such a request is served on the I/O
  // thread that read it, without a hand-off to a worker. Called on an I/O thread.
  virtual bool Quick(const Request& req) {
    (void)req;
    return false;
  }
};

class Transport {
 public:
  Transport(TransportOptions options, Application& service);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Binds and listens (no port sharing: a port another process listens on is refused).
  // Returns the port, or 0 with `error` ("address in use", ...).
  int Bind(std::string* error);
  // Serves until Stop() and every request under way is answered.
  void Run();
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_TRANSPORT_H_
