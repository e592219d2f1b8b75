// http/auth.h: who may use the HTTP service.
//
// Users file: one line per user, "NAME:HASH", where HASH is an Argon2id hash in the encoded
// form of libsodium's crypto_pwhash_str ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"); empty
// lines and lines that begin with "#" are skipped. A name is 1 to 64 characters of letters,
// digits and "._@-". The file must be a regular file that others cannot read or write (mode
// 0600 or 0640 at most); the service refuses to start with one that they can, and re-reads it
// when it changes, so that a new password applies at once.
//
// Sessions: a signed token "PAYLOAD.MAC" (both base64url), PAYLOAD being the user's name and
// the expiry time, MAC its HMAC-SHA-256 under the session key. The key is 32 random bytes in a
// file beside the users file (FILE.key), made with mode 0600 when missing; every instance that
// reads the same key, and a restarted one, accepts the same tokens. The CSRF token of a session
// is the HMAC of the session token under the same key, so it needs no storage either.
//
// Failed sign-ins are slowed down: each failure for a user name or from a client address
// doubles the time before the next attempt for it is even checked (1 s, 2 s, ... up to 60 s).
//
// Thread safety: Authenticator may be used from any number of threads at once.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_AUTH_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_AUTH_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::http {

// A user name as the users file allows it.
bool IsValidUserName(std::string_view name);

// Raises std::runtime_error with a one-line reason when `path` is not a regular file or others
// (or the group, for writing) may read or write it.
void CheckPrivateFile(const std::string& path);

// "NAME:HASH" lines of a users file, in file order. Raises std::runtime_error with the line's
// number for a malformed line.
std::vector<std::pair<std::string, std::string>> ParseUsers(std::string_view text);

// An Argon2id hash of `password` (libsodium's interactive limits).
std::string HashPassword(std::string_view password);

// Adds `user` with `password` to the users file, or changes the user's password. The file is
// created with mode 0600 when missing, else it must pass CheckPrivateFile; it is replaced as a
// whole (a new file renamed over it), so a reader never sees half of it. Raises
// std::runtime_error with a one-line reason.
void SetPassword(const std::string& path, const std::string& user, std::string_view password);

// Standard base64 (with padding), as HTTP Basic carries "name:password".
std::optional<std::string> DecodeBase64(std::string_view text);

// The path of the session key that belongs to a users file.
std::string SessionKeyPath(const std::string& users_path);

enum class SignIn { kOk, kRefused, kSlowDown };

class Authenticator {
 public:
  // Reads the users file and the session key (creating the key when missing). Raises
  // std::runtime_error with a one-line reason.
  explicit Authenticator(std::string users_path,
                         std::chrono::seconds session_life = std::chrono::hours(12));

  // Checks a name and password, slowing down failures as said above. `client` names where the
  // attempt came from (an address).
  SignIn Check(const std::string& user, std::string_view password, const std::string& client,
               std::chrono::seconds* retry_after = nullptr);

  // Whether the users file (as it is now) names `user`: a session of a removed user ends.
  bool HasUser(const std::string& user) {
    return IsValidUserName(user) && HashOf(user).has_value();
  }

  // A new session token for `user` and its expiry (seconds since the epoch).
  std::string NewSession(const std::string& user, int64_t* expires = nullptr) const;
  // The user of a valid, unexpired token.
  std::optional<std::string> SessionUser(std::string_view token) const;
  // The CSRF token of a session token.
  std::string CsrfToken(std::string_view session_token) const;
  bool CsrfMatches(std::string_view session_token, std::string_view csrf) const;

  std::chrono::seconds session_life() const { return session_life_; }

 private:
  struct Throttle {
    int failures = 0;
    std::chrono::steady_clock::time_point next;
  };
  std::optional<std::string> HashOf(const std::string& user);
  std::string Mac(std::string_view text) const;
  bool Throttled(const std::string& key, std::chrono::steady_clock::time_point now,
                 std::chrono::seconds* retry_after);
  void Failed(const std::string& key, std::chrono::steady_clock::time_point now);

  std::string users_path_;
  std::chrono::seconds session_life_;
  std::string key_;  // 32 bytes

  std::mutex users_mu_;
  std::map<std::string, std::string> users_;
  int64_t users_mtime_ns_ = -1;
  int64_t users_size_ = -1;

  std::mutex throttle_mu_;
  std::map<std::string, Throttle> throttle_;

  // Successful checks, keyed by the MAC of "name:password" (never the password itself), so
  // that a script sending HTTP Basic with every request does not pay for a hash each time.
  std::mutex verified_mu_;
  std::map<std::string, std::chrono::steady_clock::time_point> verified_;
};

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_AUTH_H_
