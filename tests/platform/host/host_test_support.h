// Doubles for the host's tests: a session that logs what the transaction does to it, and a
// class whose method body a test supplies.
#ifndef ORVO_TESTS_PLATFORM_HOST_HOST_TEST_SUPPORT_H_
#define ORVO_TESTS_PLATFORM_HOST_HOST_TEST_SUPPORT_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvo/object.h"
#include "platform/db/enlistment.h"
#include "platform/db/provider.h"
#include "platform/host/host.h"
#include "support/scripted_provider.h"

namespace orvo::host::testing {

// The sessions of one test share a script that logs what the transaction does to them:
// "a:begin", "a:commit", "b:close", ...
struct EventLog : ::orvo::testing::Script {
  EventLog() { log_transactions = true; }
};

// A session that only records its transaction calls; Commit fails on demand (fail_commit).
using FakeSession = ::orvo::testing::ScriptedSession;

// Opens a fake session as the access layer would: enlisted in the transaction current on the
// thread, if any. Returns the session (the caller may drop it: the transaction keeps a share).
inline std::shared_ptr<FakeSession> OpenFake(std::string name, EventLog& log) {
  auto session = std::make_shared<FakeSession>(std::move(name), log);
  if (db::AmbientTransaction* tx = db::CurrentAmbientTransaction()) tx->Enlist(session);
  return session;
}

// A class whose one method, Run, runs whatever body the test gives it.
class Worker : public Object {
 public:
  std::string_view ClassName() const override { return "Worker"; }
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override {
    if (EqualsNoCase(name, "Run")) return Run();
    RaiseMemberNotFound(*this, name);
  }
  Variant Run() { return body ? body() : Variant(); }

  std::function<Variant()> body;
};

// Registers one Worker class per transaction attribute, under "HostTest.<attribute>", for the
// test's lifetime.
class WorkerClasses {
 public:
  static constexpr const char* kRequired = "HostTest.Required";
  static constexpr const char* kSupported = "HostTest.Supported";
  static constexpr const char* kNotSupported = "HostTest.NotSupported";
  static constexpr const char* kRequiresNew = "HostTest.RequiresNew";
  static constexpr const char* kFree = "HostTest.Free";

  WorkerClasses() {
    Add(kRequired, TransactionAttribute::kRequired, ThreadingModel::kApartment, 1);
    Add(kSupported, TransactionAttribute::kSupported, ThreadingModel::kApartment, 2);
    Add(kNotSupported, TransactionAttribute::kNotSupported, ThreadingModel::kApartment, 3);
    Add(kRequiresNew, TransactionAttribute::kRequiresNew, ThreadingModel::kApartment, 4);
    Add(kFree, TransactionAttribute::kSupported, ThreadingModel::kFree, 5);
  }
  ~WorkerClasses() {
    for (const char* p : {kRequired, kSupported, kNotSupported, kRequiresNew, kFree}) {
      UnregisterClass(p);
    }
  }

 private:
  static void Add(const char* prog_id, TransactionAttribute tx, ThreadingModel threading, int n) {
    const std::string digit = std::to_string(n);
    RegisterClass({prog_id, "{0000000" + digit + "-0000-4000-8000-000000000000}",
                   "{1000000" + digit + "-0000-4000-8000-000000000000}", "_Worker", tx, threading,
                   [] { return std::make_shared<Worker>(); }});
  }
};

// A Worker behind the host whose Run runs `body`.
inline Activated<Worker> MakeWorker(const char* prog_id, std::function<Variant()> body) {
  Activated<Worker> worker = CreateInstance<Worker>(prog_id);
  worker.plain()->body = std::move(body);
  return worker;
}

}  // namespace orvo::host::testing

#endif  // ORVO_TESTS_PLATFORM_HOST_HOST_TEST_SUPPORT_H_
