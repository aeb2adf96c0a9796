/*
 * Checks how BackendRequest joins a base URL and an endpoint path, which method, headers and
 * timeout make() gives, and how setHeader replaces fields by name.
 */
#include "Transport/BackendRequest.h"

#include <gtest/gtest.h>

namespace quelvaris {
namespace {

TEST(BackendRequestTest, AppendsTheEndpointPathWithExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  // Trailing slashes on the base collapse to one, a query on the base moves after the appended
  // path, and a string that is not a URL is simply joined.
  const Case cases[] = {
      {"https://api.example.com", "/api/v1/triage", "https://api.example.com/api/v1/triage"},
      {"https://api.example.com/", "/api/v1/triage", "https://api.example.com/api/v1/triage"},
      {"https://api.example.com/prefix", "/api/v1/triage", "https://api.example.com/prefix/api/v1/triage"},
      {"https://api.example.com/prefix//", "/api/v1/triage/42", "https://api.example.com/prefix/api/v1/triage/42"},
      {"http://[::1]:9000", "/v1/feed", "http://[::1]:9000/v1/feed"},
      {"http://localhost:8080/base?x=1", "/api/v1/triage", "http://localhost:8080/base/api/v1/triage?x=1"},
      {"not a url", "/api/v1/triage", "not a url/api/v1/triage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(BackendRequest::endpointURL(c.base, c.path), c.expected);
  }
}

TEST(BackendRequestTest, PostsBodiesAsJsonAndGetsOtherwise) {
  // A body makes a POST carrying both Accept and Content-Type; the GET below, with no body,
  // carries Accept alone.
  HttpRequest post = BackendRequest::make("https://h/", "/api/v1/triage", std::string("{\"a\":1}"));
  EXPECT_EQ(post.url, "https://h/api/v1/triage");
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, "{\"a\":1}");
  EXPECT_EQ(post.timeoutSeconds, 60);
  EXPECT_EQ(post.headers, (HttpHeaders{{"Accept", "application/json"}, {"Content-Type", "application/json"}}));

  HttpRequest get = BackendRequest::make("https://h", "/api/v1/triage/7");
  EXPECT_EQ(get.url, "https://h/api/v1/triage/7");
  EXPECT_EQ(get.method, "GET");
  EXPECT_FALSE(get.body.has_value());
  EXPECT_EQ(get.timeoutSeconds, 60);
  EXPECT_EQ(get.headers, (HttpHeaders{{"Accept", "application/json"}}));
}

TEST(BackendRequestTest, SetHeaderReplacesAFieldOfTheSameNameInPlace) {
  HttpRequest request = BackendRequest::make("https://h", "/x");
  request.setHeader("Authorization", "Bearer a");
  request.setHeader("accept", "text/plain");
  request.setHeader("AUTHORIZATION", "Bearer b");
  // Names match without regard to case, and a replacement keeps the first spelling and position:
  // "accept" updates the Accept field from make(), and "AUTHORIZATION" keeps "Authorization".
  EXPECT_EQ(request.headers, (HttpHeaders{{"Accept", "text/plain"}, {"Authorization", "Bearer b"}}));
  ASSERT_NE(request.header("authorization"), nullptr);
  EXPECT_EQ(*request.header("authorization"), "Bearer b");
  EXPECT_EQ(request.header("Content-Type"), nullptr);
}

}  // namespace
}  // namespace quelvaris
