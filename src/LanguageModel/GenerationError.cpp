/*
 * Builds the text form of GenerationError from its kind's name and detail, and maps each kind to
 * that name.
 */
#include "LanguageModel/GenerationError.h"

namespace quelvaris {

namespace {

// An empty detail gives just the kind's name, for example "refusal"; otherwise the result is
// "refusal: " followed by the detail.
std::string textForm(GenerationError::Kind kind, const std::string& detail) {
  std::string text(GenerationError::rawValue(kind));
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

}  // namespace

// The base is initialized first, so textForm reads detail before detail is moved into detail_.
GenerationError::GenerationError(Kind kind, std::string detail)
    : std::runtime_error(textForm(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

std::string_view GenerationError::rawValue(Kind kind) {
  switch (kind) {
    case Kind::modelUnavailable: return "modelUnavailable";
    case Kind::exceededContextWindowSize: return "exceededContextWindowSize";
    case Kind::decodingFailure: return "decodingFailure";
    case Kind::guardrailViolation: return "guardrailViolation";
    case Kind::refusal: return "refusal";
    case Kind::rateLimited: return "rateLimited";
    case Kind::concurrentRequests: return "concurrentRequests";
    case Kind::toolCallFailed: return "toolCallFailed";
    case Kind::tokenCountingUnavailable: return "tokenCountingUnavailable";
    case Kind::cancelled: return "cancelled";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

}  // namespace quelvaris
