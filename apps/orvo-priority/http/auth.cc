#include "http/auth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "http/request_input.h"

namespace orvo::http {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSessionIdBytes = 16;
constexpr size_t kPasswordTagBytes = 12;
// The longest client address kept in the table of failures (an IPv6 address is at most 45).
constexpr size_t kMaxClientKey = 64;
// What a name that no users file can hold is counted under.
constexpr const char* kInvalidName = "?";
// How long a verified name and password are taken without hashing again.
constexpr auto kVerifiedFor = std::chrono::minutes(5);
constexpr size_t kMaxRemembered = 10000;
constexpr auto kMaxDelay = std::chrono::seconds(60);

// Hashing takes tens of megabytes for a moment: only a few at once.
std::counting_semaphore<4> g_hashing(4);

[[noreturn]] void Fail(std::string key, AuthError::Vars vars = {}) {
  throw AuthError(std::move(key), std::move(vars));
}

void InitSodium() {
  if (sodium_init() < 0) Fail("加密库无法启动");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("无法读取 {path}：{reason}", {{"path", path}, {"reason", std::strerror(errno)}});
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::string Base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The key file's 32 bytes; a missing file is made (exclusively, so that two instances starting
// at once agree on one key).
std::string LoadOrMakeKey(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      CheckPrivateFile(path);
      std::string key = ReadFile(path);
      if (key.size() != kKeyBytes) Fail("{path} 不是会话密钥（32 字节）", {{"path", path}});
      return key;
    }
    if (errno != ENOENT) {
      Fail("无法读取 {path}：{reason}", {{"path", path}, {"reason", std::strerror(errno)}});
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // another instance made it first
      Fail("无法建立 {path}：{reason}", {{"path", path}, {"reason", std::strerror(errno)}});
    }
    std::string key(kKeyBytes, '\0');
    randombytes_buf(key.data(), key.size());
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      ::unlink(path.c_str());
      Fail("无法写入 {path}", {{"path", path}});
    }
    return key;
  }
  Fail("无法读取 {path}", {{"path", path}});
}

// Holds the lock under which the instances and commands that share a users file take turns to
// read one of its files, change it and replace it (the users file, the record of ended
// sessions): an exclusive flock on the session key, a file that is never replaced, made when
// missing. The lock goes with the descriptor, when the holder goes out of scope.
class UsersFileLock {
 public:
  explicit UsersFileLock(const std::string& users_path) {
    const std::string key_path = SessionKeyPath(users_path);
    LoadOrMakeKey(key_path);
    fd_ = ::open(key_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      Fail("无法打开 {path}：{reason}", {{"path", key_path}, {"reason", std::strerror(errno)}});
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int saved = errno;
        ::close(fd_);
        Fail("无法锁定 {path}：{reason}", {{"path", key_path}, {"reason", std::strerror(saved)}});
      }
    }
  }
  ~UsersFileLock() { ::close(fd_); }
  UsersFileLock(const UsersFileLock&) = delete;
  UsersFileLock& operator=(const UsersFileLock&) = delete;

 private:
  int fd_ = -1;
};

// Replaces `path` as a whole with `text` (mode 0600): a new file, synced, renamed over it, so
// that a reader sees the old file or the new one, never half of one.
void ReplaceFile(const std::string& path, const std::string& text) {
  unsigned char salt[6];
  randombytes_buf(salt, sizeof salt);
  std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-";
  for (unsigned char c : salt) tmp += "0123456789abcdef"[c & 15];
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) Fail("无法建立 {path}：{reason}", {{"path", tmp}, {"reason", std::strerror(errno)}});
  ::fchmod(fd, 0600);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool synced = ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !synced || !closed || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    Fail("无法写入 {path}：{reason}", {{"path", path}, {"reason", std::strerror(saved)}});
  }
}

