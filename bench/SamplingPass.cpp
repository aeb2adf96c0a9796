// One command per way of reading this machine's processes, for whole-process comparisons beside `top -b -n1` and
// `ps` (bench/ps_compare.sh runs them side by side):
//
//   SamplingPass floor [passes]  the least a pass can do: list /proc, then open, read and close each process's
//                                stat, status and io files, `passes` times (default 1)
//   SamplingPass pass [passes]   the collector's pass, `passes` times with one collector (the first pass reads
//                                every identity, the later ones reuse them, as a running sensor does)
//   SamplingPass helper          the helper's answer to a sampleAll request, written to standard output
//
// Figures on the shared 8-core development VM, as root, pinned to one core, whole-command CPU (user + system),
// medians of 9-11 alternating pairs against the program built before this round's changes ("before"):
//                                   1,200 processes              4,200 processes
//   pass / floor (steady passes)    1.70 before, 1.44 after      1.64 before, 1.38 after
//   helper / top -b -n1             1.18 before, 0.89 after      1.18 before, 0.87 after
//   pass after / pass before        0.84                         0.84
// The steps, each measured alone after / before: reading each process's folder once and one-shot collectors
// skipping the exec check, helper 0.86-0.89; accounting queries in batches, pass 0.94-0.95, helper 0.96; one walk of
// the kernel's connection table (262,144 buckets, about 1.3 ms a walk) instead of one per family, pass 0.97-0.99
// at 1,320 processes and 0.91 at 180, helper 0.97 and 0.90.
// The helper reads each identity through the process folder its pass holds open and, keeping no identities,
// skips the executable's device and inode. A steady pass still pays, beyond the floor's open, read and close of
// three files: the process folder's open and close, the executable's stat for the exec check, the kernel's
// accounting query for wakeups of exited threads (64 processes to a send, their answers to one receive), and the
// network reader's socket listing (one walk of the connection table); together these are what stands between it
// and 1.3 times the floor.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Collector/Collector.h"
#include "Platform/Linux/ProcFS.h"
#include "QuelvarisHelper/HelperService.h"

namespace {

int usage() {
  std::fputs("usage: SamplingPass floor|pass [passes] | SamplingPass helper\n", stderr);
  return 2;
}

// Reads the three files of every listed process with one open, one read and one close each; returns how many
// processes had a readable stat file.
std::size_t floorPass(quelvaris::ProcFS& procfs) {
  static char buffer[16384];
  std::size_t processes = 0;
  for (std::int32_t pid : procfs.listPIDs().value_or(std::vector<std::int32_t>{})) {
    char path[32];
    for (const char* file : {"stat", "status", "io"}) {
      auto [end, error] = std::to_chars(path, path + 12, pid);
      (void)error;
      *end++ = '/';
      std::strcpy(end, file);
      int fd = ::openat(procfs.procFd(), path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      ::close(fd);
      if (got > 0 && std::strcmp(file, "stat") == 0) ++processes;
    }
  }
  return processes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  const std::string_view mode = argv[1];
  int passes = 1;
  if (argc == 3) {
    const std::string_view text = argv[2];
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), passes);
    if (error != std::errc() || end != text.data() + text.size() || passes < 1) return usage();
  }
  std::size_t processes = 0;
  if (mode == "floor") {
    quelvaris::ProcFS procfs;
    for (int i = 0; i < passes; ++i) processes = floorPass(procfs);
  } else if (mode == "pass") {
    quelvaris::Collector collector(quelvaris::Collector::Configuration{1.0});
    for (int i = 0; i < passes; ++i) processes = collector.sampleTick().samples.size();
  } else if (mode == "helper" && argc == 2) {
    quelvaris::HelperService service([] {});
    auto answer = service.sampleAll();
    if (!answer) return 1;
    std::fwrite(answer->data(), 1, answer->size(), stdout);
    return 0;
  } else {
    return usage();
  }
  std::printf("%zu processes\n", processes);
  return 0;
}
