// http/auth.h: who may use the HTTP service.
//
// Users file: one line per user, "NAME:HASH", where HASH is an Argon2id hash in the encoded
// form of libsodium's crypto_pwhash_str ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"); empty
// lines and lines that begin with "#" are skipped. A name is 1 to 64 characters of letters,
// digits and "._@-". The file must be a regular file that others cannot read or write (mode
// 0600 or 0640 at most); the service refuses to start with one that they can. It is looked at
// again (stat) at every check and re-read when anything about it changed, its mode included:
// a new password applies at once, and a file that has become readable by others is refused
// (nobody signs in) until it is private again.
//
// Sessions: a signed token "PAYLOAD.MAC" (both base64url). PAYLOAD holds the user's name, the
// expiry time, the time of issue, a random session id and a tag of the user's password hash;
// MAC is its HMAC-SHA-256 under the session key. The key is 32 random bytes in a file beside
// the users file (FILE.key), made with mode 0600 when missing; every instance that reads the
// same key, and a restarted one, accepts the same tokens. A token is a session only while the
// users file names its user with the same password hash, so a changed password or a removed
// user ends the user's sessions on every instance that reads the file. Signing out records the
// session id in FILE.ended (mode 0600, replaced as a whole under a lock on FILE.key), which
// every instance reads when it changes; a record is dropped when its session would have
// expired, and a user with more than kMaxEndedPerUser records has them folded into one "every
// session issued before now", so the file stays as small as the users file allows. The CSRF
// token of a session is the HMAC of the session token under the same key, so it needs no
// storage either.
//
// Failed sign-ins are slowed down per user name and client address: each failure for the pair
// doubles the time before the next attempt of that name from that client is even checked (1 s,
// 2 s, ... up to 60 s); other names from that client, and that name from other clients, are
// not slowed by it. A client address that fails more than kFreeClientFailures times (many
// names) is slowed down as a whole the same way; for this an IPv6 address counts as its /64,
// which one client usually holds whole. The table of failures holds at most
// AuthOptions::max_failure_entries entries of at most a name's and an address's length.
//
// Client addresses: behind reverse proxies the peer of a connection is a proxy. Only a peer
// named as a trusted proxy may tell the client's address, in X-Forwarded-For, where each proxy
// appends the address it was reached from: the client is the last address that is not a
// trusted proxy, read from the right.
//
// Thread safety: Authenticator may be used from any number of threads at once; TrustedProxies
// is read-only once built.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_AUTH_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_AUTH_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"

namespace orvo::http {

// A refusal of the users file, the session key or the record of ended sessions, or a start that
// failed, said in the language of whoever reports it (In); what() is the untranslated text with
// its marks filled. It is a std::runtime_error, so that callers that only need the one line keep
// working. Its type is exported from the module, for the program that loads the module to catch
// (passwd says it in the run's language).
class __attribute__((visibility("default"))) AuthError : public std::runtime_error {
 public:
  using Vars = std::vector<std::pair<std::string, std::string>>;
  AuthError(std::string key, Vars vars)
      : std::runtime_error(Text("chs", key, vars)), key_(std::move(key)), vars_(std::move(vars)) {}
  const std::string& key() const { return key_; }
  std::string In(std::string_view language) const { return Text(language, key_, vars_); }

 private:
  static std::string Text(std::string_view language, const std::string& key, const Vars& vars) {
    std::vector<cli::Insert> inserts;
    inserts.reserve(vars.size());
    for (const auto& [name, value] : vars) inserts.emplace_back(name, value);
    return cli::SayIn(language, key, inserts);
  }
  std::string key_;
  Vars vars_;
};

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

// Takes `user` out of the users file (replaced as a whole, as by SetPassword), which ends the
// user's sessions. Raises std::runtime_error with a one-line reason, also when the file does
// not name the user.
void RemoveUser(const std::string& path, const std::string& user);

// Standard base64 (with padding), as HTTP Basic carries "name:password".
std::optional<std::string> DecodeBase64(std::string_view text);

// The path of the session key that belongs to a users file.
std::string SessionKeyPath(const std::string& users_path);
// The path of the record of ended sessions that belongs to a users file.
std::string EndedSessionsPath(const std::string& users_path);

// An IP address in its usual text ("10.0.0.9", "2001:db8::1"; an IPv4 address mapped into IPv6
// is written as IPv4), or nothing when `text` is not one. "[v6]" brackets and a ":port" after
// an IPv4 address or a bracketed IPv6 one are taken off.
std::optional<std::string> CanonicalAddress(std::string_view text);

// The proxies whose X-Forwarded-For is believed: addresses and ranges ("10.0.0.9",
// "10.0.0.0/8", "::1", "fd00::/8").
class TrustedProxies {
 public:
  // Raises OptionError (a std::invalid_argument, request_input.h), naming `text`, when it is
  // neither an address nor a range.
  void Add(std::string_view text);
  bool Contains(std::string_view address) const;
  bool empty() const { return ranges_.empty(); }

