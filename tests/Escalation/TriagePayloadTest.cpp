/*
 * Checks TriagePayload's JSON form: keys in field order, refusal of non-finite curve values, an
 * exact round trip, and which keys fromJson() requires, treats as optional, or ignores.
 */
#include "Escalation/TriagePayload.h"

#include <gtest/gtest.h>

#include <limits>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

// Leaves hardwareClass unset and fills only the driving curve, so both optional paths are
// exercised.
TriagePayload hangPayload() {
  TriagePayload payload;
  payload.bundleID = "com.example.editor";
  payload.appVersion = "2.1";
  payload.osVersion = "14.5";
  payload.anomalyType = "app_hung";
  payload.installSource = "user_application";
  payload.summary = "app_hung anomaly in Editor. Runs as the user's account; a regular Mac app. x/y";
  payload.metricCurves.drivingCurve = std::vector<double>{5, 12.5};
  return payload;
}

// Unlike the signature payload, keys follow field order rather than sorting, the slash in the
// summary is not escaped, and an unset hardwareClass is left out.
TEST(TriagePayloadTest, EncodesSnakeCaseKeysInFieldOrder) {
  TriagePayload payload = hangPayload();
  EXPECT_EQ(payload.encoded(),
            R"({"schema_version":"0.1.0","bundle_id":"com.example.editor","app_version":"2.1","os_version":"14.5",)"
            R"("anomaly_type":"app_hung","install_source":"user_application","summary":"app_hung anomaly in Editor. )"
            R"(Runs as the user's account; a regular Mac app. x/y","metric_curves":{"driving_metric_curve":[5.0,12.5]}})");

  // An empty hardware class counts as set, so the key appears, in its field position between
  // os_version and anomaly_type.
  payload.hardwareClass = "";
  EXPECT_NE(payload.encoded().find(R"("os_version":"14.5","hardware_class":"","anomaly_type")"), std::string::npos);
}

// An infinite curve value makes encoded() throw JsonError rather than emit invalid JSON.
TEST(TriagePayloadTest, ANonFiniteCurveValueCannotBeEncoded) {
  TriagePayload payload = hangPayload();
  payload.metricCurves.drivingCurve->push_back(std::numeric_limits<double>::infinity());
  EXPECT_THROW(payload.encoded(), JsonError);
}

TEST(TriagePayloadTest, ReadsBackWhatItWrites) {
  TriagePayload payload = hangPayload();
  EXPECT_EQ(TriagePayload::fromJson(json::parse(payload.encoded())), payload);
  payload.hardwareClass = "laptop";
  using Curve = std::vector<double>;
  // All six curves set, the last one empty, to show that an empty curve survives the round trip as
  // an empty curve and not as an absent one.
  payload.metricCurves = MetricCurves{Curve{1}, Curve{2}, Curve{3}, Curve{4}, Curve{5}, Curve{}};
  EXPECT_EQ(TriagePayload::fromJson(json::parse(payload.encoded())), payload);
}

// hardware_class may be missing or null, and unknown keys are ignored. Every other key is required
// with its exact type. metric_curves must be an object whose entries are arrays of numbers or
// null.
TEST(TriagePayloadTest, ReadingRequiresEveryKeyButTheHardwareClass) {
  const Json good = json::parse(hangPayload().encoded());
  struct Case {
    const char* what;
    const char* key;
    Json value;  // discarded value: the key is removed
    bool readable;
  };
  const Case cases[] = {
      {"no hardware_class", "hardware_class", nullptr, true},
      {"null hardware_class", "hardware_class", Json(nullptr), true},
      {"unknown key", "confidence", 0.5, true},
      {"no summary", "summary", nullptr, false},
      {"null summary", "summary", Json(nullptr), false},
      {"no schema_version", "schema_version", nullptr, false},
      {"numeric bundle_id", "bundle_id", 7, false},
      {"no app_version", "app_version", nullptr, false},
      {"no os_version", "os_version", nullptr, false},
      {"no anomaly_type", "anomaly_type", nullptr, false},
      {"no install_source", "install_source", nullptr, false},
      {"numeric hardware_class", "hardware_class", 3, false},
      {"no metric_curves", "metric_curves", nullptr, false},
      {"metric_curves an array", "metric_curves", Json::array(), false},
      {"empty metric_curves", "metric_curves", Json::object(), true},
      {"curve with a text", "metric_curves", json::parse(R"({"rss_mb":[1,"2"]})"), false},
      {"curve not an array", "metric_curves", json::parse(R"({"gpu_percent":3})"), false},
      {"null curve", "metric_curves", json::parse(R"({"gpu_percent":null,"rss_mb":[1]})"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json document = good;
    // Both "no" and "null" rows hold a null value, so the "no " prefix is what separates erasing
    // the key from setting it to JSON null.
    bool remove = c.value.is_null() && std::string(c.what).starts_with("no ");
    if (remove) {
      document.erase(c.key);
    } else {
      document[c.key] = c.value;
    }
    if (c.readable) {
      EXPECT_NO_THROW(TriagePayload::fromJson(document));
    } else {
      EXPECT_THROW(TriagePayload::fromJson(document), JsonError);
    }
  }
  // A null curve reads as absent, so only rss_mb, as rssMB, is set.
  EXPECT_EQ(TriagePayload::fromJson(json::parse(R"({"schema_version":"0.1.0","bundle_id":"b","app_version":"a",)"
                                                R"("os_version":"o","anomaly_type":"t","install_source":"s",)"
                                                R"("summary":"x","metric_curves":{"gpu_percent":null,"rss_mb":[1]}})"))
                .metricCurves,
            (MetricCurves{.rssMB = std::vector<double>{1}}));
}

}  // namespace
}  // namespace quelvaris
