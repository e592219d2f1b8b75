// Host calls: object contexts, votes, transaction attributes, enlistment and outcomes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/registry.h"
#include "platform/host/host.h"
#include "platform/host/host_test_support.h"
#include "support/expect_error.h"

namespace orvo::host {
namespace {

using testing::EventLog;
using testing::MakeWorker;
using testing::OpenFake;
using testing::WorkerClasses;
using Events = std::vector<std::string>;
using ::orvo::testing::_;
using ::orvo::testing::ExpectError;

void ExpectNoContextError(const std::function<void()>& fn, const char* text = kNoContextText,
                          std::source_location where = std::source_location::current()) {
  ExpectError(fn, kNoContextNumber, kHostSource, text, where);
}

class HostCallTest : public ::testing::Test {
 protected:
  WorkerClasses classes_;
  CallRecorder recorder_;
  EventLog log_;
};

TEST(HostRegistrationTest, RejectsIncompleteOrMalformedRegistrations) {
  const auto factory = [] { return std::make_shared<testing::Worker>(); };
  const std::string good = "{0a1B2c3D-0000-4000-8000-00000000000f}";
  static const struct {
    const char* what;
    std::string prog_id, class_id, interface_id;
    bool with_factory;
  } cases[] = {
      {"no ProgID", "", good, good, true},
      {"no factory", "HostTest.Bad", good, good, false},
      {"class id without braces", "HostTest.Bad", good.substr(1, 36), good, true},
      {"interface id too short", "HostTest.Bad", good, "{0000}", true},
      {"non-hex digit", "HostTest.Bad", "{0a1B2c3D-0000-4000-8000-00000000000g}", good, true},
      {"dash misplaced", "HostTest.Bad", "{0a1B2c3D0-000-4000-8000-00000000000f}", good, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClassRegistration reg{c.prog_id,
                          c.class_id,
                          c.interface_id,
                          "_Bad",
                          TransactionAttribute::kSupported,
                          ThreadingModel::kApartment,
                          c.with_factory ? std::function<ObjectRef()>(factory) : nullptr};
    ExpectError([&] { RegisterClass(reg); }, _, _, kBadRegistrationText);
    EXPECT_EQ(FindClass("HostTest.Bad"), nullptr);
    EXPECT_FALSE(ComponentRegistry::Instance().Find("HostTest.Bad").has_value());
  }
}

TEST(HostRegistrationTest, ClassIsFoundByProgIdInAnyCaseAndCreateObjectGivesAPlainObject) {
  WorkerClasses classes;
  auto reg = FindClass("hosttest.REQUIRED");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->prog_id, WorkerClasses::kRequired);
  EXPECT_EQ(reg->transaction, TransactionAttribute::kRequired);
  EXPECT_EQ(ComponentRegistry::Instance().Find(WorkerClasses::kRequired)->class_id, reg->class_id);

  // Created outside the host, the object has no context: its vote fails.
  ObjectRef plain = CreateObject(WorkerClasses::kRequired);
  auto worker = std::dynamic_pointer_cast<testing::Worker>(plain);
  ASSERT_NE(worker, nullptr);
  worker->body = [] {
    SetComplete();
    return Variant();
  };
  ExpectNoContextError([&] { plain->Call("Run"); });

  UnregisterClass(WorkerClasses::kRequired);
  EXPECT_EQ(FindClass(WorkerClasses::kRequired), nullptr);
  EXPECT_THROW(CreateInstance(WorkerClasses::kRequired), Error);
  EXPECT_THROW(CreateObject(WorkerClasses::kRequired), Error);
}

TEST(HostRegistrationTest, TypeLibraryIsKept) {
  RegisterTypeLibrary(
      {"HostTestLib", "2.0", "Host test library", "{22222222-0000-4000-8000-000000000000}"});
  auto lib = FindTypeLibrary("hosttestlib");
  ASSERT_TRUE(lib.has_value());
  EXPECT_EQ(lib->version, "2.0");
  EXPECT_EQ(lib->description, "Host test library");
  EXPECT_FALSE(FindTypeLibrary("NoSuchLib").has_value());
  EXPECT_THROW(RegisterTypeLibrary({"HostTestLib", "2.0", "", "not a guid"}), Error);
}

TEST(HostRegistrationTest, CreateInstanceOfTheWrongTypeIsATypeMismatch) {
  WorkerClasses classes;
  ExpectError([] { CreateInstance<ObjectContext>(WorkerClasses::kRequired); }, errc::kTypeMismatch);
}

TEST(HostContextTest, OutsideAHostCallThereIsNoContext) {
  ExpectNoContextError([] { GetObjectContext(); });
  ExpectNoContextError([] { SetComplete(); });
  ExpectNoContextError([] { SetAbort(); });
  ExpectNoContextError([] { ThisThreadAppServer().Call("GetObjectContext"); });
  EXPECT_EQ(CurrentContext(), nullptr);
}

TEST(HostContextTest, AppServerIsOnePerThread) {
  AppServer* here = &ThisThreadAppServer();
  EXPECT_EQ(here, &ThisThreadAppServer());
  AppServer* there = nullptr;
  std::thread([&] { there = &ThisThreadAppServer(); }).join();
  EXPECT_NE(here, there);
}

// Each row: the votes a required-transaction root call casts, and how its transaction ends.
TEST_F(HostCallTest, LastVoteOfARootCallDecidesItsTransaction) {
  static const struct {
    std::vector<Vote> votes;
    TransactionOutcome outcome;
  } cases[] = {
      {{}, TransactionOutcome::kCommitted},
      {{Vote::kComplete}, TransactionOutcome::kCommitted},
      {{Vote::kAbort}, TransactionOutcome::kRolledBack},
      {{Vote::kAbort, Vote::kComplete}, TransactionOutcome::kCommitted},
      {{Vote::kComplete, Vote::kAbort}, TransactionOutcome::kRolledBack},
      {{Vote::kAbort, Vote::kAbort, Vote::kComplete}, TransactionOutcome::kCommitted},
  };
  for (const auto& c : cases) {
    EventLog log;
    auto worker = MakeWorker(WorkerClasses::kRequired, [&] {
      OpenFake("s", log);
      for (Vote v : c.votes) {
        if (v == Vote::kComplete)
          SetComplete();
        else
          SetAbort();
      }
      return Variant();
    });
    worker->Run();
    CallRecord rec = worker.last_call();
    SCOPED_TRACE(TransactionOutcomeName(c.outcome));
    EXPECT_EQ(rec.votes, c.votes);
    EXPECT_EQ(rec.transaction, TransactionRole::kRoot);
    EXPECT_EQ(rec.outcome, c.outcome);
    const bool commit = c.outcome == TransactionOutcome::kCommitted;
    EXPECT_EQ(log.events(), (Events{"s:begin", commit ? "s:commit" : "s:rollback", "s:close"}));
  }
}

TEST_F(HostCallTest, ConnectionsStayOpenUntilTheRootCallEndsThenCommitAndCloseInOrder) {
  Events during;
  auto worker = MakeWorker(WorkerClasses::kRequired, [&] {
    {
      auto a = OpenFake("a", log_);
      auto b = OpenFake("b", log_);
      // The access layer releases its connections here; the transaction keeps the sessions.
    }
    during = log_.events();
    SetComplete();
    return Variant();
  });
  worker->Run();
  EXPECT_EQ(during, (Events{"a:begin", "b:begin"}));
  EXPECT_EQ(log_.events(),
            (Events{"a:begin", "b:begin", "a:commit", "b:commit", "a:close", "b:close"}));
}

TEST_F(HostCallTest, ContextIsCurrentOnlyDuringTheCallAndVotesAfterItFail) {
  std::shared_ptr<ObjectContext> kept;
  auto worker = MakeWorker(WorkerClasses::kSupported, [&] {
    kept = GetObjectContext();
    EXPECT_EQ(kept.get(), CurrentContext());
    return Variant();
  });
  worker->Run();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(CurrentContext(), nullptr);
  ExpectNoContextError([&] { kept->SetComplete(); }, kContextEndedText);
  ExpectNoContextError([&] { kept->SetAbort(); }, kContextEndedText);
  EXPECT_EQ(worker.last_call().context_requests, 1);
}

// Each row: the class's attribute, whether the caller holds a transaction scope, and how the
// call stands to a transaction.
TEST_F(HostCallTest, TransactionAttributeDecidesWhichTransactionACallRunsIn) {
  static const struct {
    const char* prog_id;
    bool caller_scope;
    TransactionRole role;
  } cases[] = {
      {WorkerClasses::kRequired, false, TransactionRole::kRoot},
      {WorkerClasses::kRequired, true, TransactionRole::kJoined},
      {WorkerClasses::kSupported, false, TransactionRole::kNone},
      {WorkerClasses::kSupported, true, TransactionRole::kJoined},
      {WorkerClasses::kNotSupported, false, TransactionRole::kNone},
      {WorkerClasses::kNotSupported, true, TransactionRole::kNone},
      {WorkerClasses::kRequiresNew, false, TransactionRole::kRoot},
      {WorkerClasses::kRequiresNew, true, TransactionRole::kRoot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prog_id) + (c.caller_scope ? " in a scope" : " alone"));
    std::optional<TransactionScope> scope;
    if (c.caller_scope) scope.emplace();
    HostTransaction* caller_tx = scope ? scope->transaction().get() : nullptr;
    db::AmbientTransaction* ambient = nullptr;
    bool in_tx = false;
    auto worker = MakeWorker(c.prog_id, [&] {
      ambient = db::CurrentAmbientTransaction();
      in_tx = GetObjectContext()->IsInTransaction();
      EXPECT_EQ(CurrentHostTransaction().get(), ambient);
      return Variant();
    });
    worker->Run();
    EXPECT_EQ(worker.last_call().transaction, c.role);
    EXPECT_EQ(in_tx, c.role != TransactionRole::kNone);
    switch (c.role) {
      case TransactionRole::kNone:
        EXPECT_EQ(ambient, nullptr);
        break;
      case TransactionRole::kJoined:
        EXPECT_EQ(ambient, caller_tx);
        break;
      case TransactionRole::kRoot:
        EXPECT_NE(ambient, nullptr);
        EXPECT_NE(ambient, caller_tx);
        break;
    }
    // After the call the caller's own transaction is current again.
    EXPECT_EQ(db::CurrentAmbientTransaction(), caller_tx);
    if (scope) scope->Complete();
  }
}

TEST_F(HostCallTest, AbortVoteOfAJoinedCallDoomsTheRootDespiteItsCommitVote) {
  auto inner = MakeWorker(WorkerClasses::kSupported, [&] {
    OpenFake("inner", log_);
    SetAbort();
    return Variant();
  });
  auto outer = MakeWorker(WorkerClasses::kRequired, [&] {
    OpenFake("outer", log_);
    inner->Run();
    SetComplete();
    return Variant();
  });
  outer->Run();
  EXPECT_EQ(inner.last_call().transaction, TransactionRole::kJoined);
  EXPECT_TRUE(inner.last_call().doomed_transaction);
  EXPECT_EQ(inner.last_call().outcome, TransactionOutcome::kNone);
  EXPECT_EQ(outer.last_call().outcome, TransactionOutcome::kRolledBack);
  EXPECT_EQ(log_.events(), (Events{"outer:begin", "inner:begin", "outer:rollback", "inner:rollback",
                                   "outer:close", "inner:close"}));
  // The observer saw the inner call end first.
  auto records = recorder_.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].prog_id, WorkerClasses::kSupported);
  EXPECT_EQ(records[1].prog_id, WorkerClasses::kRequired);

  // The root voted commit and got a rollback: its caller is told, as of a failed commit, and
  // not left to believe that the work was kept.
  ASSERT_TRUE(outer.last_call().commit_error.has_value());
  EXPECT_EQ(outer.last_call().commit_error->number(), kAbortedNumber);
  ExpectError([&] { outer.dispatch()->Call("Run"); }, kAbortedNumber, kHostSource);
  EXPECT_EQ(outer.last_call().outcome, TransactionOutcome::kRolledBack);
}

