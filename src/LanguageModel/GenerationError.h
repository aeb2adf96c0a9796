#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quelvaris {

// A failure of a language-model operation: a session's request, a token count, or the conversion of generated
// content into a value. Callers of the model treat every kind alike (they fall back to what they know without a
// model), so the kinds exist for tests and for the text form of the error.
class GenerationError : public std::runtime_error {
 public:
  enum class Kind {
    modelUnavailable,           // the model cannot serve requests (see its availability)
    exceededContextWindowSize,  // instructions, prompt, tools and answer do not fit the context
    decodingFailure,            // the content does not have the shape the schema or the caller expects
    guardrailViolation,         // the model's safety rules refused the request or its answer
    refusal,                    // the model declined to answer
    rateLimited,                // too many requests for now
    concurrentRequests,         // the session is already answering another request
    toolCallFailed,             // a tool the model called failed, or the model called an unknown tool
    tokenCountingUnavailable,   // the model offers no token counting
    cancelled,                  // the caller's stop token ended the request
  };

  // The text form is "<kind>: <detail>" (just "<kind>" when the detail is empty).
  GenerationError(Kind kind, std::string detail);

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  static std::string_view rawValue(Kind kind);

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace quelvaris
