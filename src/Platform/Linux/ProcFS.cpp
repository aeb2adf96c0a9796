/*
 * Reads per-process usage, names, user ids and executables from a proc tree. The constructor opens
 * the proc folder once and records whether the kernel serves it, which decides how readFile reads.
 * Every file read lands in the shared buffer_ and is valid only until the next read. A Process
 * holds one pid folder's fd, so snapshot's stat, status and io reads, and any follow-up reads, go
 * through the same folder. Wakeups come from TaskStats for this machine's own tree, else from
 * per-thread status files.
 */
#include "Platform/Linux/ProcFS.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>

#include "Platform/Linux/ProcText.h"

namespace quelvaris {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::uint64_t kBytesPerKibibyte = 1024;
constexpr std::string_view kDeletedSuffix = " (deleted)";

// A decimal pid name; nullopt for anything else ("self", "sys", "0", ...).
std::optional<std::int32_t> pidFromName(const char* name) {
  std::int32_t pid = 0;
  const char* end = name + std::strlen(name);
  auto [stop, error] = std::from_chars(name, end, pid);
  // Rejects "self" and "." (no digits), names with trailing text, pid 0 and below, and numbers too
  // large for int32.
  if (error != std::errc() || stop != end || pid <= 0) return std::nullopt;
  return pid;
}

// Formats a pid into `out` (at least 12 bytes) as a C string.
void pidName(std::int32_t pid, char* out) {
  // Eleven bytes hold any int32, "-2147483648" included, so the NUL at *end always fits in the
  // 12-byte buffer.
  auto [end, error] = std::to_chars(out, out + 11, pid);
  (void)error;
  *end = '\0';
}

std::uint64_t kibibytes(std::string_view status, std::string_view key) {
  // Status lines give kibibytes: "VmRSS:  1234 kB" gives 1263616 bytes. A missing line counts as
  // 0.
  return proc_text::unsignedField(status, key).value_or(0) * kBytesPerKibibyte;
}

// The ids of the "Uid:" line (real, effective, saved, file system); nullopt unless all four are there and fit.
std::optional<ProcFS::UserIds> userIdsOf(std::string_view status) {
  auto line = proc_text::lineValue(status, "Uid:");
  if (!line) return std::nullopt;
  std::string_view rest = *line;
  std::uint32_t ids[4];
  for (std::uint32_t& id : ids) {
    // Each parse resumes where the last stopped, so "1000\t1001\t1002\t1003" fills real,
    // effective, saved and file-system ids in order.
    auto value = proc_text::parseUnsigned(rest, &rest);
    if (!value || *value > UINT32_MAX) return std::nullopt;
    id = static_cast<std::uint32_t>(*value);
  }
  return ProcFS::UserIds{ids[0], ids[1], ids[2], ids[3]};
}

std::optional<std::uint32_t> effectiveUidOf(std::string_view status) {
  auto ids = userIdsOf(status);
  if (!ids) return std::nullopt;
  return ids->effective;
}

// Lists the entries of an open folder, calling `visit` with each name; closes nothing the caller owns.
template <class Visit>
bool forEachEntry(int dirFd, const char* path, Visit visit) {
  // On success fdopendir takes over the fd and closedir releases it, so only the fdopendir failure
  // path closes it by hand.
  int fd = ::openat(dirFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (dirent* entry = ::readdir(dir)) visit(entry->d_name);
  ::closedir(dir);
  return true;
}

}  // namespace

std::uint64_t clockTicksToNanoseconds(std::uint64_t ticks, std::uint64_t ticksPerSecond) {
  if (ticksPerSecond == 0) return 0;
  // Splitting into whole seconds and a remainder keeps the multiplication from overflowing for
  // large tick counts: 250 ticks at 100 per second give 2 * 1e9 + 50 * 1e9 / 100 = 2'500'000'000
  // ns.
  return ticks / ticksPerSecond * kNanosecondsPerSecond + ticks % ticksPerSecond * kNanosecondsPerSecond / ticksPerSecond;
}

// Only the root "/" counts as this machine's own proc, which turns on the TaskStats wakeup path.
ProcFS::ProcFS(const std::filesystem::path& root) : procPath_(root / "proc"), ownProc_(root == "/") {
  openProcFolder();
  long ticks = ::sysconf(_SC_CLK_TCK);
  // A failed or zero sysconf keeps the default of 100, so parseStat never divides by zero.
  if (ticks > 0) clockTicksPerSecond_ = ticks;
}

ProcFS::~ProcFS() {
  if (procFd_ >= 0) ::close(procFd_);
}

void ProcFS::openProcFolder() {
  // Returning early lets listPIDs call this on every pass. kernelFiles_ is true only after a
  // successful open.
  if (procFd_ >= 0) return;
  procFd_ = ::open(procPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  kernelFiles_ = procFd_ >= 0 && proc_text::isKernelFileSystem(procFd_);
}

std::optional<std::vector<std::int32_t>> ProcFS::listPIDs() {
  // A proc folder that was missing may have been mounted since.
  openProcFolder();
  if (procFd_ < 0) return std::nullopt;
  std::vector<std::int32_t> pids;
  bool listed = forEachEntry(procFd_, ".", [&](const char* name) {
    if (auto pid = pidFromName(name)) pids.push_back(*pid);
  });
  // A folder that opens but cannot be listed gives nullopt, not an empty list.
  if (!listed) return std::nullopt;
  return pids;
}

int ProcFS::openProcess(std::int32_t pid) const {
  if (procFd_ < 0 || pid <= 0) return -1;
  char name[16];
  pidName(pid, name);
  // The name resolves inside the proc folder opened at construction, not through procPath_ again.
  return ::openat(procFd_, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<std::string_view> ProcFS::readFile(int dirFd, const char* name) {
  // Both branches leave the text in buffer_, so the returned view is overwritten by the next
  // readFile.
  if (kernelFiles_) return proc_text::readKernelRecordAt(dirFd, name, buffer_);
  if (!proc_text::readFileAt(dirFd, name, buffer_)) return std::nullopt;
  return std::string_view(buffer_);
}

bool ProcFS::parseStat(std::string_view text, ProcessUsage& usage, std::string* shortName) const {
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so it ends at the last ')'.
  std::size_t open = text.find('(');
  // The last ')' ends the name: for "42 (a) b) S 1 ..." the name is "a) b".
  std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  if (shortName) shortName->assign(text.substr(open + 1, close - open - 1));
  std::string_view rest = text.substr(close + 1);
  // Fields after the name start at field 3 (state); utime is 14, stime 15, starttime 22.
  std::uint64_t utime = 0, stime = 0, start = 0;
  // Counting starts at 3, so field 14 (utime) is the twelfth token after the name. Runs of spaces
  // are skipped between tokens.
  int field = 3;
  while (field <= 22) {
    std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return false;
    rest.remove_prefix(begin);
    std::size_t end = rest.find(' ');
    std::string_view token = rest.substr(0, end);
    if (field == 14 || field == 15 || field == 22) {
      std::string_view after;
      auto value = proc_text::parseUnsigned(token, &after);
      if (!value || !after.empty()) return false;
      (field == 14 ? utime : field == 15 ? stime : start) = *value;
    }
    if (end == std::string_view::npos) {
      // A line that ends before starttime is malformed; a line ending exactly at field 22 is
      // accepted.
      if (field < 22) return false;
      break;
    }
    rest.remove_prefix(end);
    ++field;
  }
  auto ticksPerSecond = static_cast<std::uint64_t>(clockTicksPerSecond_);
  // utime and stime are both in ticks: 250 + 50 ticks at 100 per second give 3.0 seconds.
  usage.cpuTimeSeconds = static_cast<double>(utime + stime) / static_cast<double>(ticksPerSecond);
  // At 100 ticks per second, a starttime of 12345 becomes 123'450'000'000 ns.
  usage.startAbsTime = clockTicksToNanoseconds(start, ticksPerSecond);
  return true;
}

std::uint64_t ProcFS::threadWakeups(int pidFd, std::int32_t pid, std::uint64_t leaderSwitches) {
  // The leader's count comes from its own status file, so the leader's tid, equal to pid, is
  // skipped below.
  std::uint64_t sum = leaderSwitches;
  int taskFd = ::openat(pidFd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (taskFd < 0) return sum;
  std::vector<std::int32_t> tids;
  forEachEntry(taskFd, ".", [&](const char* name) {
    if (auto tid = pidFromName(name); tid && *tid != pid) tids.push_back(*tid);
  });
  char path[32];
  for (std::int32_t tid : tids) {
    pidName(tid, path);
    // pidName writes at most 11 characters, so "<tid>/status" fits in the 32 bytes.
    std::strcat(path, "/status");
    // A thread that exited between listing and reading adds nothing.
    if (auto status = readFile(taskFd, path)) {
      sum += proc_text::unsignedField(*status, "voluntary_ctxt_switches:").value_or(0);
    }
  }
  ::close(taskFd);
  return sum;
}

void ProcFS::readStatus(int pidFd, std::int32_t pid, std::optional<std::uint64_t> accountedWakeups,
                        ProcessUsage& usage, std::optional<std::uint32_t>& uid) {
  auto read = readFile(pidFd, "status");
  if (!read) return;
  std::string_view status = *read;
  usage.residentBytes = kibibytes(status, "VmRSS:");
  // The footprint is anonymous resident memory plus swapped-out memory; file-backed resident pages
  // are left out.
  usage.physFootprintBytes = kibibytes(status, "RssAnon:") + kibibytes(status, "VmSwap:");
  usage.lifetimeMaxPhysFootprintBytes = kibibytes(status, "VmHWM:");
  uid = effectiveUidOf(status);
  // TaskStats is asked per process only when no batched answer was passed and the tree is this
  // machine's own.
  if (!accountedWakeups && ownProc_) accountedWakeups = taskStats_.voluntarySwitches(pid);
  if (accountedWakeups) {
    // A kernel-accounting answer replaces the /proc sum and ends the read here.
    usage.interruptWakeups = *accountedWakeups;
    return;
  }
  std::uint64_t leaderSwitches = proc_text::unsignedField(status, "voluntary_ctxt_switches:").value_or(0);
  // The status file counts the leader thread only; the other threads' counts live in their own files, which are
  // read only when the process has more than one thread.
  std::uint64_t threads = proc_text::unsignedField(status, "Threads:").value_or(1);
  usage.interruptWakeups = threads > 1 ? threadWakeups(pidFd, pid, leaderSwitches) : leaderSwitches;
}

void ProcFS::readIo(int pidFd, ProcessUsage& usage) {
  auto io = readFile(pidFd, "io");
  if (!io) return;
  // Lines missing from the io file give 0. An io file that cannot be read leaves these fields as
  // they were.
  usage.diskBytesRead = proc_text::unsignedField(*io, "read_bytes:").value_or(0);
  usage.diskBytesWritten = proc_text::unsignedField(*io, "write_bytes:").value_or(0);
}

// The Process borrows *this and owns the fd from openProcess, which may be -1.
ProcFS::Process ProcFS::open(std::int32_t pid) { return Process(*this, openProcess(pid), pid); }

ProcFS::Process::Process(Process&& other) noexcept : reader_(other.reader_), fd_(other.fd_), pid_(other.pid_) {
  // Setting the source's fd to -1 keeps its destructor from closing the folder the new object now
  // owns.
  other.fd_ = -1;
}

ProcFS::Process::~Process() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<ProcFS::Snapshot> ProcFS::Process::snapshot(std::optional<std::uint64_t> accountedWakeups) {
  if (fd_ < 0) return std::nullopt;
  Snapshot snapshot;
  auto stat = reader_.readFile(fd_, "stat");
  // Only a stat failure makes the whole snapshot nullopt. Status and io failures leave their
  // fields at their defaults.
  if (!stat || !reader_.parseStat(*stat, snapshot.usage, &snapshot.shortName)) return std::nullopt;
  reader_.readStatus(fd_, pid_, accountedWakeups, snapshot.usage, snapshot.effectiveUid);
  reader_.readIo(fd_, snapshot.usage);
  return snapshot;
}

std::string ProcFS::Process::shortName() {
  if (fd_ < 0) return {};
  auto comm = reader_.readFile(fd_, "comm");
  if (!comm) return {};
  std::string_view text = *comm;
  // Only the single trailing newline of comm is dropped; the rest stays as raw bytes.
  if (text.ends_with('\n')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::uint32_t> ProcFS::Process::effectiveUid() {
  auto ids = userIds();
  if (!ids) return std::nullopt;
  return ids->effective;
}

std::optional<ProcFS::UserIds> ProcFS::Process::userIds() {
  if (fd_ < 0) return std::nullopt;
  auto status = reader_.readFile(fd_, "status");
  if (!status) return std::nullopt;
  return userIdsOf(*status);
}

std::optional<ProcFS::FileId> ProcFS::Process::executableFile() const {
  struct stat info {};
  // Flags 0 make fstatat follow the exe link, so the device and inode are the executable's, not
  // the link's.
  if (fd_ < 0 || ::fstatat(fd_, "exe", &info, 0) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::string ProcFS::Process::executablePath() const { return fd_ < 0 ? std::string() : executablePathAt(fd_); }

std::vector<std::optional<std::uint64_t>> ProcFS::accountedWakeups(const std::vector<std::int32_t>& pids) {
  // For any other tree each entry is nullopt, so snapshot falls back to the per-thread status
  // sums.
  if (!ownProc_) return std::vector<std::optional<std::uint64_t>>(pids.size());
  return taskStats_.voluntarySwitches(pids);
}

// The temporary Process closes its folder when this statement ends.
std::optional<ProcFS::Snapshot> ProcFS::snapshot(std::int32_t pid) { return open(pid).snapshot(); }

std::optional<ProcessUsage> ProcFS::usage(std::int32_t pid) {
  auto read = snapshot(pid);
  if (!read) return std::nullopt;
  return read->usage;
}

std::optional<std::uint64_t> ProcFS::startAbsTime(std::int32_t pid) {
  int pidFd = openProcess(pid);
  if (pidFd < 0) return std::nullopt;
  ProcessUsage usage;
  auto stat = readFile(pidFd, "stat");
  // Only the stat file is read, with no short name. The folder is closed whether or not parsing
  // succeeds.
  bool readable = stat && parseStat(*stat, usage, nullptr);
  ::close(pidFd);
  if (!readable) return std::nullopt;
  return usage.startAbsTime;
}

std::string ProcFS::shortName(std::int32_t pid) { return open(pid).shortName(); }

std::string ProcFS::executablePathAt(int pidFd) {
  char target[PATH_MAX];
  ssize_t length = ::readlinkat(pidFd, "exe", target, sizeof target);
  if (length <= 0) return {};
  // readlinkat writes no terminating NUL, so the returned length bounds the view.
  std::string_view path(target, static_cast<std::size_t>(length));
  if (path.ends_with(kDeletedSuffix)) path.remove_suffix(kDeletedSuffix.size());
  return std::string(path);
}

std::string ProcFS::executablePath(std::int32_t pid) { return open(pid).executablePath(); }

std::optional<std::uint32_t> ProcFS::effectiveUid(std::int32_t pid) { return open(pid).effectiveUid(); }

std::optional<ProcFS::FileId> ProcFS::executableFile(std::int32_t pid) { return open(pid).executableFile(); }

std::optional<std::int32_t> ProcFS::threadGroupId(std::int32_t pid) {
  int pidFd = openProcess(pid);
  if (pidFd < 0) return std::nullopt;
  std::optional<std::uint64_t> group;
  if (auto status = readFile(pidFd, "status")) group = proc_text::unsignedField(*status, "Tgid:");
  ::close(pidFd);
  // A Tgid that does not fit in int32 is treated as unreadable.
  if (!group || *group > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*group);
}

}  // namespace quelvaris
