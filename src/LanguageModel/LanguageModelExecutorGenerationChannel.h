#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "LanguageModel/Transcript.h"

namespace quelvaris {

// Where a model's executor sends its answer for one turn, as events: text appended to the response, or tool calls
// that the session runs before it asks for the next turn. The session reads the events after the executor's
// respond returns; one channel serves one turn on one thread.
class LanguageModelExecutorGenerationChannel {
 public:
  struct AppendText {
    std::string text;
    std::optional<std::string> segmentID;
    std::int64_t tokenCount = 0;
    friend bool operator==(const AppendText&, const AppendText&) = default;
  };
  struct ResponseEvent {
    std::optional<std::string> entryID;
    AppendText action;
    friend bool operator==(const ResponseEvent&, const ResponseEvent&) = default;
  };
  struct ToolCallsEvent {
    std::vector<Transcript::ToolCall> calls;
    friend bool operator==(const ToolCallsEvent&, const ToolCallsEvent&) = default;
  };
  using Event = std::variant<ResponseEvent, ToolCallsEvent>;

  void send(ResponseEvent event) { events_.emplace_back(std::in_place_type<ResponseEvent>, std::move(event)); }
  void send(ToolCallsEvent event) { events_.emplace_back(std::in_place_type<ToolCallsEvent>, std::move(event)); }
  const std::vector<Event>& events() const { return events_; }

 private:
  std::vector<Event> events_;
};

}  // namespace quelvaris