// A root call whose own last vote is abort, or that does not vote, asked for no commit: the
// rollback of its transaction is no failure to report.
TEST_F(HostCallTest, RootThatDidNotAskToCommitGetsNoErrorFromTheRollback) {
  static const struct {
    const char* name;
    std::vector<Vote> outer_votes;
  } cases[] = {{"abort", {Vote::kComplete, Vote::kAbort}}, {"no vote", {}}};
  for (const auto& c : cases) {
    auto inner = MakeWorker(WorkerClasses::kSupported, [&] {
      SetAbort();
      return Variant();
    });
    auto outer = MakeWorker(WorkerClasses::kRequired, [&] {
      OpenFake("outer", log_);
      inner->Run();
      for (Vote v : c.outer_votes) v == Vote::kComplete ? SetComplete() : SetAbort();
      return Variant();
    });
    EXPECT_NO_THROW(outer.dispatch()->Call("Run")) << c.name;
    EXPECT_EQ(outer.last_call().outcome, TransactionOutcome::kRolledBack) << c.name;
    EXPECT_FALSE(outer.last_call().commit_error.has_value()) << c.name;
  }
}

TEST_F(HostCallTest, CallWithoutTransactionHidesTheCallersAndItsRequiredCalleeBeginsItsOwn) {
  auto required = MakeWorker(WorkerClasses::kRequired, [&] {
    OpenFake("callee", log_);
    SetComplete();
    return Variant();
  });
  db::AmbientTransaction* after_callee = reinterpret_cast<db::AmbientTransaction*>(1);
  auto not_supported = MakeWorker(WorkerClasses::kNotSupported, [&] {
    required->Run();
    after_callee = db::CurrentAmbientTransaction();
    return Variant();
  });
  {
    TransactionScope scope;
    OpenFake("caller", log_);
    not_supported->Run();
    // The callee's root transaction ended with the callee, before the caller's scope.
    EXPECT_EQ(log_.events(),
              (Events{"caller:begin", "callee:begin", "callee:commit", "callee:close"}));
  }  // no Complete(): the caller's work rolls back
  EXPECT_EQ(after_callee, nullptr);
  EXPECT_EQ(required.last_call().transaction, TransactionRole::kRoot);
  EXPECT_EQ(log_.events().back(), "caller:close");
  EXPECT_EQ(log_.events()[4], "caller:rollback");
}

