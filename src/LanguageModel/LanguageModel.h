#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "LanguageModel/GenerationSchema.h"
#include "LanguageModel/Instructions.h"
#include "LanguageModel/LanguageModelCapabilities.h"
#include "LanguageModel/LanguageModelExecutor.h"
#include "LanguageModel/ModelAvailability.h"
#include "LanguageModel/Tool.h"

namespace quelvaris {

// A language model that sessions can talk to: the on-device system model, the private-cloud model, a model of the
// program's own (such as the backend expert service), or a scripted fake in tests. Models are shared, immutable
// from the caller's side, and safe to use from several threads.
class LanguageModel {
 public:
  using Tools = std::vector<std::shared_ptr<const Tool>>;

  virtual ~LanguageModel() = default;

  // Whether the model can serve requests now; when not, why.
  virtual ModelAvailability availability() const = 0;

  // What the model declares it can do. Both guided generation and tool calling unless a model says otherwise.
  virtual LanguageModelCapabilities capabilities() const;

  // A new executor that answers the turns of one session. May throw (for example GenerationError of kind
  // modelUnavailable); the session reports that as the failure of its first request.
  virtual std::unique_ptr<LanguageModelExecutor> makeExecutor() const = 0;

  // Whether this model offers token counting and its context size at all. Callers budget their prompts only
  // when it does. False unless a model says otherwise.
  virtual bool offersTokenCounting() const;
  // The model's context size in tokens, when it reports one.
  virtual std::optional<std::int64_t> contextSize() const;
  // The number of tokens each of these takes in a request. Each throws GenerationError (of kind
  // tokenCountingUnavailable unless a model counts) when it cannot count.
  virtual std::int64_t tokenCount(const Instructions& instructions) const;
  virtual std::int64_t tokenCount(const GenerationSchema& schema) const;
  virtual std::int64_t tokenCount(std::string_view prompt) const;
  virtual std::int64_t tokenCount(const Tools& tools) const;
};

}  // namespace quelvaris
