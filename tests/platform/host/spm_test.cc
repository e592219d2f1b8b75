// Shared property groups: creation, lookup, values, and the dispatch face.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/automation/registry.h"
#include "platform/host/host.h"
#include "platform/host/host_test_support.h"
#include "support/expect_error.h"

namespace orvo::host {
namespace {

// Groups live for the process: every test works on group names of its own.
std::string UniqueGroup(const char* stem) {
  static int n = 0;
  return std::string("SpmTest.") + stem + "." + std::to_string(++n);
}

void ExpectAbsent(const std::function<void()>& fn, const char* text,
                  std::source_location where = std::source_location::current()) {
  ::orvo::testing::ExpectError(fn, kPropertyAbsentNumber, kHostSource, text, where);
}

TEST(SharedPropertyTest, ManagerUnderEitherSpellingSeesTheSameGroups) {
  RegisterHostComponents();
  RegisterHostComponents();  // idempotent
  const std::string name = UniqueGroup("Spelling");
  ObjectRef m1 = CreateObject("MTxSpm.SharedPropertyGroupManager.1");
  ObjectRef m2 = CreateObject("MtxSpm.SharedPropertyGroupManager.1");
  ASSERT_NE(m1, nullptr);
  ASSERT_NE(m1, m2);  // separate manager objects ...

  std::vector<Variant> args{Variant(name), Variant(int32_t{0}), Variant(int32_t{1}), Variant()};
  ObjectRef g1 = m1->Invoke("CreatePropertyGroup", InvokeKind::kMethod, args).ToObject();
  EXPECT_EQ(args[3], Variant(false));
  g1->Call("CreateProperty", {Variant("Connected")}).ToObject()->Put("Value", Variant(true));

  args = {Variant(name), Variant(int32_t{1}), Variant(int32_t{0}), Variant()};
  ObjectRef g2 = m2->Invoke("CreatePropertyGroup", InvokeKind::kMethod, args).ToObject();
  // ... one group: it existed, and it keeps the modes it was made with.
  EXPECT_EQ(args[3], Variant(true));
  EXPECT_EQ(args[1], Variant(int32_t{kLockSetGet}));
  EXPECT_EQ(args[2], Variant(int32_t{kReleaseProcess}));
  EXPECT_EQ(g2->Get("Property", {Variant("Connected")}).ToObject()->Get("Value"), Variant(true));
}

TEST(SharedPropertyTest, GroupOutlivesEveryReferenceToIt) {
  const std::string name = UniqueGroup("Lifetime");
  int32_t lock = kLockSetGet, release = kReleaseStandard;
  bool exists = true;
  {
    SharedPropertyGroupManager manager;
    auto group = manager.CreatePropertyGroup(name, lock, release, exists);
    EXPECT_FALSE(exists);
    group->CreatePropertyByPosition(12, exists)->SetValue(Variant("kept"));
  }
  SharedPropertyGroupManager manager;
  auto group = manager.CreatePropertyGroup(name, lock, release, exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(group->PropertyByPosition(12)->Value(), Variant("kept"));
  EXPECT_EQ(manager.Group(name)->name(), name);
}

TEST(SharedPropertyTest, PropertiesAreCreatedEmptyOnceAndNamesAndPositionsAreSeparate) {
  SharedPropertyGroupManager manager;
  int32_t lock = kLockSetGet, release = kReleaseProcess;
  bool exists = false;
  auto group = manager.CreatePropertyGroup(UniqueGroup("Create"), lock, release, exists);

  auto p = group->CreateProperty("7", exists);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(p->Value().is_empty());
  p->SetValue(Variant(int32_t{70}));
  EXPECT_EQ(group->CreateProperty("7", exists)->Value(), Variant(int32_t{70}));
  EXPECT_TRUE(exists);

  // Position 7 is another property than the one named "7"; names match exactly.
  auto q = group->CreatePropertyByPosition(7, exists);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(q->Value().is_empty());
  group->CreateProperty("connected", exists);
  EXPECT_FALSE(exists);
  group->CreatePropertyByPosition(-5, exists);
  EXPECT_FALSE(exists);
  EXPECT_NO_THROW(group->PropertyByPosition(-5));
}

TEST(SharedPropertyTest, OpeningWhatWasNeverCreatedFails) {
  SharedPropertyGroupManager manager;
  int32_t lock = kLockSetGet, release = kReleaseProcess;
  bool exists = false;
  auto group = manager.CreatePropertyGroup(UniqueGroup("Absent"), lock, release, exists);
  group->CreateProperty("there", exists);
  ExpectAbsent([&] { group->Property("There"); }, kPropertyAbsentText);
  ExpectAbsent([&] { group->PropertyByPosition(3); }, kPropertyAbsentText);
  ExpectAbsent([&] { group->Get("Property", {Variant("missing")}); }, kPropertyAbsentText);
  ExpectAbsent([&] { group->Get("PropertyByPosition", {Variant(int32_t{4})}); },
               kPropertyAbsentText);
  ExpectAbsent([&] { manager.Group(UniqueGroup("NeverMade")); }, kGroupAbsentText);
}

TEST(SharedPropertyTest, InvalidModesMakeNoGroup) {
  SharedPropertyGroupManager manager;
  static const struct {
    int32_t lock, release;
  } cases[] = {{2, kReleaseProcess}, {-1, kReleaseProcess}, {kLockSetGet, 2}, {kLockMethod, -1}};
  for (const auto& c : cases) {
    const std::string name = UniqueGroup("BadMode");
    int32_t lock = c.lock, release = c.release;
    bool exists = false;
    SCOPED_TRACE(std::to_string(c.lock) + "/" + std::to_string(c.release));
    ::orvo::testing::ExpectError([&] { manager.CreatePropertyGroup(name, lock, release, exists); },
                                 ::testing::_, ::testing::_, kBadGroupModeText);
    EXPECT_THROW(manager.Group(name), Error);
  }
}

TEST(SharedPropertyTest, ValuesOfEveryKindComeBackAndObjectsByReference) {
  SharedPropertyGroupManager manager;
  int32_t lock = kLockSetGet, release = kReleaseProcess;
  bool exists = false;
  auto group = manager.CreatePropertyGroup(UniqueGroup("Values"), lock, release, exists);
  auto object = std::make_shared<testing::Worker>();
  const Variant values[] = {
      Variant(),      Variant::Null(), Variant(int16_t{-3}), Variant(int32_t{1} << 30),
      Variant(2.5),   Variant(true),   Variant("文本"),      Variant(DateTime()),
      Variant(object)};
  for (const Variant& v : values) {
    SCOPED_TRACE(DebugString(v));
    auto p = group->CreateProperty("v", exists);
    p->SetValue(v);
    EXPECT_EQ(group->Property("v")->Value(), v);
  }
  // The stored object is the same object, not a copy.
  EXPECT_EQ(group->Property("v")->Value().object(), object);

  // By dispatch: put by value and by reference, read through Value and the default member.
  ObjectRef p = group->Property("v");
  std::vector<Variant> put{Variant(object)};
  p->Invoke("Value", InvokeKind::kPropertyPutRef, put);
  EXPECT_EQ(p->Get("").object(), object);
  p->Put("value", Variant(int32_t{5}));
  EXPECT_EQ(p->Get("Value"), Variant(int32_t{5}));
}

TEST(SharedPropertyTest, DispatchCreatePropertyWritesTheExistsFlagBack) {
  SharedPropertyGroupManager manager;
  int32_t lock = kLockSetGet, release = kReleaseProcess;
  bool exists = false;
  ObjectRef group = manager.CreatePropertyGroup(UniqueGroup("Dispatch"), lock, release, exists);
  for (const char* member : {"CreateProperty", "CreatePropertyByPosition"}) {
    SCOPED_TRACE(member);
    Variant key = std::string(member) == "CreateProperty" ? Variant("k") : Variant(int32_t{9});
    std::vector<Variant> args{key, Variant()};
    group->Invoke(member, InvokeKind::kMethod, args);
    EXPECT_EQ(args[1], Variant(false));
    group->Invoke(member, InvokeKind::kMethod, args);
    EXPECT_EQ(args[1], Variant(true));
  }
  EXPECT_THROW(group->Call("NoSuchMember"), Error);
}

TEST(SharedPropertyTest, UsableInsideAHostCall) {
  testing::WorkerClasses classes;
  const std::string name = UniqueGroup("InCall");
  auto worker = testing::MakeWorker(testing::WorkerClasses::kRequired, [&] {
    ObjectRef manager = CreateObject(kSharedPropertyGroupManagerProgId);
    std::vector<Variant> args{Variant(name), Variant(int32_t{kLockMethod}),
                              Variant(int32_t{kReleaseProcess}), Variant()};
    ObjectRef group = manager->Invoke("CreatePropertyGroup", InvokeKind::kMethod, args).ToObject();
    group->Call("CreateProperty", {Variant("n")}).ToObject()->Put("Value", Variant(int32_t{1}));
    return group->Get("Property", {Variant("n")}).ToObject()->Get("Value");
  });
  RegisterHostComponents();
  EXPECT_EQ(worker->Run(), Variant(int32_t{1}));
  // The call's method lock on the group was given up when the call ended: another thread can
  // read it (it would wait for ever otherwise).
  Variant seen;
  std::thread([&] {
    SharedPropertyGroupManager manager;
    seen = manager.Group(name)->Property("n")->Value();
  }).join();
  EXPECT_EQ(seen, Variant(int32_t{1}));
}

}  // namespace
}  // namespace orvo::host
