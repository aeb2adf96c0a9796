/*
 * The platform returned by LanguageModelPlatform::system() offers no usable model: it reports
 * platformUnsupported, has no token counting, fails session requests with modelUnavailable and
 * offers no Private Cloud Compute. Through the fake platform, an entitlement is held only when its
 * read succeeds and the value is the JSON boolean true. The last test pins the text form of each
 * unavailable reason.
 */
#include "LanguageModel/LanguageModelPlatform.h"

#include <gtest/gtest.h>

#include "Foundation/Json.h"
#include "LanguageModel/GenerationError.h"
#include "LanguageModel/LanguageModelSession.h"
#include "Support/FakeLanguageModelPlatform.h"

namespace quelvaris {
namespace {

TEST(LanguageModelPlatformTest, TheSystemPlatformHasNoModel) {
  const LanguageModelPlatform& platform = LanguageModelPlatform::system();
  const auto model = platform.defaultModel();
  EXPECT_EQ(model->availability(),
            ModelAvailability::unavailable(ModelAvailability::UnavailableReason::platformUnsupported));
  EXPECT_FALSE(model->offersTokenCounting());
  // tokenCount throws instead of returning a count when the platform offers none.
  EXPECT_THROW(model->tokenCount(Instructions{"x"}), GenerationError);

  LanguageModelSession session(model, {}, "Be brief.");
  try {
    session.respondText("Hello.");
    ADD_FAILURE() << "the system model answered";
  } catch (const GenerationError& error) {
    EXPECT_EQ(error.kind(), GenerationError::Kind::modelUnavailable);
    // The message takes the form "kind: reason".
    EXPECT_STREQ(error.what(), "modelUnavailable: platformUnsupported");
  }

  EXPECT_FALSE(platform.offersPrivateCloudCompute());
  EXPECT_FALSE(platform.makePrivateCloudComputeModel()->availability().isAvailable());
  EXPECT_FALSE(platform.holdsEntitlement(LanguageModelPlatform::privateCloudComputeEntitlement));
}

TEST(LanguageModelPlatformTest, OnlyABooleanTrueEntitlementCounts) {
  struct Case {
    Json value;
    bool fails;
    bool holds;
  };
  // Each case is the entitlement value, whether reading it fails, and whether it should be held. A
  // read failure gives false even when the value is true, and the string "true", the number 1 and
  // null do not count.
  const std::vector<Case> cases = {
      {true, false, true}, {false, false, false}, {"true", false, false},
      {1, false, false},   {nullptr, false, false}, {true, true, false},
  };
  for (const Case& c : cases) {
    testing::FakeLanguageModelPlatform platform;
    platform.privateCloudEntitlement = c.value;
    platform.entitlementReadFails = c.fails;
    EXPECT_EQ(platform.holdsEntitlement(LanguageModelPlatform::privateCloudComputeEntitlement), c.holds)
        << c.value.dump() << (c.fails ? " (read fails)" : "");
  }
}

TEST(LanguageModelPlatformTest, UnavailableReasonsHaveTextForms) {
  using Reason = ModelAvailability::UnavailableReason;
  EXPECT_EQ(ModelAvailability::text(Reason::deviceNotEligible), "deviceNotEligible");
  EXPECT_EQ(ModelAvailability::text(Reason::modelNotEnabled), "modelNotEnabled");
  EXPECT_EQ(ModelAvailability::text(Reason::modelNotReady), "modelNotReady");
  EXPECT_EQ(ModelAvailability::text(Reason::platformUnsupported), "platformUnsupported");
  // available() is the one state that reports isAvailable.
  EXPECT_TRUE(ModelAvailability::available().isAvailable());
}

}  // namespace
}  // namespace quelvaris