TEST_F(HostCallTest, ErrorLeavingACallDoomsItsTransactionAndPassesUnchanged) {
  auto worker = MakeWorker(WorkerClasses::kRequired, [&]() -> Variant {
    OpenFake("s", log_);
    SetComplete();
    throw Error(1234, "Worker", "boom");
  });
  ExpectError([&] { worker.dispatch()->Call("Run"); }, 1234, _, "boom");
  CallRecord rec = worker.last_call();
  EXPECT_TRUE(rec.raised);
  EXPECT_EQ(rec.method, "Run");
  EXPECT_EQ(rec.outcome, TransactionOutcome::kRolledBack);
  EXPECT_EQ(log_.events(), (Events{"s:begin", "s:rollback", "s:close"}));

  // The direct handle behaves the same.
  EXPECT_THROW(worker->Run(), Error);
  EXPECT_EQ(worker.last_call().outcome, TransactionOutcome::kRolledBack);
}

TEST_F(HostCallTest, FailedCommitRollsBackTheRestClosesAllAndIsReportedToTheCaller) {
  std::shared_ptr<testing::FakeSession> second;
  auto body = [&] {
    OpenFake("a", log_);
    second = OpenFake("b", log_);
    second->fail_commit = true;
    OpenFake("c", log_);
    SetComplete();
    return Variant(int32_t{7});
  };
  const Events expected{"a:begin",    "b:begin",    "c:begin", "a:commit", "b:commit-failed",
                        "b:rollback", "c:rollback", "a:close", "b:close",  "c:close"};
  auto worker = MakeWorker(WorkerClasses::kRequired, body);

  // Dispatch: Invoke raises the commit's error.
  ExpectError([&] { worker.dispatch()->Call("Run"); }, _, _, "commit refused by b");
  EXPECT_EQ(log_.events(), expected);
  EXPECT_EQ(worker.last_call().outcome, TransactionOutcome::kCommitFailed);

  // Call(fn): raises it too.
  EXPECT_THROW(worker.Call([](testing::Worker& w) { return w.Run(); }), Error);
  // operator->: cannot raise from the guard; the failure is in the record.
  EXPECT_EQ(worker->Run(), Variant(int32_t{7}));
  CallRecord rec = worker.last_call();
  EXPECT_EQ(rec.outcome, TransactionOutcome::kCommitFailed);
  ASSERT_TRUE(rec.commit_error.has_value());
  EXPECT_EQ(rec.commit_error->description(), "commit refused by b");
}

