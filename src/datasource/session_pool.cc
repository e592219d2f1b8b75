// SessionPool: the kept sessions, and the session handed out that hands itself back.
#include "datasource/session_pool.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvo {

namespace {

using Key = std::pair<const db::Provider*, std::string>;

struct Idle {
  std::unique_ptr<db::ProviderSession> session;
  std::shared_ptr<db::Provider> provider;  // kept alive while its session is
};

}  // namespace

struct SessionPool::State {
  mutable std::mutex mu;
  size_t max_idle = 0;
  std::map<Key, std::vector<Idle>> idle;
  Counts counts;

  // Takes a session back: kept when its call did not fail, it resets and there is room; else
  // closed (outside the lock: closing the engine's last connection checkpoints its file).
  void Return(Key key, Idle item, bool failed) {
    if (!failed && item.session->Reset()) {
      std::lock_guard lock(mu);
      std::vector<Idle>& list = idle[key];
      if (list.size() < max_idle) {
        list.push_back(std::move(item));
        ++counts.idle;
        return;
      }
    }
    {
      std::lock_guard lock(mu);
      ++counts.dropped;
    }
    item.session->Close();
  }

  // A kept session for `key`, the one handed back last (its pages are the warmest); nothing
  // when there is none.
  std::optional<Idle> Take(const Key& key) {
    std::lock_guard lock(mu);
    auto it = idle.find(key);
    if (it == idle.end() || it->second.empty()) return std::nullopt;
    Idle item = std::move(it->second.back());
    it->second.pop_back();
    --counts.idle;
    ++counts.reused;
    return item;
  }
};

namespace {

// A session lent to one connection. Every call goes to the kept session; a call that fails
// marks it, and Close hands it back to the pool (which closes a marked one).
class LentSession : public db::ProviderSession {
 public:
  LentSession(SessionPool::State* pool, Key key, Idle item)
      : pool_(pool), key_(std::move(key)), item_(std::move(item)) {}
  ~LentSession() override { Close(); }

  db::BatchResult Execute(std::string_view text) override {
    return Guard([&] { return inner().Execute(text); });
  }
  db::RowSet Query(std::string_view text) override {
    return Guard([&] { return inner().Query(text); });
  }
  db::PackedRowSet QueryPacked(std::string_view text) override {
    return Guard([&] { return inner().QueryPacked(text); });
  }
  std::optional<Variant> Property(std::string_view name) override {
    return Guard([&] { return inner().Property(name); });
  }
  std::vector<std::string> PropertyNames() override {
    return Guard([&] { return inner().PropertyNames(); });
  }
  void ApplySettings(const db::SessionSettings& settings) override {
    Guard([&] { inner().ApplySettings(settings); });
  }
  void BeginTransaction() override {
    Guard([&] { inner().BeginTransaction(); });
  }
  void Commit() override {
    Guard([&] { inner().Commit(); });
  }
  void Rollback() override {
    Guard([&] { inner().Rollback(); });
  }
  bool InTransaction() const override {
    return item_.session != nullptr && item_.session->InTransaction();
  }
  void Close() noexcept override {
    if (item_.session == nullptr) return;
    pool_->Return(std::move(key_), std::move(item_), failed_);
    item_ = Idle{};
  }
  bool Reset() noexcept override { return false; }  // a lent session is reset by its pool

 private:
  db::ProviderSession& inner() {
    // After Close the session is gone; the connection above never calls then.
    if (item_.session == nullptr) {
      throw db::DatabaseError(
          {db::ErrorRecord{-2147467259, db::kAccessLayerSource, "连接已关闭", 0, "08003"}});
    }
    return *item_.session;
  }

  template <class Fn>
  auto Guard(Fn&& fn) -> decltype(fn()) {
    try {
      return fn();
    } catch (...) {
      failed_ = true;
      throw;
    }
  }

  SessionPool::State* pool_;
  Key key_;
  Idle item_;
  bool failed_ = false;
};

}  // namespace

SessionPool::SessionPool() : state_(new State) {}

SessionPool& SessionPool::Instance() {
  static SessionPool* pool = new SessionPool;  // never destroyed, see the header
  return *pool;
}

size_t SessionPool::DefaultSize() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 64);
}

void SessionPool::Configure(size_t max_idle) {
  std::vector<Idle> closing;
  {
    std::lock_guard lock(state_->mu);
    state_->max_idle = max_idle;
    for (auto& [key, list] : state_->idle) {
      while (list.size() > max_idle) {
        closing.push_back(std::move(list.back()));
        list.pop_back();
        --state_->counts.idle;
      }
    }
  }
  // Closed outside the lock: the engine's last close checkpoints its file.
  for (Idle& item : closing) item.session->Close();
}

bool SessionPool::enabled() const {
  std::lock_guard lock(state_->mu);
  return state_->max_idle > 0;
}

SessionPool::Counts SessionPool::counts() const {
  std::lock_guard lock(state_->mu);
  return state_->counts;
}

void SessionPool::Open(db::Connection& connection, std::string_view connection_string) {
  if (!enabled()) {
    connection.Open(connection_string, "", "", -1);
    return;
  }
  State* pool = state_;
  connection.OpenWith(connection_string, [&](const db::ConnectionString& cs,
                                             const db::SessionSettings& settings) {
    std::shared_ptr<db::Provider> provider = db::ProviderRegistry::Instance().Find(cs.provider());
    Key key{provider.get(), std::string(connection_string)};
    while (std::optional<Idle> kept = pool->Take(key)) {
      try {
        // A file moved away or replaced since: the session would read and write the old one.
        if (!kept->session->Current()) throw std::runtime_error("not current");
        kept->session->ApplySettings(settings);
        return std::shared_ptr<db::ProviderSession>(
            std::make_shared<LentSession>(pool, std::move(key), std::move(*kept)));
      } catch (...) {
        // Not fit for the call: closed, and the next kept one (or a new one) serves it.
        kept->session->Close();
        std::lock_guard lock(pool->mu);
        ++pool->counts.dropped;
      }
    }
    Idle fresh{provider->Open(cs, "", "", settings), provider};
    {
      std::lock_guard lock(pool->mu);
      ++pool->counts.opened;
    }
    return std::shared_ptr<db::ProviderSession>(
        std::make_shared<LentSession>(pool, std::move(key), std::move(fresh)));
  });
}

}  // namespace orvo
