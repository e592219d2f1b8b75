// Brix Dictionary, Vector and Utility: direct calls, dispatch and creation by ProgID.
#include "orvo/brix.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvo/error.h"
#include "platform/automation/registry.h"
#include "platform/brix/brix.h"
#include "support/expect_error.h"

namespace orvo::brix {
namespace {

using ::orvo::testing::ExpectError;

TEST(DictionaryTest, KeepsFirstStoredOrderAndReplacesInPlace) {
  Dictionary d;
  d.SetValue("b", Variant(int32_t{1}));
  d.SetValue("a", Variant("x"));
  d.SetValue("c", Variant::Null());
  d.SetValue("b", Variant(int32_t{2}));  // replaced, keeps its place
  EXPECT_EQ(d.Keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(d.Count(), 3);
  EXPECT_EQ(d.Value("b"), Variant(int32_t{2}));
  EXPECT_TRUE(d.Value("c").is_null());
}

TEST(DictionaryTest, AbsentKeyIsEmptyAndKeysAreCaseSensitive) {
  Dictionary d{{"FWBInterID", Variant(int32_t{7})}};
  EXPECT_TRUE(d.Value("missing").is_empty());
  EXPECT_TRUE(d.Value("fwbinterid").is_empty());
  EXPECT_TRUE(d.Exists("FWBInterID"));
  EXPECT_FALSE(d.Exists("fwbinterid"));
  EXPECT_FALSE(d.Exists("missing"));
  // A lookup does not add the key.
  EXPECT_EQ(d.Count(), 1);
}

TEST(DictionaryTest, SetObjectStoresTheReferenceNotACopy) {
  Dictionary d;
  auto inner = std::make_shared<Dictionary>();
  d.SetObject("rs", inner);
  inner->SetValue("later", Variant(true));
  auto back = ObjectAs<Dictionary>(d.Value("rs"));
  ASSERT_EQ(back, inner);
  EXPECT_TRUE(back->Exists("later"));
}

TEST(DictionaryTest, DispatchMembers) {
  auto d = std::make_shared<Dictionary>();
  Object& o = *d;
  o.Call("SetValue", {Variant("k"), Variant(int16_t{3})});
  std::vector<Variant> put{Variant("p"), Variant("v")};
  o.Invoke("", InvokeKind::kPropertyPut, put);  // d("p") = "v"
  auto child = std::make_shared<Vector>();
  std::vector<Variant> put_ref{Variant("o"), Variant(child)};
  o.Invoke("", InvokeKind::kPropertyPutRef, put_ref);  // Set d("o") = child
  o.Call("SetObject", {Variant("n"), Variant(ObjectRef())});

  EXPECT_EQ(o.CallDefault({Variant("k")}), Variant(int16_t{3}));
  EXPECT_EQ(o.Get("Item", {Variant("p")}), Variant("v"));
  EXPECT_EQ(o.Call("Value", {Variant("o")}).object(), child);
  EXPECT_TRUE(o.CallDefault({Variant("absent")}).is_empty());
  EXPECT_EQ(o.Get("Count"), Variant(int32_t{4}));
  // The key test with its optional second argument left out, and given.
  EXPECT_EQ(o.Call("Exists", {Variant("k"), Variant::Missing()}), Variant(true));
  EXPECT_EQ(o.Call("exists", {Variant("K")}), Variant(false));
  auto keys = ObjectAs<Vector>(o.Get("Keys"));
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->Count(), 4);
  EXPECT_EQ(keys->Item(1), Variant("k"));
  EXPECT_EQ(keys->Item(4), Variant("n"));
}

TEST(DictionaryTest, DispatchErrors) {
  auto d = std::make_shared<Dictionary>();
  const struct {
    const char* what;
    std::function<void()> call;
    int32_t number;
  } cases[] = {
      {"unknown member", [&] { d->Call("Remove", {Variant("k")}); }, errc::kMemberNotFound},
      {"value without key", [&] { d->CallDefault({}); }, errc::kWrongArgumentCount},
      {"Null key", [&] { d->CallDefault({Variant::Null()}); }, errc::kInvalidUseOfNull},
      {"SetObject of a number",
       [&] {
         d->Call("SetObject", {Variant("k"), Variant(int32_t{1})});
       },
       errc::kObjectRequired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectError(c.call, c.number);
  }
  EXPECT_EQ(d->Count(), 0);
}

TEST(VectorTest, PositionsRunFromOneToCount) {
  Vector v{Variant("first"), Variant(int32_t{2})};
  v.Add(Variant::Null());
  EXPECT_EQ(v.Count(), 3);
  EXPECT_EQ(v.Item(1), Variant("first"));
  EXPECT_TRUE(v.Item(3).is_null());
  for (int32_t outside : {0, -1, 4, INT32_MAX}) {
    SCOPED_TRACE(outside);
    ExpectError([&] { v.Item(outside); }, errc::kSubscriptOutOfRange);
  }
}

TEST(VectorTest, DispatchMembers) {
  auto v = std::make_shared<Vector>();
  auto record = std::make_shared<Dictionary>();
  v->Call("Add", {Variant(record)});
  EXPECT_EQ(v->Get("Count"), Variant(int32_t{1}));
  // Positions given as other numeric types are converted, as late-bound callers pass them.
  EXPECT_EQ(v->CallDefault({Variant(int16_t{1})}).object(), record);
  EXPECT_EQ(v->Get("Item", {Variant(1.0)}).object(), record);
  ExpectError([&] { v->CallDefault({Variant(int32_t{2})}); }, errc::kSubscriptOutOfRange);
}

TEST(UtilityTest, ValueOrDefaultReplacesNullAndEmptyOnly) {
  const Variant zero(int16_t{0});
  auto object = std::make_shared<Dictionary>();
  const struct {
    const char* what;
    Variant value;
    Variant expected;
  } cases[] = {
      {"Null", Variant::Null(), zero},
      {"Empty", Variant(), zero},
      {"zero", Variant(int32_t{0}), Variant(int32_t{0})},
      {"empty text", Variant(""), Variant("")},
      {"False", Variant(false), Variant(false)},
      {"a number", Variant(int32_t{12}), Variant(int32_t{12})},
      {"Nothing", Variant(ObjectRef()), Variant(ObjectRef())},
      {"an object", Variant(object), Variant(object)},
  };
  const Utility& u = ThisThreadUtility();
  for (const auto& c : cases) {
    EXPECT_EQ(u.ValueOrDefault(c.value, zero), c.expected) << c.what;
  }
  auto dispatch = std::make_shared<Utility>();
  EXPECT_EQ(dispatch->Call("ValueOrDefault", {Variant::Null(), zero}), zero);
  ExpectError([&] { dispatch->Call("ValueOrDefault", {Variant::Null()}); },
              errc::kWrongArgumentCount);
}

TEST(UtilityTest, OneObjectPerThread) {
  Utility* here = &ThisThreadUtility();
  EXPECT_EQ(&ThisThreadUtility(), here);
  Utility* there = nullptr;
  std::thread([&] { there = &ThisThreadUtility(); }).join();
  EXPECT_NE(there, here);
}

TEST(BrixRegistrationTest, ClassesAreCreatableByProgId) {
  RegisterBrixComponents();
  RegisterBrixComponents();  // twice is harmless
  EXPECT_NE(ObjectAs<Dictionary>(Variant(CreateObject("Brix.Dictionary"))), nullptr);
  EXPECT_NE(ObjectAs<Vector>(Variant(CreateObject("brix.vector"))), nullptr);
  EXPECT_NE(ObjectAs<Utility>(Variant(CreateObject("Brix.Utility"))), nullptr);
  // Each creation is a new object.
  EXPECT_NE(CreateObject("Brix.Dictionary"), CreateObject("Brix.Dictionary"));
}

}  // namespace
}  // namespace orvo::brix
