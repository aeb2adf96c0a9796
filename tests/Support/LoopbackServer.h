#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Transport/HttpHeaders.h"

namespace quelvaris::testing {

// One request as the loopback server received it.
struct RecordedRequest {
  std::string method;
  // The request target exactly as sent ("/api/v1/triage/42"; an absolute URL when sent to a proxy).
  std::string target;
  // Header fields as received (order not kept).
  HttpHeaders headers{};
  std::string body;

  // The value of `name` (ASCII case ignored), or nullptr.
  const std::string* header(std::string_view name) const;
};

// What the loopback server answers.
struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  HttpHeaders headers{};
  // Sends `body` over and over without end (chunked, no announced length), for a client that must stop reading
  // on its own.
  bool endless = false;
};

// An HTTP server on a loopback address and a free port, for tests of real HTTP clients. Every request, whatever
// its method and target, is recorded and answered by the handler. Runs on its own threads; stops (and waits for
// handlers to return) when destroyed. Connections are closed after each answer.
class LoopbackServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  // Listens on `host` ("127.0.0.1" or "::1"). Throws std::runtime_error when it cannot bind.
  explicit LoopbackServer(Handler handler = always(ScriptedReply{}), const std::string& host = "127.0.0.1");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" or "http://[::1]:<port>".
  std::string baseURL() const;
  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;

  // Answers every request with `reply`.
  static Handler always(ScriptedReply reply);
  // Answers the n-th request with the n-th reply; the last reply repeats once the list is used up.
  static Handler sequence(std::vector<ScriptedReply> replies);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quelvaris::testing
