/*
 * Lookups over a JudgmentContext. The two metric lookups scan their vectors and return a pointer
 * to the first match, which stays valid while the context lives unchanged. The corpus lookup
 * relies on the map's canonical ordering.
 */
#include "Judgment/JudgmentContext.h"

#include <algorithm>

namespace quelvaris {

const JudgmentContext::MetricHistory* JudgmentContext::history(BaselineMetric metric) const {
  auto found = std::find_if(histories.begin(), histories.end(), [&](const auto& h) { return h.metric == metric; });
  return found == histories.end() ? nullptr : &*found;
}

const JudgmentContext::MetricBaseline* JudgmentContext::baseline(BaselineMetric metric) const {
  auto found = std::find_if(baselines.begin(), baselines.end(), [&](const auto& b) { return b.metric == metric; });
  return found == baselines.end() ? nullptr : &*found;
}

const KnowledgeEntry* JudgmentContext::corpusEntry(std::string_view name) const {
  auto found = corpusEntries.find(std::string(name));
  return found == corpusEntries.end() ? nullptr : &found->second;
}

}  // namespace quelvaris
