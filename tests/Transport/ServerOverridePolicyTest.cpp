#include "Transport/ServerOverridePolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quelvaris {
namespace {

struct AddressCase {
  const char* text;
  bool loopback;
  bool secure;
  bool allowedInDebug;
  bool allowedInRelease;
};

// One table for every address rule: isLoopback, the secure-transport test, and whether the text is an acceptable
// override in a debug and a release build.
const AddressCase kAddresses[] = {
    // text                                   loop   secure debug  release
    {"http://localhost:8080",                 true,  true,  true,  true},
    {"http://localhost:3000",                 true,  true,  true,  true},
    {"http://127.0.0.1",                      true,  true,  true,  true},
    {"http://[::1]:9000",                     true,  true,  true,  true},
    {"http://[::1]/api",                      true,  true,  true,  true},
    {"http://localhost:",                     true,  true,  true,  true},
    {"https://localhost/base",                true,  true,  true,  true},
    {"HTTP://localhost",                      true,  false, true,  true},
    {"ftp://localhost",                       true,  false, false, false},
    {"http://192.168.1.5",                    false, false, true,  false},
    {"http://10.0.0.2",                       false, false, true,  false},
    {"https://192.0.2.10",                    false, true,  true,  false},
    {"HTTPS://192.0.2.10",                    false, false, true,  false},
    {"https://example.com:443/api/",          false, true,  true,  false},
    {"https://192.0.2.10/?a=1",               false, true,  false, false},
    {"https://192.0.2.10/#top",               false, true,  false, false},
    {"https://192.0.2.10?",                   false, true,  false, false},
    {"http://localhost/?debug=1",             true,  true,  false, false},
    // Credentials in any form are refused, loopback or not.
    {"https://user:pass@example.com",         false, false, false, false},
    {"https://@example.com",                  false, false, false, false},
    {"http://evil.example@localhost",         true,  false, false, false},
    {"http://localhost@evil.example",         false, false, false, false},
    // Only the exact spellings of the loopback hosts count.
    {"http://LOCALHOST",                      false, false, true,  false},
    {"http://%6Cocalhost",                    false, false, true,  false},
    {"http://localhost.",                     false, false, true,  false},
    {"http://localhost.evil.example",         false, false, true,  false},
    {"http://127.0.0.1.evil.example",         false, false, true,  false},
    {"http://127.1",                          false, false, true,  false},
    {"http://[0:0:0:0:0:0:0:1]",              false, false, true,  false},
    // Text that is not a URL, or has no host.
    {"",                                      false, false, false, false},
    {"localhost:8080",                        false, false, false, false},
    {"//localhost/api",                       true,  false, false, false},
    {"https://",                              false, false, false, false},
    {"https:///api",                          false, false, false, false},
    {"http://[::1",                           false, false, false, false},
    {"http://[localhost]",                    false, false, false, false},
    {"http://127.0.0.1:99999",                false, false, false, false},
    {"http://127.0.0.1:80x",                  false, false, false, false},
    {"http://local host",                     false, false, false, false},
    {"http://evil.example\\@localhost",       false, false, false, false},
    {"http://127.0.0.1/\r\nHost: evil",       false, false, false, false},
    {"https://ex\xC3\xA4mple.com",            false, false, false, false},
    {"http://localhost/%zz",                  false, false, false, false},
};

TEST(ServerOverridePolicyTest, JudgesAddressesByTheirRawText) {
  for (const auto& address : kAddresses) {
    SCOPED_TRACE(address.text);
    EXPECT_EQ(ServerOverridePolicy::isLoopback(address.text), address.loopback);
    bool secure = true;
    try {
      ServerOverridePolicy::assertSecureTransport(address.text);
    } catch (const ServerOverridePolicy::TransportError& error) {
      EXPECT_EQ(error.kind, ServerOverridePolicy::TransportError::Kind::insecureURL);
      secure = false;
    }
    EXPECT_EQ(secure, address.secure);
    EXPECT_EQ(ServerOverridePolicy::isAllowedOverride(address.text, true), address.allowedInDebug);
    EXPECT_EQ(ServerOverridePolicy::isAllowedOverride(address.text, false), address.allowedInRelease);
  }
}

TEST(ServerOverridePolicyTest, LoopbackHostsAreExactlyThree) {
  EXPECT_EQ(ServerOverridePolicy::loopbackHosts(),
            (std::set<std::string, std::less<>>{"localhost", "127.0.0.1", "::1"}));
}

TEST(ServerOverridePolicyTest, ResolvePrefersAllowedEnvironmentThenOverrideThenDefault) {
  const std::string fallback(ServerOverridePolicy::defaultBaseURL());
  struct Case {
    std::optional<std::string> environment;
    std::optional<std::string> developerOverride;
    bool isDebug;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true, fallback},
      {std::nullopt, std::nullopt, false, fallback},
      {"http://10.0.0.2", std::nullopt, true, "http://10.0.0.2"},
      {"http://10.0.0.2", "http://localhost:3000", true, "http://10.0.0.2"},
      {"ftp://10.0.0.2", "https://192.0.2.10", true, "https://192.0.2.10"},
      {"https://192.0.2.10/?a=1", std::nullopt, true, fallback},
      // A release build ignores the environment, even a valid loopback value.
      {"http://localhost:8080", std::nullopt, false, fallback},
      {"http://localhost:8080", "http://localhost:3000", false, "http://localhost:3000"},
      {std::nullopt, "https://192.0.2.10", false, fallback},
      {std::nullopt, "https://192.0.2.10#x", true, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment.value_or("-") + " | " + c.developerOverride.value_or("-"));
    EXPECT_EQ(ServerOverridePolicy::resolve(c.environment, c.developerOverride, c.isDebug), c.expected);
  }
}

TEST(ServerOverridePolicyTest, DefaultBaseAddressPassesTheSecureTransportTest) {
  EXPECT_TRUE(std::string(ServerOverridePolicy::defaultBaseURL()).starts_with("https://"));
  EXPECT_NO_THROW(ServerOverridePolicy::assertSecureTransport(ServerOverridePolicy::defaultBaseURL()));
}

// Records what reaches the transport instead of sending it.
class RecordingTransport final : public HttpTransport {
 public:
  HttpReply send(const HttpRequest& request, std::stop_token) override {
    sent.push_back(request);
    return HttpReply{"ok", HttpResponse{200, {}}};
  }
  std::vector<HttpRequest> sent;
};

TEST(ServerOverridePolicyTest, DataRefusesInsecureRequestsBeforeTheTransport) {
  struct Case {
    const char* url;
    bool sent;
  };
  const Case cases[] = {
      {"", false},
      {"http://10.0.0.2/api/v1/triage", false},
      {"https://user:pw@example.com/api", false},
      {"HTTPS://example.com/api", false},
      {"https://example.com/api/v1/triage", true},
      {"http://127.0.0.1:8080/api/v1/triage?x=1#f", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingTransport transport;
    HttpRequest request;
    request.url = c.url;
    if (c.sent) {
      HttpReply reply = ServerOverridePolicy::data(request, transport);
      EXPECT_EQ(reply.body, "ok");
      ASSERT_EQ(transport.sent.size(), 1u);
      EXPECT_EQ(transport.sent[0], request);
    } else {
      EXPECT_THROW(ServerOverridePolicy::data(request, transport), ServerOverridePolicy::TransportError);
      EXPECT_TRUE(transport.sent.empty());
    }
  }
}

}  // namespace
}  // namespace quelvaris
