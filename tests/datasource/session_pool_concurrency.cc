// Many threads taking sessions from the pool and handing them back at once, some of their calls
// failing (run under ThreadSanitizer by `make tsan`): the pool never keeps more than its bound,
// and every session it opened is either kept or closed.
#include <atomic>
#include <thread>
#include <vector>

#include "datasource/data_source.h"
#include "datasource/session_pool.h"
#include "gtest/gtest.h"
#include "support/scripted_provider.h"

namespace orvo {
namespace {

using orvo::testing::Script;
using orvo::testing::ScriptedProvider;

bool MatchesScripted(std::string_view lower) { return lower == "scripted"; }

TEST(SessionPoolConcurrency, TheBoundHoldsUnderManyThreads) {
  constexpr int kThreads = 16;
  constexpr int kCalls = 200;
  constexpr size_t kBound = 3;
  Script script;
  std::atomic<int> executed{0};
  script.before_execute = [&](std::string_view text) {
    // Every seventh statement fails: its session must not come back.
    if (text == "SELECT 1" && ++executed % 7 == 0) throw Error(5, "Scripted", "refused");
  };
  script.answer = [](std::string_view) { return db::BatchResult{}; };
  db::ProviderRegistry::Override provider(&MatchesScripted,
                                          std::make_shared<ScriptedProvider>(script));
  const SessionPool::Counts before = SessionPool::Instance().counts();
  std::atomic<size_t> most_idle{0};
  std::atomic<int> failures{0};
  {
    ScopedSessionPool pool(kBound);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto parser = std::make_shared<CParse>();
        parser->ParseString("ConnectString={Provider=Scripted;Data Source=x};DBMS Name=SQLite");
        auto ds = std::make_shared<CDataSource>();
        ds->SetParseObject(parser);
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        for (int i = 0; i < kCalls; ++i) {
          try {
            auto cn = (i + t) % 2 == 0 ? ds->Connection() : ds->UnCommittedConnection();
            if (i % 5 == 0) cn->BeginTrans();
            cn->Execute("SELECT 1");
          } catch (const Error&) {
            ++failures;
          }
          const size_t idle = SessionPool::Instance().counts().idle;
          size_t seen = most_idle;
          while (idle > seen && !most_idle.compare_exchange_weak(seen, idle)) {
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    const SessionPool::Counts after = SessionPool::Instance().counts();
    EXPECT_LE(after.idle, kBound);
    EXPECT_EQ(static_cast<size_t>(script.open_sessions.load()), after.idle);
    EXPECT_EQ(after.opened - before.opened + after.reused - before.reused,
              static_cast<uint64_t>(kThreads * kCalls));
    EXPECT_GE(after.dropped - before.dropped, static_cast<uint64_t>(failures.load()));
  }
  EXPECT_LE(most_idle.load(), kBound);
  EXPECT_GT(failures.load(), 0);
  EXPECT_EQ(script.open_sessions, 0);  // the pool's end closed what it kept
}

}  // namespace
}  // namespace orvo
