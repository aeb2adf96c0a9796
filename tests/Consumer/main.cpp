// Loads the shipped knowledge map and runs one sampling pass, the way a host starts; exits 0 when both worked and
// the pass saw this program.
#include <unistd.h>

#include <cstdio>

#include "Collector/Collector.h"
#include "KnowledgeMap/KnowledgeMap.h"

int main() {
  using namespace quelvaris;
  const KnowledgeMap map = KnowledgeMap::shipped();
  if (map.count() == 0 || !map.entry("systemd")) {
    std::fputs("consumer: the shipped knowledge map is empty or lacks systemd\n", stderr);
    return 1;
  }
  Collector collector(Collector::Configuration{1.0});
  const Collector::Tick tick = collector.sampleTick();
  const pid_t self = ::getpid();
  for (const ProcessSample& sample : tick.samples) {
    if (sample.identity.pid == self) {
      std::fputs("consumer: knowledge map loaded and one pass sampled this program\n", stdout);
      return 0;
    }
  }
  std::fputs("consumer: the sampling pass did not see this program\n", stderr);
  return 1;
}