// Sixteen bytes of an IP address (IPv4 as mapped into IPv6), or nothing.
std::optional<std::array<unsigned char, 16>> AddressBytes(std::string_view text) {
  if (text.size() > 64) return std::nullopt;
  std::string s(text);
  if (s.size() > 2 && s.front() == '[') {
    const size_t close = s.find(']');
    if (close == std::string::npos) return std::nullopt;
    const std::string rest = s.substr(close + 1);
    if (!rest.empty() &&
        (rest[0] != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos)) {
      return std::nullopt;
    }
    s = s.substr(1, close - 1);
  } else if (const size_t colon = s.find(':');
             colon != std::string::npos && s.find(':', colon + 1) == std::string::npos) {
    s = s.substr(0, colon);  // IPv4:port
  }
  std::array<unsigned char, 16> bytes{};
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    bytes[10] = bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &v4, 4);
    return bytes;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(bytes.data(), &v6, 16);
    return bytes;
  }
  return std::nullopt;
}

bool IsMappedV4(const std::array<unsigned char, 16>& b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xff && b[11] == 0xff;
}

// What one client holds: an IPv4 address, or the /64 of an IPv6 one; else the text itself.
std::string AddressGroup(const std::string& client) {
  std::optional<std::array<unsigned char, 16>> bytes = AddressBytes(client);
  if (!bytes || IsMappedV4(*bytes)) return client;
  std::fill(bytes->begin() + 8, bytes->end(), 0);
  char out[INET6_ADDRSTRLEN];
  ::inet_ntop(AF_INET6, bytes->data(), out, sizeof out);
  return std::string(out) + "/64";
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t end = text.find(at);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text = text.substr(end + 1);
  }
}

std::optional<int64_t> ToInt(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

bool IsValidUserName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void CheckPrivateFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    Fail("无法读取 {path}：{reason}", {{"path", path}, {"reason", std::strerror(errno)}});
  }
  if (!S_ISREG(st.st_mode)) Fail("{path} 不是普通文件", {{"path", path}});
  if ((st.st_mode & (S_IRWXO | S_IWGRP)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    Fail("其他用户可以读取或写入 {path}（权限 {mode}）；请执行 chmod 600 {path}",
         {{"path", path}, {"mode", mode}});
  }
}

std::vector<std::pair<std::string, std::string>> ParseUsers(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> users;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsValidUserName(line.substr(0, colon)) ||
        !line.substr(colon + 1).starts_with("$argon2id$")) {
      Fail("用户文件的第 {line} 行不是 名称:散列（请用 orvo-priority passwd 写入）",
           {{"line", std::to_string(number)}});
    }
    users.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  return users;
}

std::string HashPassword(std::string_view password) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  g_hashing.acquire();
  const int rc = crypto_pwhash_str_alg(
      out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
      crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13);
  g_hashing.release();
  if (rc != 0) Fail("内存不足，无法计算密码的散列");
  return out;
}

void SetPassword(const std::string& path, const std::string& user, std::string_view password) {
  if (!IsValidUserName(user)) {
    Fail("用户名是 1 到 64 个字母、数字或字符 . _ @ -");
  }
  // The hash takes a while, so it is made before the file is read: two commands that change
  // the file at once must each read what the other wrote, under the lock.
  const std::string hash = HashPassword(password);
  UsersFileLock lock(path);
  std::vector<std::pair<std::string, std::string>> users;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    CheckPrivateFile(path);
    users = ParseUsers(ReadFile(path));
  }
  bool found = false;
  for (auto& [name, old] : users) {
    if (name == user) {
      old = hash;
      found = true;
    }
  }
  if (!found) users.emplace_back(user, hash);
  std::string text;
  for (const auto& [name, h] : users) text += name + ":" + h + "\n";
  ReplaceFile(path, text);
}

