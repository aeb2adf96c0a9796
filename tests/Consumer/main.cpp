// Loads the shipped knowledge map, reads a named time zone and runs one sampling pass, the way a host starts; exits
// 0 when all worked and the pass saw this program.
#include <unistd.h>

#include <cstdio>

#include "Collector/Collector.h"
#include "Foundation/Calendar.h"
#include "KnowledgeMap/KnowledgeMap.h"

int main() {
  using namespace quelvaris;
  const KnowledgeMap map = KnowledgeMap::shipped();
  if (map.count() == 0 || !map.entry("systemd")) {
    std::fputs("consumer: the shipped knowledge map is empty or lacks systemd\n", stderr);
    return 1;
  }
  // 2050-07-01 12:00 UTC: summer time in Berlin, from the rule that ends the zone's file.
  const auto berlin = Calendar::named("Europe/Berlin");
  if (!berlin || berlin->secondsFromUTC(Date::fromUnixSeconds(2540289600)) != 7200) {
    std::fputs("consumer: the Europe/Berlin zone is missing or without summer time in 2050\n", stderr);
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
