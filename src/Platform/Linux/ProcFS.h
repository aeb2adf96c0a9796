#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Linux/ProcessUsage.h"
#include "Platform/Linux/TaskStats.h"

namespace quelvaris {

// Reads processes from the proc file system under a root folder ("/" in production, a fixture tree in tests).
// Every per-process read opens the process's folder once and reads its files relative to that folder's fd, so the
// files of one read all belong to the same process even when its id is reused meanwhile. Buffers are kept between
// reads; one reader is therefore used by one thread at a time.
//
// Interrupt wakeups are the process's voluntary context switches. Over this machine's own /proc they come from
// the kernel's per-process accounting (TaskStats), which keeps what exited threads did, when the caller may read
// it (CAP_NET_ADMIN); otherwise, and for any other root, they are the sum over the threads alive now, which drops
// when a thread exits.
class ProcFS {
 public:
  // Which file a process runs: the device and inode of its executable, which an exec of another file changes even
  // when the short name stays.
  struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
  };

  // The real, effective, saved and file-system user ids of the status file's "Uid:" line.
  struct UserIds {
    std::uint32_t real = 0;
    std::uint32_t effective = 0;
    std::uint32_t saved = 0;
    std::uint32_t fileSystem = 0;
    friend bool operator==(const UserIds&, const UserIds&) = default;
  };

  // What one sampling pass reads of one process's stat, status and io files.
  struct Snapshot {
    ProcessUsage usage;
    // The kernel's short name as raw bytes (the same text as the comm file), possibly not valid UTF-8.
    std::string shortName;
    // The effective user id; nullopt when the status file cannot be read.
    std::optional<std::uint32_t> effectiveUid;
  };

  // One process's folder, held open so that every read through it describes the same process even when its id is
  // reused meanwhile; closed when the object goes. A caller decides from one read what else to read (the identity
  // cache needs the executable only for some processes) while the folder is still open. Reads use the buffers of
  // the ProcFS that opened it, which must outlive it; they follow the ProcFS's one-thread-at-a-time rule.
  class Process {
   public:
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    ~Process();

    // Whether the folder could be opened; a process that is not open reads as gone in every call below.
    bool isOpen() const { return fd_ >= 0; }

    // As ProcFS::snapshot. `accountedWakeups`, when given, is this process's answer from accountedWakeups() and
    // stands for the kernel's accounting, which is then not asked again; without it the accounting is asked now.
    std::optional<Snapshot> snapshot(std::optional<std::uint64_t> accountedWakeups = std::nullopt);
    // As ProcFS::shortName.
    std::string shortName();
    // As ProcFS::effectiveUid.
    std::optional<std::uint32_t> effectiveUid();
    // The four user ids of the status file's "Uid:" line; nullopt when it cannot be read.
    std::optional<UserIds> userIds();
    // As ProcFS::executableFile.
    std::optional<FileId> executableFile() const;
    // As ProcFS::executablePath.
    std::string executablePath() const;

   private:
    friend class ProcFS;
    Process(ProcFS& reader, int fd, std::int32_t pid) : reader_(reader), fd_(fd), pid_(pid) {}

    ProcFS& reader_;
    int fd_;
    std::int32_t pid_;
  };

  // Opens `<root>/proc`. When it cannot be opened the reader stays usable, reads nothing and tries to open it
  // again at the next listPIDs().
  explicit ProcFS(const std::filesystem::path& root = "/");
  ~ProcFS();
  ProcFS(const ProcFS&) = delete;
  ProcFS& operator=(const ProcFS&) = delete;

  // The ids of the numeric entries of the proc folder that are greater than 0, in the folder's order; nullopt
  // when the folder cannot be read.
  std::optional<std::vector<std::int32_t>> listPIDs();

  // Opens the folder of `pid`; the result is not open when the process is gone (or `pid` is 0 or below).
  Process open(std::int32_t pid);

