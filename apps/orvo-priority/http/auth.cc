#include "http/auth.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvo::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kKeyBytes = 32;
// How long a verified name and password are taken without hashing again.
constexpr auto kVerifiedFor = std::chrono::minutes(5);
constexpr size_t kMaxRemembered = 10000;
constexpr auto kMaxDelay = std::chrono::seconds(60);

// Hashing takes tens of megabytes for a moment: only a few at once.
std::counting_semaphore<4> g_hashing(4);

[[noreturn]] void Fail(const std::string& reason) { throw std::runtime_error(reason); }

void InitSodium() {
  if (sodium_init() < 0) Fail("the cryptography library cannot start");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path + ": " + std::strerror(errno));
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
      if (key.size() != kKeyBytes) Fail(path + " is not a session key (32 bytes)");
      return key;
    }
    if (errno != ENOENT) Fail("cannot read " + path + ": " + std::strerror(errno));
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // another instance made it first
      Fail("cannot create " + path + ": " + std::strerror(errno));
    }
    std::string key(kKeyBytes, '\0');
    randombytes_buf(key.data(), key.size());
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      ::unlink(path.c_str());
      Fail("cannot write " + path);
    }
    return key;
  }
  Fail("cannot read " + path);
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
  if (::stat(path.c_str(), &st) != 0) Fail("cannot read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) Fail(path + " is not a regular file");
  if ((st.st_mode & (S_IRWXO | S_IWGRP)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    Fail(path + " may be read or written by others (mode " + mode + "); chmod 600 " + path);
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
      Fail("the users file's line " + std::to_string(number) +
           " is not NAME:HASH (write it with orvo-priority passwd)");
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
  if (rc != 0) Fail("not enough memory to hash the password");
  return out;
}

void SetPassword(const std::string& path, const std::string& user, std::string_view password) {
  if (!IsValidUserName(user)) {
    Fail("a user name is 1 to 64 letters, digits or the characters . _ @ -");
  }
  std::vector<std::pair<std::string, std::string>> users;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    CheckPrivateFile(path);
    users = ParseUsers(ReadFile(path));
  }
  const std::string hash = HashPassword(password);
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

  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create " + tmp + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool synced = ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !synced || !closed || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    Fail("cannot write " + path + ": " + std::strerror(errno));
  }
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

Authenticator::Authenticator(std::string users_path, std::chrono::seconds session_life)
    : users_path_(std::move(users_path)), session_life_(session_life) {
  InitSodium();
  CheckPrivateFile(users_path_);
  HashOf("");  // reads the file now, so that a malformed one stops the start
  key_ = LoadOrMakeKey(SessionKeyPath(users_path_));
}

std::optional<std::string> Authenticator::HashOf(const std::string& user) {
  std::lock_guard lock(users_mu_);
  struct stat st {};
  if (::stat(users_path_.c_str(), &st) == 0) {
    const int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    if (mtime != users_mtime_ns_ || st.st_size != users_size_) {
      // Changed since it was read: read it again, unless it has become readable by others or
      // malformed, in which case nobody signs in until it is mended.
      std::map<std::string, std::string> fresh;
      try {
        CheckPrivateFile(users_path_);
        for (auto& [name, hash] : ParseUsers(ReadFile(users_path_))) fresh[name] = hash;
      } catch (const std::runtime_error&) {
        if (users_mtime_ns_ < 0) throw;  // at start: refuse to start
        fresh.clear();
      }
      users_ = std::move(fresh);
      users_mtime_ns_ = mtime;
      users_size_ = st.st_size;
      std::lock_guard forget(verified_mu_);
      verified_.clear();
    }
  } else if (users_mtime_ns_ < 0) {
    Fail("cannot read " + users_path_ + ": " + std::strerror(errno));
  } else {
    users_.clear();
  }
  auto it = users_.find(user);
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

bool Authenticator::Throttled(const std::string& key, Clock::time_point now,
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

void Authenticator::Failed(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(throttle_mu_);
  if (throttle_.size() > kMaxRemembered) {
    for (auto it = throttle_.begin(); it != throttle_.end();) {
      it = it->second.next + kMaxDelay < now ? throttle_.erase(it) : std::next(it);
    }
  }
  Throttle& t = throttle_[key];
  if (t.next + kMaxDelay < now) t.failures = 0;  // long ago: start again
  t.failures = std::min(t.failures + 1, 7);
  t.next =
      now + std::min<std::chrono::seconds>(std::chrono::seconds(1 << (t.failures - 1)), kMaxDelay);
}

SignIn Authenticator::Check(const std::string& user, std::string_view password,
                            const std::string& client, std::chrono::seconds* retry_after) {
  const auto now = Clock::now();
  const std::string user_key = "user:" + user, client_key = "client:" + client;
  std::chrono::seconds wait{0};
  const bool throttled = Throttled(user_key, now, &wait) | Throttled(client_key, now, &wait);
  if (throttled) {
    if (retry_after) *retry_after = wait;
    return SignIn::kSlowDown;
  }

  std::optional<std::string> hash = IsValidUserName(user) ? HashOf(user) : std::nullopt;
  const std::string remembered = Mac("verified\n" + user + "\n" + std::string(password));
  if (hash) {
    std::lock_guard lock(verified_mu_);
    auto it = verified_.find(remembered);
    if (it != verified_.end() && it->second > now) return SignIn::kOk;
  }

  bool ok = false;
  g_hashing.acquire();
  if (hash) {
    ok = crypto_pwhash_str_verify(hash->c_str(), password.data(), password.size()) == 0;
  } else {
    // An unknown name costs as much as a wrong password, so the answer's time tells nothing.
    static const std::string dummy = [] {
      char out[crypto_pwhash_STRBYTES];
      if (crypto_pwhash_str_alg(out, "x", 1, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE,
                                crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return std::string();
      }
      return std::string(out);
    }();
    if (!dummy.empty()) {
      const int unused = crypto_pwhash_str_verify(dummy.c_str(), password.data(), password.size());
      (void)unused;
    }
  }
  g_hashing.release();

  if (!ok) {
    // The wait counts from the refusal, not from the request: hashing can take a while on a
    // busy machine, and the next try must still find the wait ahead of it.
    const auto refused_at = Clock::now();
    Failed(user_key, refused_at);
    Failed(client_key, refused_at);
    return SignIn::kRefused;
  }
  {
    std::lock_guard lock(throttle_mu_);
    throttle_.erase(user_key);
  }
  std::lock_guard lock(verified_mu_);
  if (verified_.size() > kMaxRemembered) verified_.clear();
  verified_[remembered] = now + kVerifiedFor;
  return SignIn::kOk;
}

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

std::string Authenticator::NewSession(const std::string& user, int64_t* expires) const {
  const int64_t until = std::chrono::duration_cast<std::chrono::seconds>(
                            (std::chrono::system_clock::now() + session_life_).time_since_epoch())
                            .count();
  if (expires) *expires = until;
  const std::string payload = "v1\n" + user + "\n" + std::to_string(until);
  return Base64(payload) + "." + Base64(Mac("session\n" + payload));
}

std::optional<std::string> Authenticator::SessionUser(std::string_view token) const {
  const size_t dot = token.find('.');
  if (dot == std::string_view::npos || token.size() > 512) return std::nullopt;
  std::optional<std::string> payload = FromBase64(token.substr(0, dot));
  std::optional<std::string> mac = FromBase64(token.substr(dot + 1));
  if (!payload || !mac || !SameText(*mac, Mac("session\n" + *payload))) return std::nullopt;
  // "v1\nNAME\nEXPIRY"
  const size_t a = payload->find('\n'), b = payload->rfind('\n');
  if (a == std::string::npos || a == b || payload->substr(0, a) != "v1") return std::nullopt;
  int64_t until = 0;
  try {
    until = std::stoll(payload->substr(b + 1));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  if (until <= now) return std::nullopt;
  return payload->substr(a + 1, b - a - 1);
}

std::string Authenticator::CsrfToken(std::string_view session_token) const {
  return Base64(Mac("csrf\n" + std::string(session_token)));
}

bool Authenticator::CsrfMatches(std::string_view session_token, std::string_view csrf) const {
  return !csrf.empty() && SameText(CsrfToken(session_token), csrf);
}

}  // namespace orvo::http
