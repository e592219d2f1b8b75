#include "platform/automation/registry.h"

#include <gtest/gtest.h>

#include "orvo/error.h"
#include "support/expect_error.h"

namespace orvo {
namespace {

using ::orvo::testing::_;
using ::orvo::testing::ExpectError;

struct Widget : Object {
  std::string_view ClassName() const override { return "Widget"; }
};

TEST(ComponentRegistry, CreatesByProgIdWithoutRegardToCase) {
  ScopedRegistration reg("Test.Widget", [] { return std::make_shared<Widget>(); });
  EXPECT_NE(CreateObject("Test.Widget"), nullptr);
  EXPECT_NE(CreateObject("TEST.widget"), nullptr);
  EXPECT_NE(CreateObject("Test.Widget"), CreateObject("Test.Widget"));  // a new object each time
}

TEST(ComponentRegistry, FailuresAreCannotCreateObject) {
  static const struct {
    const char* name;
    ObjectFactory factory;
  } cases[] = {
      {"unknown", nullptr},
      {"returns nothing", [] { return ObjectRef(); }},
      {"throws", []() -> ObjectRef { throw std::runtime_error("boom"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedRegistration reg("Test.Failing", c.factory);
    ExpectError([] { CreateObject("Test.Failing"); }, errc::kCannotCreateObject, _,
                "部件不能创建对象");
  }
}

TEST(ComponentRegistry, ScopedRegistrationRestoresThePrevious) {
  ComponentRegistry::Instance().Register(
      {"Test.Kept", "{1}", [] { return std::make_shared<Widget>(); }});
  {
    ScopedRegistration gone("test.kept", nullptr);
    EXPECT_THROW(CreateObject("Test.Kept"), Error);
  }
  EXPECT_NE(CreateObject("Test.Kept"), nullptr);
  EXPECT_EQ(ComponentRegistry::Instance().Find("Test.Kept")->class_id, "{1}");
  ComponentRegistry::Instance().Unregister("Test.Kept");
}

}  // namespace
}  // namespace orvo