TEST_F(HostCallTest, DispatchCallsReachTheContextByDispatchToo) {
  auto worker = MakeWorker(WorkerClasses::kRequired, [&] {
    OpenFake("s", log_);
    ObjectRef context = ThisThreadAppServer().Call("GetObjectContext").ToObject();
    EXPECT_TRUE(context->Call("IsInTransaction").ToBool());
    context->Call("SetComplete");
    context->Call("SetAbort");
    return Variant();
  });
  worker.dispatch()->Call("run");
  CallRecord rec = worker.last_call();
  EXPECT_EQ(rec.method, "run");
  EXPECT_EQ(rec.votes, (std::vector<Vote>{Vote::kComplete, Vote::kAbort}));
  EXPECT_EQ(rec.outcome, TransactionOutcome::kRolledBack);
  EXPECT_EQ(rec.thread, std::this_thread::get_id());
}

TEST_F(HostCallTest, ScopeAroundSeveralCallsCommitsThemTogetherAtItsEnd) {
  auto worker = MakeWorker(WorkerClasses::kRequired, [&] {
    OpenFake("s" + std::to_string(log_.events().size()), log_);
    SetComplete();
    return Variant();
  });
  {
    TransactionScope scope;
    EXPECT_TRUE(scope.is_root());
    worker->Run();
    worker->Run();
    EXPECT_EQ(worker.last_call().transaction, TransactionRole::kJoined);
    EXPECT_EQ(log_.events(), (Events{"s0:begin", "s1:begin"}));
    scope.Commit();
    EXPECT_EQ(scope.outcome(), TransactionOutcome::kCommitted);
  }
  EXPECT_EQ(log_.events(),
            (Events{"s0:begin", "s1:begin", "s0:commit", "s1:commit", "s0:close", "s1:close"}));
}

