// The database error classifier: its rule over SQLSTATE classes and numbers, and its dispatch.
#include "platform/errorhandle/check_ado_error.h"

#include <gtest/gtest.h>

#include "orvo/error.h"
#include "platform/automation/registry.h"
#include "platform/db/collections.h"
#include "support/expect_error.h"

namespace orvo::errorhandle {
namespace {

using ::orvo::testing::ExpectError;

const struct {
  int32_t number;
  const char* sql_state;
  bool real;
} kCases[] = {
    {-2147217900, "42S02", true},  // missing table
    {-2147467259, "23000", true},  // constraint
    {-2147467259, "08001", true},  // cannot connect
    {-2147467259, "HYT00", true},  // timeout
    {-2147467259, "22003", true},
    {-2147467259, "", true},  // no state: the number decides
    {-2147467259, "0", true},
    {0, "42000", false},  // number 0 is never a real error
    {0, "", false},
    {-2147467259, "01000", false},  // warning: PRINT, changed database context
    {-2147467259, "01004", false},  // string data truncated
    {-2147467259, "00000", false},  // success
    {5701, "01S00", false},
    {-2147467259, "10000", true},  // only the classes "00" and "01" are not errors
    {-2147467259, "02000", true},
};

TEST(IsRealError, ClassesAndNumbers) {
  for (const auto& c : kCases) {
    EXPECT_EQ(IsRealError(c.number, c.sql_state), c.real) << c.number << " " << c.sql_state;
  }
}

// The same table through the ProgID and dispatch, with the access layer's Error objects.
TEST(CheckAdoError, JudgesErrorObjectsByDispatch) {
  RegisterErrorHandleComponents();
  ObjectRef classifier = CreateObject("pellerrorhandle.checkadoerror");
  for (const auto& c : kCases) {
    auto record = std::make_shared<db::ErrorObject>(
        db::ErrorRecord{c.number, "Orvo ODBC Provider", "message", 0, c.sql_state});
    EXPECT_EQ(classifier->Call("IsError", {Variant(ObjectRef(record))}), Variant(c.real))
        << c.number << " " << c.sql_state;
  }
}

// A record object of another kind: Number and SQLState are all that is read.
class BareRecord : public Object {
 public:
  BareRecord(Variant number, Variant state) : number_(number), state_(state) {}
  std::string_view ClassName() const override { return "BareRecord"; }
  Variant Invoke(std::string_view name, InvokeKind, std::span<Variant>) override {
    if (EqualsNoCase(name, "Number")) return number_;
    if (EqualsNoCase(name, "SQLState")) return state_;
    RaiseMemberNotFound(*this, name);
  }

 private:
  Variant number_, state_;
};

TEST(CheckAdoError, MisuseFailsAsDispatchDoes) {
  CheckAdoError classifier;
  auto call = [&](std::vector<Variant> args) { return classifier.Call("IsError", args); };
  EXPECT_EQ(call({Variant(
                ObjectRef(std::make_shared<BareRecord>(Variant(int32_t{7}), Variant::Null())))}),
            Variant(true));
  static const struct {
    std::vector<Variant> args;
    int32_t number;
  } errors[] = {
      {{}, errc::kWrongArgumentCount},
      {{Variant(int32_t{1})}, errc::kObjectRequired},
      {{Variant(ObjectRef())}, errc::kObjectRequired},
      {{Variant(ObjectRef(std::make_shared<BareRecord>(Variant::Null(), Variant("42000"))))},
       errc::kInvalidUseOfNull},
  };
  for (const auto& e : errors) ExpectError([&] { call(e.args); }, e.number);
  EXPECT_THROW(classifier.Call("Classify", {}), Error);
}

}  // namespace
}  // namespace orvo::errorhandle
