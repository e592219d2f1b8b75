// The SQL Server Browser's unicast instance request (one byte 0x04, the instance name, a zero)
// and its answer (0x05, a two-byte length, then "key;value;" pairs of the instance).
#include "platform/db/odbc/sql_browser.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "orvo/object.h"

namespace orvo::db::odbc {
namespace {

// A socket closed at the end of its scope.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<int> PortFromBrowserAnswer(std::string_view answer) {
  // The pairs of one instance; "tcp" is followed by its port.
  size_t at = 0;
  while (at < answer.size()) {
    size_t key_end = answer.find(';', at);
    if (key_end == std::string_view::npos) return std::nullopt;
    size_t value_end = answer.find(';', key_end + 1);
    if (value_end == std::string_view::npos) value_end = answer.size();
    std::string_view key = answer.substr(at, key_end - at);
    std::string_view value = answer.substr(key_end + 1, value_end - key_end - 1);
    if (EqualsNoCase(key, "tcp")) {
      if (value.empty() || value.size() > 5) return std::nullopt;
      int port = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
      }
      if (port <= 0 || port > 65535) return std::nullopt;
      return port;
    }
    if (key.empty()) return std::nullopt;  // ";;" ends the instance
    at = value_end + 1;
  }
  return std::nullopt;
}

InstanceLookup LookupInstancePort(const std::string& host, const std::string& instance,
                                  int browser_port, std::chrono::milliseconds timeout) {
  InstanceLookup result;
  if (host.empty() || instance.empty() || instance.size() > 32) return result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(browser_port).c_str(), &hints, &found) != 0) {
    return result;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  // A connected socket: the answer can come only from that address, and a closed port shows as
  // a refusal instead of silence.
  Socket socket(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
  if (socket.fd() < 0 || ::connect(socket.fd(), found->ai_addr, found->ai_addrlen) != 0) {
    return result;
  }
  std::string request(1, '\x04');
  request += instance;
  request += '\0';

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  constexpr auto kResend = std::chrono::milliseconds(500);
  std::vector<char> buffer(65536);
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return result;
    if (::send(socket.fd(), request.data(), request.size(), 0) < 0 && errno != ECONNREFUSED) {
      return result;
    }
    const auto resend_at = std::min(deadline, now + kResend);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          resend_at - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{socket.fd(), POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
      if (n < 0) {
        // Nothing listens on the Browser's port: the host said so; asking again will not help.
        if (errno == ECONNREFUSED) return result;
        continue;
      }
      if (n < 3 || buffer[0] != '\x05') continue;  // not an answer to this request
      result.answered = true;
      const size_t size = static_cast<unsigned char>(buffer[1]) |
                          (static_cast<size_t>(static_cast<unsigned char>(buffer[2])) << 8);
      std::string_view answer(buffer.data() + 3, std::min<size_t>(size, n - 3));
      result.port = PortFromBrowserAnswer(answer);
      return result;
    }
  }
}

std::string DescribeServer(const SqlServerAddress& address, std::optional<int> port_tried) {
  std::string server = address.host;
  if (!address.instance.empty()) server += "\\" + address.instance;
  const int port = port_tried.value_or(address.port.value_or(kDefaultSqlServerPort));
  return server + "^|^~$~，端口^|^" + std::to_string(port);
}

std::string CannotConnectText(const SqlServerAddress& address, std::optional<int> port_tried,
                              std::string_view driver_text) {
  return "~$~无法连接到 SQL Server：^|^" + DescribeServer(address, port_tried) +
         "^|^~$~。详细信息：^|^" + std::string(driver_text);
}

std::string InstanceNotFoundText(const SqlServerAddress& address, bool answered, int seconds) {
  const std::string server = address.host + "\\" + address.instance;
  if (answered) {
    return "~$~SQL Server Browser 没有给出这个实例的 TCP 端口：^|^" + server;
  }
  return "~$~找不到 SQL Server 实例：^|^" + server +
         "^|^~$~。SQL Server Browser（UDP 1434 端口）在以下秒数内没有回答：^|^" +
         std::to_string(seconds);
}

}  // namespace orvo::db::odbc