TEST_F(HostCallTest, ScopeEndingWithoutCompleteRollsBack) {
  {
    TransactionScope scope;
    OpenFake("s", log_);
  }
  EXPECT_EQ(log_.events(), (Events{"s:begin", "s:rollback", "s:close"}));
}

TEST_F(HostCallTest, InnerScopeWithoutCompleteDoomsTheOuterOne) {
  TransactionScope outer;
  OpenFake("s", log_);
  {
    TransactionScope inner;
    EXPECT_FALSE(inner.is_root());
    EXPECT_EQ(inner.transaction(), outer.transaction());
  }
  ExpectError([&] { outer.Commit(); }, kAbortedNumber, _, kAbortedText);
  EXPECT_EQ(outer.outcome(), TransactionOutcome::kRolledBack);
  EXPECT_EQ(log_.events(), (Events{"s:begin", "s:rollback", "s:close"}));
}

TEST_F(HostCallTest, AbortVoteInsideAScopeDoomsTheScope) {
  auto worker = MakeWorker(WorkerClasses::kSupported, [&] {
    SetAbort();
    return Variant();
  });
  TransactionScope scope;
  OpenFake("s", log_);
  worker->Run();
  EXPECT_TRUE(scope.transaction()->doomed());
  EXPECT_THROW(scope.Commit(), Error);
  EXPECT_EQ(scope.outcome(), TransactionOutcome::kRolledBack);
}