 private:
  struct Range {
    std::array<unsigned char, 16> prefix{};
    int bits = 0;
  };
  std::vector<Range> ranges_;
};

// The client address of a request whose connection came from `peer` with `forwarded` (the
// values of every X-Forwarded-For header, joined with ","): the peer unless it is a trusted
// proxy; else, reading `forwarded` from the right, the first address that is not a trusted
// proxy (or the leftmost one when all are). An entry that is no address ends the walk at the
// proxy that wrote it.
std::string ClientAddress(std::string_view peer, std::string_view forwarded,
                          const TrustedProxies& trusted);

enum class SignIn { kOk, kRefused, kSlowDown };

// What an Authenticator may be given instead of the defaults; tests give their own clocks.
struct AuthOptions {
  std::chrono::seconds session_life = std::chrono::hours(12);
  // The time of day, for the expiry and the time of issue of sessions.
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] {
    return std::chrono::system_clock::now();
  };
  // A clock that never goes back, for the slow-down of failed sign-ins.
  std::function<std::chrono::steady_clock::time_point()> steady_clock = [] {
    return std::chrono::steady_clock::now();
  };
  size_t max_failure_entries = 10000;
  // Told, once per change of the file, why the users file or the record of ended sessions is
  // refused while the service runs (a one-line reason that names the file).
  std::function<void(const std::string&)> on_refused = [](const std::string&) {};
  // The language of what on_refused is told (chs, cht or en).
  std::string language = "cht";
};

class Authenticator {
 public:
  // Records of ended sessions kept per user before they are folded into one.
  static constexpr size_t kMaxEndedPerUser = 256;
  // Failures from one client address, of any names, before the address itself is slowed down.
  static constexpr int kFreeClientFailures = 10;

  // Reads the users file and the session key (creating the key when missing). Raises
  // std::runtime_error with a one-line reason.
  explicit Authenticator(std::string users_path, AuthOptions options = {});

  // Checks a name and password, slowing down failures as said above. `client` names where the
  // attempt came from (an address, see ClientAddress).
  SignIn Check(const std::string& user, std::string_view password, const std::string& client,
               std::chrono::seconds* retry_after = nullptr);

  // A new session token for `user` and its expiry (seconds since the epoch).
  std::string NewSession(const std::string& user, int64_t* expires = nullptr);
  // The user of a token that is a session now: its MAC is right, it has not expired, the users
  // file names its user with the password it was issued under, and it has not been ended.
  std::optional<std::string> SessionUser(std::string_view token);
  // Ends the session of `token` (if it is one) on every instance that shares the users file.
  // Raises std::runtime_error with a one-line reason when the record cannot be written.
  void EndSession(std::string_view token);
  // The CSRF token of a session token.
  std::string CsrfToken(std::string_view session_token) const;
  bool CsrfMatches(std::string_view session_token, std::string_view csrf) const;

  std::chrono::seconds session_life() const { return options_.session_life; }

  // The size of the table of failed sign-ins: its entries and the bytes of their keys.
  struct FailureTableSize {
    size_t entries = 0;
    size_t key_bytes = 0;
  };
  FailureTableSize failure_table_size() const;

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  struct Throttle {
    int failures = 0;
    SteadyTime next;
  };
  // What identifies one version of a file: a change of any of these means read it again.
  struct FileStamp {
    bool exists = false;
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
    uint32_t mode = 0, uid = 0, gid = 0;
    bool operator==(const FileStamp&) const = default;
  };
  // The ended sessions of one user.
  struct Ended {
    int64_t before_us = 0;               // every session issued at or before this time
    std::map<std::string, int64_t> ids;  // session id -> its expiry (seconds)
  };
  struct Token;  // a token's payload, read

  static FileStamp StampOf(const std::string& path);
  std::optional<std::string> HashOf(const std::string& user);
  std::string PasswordTag(const std::string& hash) const;
  std::optional<Token> ReadToken(std::string_view token) const;
  // The records of FILE.ended's text, leaving out sessions that expire at or before
  // `expired_at` (seconds).
  static std::map<std::string, Ended> ParseEnded(std::string_view text, int64_t expired_at);
  void RefreshEnded();
  bool IsEnded(const Token& token);
  std::string Mac(std::string_view text) const;
  bool Throttled(const std::string& key, SteadyTime now, std::chrono::seconds* retry_after);
  void Failed(const std::string& key, int free_failures, SteadyTime now);
  int64_t WallSeconds() const;

  std::string users_path_;
  AuthOptions options_;
  std::string key_;  // 32 bytes

  std::mutex users_mu_;
  std::map<std::string, std::string> users_;
  FileStamp users_stamp_;
  bool users_read_ = false;

  std::mutex ended_mu_;
  std::map<std::string, Ended> ended_;
  FileStamp ended_stamp_;

  mutable std::mutex throttle_mu_;
  std::map<std::string, Throttle> throttle_;

  // Successful checks, keyed by the MAC of "name:password" (never the password itself), so
  // that a script sending HTTP Basic with every request does not pay for a hash each time.
  std::mutex verified_mu_;
  std::map<std::string, SteadyTime> verified_;
};

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_AUTH_H_