void RemoveUser(const std::string& path, const std::string& user) {
  CheckPrivateFile(path);
  UsersFileLock lock(path);
  std::string text;
  bool found = false;
  for (const auto& [name, hash] : ParseUsers(ReadFile(path))) {
    if (name == user) {
      found = true;
    } else {
      text += name + ":" + hash + "\n";
    }
  }
  if (!found) {
    if (IsValidUserName(user)) Fail("{path} 中没有用户 {user}", {{"path", path}, {"user", user}});
    Fail("{path} 中没有这个名字的用户", {{"path", path}});
  }
  ReplaceFile(path, text);
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " ", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string SessionKeyPath(const std::string& users_path) { return users_path + ".key"; }

std::string EndedSessionsPath(const std::string& users_path) { return users_path + ".ended"; }

// ---- Client addresses

std::optional<std::string> CanonicalAddress(std::string_view text) {
  std::optional<std::array<unsigned char, 16>> bytes = AddressBytes(Trim(text));
  if (!bytes) return std::nullopt;
  char out[INET6_ADDRSTRLEN];
  if (IsMappedV4(*bytes)) {
    ::inet_ntop(AF_INET, bytes->data() + 12, out, sizeof out);
  } else {
    ::inet_ntop(AF_INET6, bytes->data(), out, sizeof out);
  }
  return std::string(out);
}

void TrustedProxies::Add(std::string_view text) {
  const size_t slash = text.find('/');
  std::optional<std::array<unsigned char, 16>> bytes = AddressBytes(text.substr(0, slash));
  if (!bytes) {
    throw OptionError("--trusted-proxy：{value} 不是地址或地址段",
                      {{"value", std::string(text.substr(0, 64))}});
  }
  const bool v4 = IsMappedV4(*bytes);
  int bits = 128;
  if (slash != std::string_view::npos) {
    std::optional<int64_t> n = ToInt(text.substr(slash + 1));
    if (!n || *n > (v4 ? 32 : 128)) {
      throw OptionError("--trusted-proxy：{value} 不是地址或地址段",
                        {{"value", std::string(text.substr(0, 64))}});
    }
    bits = static_cast<int>(*n) + (v4 ? 96 : 0);
  }
  Range range;
  range.bits = bits;
  for (int i = 0; i < 16; ++i) {
    const int keep = std::clamp(bits - 8 * i, 0, 8);
    range.prefix[i] = (*bytes)[i] & static_cast<unsigned char>(0xff00 >> keep);
  }
  ranges_.push_back(range);
}

bool TrustedProxies::Contains(std::string_view address) const {
  std::optional<std::array<unsigned char, 16>> bytes = AddressBytes(Trim(address));
  if (!bytes) return false;
  for (const Range& range : ranges_) {
    bool match = true;
    for (int i = 0; i < 16 && match; ++i) {
      const int keep = std::clamp(range.bits - 8 * i, 0, 8);
      match = ((*bytes)[i] & static_cast<unsigned char>(0xff00 >> keep)) == range.prefix[i];
    }
    if (match) return true;
  }
  return false;
}

std::string ClientAddress(std::string_view peer, std::string_view forwarded,
                          const TrustedProxies& trusted) {
  std::string client = CanonicalAddress(peer).value_or(std::string(peer.substr(0, kMaxClientKey)));
  if (!trusted.Contains(client) || Trim(forwarded).empty()) return client;
  // Each proxy appends the address it was reached from: the right end is the newest hop, the
  // only one written by a proxy that this service trusts. Anything left of the first hop that
  // is not a trusted proxy was written by that client, who may write anything.
  const std::vector<std::string_view> hops = Split(forwarded, ',');
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    std::optional<std::string> address = CanonicalAddress(*hop);
    if (!address) return client;  // the proxy that passed it on is as far as we can tell
    client = *address;
    if (!trusted.Contains(client)) return client;
  }
  return client;
}

// ---- Authenticator

struct Authenticator::Token {
  std::string user;
  int64_t expires = 0;    // seconds since the epoch
  int64_t issued_us = 0;  // microseconds since the epoch
  std::string id;         // base64url
  std::string password_tag;
};

Authenticator::Authenticator(std::string users_path, AuthOptions options)
    : users_path_(std::move(users_path)), options_(std::move(options)) {
  InitSodium();
  CheckPrivateFile(users_path_);
  key_ = LoadOrMakeKey(SessionKeyPath(users_path_));
  HashOf("");  // reads the file now, so that a malformed one stops the start
  RefreshEnded();
}

Authenticator::FileStamp Authenticator::StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ctime_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  stamp.mode = st.st_mode;
  stamp.uid = st.st_uid;
  stamp.gid = st.st_gid;
  return stamp;
}

