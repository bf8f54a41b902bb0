/*
 * Reads a process's context switches and processor time from the text Linux keeps under /proc. The
 * switch count is summed afresh from the per-thread status files on each call, and the settling
 * wait compares each sum with the one before it. A process that cannot be read gives nullopt, not
 * zero.
 */
#include "tests/e2e/proc_figures.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/process.h"
#include "tests/e2e/wait.h"

namespace e2e {

// The wait ends on two equal totals in a row: samples of 120, 125 and 125 pass at the third. The
// first sample has no predecessor, so it cannot pass.
std::optional<WakeUps> WaitForProcessToSettle(pid_t pid, std::chrono::milliseconds still_for) {
  std::optional<WakeUps> settled;
  const auto waited = WaitUntil("the game to settle", 5000ms, [&]() -> ::testing::AssertionResult {
    const auto now = ProcessWakeUps(pid);
    if (!now) return ::testing::AssertionFailure() << "the game's threads cannot be read";
    const bool still = settled && settled->Total == now->Total;
    settled = now;
    std::this_thread::sleep_for(still_for);  // the interval over which it must stand still
    if (still) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << now->Total << " context switches so far";
  });
  EXPECT_TRUE(waited);
  return waited ? settled : std::nullopt;
}

std::optional<long long> ProcessCpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it start with the state.
  const std::size_t name_end = stat.rfind(')');
  // The search ran from the end because the name may itself hold a ')'; an unreadable file has
  // none.
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  long long utime = 0, stime = 0;
  // Field 3 is the state, the first one left after the cut; 14 and 15 are utime and stime.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoll(field);
    if (index == 15) stime = std::stoll(field);
  }
  if (!fields) return std::nullopt;
  return utime + stime;
}

std::optional<WakeUps> ProcessWakeUps(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  WakeUps wake_ups;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::istringstream status(FileText(task.path() / "status"));
    std::string line, name;
    long long switches = 0;
    bool counted = false;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        if (line.starts_with(field)) {
          switches += std::stoll(line.substr(std::strlen(field)));
          counted = true;
        }
      }
    }
    // A thread that ended after the listing leaves no status text, so it is skipped.
    if (!counted) continue;
    any = true;
    wake_ups.Total += switches;
    wake_ups.PerThread += (wake_ups.PerThread.empty() ? "" : ", ") + name + " " + task.path().filename().string() +
                          ": " + std::to_string(switches);
  }
  if (!any) return std::nullopt;
  return wake_ups;
}

}  // namespace e2e
