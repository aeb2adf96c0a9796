/*
 * Checks PendingSubmission, which pairs a TriagePayload with an idempotency key and an optional
 * accepted ID. Its JSON form uses camelCase field names around the payload's own wire keys, and
 * reading it back is strict, throwing JsonError on any bad field.
 */
#include "Escalation/PendingSubmission.h"

#include <gtest/gtest.h>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

TriagePayload payload() {
  TriagePayload payload;
  payload.bundleID = "b";
  payload.appVersion = "unknown";
  payload.osVersion = "6.1";
  payload.anomalyType = "app_hung";
  payload.installSource = "other";
  payload.summary = "s";
  // An empty driving curve makes metric_curves write its key, which the exact text below expects.
  payload.metricCurves.drivingCurve = std::vector<double>{};
  return payload;
}

TEST(PendingSubmissionTest, ANewSubmissionHasAFreshKeyAndNoId) {
  PendingSubmission first(payload());
  PendingSubmission second(payload());
  EXPECT_NE(first.idempotencyKey, second.idempotencyKey);
  EXPECT_EQ(first.acceptedID, std::nullopt);
  EXPECT_EQ(first.payload, payload());
}

TEST(PendingSubmissionTest, JsonKeepsTheFieldNamesAndThePayloadsWireKeys) {
  // A fixed key makes the written text predictable; unset payload fields such as the hardware
  // class are left out.
  PendingSubmission submission(*UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), payload(), std::nullopt);
  EXPECT_EQ(json::dump(submission.toJson()),
            R"({"idempotencyKey":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","payload":{"schema_version":"0.1.0",)"
            R"("bundle_id":"b","app_version":"unknown","os_version":"6.1","anomaly_type":"app_hung",)"
            R"("install_source":"other","summary":"s","metric_curves":{"driving_metric_curve":[]}}})");
  EXPECT_EQ(PendingSubmission::fromJson(json::parse(json::dump(submission.toJson()))), submission);

  // The accepted ID is written last and must come back as the same exact integer.
  submission.acceptedID = 9007199254740993;
  std::string text = json::dump(submission.toJson());
  EXPECT_TRUE(text.ends_with(R"(,"acceptedID":9007199254740993})"));
  EXPECT_EQ(PendingSubmission::fromJson(json::parse(text)), submission);
}

TEST(PendingSubmissionTest, ReadingIsStrict) {
  Json good = json::parse(json::dump(PendingSubmission(payload()).toJson()));
  struct Case {
    const char* what;
    const char* key;
    Json value;
    bool remove;
    bool readable;
  };
  // A null or negative integer ID still reads. A fraction or a quoted number throws, as does a
  // missing or non-UUID key or a missing or incomplete payload.
  const Case cases[] = {
      {"null acceptedID", "acceptedID", nullptr, false, true},
      {"integer acceptedID", "acceptedID", -4, false, true},
      {"fractional acceptedID", "acceptedID", 4.5, false, false},
      {"text acceptedID", "acceptedID", "4", false, false},
      {"no key", "idempotencyKey", nullptr, true, false},
      {"key not a UUID", "idempotencyKey", "abc", false, false},
      {"no payload", "payload", nullptr, true, false},
      {"payload without summary", "payload", json::parse(R"({"schema_version":"0.1.0"})"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json document = good;
    if (c.remove) {
      document.erase(c.key);
    } else {
      document[c.key] = c.value;
    }
    if (c.readable) {
      EXPECT_NO_THROW(PendingSubmission::fromJson(document));
    } else {
      EXPECT_THROW(PendingSubmission::fromJson(document), JsonError);
    }
  }
}

}  // namespace
}  // namespace quelvaris