std::optional<std::string> Authenticator::HashOf(const std::string& user) {
  std::lock_guard lock(users_mu_);
  const FileStamp stamp = StampOf(users_path_);
  if (!users_read_ || stamp != users_stamp_) {
    // Changed since it was read (its mode and owner included): read it again, unless it has
    // become readable by others or malformed, in which case nobody signs in until it is mended.
    std::map<std::string, std::string> fresh;
    try {
      if (!stamp.exists) {
        Fail("无法读取 {path}：{reason}",
             {{"path", users_path_}, {"reason", std::strerror(ENOENT)}});
      }
      CheckPrivateFile(users_path_);
      for (auto& [name, hash] : ParseUsers(ReadFile(users_path_))) fresh[name] = hash;
    } catch (const AuthError& e) {
      if (!users_read_) throw;  // at start: refuse to start
      options_.on_refused(e.In(options_.language) +
                          cli::SayIn(options_.language, "；在修好之前，谁都不能登录"));
      fresh.clear();
    }
    if (fresh != users_) {
      std::lock_guard forget(verified_mu_);
      verified_.clear();
    }
    users_ = std::move(fresh);
    users_stamp_ = stamp;
    users_read_ = true;
  }
  auto it = users_.find(user);
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

int64_t Authenticator::WallSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(options_.wall_clock().time_since_epoch())
      .count();
}

// ---- Failed sign-ins

bool Authenticator::Throttled(const std::string& key, SteadyTime now,
                              std::chrono::seconds* retry_after) {
  std::lock_guard lock(throttle_mu_);
  auto it = throttle_.find(key);
  if (it == throttle_.end() || it->second.next <= now) return false;
  if (retry_after) {
    *retry_after =
        std::max(*retry_after, std::chrono::ceil<std::chrono::seconds>(it->second.next - now));
  }
  return true;
}

void Authenticator::Failed(const std::string& key, int free_failures, SteadyTime now) {
  std::lock_guard lock(throttle_mu_);
  auto it = throttle_.find(key);
  if (it == throttle_.end() && throttle_.size() >= options_.max_failure_entries) {
    // Full: forget what has run out, and when nothing has, the entry whose wait ends soonest
    // (an address's free failures before any long wait), so that the table never grows past
    // its size and filling it from many addresses does not lift the waits that matter.
    std::erase_if(throttle_,
                  [&](const auto& entry) { return entry.second.next + kMaxDelay < now; });
    while (!throttle_.empty() && throttle_.size() >= options_.max_failure_entries) {
      auto soonest = throttle_.begin();
      for (auto e = throttle_.begin(); e != throttle_.end(); ++e) {
        if (e->second.next < soonest->second.next) soonest = e;
      }
      throttle_.erase(soonest);
    }
  }
  if (options_.max_failure_entries == 0) return;
  Throttle& t = it != throttle_.end() ? it->second : throttle_[key];
  if (t.failures > 0 && t.next + kMaxDelay < now) t.failures = 0;  // long ago: start again
  t.failures = std::min(t.failures + 1, free_failures + 7);
  const int over = t.failures - free_failures;  // the first failure past the free ones waits 1 s
  t.next = over <= 0 ? now
                     : now + std::min<std::chrono::seconds>(std::chrono::seconds(1 << (over - 1)),
                                                            kMaxDelay);
}

Authenticator::FailureTableSize Authenticator::failure_table_size() const {
  std::lock_guard lock(throttle_mu_);
  FailureTableSize size;
  size.entries = throttle_.size();
  for (const auto& [key, t] : throttle_) size.key_bytes += key.size();
  return size;
}

