/*
 * Runs a cpp-httplib server on a background thread and routes every method and path to one lambda.
 * That lambda records the request under a mutex, then builds the answer from the test's handler.
 * State sits behind a unique_ptr, so the lambda and the thread can hold a reference to it that
 * stays valid. The destructor stops the server and joins the thread. always() and sequence() build
 * the usual handlers.
 */
#include "Support/LoopbackServer.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quelvaris::testing {

const std::string* RecordedRequest::header(std::string_view name) const {
  auto found = findHeader(headers, name);
  return found == headers.end() ? nullptr : &found->second;
}

struct LoopbackServer::State {
  httplib::Server server;
  std::string host;
  int port = 0;
  Handler handler;
  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  std::thread thread;
};

LoopbackServer::LoopbackServer(Handler handler, const std::string& host) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.host = host;
  state.handler = std::move(handler);
  // Allows one request per connection, so each answer closes its connection.
  state.server.set_keep_alive_max_count(1);
  // Regular routes rather than a pre-routing hook: only they see the request body.
  auto answer = [&state](const httplib::Request& request, httplib::Response& response) {
    // The request is stored before the handler runs, so requests() already shows a request whose
    // handler is still blocked.
    RecordedRequest recorded{request.method, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
    {
      std::lock_guard lock(state.mutex);
      state.requests.push_back(recorded);
    }
    ScriptedReply reply = state.handler(recorded);
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.endless) {
      // Ends only when the client goes away and a write fails.
      response.set_chunked_content_provider(reply.contentType, [body = reply.body](std::size_t, httplib::DataSink& sink) {
        return sink.write(body.data(), body.size());
      });
    } else {
      response.set_content(reply.body, reply.contentType.c_str());
    }
  };
  const std::string everything = ".*";
  state.server.Get(everything, answer)
      .Post(everything, answer)
      .Put(everything, answer)
      .Patch(everything, answer)
      .Delete(everything, answer)
      .Options(everything, answer);
  // bind_to_any_port picks a free port and returns a non-positive value on failure.
  state.port = state.server.bind_to_any_port(host);
  if (state.port <= 0) throw std::runtime_error("loopback server could not bind to " + host);
  state.thread = std::thread([&state] { state.server.listen_after_bind(); });
  // stop() only acts on a running server, so the destructor must not be able to run before the loop has started.
  while (!state.server.is_running()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

LoopbackServer::~LoopbackServer() {
  state_->server.stop();
  state_->thread.join();
}

int LoopbackServer::port() const { return state_->port; }

std::string LoopbackServer::baseURL() const {
  bool ipv6 = state_->host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + state_->host + "]" : state_->host) + ":" + std::to_string(state_->port);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

LoopbackServer::Handler LoopbackServer::always(ScriptedReply reply) {
  return [reply](const RecordedRequest&) { return reply; };
}

LoopbackServer::Handler LoopbackServer::sequence(std::vector<ScriptedReply> replies) {
  // The counter and mutex sit in shared_ptrs, so every copy of the returned std::function advances
  // the same position.
  auto next = std::make_shared<std::size_t>(0);
  auto mutex = std::make_shared<std::mutex>();
  return [replies = std::move(replies), next, mutex](const RecordedRequest&) {
    std::lock_guard lock(*mutex);
    // Clamps to the last reply: with three replies, requests one to five get replies 0, 1, 2, 2,
    // 2. An empty list wraps size()-1 to the largest size_t, so at() throws std::out_of_range.
    std::size_t index = std::min(*next, replies.size() - 1);
    ++*next;
    return replies.at(index);
  };
}

}  // namespace quelvaris::testing