  // The interrupt wakeups of each of `pids`, in their order, from the kernel's accounting asked for all at once
  // (a pass pays a few exchanges in place of two system calls per process), for Process::snapshot; nullopt for a
  // process it has no answer for (gone, or the accounting unavailable or not describing this root).
  std::vector<std::optional<std::uint64_t>> accountedWakeups(const std::vector<std::int32_t>& pids);

  // Usage, short name and effective uid of one process. nullopt when its stat file cannot be read or parsed (the
  // process exited or is hidden); any other file that cannot be read gives 0 for its fields.
  std::optional<Snapshot> snapshot(std::int32_t pid);

  // The usage part of snapshot().
  std::optional<ProcessUsage> usage(std::int32_t pid);

  // The start time in machine-clock ticks from the stat file alone; nullopt when it cannot be read.
  std::optional<std::uint64_t> startAbsTime(std::int32_t pid);

  // The comm file's raw bytes without its trailing newline; empty when it cannot be read.
  std::string shortName(std::int32_t pid);

  // The target of the exe link as raw bytes, without the " (deleted)" the kernel appends for a removed file;
  // empty when it cannot be read (kernel threads, or no right to read it).
  std::string executablePath(std::int32_t pid);

  // The effective uid from the status file's "Uid:" line; nullopt when it cannot be read.
  std::optional<std::uint32_t> effectiveUid(std::int32_t pid);

  // The file the exe link points to; nullopt when it cannot be read.
  std::optional<FileId> executableFile(std::int32_t pid);

  // The process a thread id belongs to, from the status file's "Tgid:" line (equal to `pid` for a process's first
  // thread); nullopt when it cannot be read.
  std::optional<std::int32_t> threadGroupId(std::int32_t pid);

  // The open proc folder (-1 when it could not be opened), for readers that walk other per-process folders.
  int procFd() const { return procFd_; }

 private:
  // Opens the proc folder, when it is not open yet, and learns whether the kernel serves it.
  void openProcFolder();
  // Opens the folder of `pid` relative to the proc folder; -1 when it is gone.
  int openProcess(std::int32_t pid) const;
  // The text of the file `name` relative to `dirFd`, in buffer_ until the next read; nullopt when it cannot be read.
  // Files that the kernel serves are read in one go without the regular-file check, which only a fixture tree or
  // another mounted file system still needs.
  std::optional<std::string_view> readFile(int dirFd, const char* name);
  // Parses a stat file's text into `usage` and `shortName`; false when it is malformed.
  bool parseStat(std::string_view text, ProcessUsage& usage, std::string* shortName) const;
  // Fills memory and wakeup counters and the uid from the status files of a process; wakeups come from
  // `accountedWakeups` when given, else from the kernel's accounting when it answers, else from /proc.
  void readStatus(int pidFd, std::int32_t pid, std::optional<std::uint64_t> accountedWakeups, ProcessUsage& usage,
                  std::optional<std::uint32_t>& uid);
  // Sums voluntary context switches over the threads of a process whose leader's own count is `leaderSwitches`.
  std::uint64_t threadWakeups(int pidFd, std::int32_t pid, std::uint64_t leaderSwitches);
  void readIo(int pidFd, ProcessUsage& usage);
  static std::string executablePathAt(int pidFd);

  std::filesystem::path procPath_;
  int procFd_ = -1;
  // Whether procFd_ lies on the kernel's proc file system.
  bool kernelFiles_ = false;
  // Whether procPath_ is this machine's own, which the kernel's accounting describes.
  bool ownProc_ = false;
  TaskStats taskStats_;
  long clockTicksPerSecond_ = 100;
  std::string buffer_;
};

// Converts a start time in clock ticks (stat field 22) into nanoseconds, in integer arithmetic only.
std::uint64_t clockTicksToNanoseconds(std::uint64_t ticks, std::uint64_t ticksPerSecond);

}  // namespace quelvaris