SignIn Authenticator::Check(const std::string& user, std::string_view password,
                            const std::string& client, std::chrono::seconds* retry_after) {
  const SteadyTime now = options_.steady_clock();
  const bool valid_name = IsValidUserName(user);
  const std::string client_key = "client " + AddressGroup(client.substr(0, kMaxClientKey));
  const std::string pair_key = "user " + (valid_name ? user : std::string(kInvalidName)) +
                               " from " + client.substr(0, kMaxClientKey);
  std::chrono::seconds wait{0};
  const bool throttled = Throttled(pair_key, now, &wait) | Throttled(client_key, now, &wait);
  if (throttled) {
    if (retry_after) *retry_after = wait;
    return SignIn::kSlowDown;
  }

  std::optional<std::string> hash = valid_name ? HashOf(user) : std::nullopt;
  if (hash) {
    const std::string remembered = Mac("verified\n" + user + "\n" + std::string(password));
    {
      std::lock_guard lock(verified_mu_);
      auto it = verified_.find(remembered);
      if (it != verified_.end() && it->second > now) return SignIn::kOk;
    }
    g_hashing.acquire();
    const bool ok = crypto_pwhash_str_verify(hash->c_str(), password.data(), password.size()) == 0;
    g_hashing.release();
    if (ok) {
      {
        std::lock_guard lock(throttle_mu_);
        throttle_.erase(pair_key);
      }
      std::lock_guard lock(verified_mu_);
      if (verified_.size() > kMaxRemembered) verified_.clear();
      verified_[remembered] = now + kVerifiedFor;
      return SignIn::kOk;
    }
  } else if (valid_name) {
    // An unknown name costs as much as a wrong password, so the answer's time tells nothing.
    // (A name that no users file can hold tells nothing either, and costs nothing.)
    static const std::string dummy = [] {
      char out[crypto_pwhash_STRBYTES];
      if (crypto_pwhash_str_alg(out, "x", 1, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE,
                                crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return std::string();
      }
      return std::string(out);
    }();
    g_hashing.acquire();
    if (!dummy.empty()) {
      const int unused = crypto_pwhash_str_verify(dummy.c_str(), password.data(), password.size());
      (void)unused;
    }
    g_hashing.release();
  }

  // The wait counts from the refusal, not from the request: hashing can take a while on a
  // busy machine, and the next try must still find the wait ahead of it.
  const SteadyTime refused_at = std::max(now, options_.steady_clock());
  Failed(pair_key, 0, refused_at);
  Failed(client_key, kFreeClientFailures, refused_at);
  return SignIn::kRefused;
}

// ---- Sessions

std::string Authenticator::Mac(std::string_view text) const {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key_.data()),
                              key_.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                                text.size());
  crypto_auth_hmacsha256_final(&state, mac);
  return std::string(reinterpret_cast<char*>(mac), sizeof mac);
}

std::string Authenticator::PasswordTag(const std::string& hash) const {
  return Base64(Mac("password\n" + hash).substr(0, kPasswordTagBytes));
}

std::string Authenticator::NewSession(const std::string& user, int64_t* expires) {
  const auto now = options_.wall_clock();
  const int64_t until = std::chrono::duration_cast<std::chrono::seconds>(
                            (now + options_.session_life).time_since_epoch())
                            .count();
  const int64_t issued =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  if (expires) *expires = until;
  std::string id(kSessionIdBytes, '\0');
  randombytes_buf(id.data(), id.size());
  // "v2\nNAME\nEXPIRY\nISSUED\nID\nTAG"
  const std::string payload = "v2\n" + user + "\n" + std::to_string(until) + "\n" +
                              std::to_string(issued) + "\n" + Base64(id) + "\n" +
                              PasswordTag(HashOf(user).value_or(""));
  return Base64(payload) + "." + Base64(Mac("session\n" + payload));
}

std::optional<Authenticator::Token> Authenticator::ReadToken(std::string_view token) const {
  const size_t dot = token.find('.');
  if (dot == std::string_view::npos || token.size() > 512) return std::nullopt;
  std::optional<std::string> payload = FromBase64(token.substr(0, dot));
  std::optional<std::string> mac = FromBase64(token.substr(dot + 1));
  if (!payload || !mac || !SameText(*mac, Mac("session\n" + *payload))) return std::nullopt;
  const std::vector<std::string_view> fields = Split(*payload, '\n');
  if (fields.size() != 6 || fields[0] != "v2") return std::nullopt;
  std::optional<int64_t> expires = ToInt(fields[2]), issued = ToInt(fields[3]);
  if (!expires || !issued) return std::nullopt;
  return Token{std::string(fields[1]), *expires, *issued, std::string(fields[4]),
               std::string(fields[5])};
}

std::optional<std::string> Authenticator::SessionUser(std::string_view text) {
  std::optional<Token> token = ReadToken(text);
  if (!token || token->expires <= WallSeconds()) return std::nullopt;
  // The user must still be there with the password the session was opened with.
  if (!IsValidUserName(token->user)) return std::nullopt;
  std::optional<std::string> hash = HashOf(token->user);
  if (!hash || !SameText(PasswordTag(*hash), token->password_tag)) return std::nullopt;
  if (IsEnded(*token)) return std::nullopt;
  return token->user;
}