TEST_F(HostCallTest, ScopeCommitFailureIsRaisedAndKept) {
  TransactionScope scope;
  OpenFake("s", log_)->fail_commit = true;
  EXPECT_THROW(scope.Commit(), Error);
  EXPECT_EQ(scope.outcome(), TransactionOutcome::kCommitFailed);
  ASSERT_TRUE(scope.commit_error().has_value());
  EXPECT_EQ(scope.commit_error()->description(), "commit refused by s");
  // The transaction has ended: a connection opened now cannot join it.
  ExpectError([&] { OpenFake("late", log_); }, kTransactionEndedNumber);
}

TEST_F(HostCallTest, ScopeRollbackEndsAtOnceAndTheDestructorDoesNothingMore) {
  {
    TransactionScope scope;
    OpenFake("s", log_);
    scope.Rollback();
    EXPECT_EQ(log_.events(), (Events{"s:begin", "s:rollback", "s:close"}));
  }
  EXPECT_EQ(log_.events().size(), 3u);
}

TEST(HostTransactionTest, EnlistingTwiceKeepsTheSessionOnceAndABegunSessionIsNotBegunAgain) {
  EventLog log;
  auto s = std::make_shared<testing::FakeSession>("s", log);
  s->BeginTransaction();  // as the access layer does before it enlists
  HostTransaction tx;
  tx.Enlist(s);
  tx.Enlist(s);
  EXPECT_EQ(tx.enlisted_count(), 1u);
  EXPECT_EQ(tx.End(), TransactionOutcome::kCommitted);
  EXPECT_EQ(log.events(), (Events{"s:begin", "s:commit", "s:close"}));
  EXPECT_THROW(tx.End(), Error);
}

TEST(HostTransactionTest, TransactionNeverEndedRollsBackWhenDestroyed) {
  EventLog log;
  {
    HostTransaction tx;
    tx.Enlist(std::make_shared<testing::FakeSession>("s", log));
  }
  EXPECT_EQ(log.events(), (Events{"s:begin", "s:rollback", "s:close"}));
}

TEST_F(HostCallTest, ApartmentObjectMayCallBackIntoItselfOnItsThread) {
  int depth = 0;
  Activated<testing::Worker>* self = nullptr;
  auto worker = MakeWorker(WorkerClasses::kRequired, [&] {
    if (++depth < 3) (*self)->Run();  // would wait for ever if the apartment did not re-enter
    SetComplete();
    return Variant();
  });
  self = &worker;
  worker->Run();
  EXPECT_EQ(depth, 3);
  auto records = recorder_.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].transaction, TransactionRole::kJoined);
  EXPECT_EQ(records[2].transaction, TransactionRole::kRoot);
  EXPECT_EQ(records[2].outcome, TransactionOutcome::kCommitted);
}

TEST_F(HostCallTest, CallRecorderCollectsEveryCallWithItsVotes) {
  auto a = MakeWorker(WorkerClasses::kSupported, [] {
    SetComplete();
    return Variant();
  });
  auto b = MakeWorker(WorkerClasses::kRequired, [] {
    GetObjectContext();
    return Variant();
  });
  a->Run();
  b.dispatch()->Call("Run");
  auto of_a = recorder_.records_of(WorkerClasses::kSupported);
  ASSERT_EQ(of_a.size(), 1u);
  EXPECT_EQ(of_a[0].final_vote(), Vote::kComplete);
  EXPECT_EQ(of_a[0].method, "");
  auto of_b = recorder_.records_of(WorkerClasses::kRequired);
  ASSERT_EQ(of_b.size(), 1u);
  EXPECT_EQ(of_b[0].final_vote(), std::nullopt);
  EXPECT_EQ(of_b[0].context_requests, 1);
  EXPECT_EQ(of_b[0].outcome, TransactionOutcome::kCommitted);
  recorder_.clear();
  EXPECT_TRUE(recorder_.records().empty());
}

}  // namespace
}  // namespace orvo::host
