#pragma once
// The programs an end-to-end test starts: the game, the X servers, the
// window managers, the compositors and their session buses. Each is a child
// process whose output goes to files in the test's folder.
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/wait.h"

namespace e2e {

// The whole content of a file; empty when it cannot be read.
std::string FileText(const std::filesystem::path& path);

// Where name is found in PATH as an executable file.
std::optional<std::filesystem::path> FindInPath(std::string_view name);

// The test program's own environment, entry by entry.
std::vector<std::string> CurrentEnvironment();
// The value of the test program's variable name; empty when it has none.
std::string EnvironmentValue(const char* name);

// How a child process ended.
struct ExitStatus {
  bool Exited = false;  // false: killed by Signal
  int Code = 0;
  int Signal = 0;
  bool ExitedWith(int code) const { return Exited && Code == code; }
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// A child process whose stdout and stderr go to files.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Kill(); }

  // Starts argv[0] (looked up in PATH) with exactly the environment given;
  // extra_fd, when not -1, becomes the child's descriptor 3. False when the
  // process could not be started.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::filesystem::path& output_prefix, int extra_fd = -1);
  bool Running() const { return pid_ > 0 && !status_; }
  pid_t Pid() const { return pid_; }
  // Reaps the process if it has ended; its status once it has.
  std::optional<ExitStatus> Poll();
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout);
  void Signal(int signal) const;
  // Sends signal, then SIGKILL when it has not ended within grace; reaps it.
  void Kill(int signal = SIGKILL, std::chrono::milliseconds grace = 2000ms);
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::filesystem::path stdout_path_, stderr_path_;
};

// Starts a server that writes a line on its descriptor 3 once it accepts
// connections, and reads that line (without its newline); empty, with the
// reason in error, when the server could not start or said nothing in time.
std::string StartAndAwaitReport(const std::string& name, ChildProcess& server, const std::vector<std::string>& argv,
                                const std::vector<std::string>& environment, const std::filesystem::path& output_prefix,
                                std::chrono::milliseconds timeout, std::string& error);

// A D-Bus session bus of the test's own (dbus-daemon --session), for the
// desktops that need one; it ends with the test, and with it what it started.
class SessionBus {
 public:
  // Starts the bus listening at socket, run through prefix (setpriv and its
  // options, or nothing) with environment. False, with the reason in
  // Error(), when it did not say it was ready in time.
  // With config_file, the bus reads that configuration instead of the
  // session bus's own.
  bool Start(const std::filesystem::path& socket, const std::vector<std::string>& prefix,
             const std::vector<std::string>& environment, const std::filesystem::path& output_prefix,
             std::chrono::milliseconds timeout, const std::filesystem::path& config_file = {});
  // DBUS_SESSION_BUS_ADDRESS=…, for the environment of the bus's clients.
  std::string EnvironmentEntry() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  const std::string& Error() const { return error_; }
  ChildProcess& Process() { return process_; }

 private:
  ChildProcess process_;
  std::string address_, error_;
};

// The major version that `program --version` says after its name
// ("mutter 48.7": 48), run with environment and its output in log; 0 when
// it says none.
int MajorVersionOf(const std::string& program, const std::vector<std::string>& environment,
                   const std::filesystem::path& log);

}  // namespace e2e