std::string Authenticator::CsrfToken(std::string_view session_token) const {
  return Base64(Mac("csrf\n" + std::string(session_token)));
}

bool Authenticator::CsrfMatches(std::string_view session_token, std::string_view csrf) const {
  return !csrf.empty() && SameText(CsrfToken(session_token), csrf);
}

// ---- Ended sessions
//
// FILE.ended holds lines "NAME ID EXPIRY" (one ended session) and "NAME * ISSUED_US" (every
// session of NAME issued at or before that time has ended).

std::map<std::string, Authenticator::Ended> Authenticator::ParseEnded(std::string_view text,
                                                                      int64_t expired_at) {
  std::map<std::string, Ended> record;
  for (std::string_view line : Split(text, '\n')) {
    const std::vector<std::string_view> f = Split(line, ' ');
    if (f.size() != 3 || !IsValidUserName(f[0])) continue;
    std::optional<int64_t> n = ToInt(f[2]);
    if (!n) continue;
    Ended& e = record[std::string(f[0])];
    if (f[1] == "*") {
      e.before_us = std::max(e.before_us, *n);
    } else if (*n > expired_at) {
      e.ids[std::string(f[1])] = *n;
    }
  }
  return record;
}

void Authenticator::RefreshEnded() {
  const std::string path = EndedSessionsPath(users_path_);
  std::lock_guard lock(ended_mu_);
  const FileStamp stamp = StampOf(path);
  if (stamp == ended_stamp_) return;
  std::map<std::string, Ended> fresh;
  std::string text;
  if (stamp.exists) {
    try {
      CheckPrivateFile(path);
      text = ReadFile(path);
    } catch (const AuthError& e) {
      options_.on_refused(e.In(options_.language) +
                          cli::SayIn(options_.language, "；此前的会话都已结束"));
      // Unreadable or readable by others: it cannot be trusted to be complete, so no session
      // issued until now counts any longer.
      Ended everyone;
      everyone.before_us = std::chrono::duration_cast<std::chrono::microseconds>(
                               options_.wall_clock().time_since_epoch())
                               .count();
      fresh["*"] = everyone;
      text.clear();
    }
  }
  for (auto& [name, e] : ParseEnded(text, 0)) fresh[name] = std::move(e);
  ended_ = std::move(fresh);
  ended_stamp_ = stamp;
}

bool Authenticator::IsEnded(const Token& token) {
  RefreshEnded();
  std::lock_guard lock(ended_mu_);
  if (auto all = ended_.find("*");
      all != ended_.end() && token.issued_us <= all->second.before_us) {
    return true;
  }
  auto it = ended_.find(token.user);
  if (it == ended_.end()) return false;
  return token.issued_us <= it->second.before_us || it->second.ids.count(token.id) > 0;
}

void Authenticator::EndSession(std::string_view text) {
  std::optional<Token> token = ReadToken(text);
  const int64_t now = WallSeconds();
  if (!token || token->expires <= now) return;  // no session to end
  const std::string path = EndedSessionsPath(users_path_);

  // Instances that share the users file take turns to read the record, add to it and replace it.
  UsersFileLock lock(users_path_);

  std::map<std::string, Ended> record;
  if (StampOf(path).exists) {
    CheckPrivateFile(path);
    record = ParseEnded(ReadFile(path), now);
  }
  Ended& mine = record[token->user];
  mine.ids[token->id] = token->expires;
  if (mine.ids.size() > kMaxEndedPerUser) {
    // Too many to keep one by one: end every session of the user issued until now.
    mine.before_us = std::chrono::duration_cast<std::chrono::microseconds>(
                         options_.wall_clock().time_since_epoch())
                         .count();
    mine.ids.clear();
  }
  std::string out;
  for (const auto& [name, e] : record) {
    if (e.before_us > 0) out += name + " * " + std::to_string(e.before_us) + "\n";
    for (const auto& [id, expires] : e.ids) {
      out += name + " " + id + " " + std::to_string(expires) + "\n";
    }
  }
  ReplaceFile(path, out);
  RefreshEnded();
}

}  // namespace orvo::http
