/*
 * Tests CurlTransport against LoopbackServer instances on real sockets. It covers exact bytes on
 * the wire, response-size caps, status codes without redirects, loopback proxy bypass, timeouts,
 * stop requests, refused requests and refused connections. Each test builds requests with
 * requestTo or BackendRequest::make, sends them, and compares the reply and the server's recorded
 * requests. failureOf turns an expected HttpTransportError into its kind. The local
 * ScopedEnvironment sets proxy variables for one test.
 */
#include "Transport/CurlTransport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Support/LoopbackServer.h"
#include "Transport/BackendRequest.h"
#include "Transport/ServerOverridePolicy.h"

namespace quelvaris {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;

// Sets environment variables for one test and puts the previous values back afterwards.
class ScopedEnvironment {
 public:
  // Each call saves the value current at that moment, even for a name already set. The name
  // pointer is kept, not copied, so it must outlive the object.
  void set(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // Restores newest first, so a name set twice ends at its value from before the first set: the
    // saved entries run new value, then original, and the original is applied last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first, it->second->c_str(), 1);
      } else {
        unsetenv(it->first);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Only the URL is set; method, body, headers and caps keep HttpRequest's defaults.
HttpRequest requestTo(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

HttpTransportError::Kind failureOf(const HttpRequest& request, std::stop_token stop = {}) {
  try {
    CurlTransport().send(request, stop);
  } catch (const HttpTransportError& error) {
    return error.kind;
  }
  // Kind::other is also a real failure kind, so a request that wrongly succeeds is flagged by
  // ADD_FAILURE, not by the returned value.
  ADD_FAILURE() << "the request did not fail";
  return HttpTransportError::Kind::other;
}

TEST(CurlTransportTest, SendsExactlyTheRequestAndReturnsTheAnswer) {
  // The reply and the body carry embedded NUL and non-ASCII bytes. sizeof minus one drops only the
  // literal's terminator, so these bytes must pass through unchanged.
  static const char kReply[] = "{\"id\":7}\0\xff";
  ScriptedReply reply{201, std::string(kReply, sizeof kReply - 1), "application/json", {{"X-Reply", "yes"}}};
  LoopbackServer server(LoopbackServer::always(reply));
  HttpRequest request = requestTo(server.baseURL() + "/api/v1/triage?x=%2F");
  request.method = "POST";
  static const char kBody[] = "{\"a\":\"\xc3\xa9\"}\0\x01\xfe";
  request.body = std::string(kBody, sizeof kBody - 1);
  request.setHeader("Accept", "application/json");
  request.setHeader("Content-Type", "application/json");
  request.setHeader("Idempotency-Key", "0A1B2C3D-0000-4000-8000-00000000000F");
  request.setHeader("Authorization", "Bearer token");

  HttpReply answer = CurlTransport().send(request);

  ASSERT_TRUE(answer.response.has_value());
  EXPECT_EQ(answer.statusCode(), 201);
  EXPECT_EQ(answer.body, reply.body);
  ASSERT_NE(answer.response->header("x-reply"), nullptr);
  EXPECT_EQ(*answer.response->header("x-reply"), "yes");

  auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  const RecordedRequest& sent = received[0];
  EXPECT_EQ(sent.method, "POST");
  // The encoded %2F in the query must arrive as written.
  EXPECT_EQ(sent.target, "/api/v1/triage?x=%2F");
  EXPECT_EQ(sent.body, *request.body);
  for (const auto& [name, value] : request.headers) {
    SCOPED_TRACE(name);
    ASSERT_NE(sent.header(name), nullptr);
    EXPECT_EQ(*sent.header(name), value);
  }
  // Content-Length matches the body, and the transport adds no Expect or Cookie header.
  EXPECT_EQ(*sent.header("Content-Length"), std::to_string(request.body->size()));
  EXPECT_EQ(sent.header("Expect"), nullptr);
  EXPECT_EQ(sent.header("Cookie"), nullptr);
}

TEST(CurlTransportTest, SendsThePathExactlyAsWritten) {
  LoopbackServer server;
  // Dot segments, plain or percent-encoded, must reach the server without being resolved away.
  for (const char* path : {"/api/v1/discover/..", "/api/v1/discover/../../attest/challenge", "/a/./b/%2e%2e/c"}) {
    EXPECT_EQ(CurlTransport().send(requestTo(server.baseURL() + path)).statusCode(), 200) << path;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/v1/discover/..");
  EXPECT_EQ(requests[1].target, "/api/v1/discover/../../attest/challenge");
  EXPECT_EQ(requests[2].target, "/a/./b/%2e%2e/c");
}

TEST(CurlTransportTest, ABodyBeyondTheCapIsATransportFailure) {
  constexpr std::size_t kCap = 100000;
  const struct {
    std::size_t bodyBytes;
    bool accepted;
  } cases[] = {{0, true}, {kCap - 1, true}, {kCap, true}, {kCap + 1, false}, {4 * kCap, false}};
  for (const auto& c : cases) {
    // Uses a fresh server per case, so each send sees only its own reply.
    LoopbackServer server(LoopbackServer::always(ScriptedReply{200, std::string(c.bodyBytes, 'x')}));
    try {
      HttpRequest request = requestTo(server.baseURL() + "/feed");
      request.maxResponseBodyBytes = kCap;
      const HttpReply reply = CurlTransport().send(request);
      EXPECT_TRUE(c.accepted) << c.bodyBytes;
      EXPECT_EQ(reply.body.size(), c.bodyBytes);
    } catch (const HttpTransportError& error) {
      EXPECT_FALSE(c.accepted) << c.bodyBytes << ": " << error.what();
      EXPECT_EQ(error.kind, HttpTransportError::Kind::other);
    }
  }
}

// Every backend request but the feed's is for one small record: its answer is refused as soon as it passes the
// request's cap, whether its length is announced or it would never end.
TEST(CurlTransportTest, ARecordAnswerIsRefusedOnceItPassesTheRequestsCap) {
  const std::string kilobyte(1024, 'x');
  const struct {
    const char* what;
    ScriptedReply reply;
  } cases[] = {
      {"one byte beyond the cap", ScriptedReply{200, std::string(HttpRequest::kRecordBodyBytes + 1, 'x')}},
      {"a body without end", ScriptedReply{200, kilobyte, "application/json", {}, true}},
  };
  // The first case announces a body one byte over the cap. The second streams a kilobyte forever,
  // so only a check made while reading can stop it.
  for (const auto& c : cases) {
    LoopbackServer server(LoopbackServer::always(c.reply));
    // No cap is set here: the request keeps whatever make() gives, which these cases expect to be
    // at most kRecordBodyBytes.
    HttpRequest request = BackendRequest::make(server.baseURL(), "/api/v1/attest/challenge");
    try {
      CurlTransport().send(request);
      ADD_FAILURE() << c.what << ": taken whole";
    } catch (const HttpTransportError& error) {
      EXPECT_EQ(error.kind, HttpTransportError::Kind::other) << c.what << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find("larger than"), std::string::npos) << c.what << ": " << error.what();
    }
  }
  // The same answer within a larger cap is taken.
  LoopbackServer server(LoopbackServer::always(cases[0].reply));
  HttpRequest request = BackendRequest::make(server.baseURL(), "/v1/feed");
  // Raising the cap by exactly one byte is enough for the same body to be taken whole.
  request.maxResponseBodyBytes = HttpRequest::kRecordBodyBytes + 1;
  EXPECT_EQ(CurlTransport().send(request).body.size(), HttpRequest::kRecordBodyBytes + 1);
}

TEST(CurlTransportTest, AddsNoContentTypeOfItsOwn) {
  LoopbackServer server;
  struct Case {
    const char* method;
    std::optional<std::string> body;
  };
  // A POST without a body still gets Content-Length 0, which is checked on the second record
  // below.
  const Case cases[] = {{"GET", std::nullopt}, {"POST", std::nullopt}, {"POST", std::string("{}")}};
  for (const auto& c : cases) {
    HttpRequest request = requestTo(server.baseURL() + "/x");
    request.method = c.method;
    request.body = c.body;
    request.setHeader("Accept", "application/json");
    EXPECT_EQ(CurlTransport().send(request).statusCode(), 200);
  }
  auto received = server.requests();
  ASSERT_EQ(received.size(), 3u);
  for (std::size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received[i].method, cases[i].method);
    EXPECT_EQ(received[i].body, cases[i].body.value_or(""));
    EXPECT_EQ(received[i].header("Content-Type"), nullptr);
    EXPECT_EQ(*received[i].header("Accept"), "application/json");
  }
  EXPECT_EQ(*received[1].header("Content-Length"), "0");
}

TEST(CurlTransportTest, ReturnsEveryStatusAsItComesAndNeverFollowsRedirects) {
  LoopbackServer target(LoopbackServer::always(ScriptedReply{200, "redirect target", "text/plain"}));
  // Redirect statuses carry a Location that points at a second server; that server staying
  // untouched proves no redirect is followed.
  const int statuses[] = {200, 201, 202, 204, 301, 302, 303, 307, 308, 400, 401, 402, 404, 410, 429, 500, 503};
  for (int status : statuses) {
    SCOPED_TRACE(status);
    // A 204 has no content, so its scripted body is empty.
    std::string body = status == 204 ? "" : "{\"status\":" + std::to_string(status) + "}";
    LoopbackServer server(LoopbackServer::always(
        ScriptedReply{status, body, "application/json", {{"Location", target.baseURL() + "/moved"}}}));
    for (const char* method : {"GET", "POST"}) {
      HttpRequest request = requestTo(server.baseURL() + "/api/v1/triage");
      request.method = method;
      // The request goes through ServerOverridePolicy::data rather than through CurlTransport
      // directly, once for GET and once for POST.
      HttpReply reply = ServerOverridePolicy::data(request);
      EXPECT_EQ(reply.statusCode(), status);
      EXPECT_EQ(reply.body, body);
    }
  }
  EXPECT_TRUE(target.requests().empty());
}

TEST(CurlTransportTest, WorksOverEveryLoopbackSpelling) {
  LoopbackServer server4;
  std::optional<LoopbackServer> server6;
  try {
    // Binding to ::1 throws std::runtime_error where IPv6 loopback is missing, which leaves
    // server6 empty.
    server6.emplace(LoopbackServer::always(ScriptedReply{}), "::1");
  } catch (const std::runtime_error&) {
    // A machine without IPv6 loopback still checks the other two spellings.
  }
  std::vector<std::string> urls = {server4.baseURL() + "/a",
                                   "http://localhost:" + std::to_string(server4.port()) + "/a"};
  if (server6) urls.push_back(server6->baseURL() + "/a");
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    EXPECT_EQ(ServerOverridePolicy::data(requestTo(url)).statusCode(), 200);
  }
}

TEST(CurlTransportTest, LoopbackTrafficBypassesTheEnvironmentsProxy) {
  LoopbackServer proxy(LoopbackServer::always(ScriptedReply{200, "from proxy", "text/plain"}));
  LoopbackServer server(LoopbackServer::always(ScriptedReply{200, "direct", "text/plain"}));
  ScopedEnvironment environment;
  // Every proxy variable, in both lower and upper case, points at a server that would answer "from
  // proxy".
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    environment.set(name, proxy.baseURL());
  }
  // A user exception under a .invalid name, which never resolves, shows up in the merged list
  // checked at the end.
  environment.set("no_proxy", "intranet.invalid");
  environment.set("NO_PROXY", "intranet.invalid");

