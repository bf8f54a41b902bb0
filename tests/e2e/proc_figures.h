#pragma once
// What /proc tells of the game: its wake-ups (the context switches of all
// its threads) and its processor time, for the tests that the game costs
// nothing while it waits. On every desktop alike.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace e2e {

// Context switches of every thread of a process, read from /proc.
struct WakeUps {
  long long Total = 0;
  std::string PerThread;  // "name tid: count" for each thread, for messages
};
// Those of the process pid; nothing when it cannot be read.
std::optional<WakeUps> ProcessWakeUps(pid_t pid);
// Waits until the process has not been switched to for still_for, and gives
// its count then.
std::optional<WakeUps> WaitForProcessToSettle(pid_t pid, std::chrono::milliseconds still_for);
// utime + stime of the process, in clock ticks; nothing when it cannot be read.
std::optional<long long> ProcessCpuTicks(pid_t pid);

}  // namespace e2e