  std::string port = std::to_string(server.port());
  for (std::string url : {server.baseURL() + "/a", "http://localhost:" + port + "/a"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(CurlTransport().send(requestTo(url)).body, "direct");
  }
  EXPECT_TRUE(proxy.requests().empty());

  // The proxy setting itself is honoured for other hosts, so the bypass above is the loopback rule at work.
  HttpReply proxied = CurlTransport().send(requestTo("http://backend.invalid/api"));
  EXPECT_EQ(proxied.body, "from proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://backend.invalid/api");
  // The user's own exceptions still apply next to ours.
  EXPECT_EQ(CurlTransport::noProxyList(), "127.0.0.1,::1,localhost,intranet.invalid");
}

TEST(CurlTransportTest, ASlowServerRunsIntoTheRequestTimeout) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler blocks until release is set, which holds the reply back past the 0.05-second
  // timeout.
  LoopbackServer server([released](const RecordedRequest&) {
    released.wait();
    return ScriptedReply{};
  });
  HttpRequest request = requestTo(server.baseURL() + "/slow");
  request.timeoutSeconds = 0.05;
  EXPECT_EQ(failureOf(request), HttpTransportError::Kind::timedOut);
  // Unblocking the handler lets the server's destructor join its thread at the end of the test.
  release.set_value();
}

TEST(CurlTransportTest, AStopRequestEndsTheExchange) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::stop_source stop;
  // The handler requests the stop itself, so the stop arrives while the exchange is under way and
  // the server never answers.
  LoopbackServer server([released, &stop](const RecordedRequest&) {
    stop.request_stop();
    released.wait();
    return ScriptedReply{};
  });
  EXPECT_EQ(failureOf(requestTo(server.baseURL() + "/hang"), stop.get_token()), HttpTransportError::Kind::cancelled);
  release.set_value();

  // Already stopped: nothing is sent.
  LoopbackServer untouched;
  // The token stays stopped, so this send must give up before connecting.
  EXPECT_EQ(failureOf(requestTo(untouched.baseURL()), stop.get_token()), HttpTransportError::Kind::cancelled);
  EXPECT_TRUE(untouched.requests().empty());
}

TEST(CurlTransportTest, RefusesRequestsItMustNotSend) {
  LoopbackServer server;
  struct Case {
    const char* what;
    HttpRequest request;
    HttpTransportError::Kind kind;
  };
  HttpRequest crlf = requestTo(server.baseURL());
  crlf.setHeader("Authorization", "Bearer x\r\nX-Injected: 1");
  HttpRequest badName = requestTo(server.baseURL());
  badName.setHeader("Bad Name", "x");
  HttpRequest nul = requestTo(server.baseURL());
  nul.setHeader("X-Token", std::string("a\0b", 3));
  // This is the host and port with the scheme cut off, so the ftp case targets the same live
  // server.
  std::string hostPort = server.baseURL().substr(std::string("http://").size());
  const Case cases[] = {
      {"CR LF in a value", crlf, HttpTransportError::Kind::invalidRequest},
      {"space in a name", badName, HttpTransportError::Kind::invalidRequest},
      {"NUL in a value", nul, HttpTransportError::Kind::invalidRequest},
      {"ftp scheme", requestTo("ftp://" + hostPort + "/"), HttpTransportError::Kind::invalidRequest},
      {"file scheme", requestTo("file:///etc/hostname"), HttpTransportError::Kind::invalidRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failureOf(c.request), c.kind);
  }
  // None of the refused requests reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(CurlTransportTest, ANonListeningPortCannotConnect) {
  std::string url;
  {
    // The server is destroyed at the end of this block, which closes the port its URL names.
    LoopbackServer gone;
    url = gone.baseURL() + "/x";
  }
  EXPECT_EQ(failureOf(requestTo(url)), HttpTransportError::Kind::cannotConnect);
}

}  // namespace
}  // namespace quelvaris
