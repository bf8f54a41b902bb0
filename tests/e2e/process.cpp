/*
 * Runs the tests' helper programs as child processes and tells how they end. ChildProcess::Start
 * spawns one with its output sent to two files; Poll is the only place that reaps it, and
 * WaitForExit and Kill are loops around Poll. StartAndAwaitReport adds a pipe on the child's
 * descriptor 3 and blocks until a line arrives there, the child closes it or time runs out.
 * SessionBus::Start uses that to learn the bus's address, and MajorVersionOf runs a program just
 * to parse its output.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Takes PATH one entry at a time off the front of folders. With "/a::/b", end is 2, then 0 (the
// current folder), then 2; the last entry has no colon, so find's npos is cut down to the
// remaining size.
std::optional<std::filesystem::path> FindInPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const std::size_t end = std::min(folders.find(':'), folders.size());
    // An empty entry means the current folder.
    const std::filesystem::path folder = end == 0 ? "." : std::filesystem::path(folders.substr(0, end));
    const std::filesystem::path candidate = folder / name;
    // A folder can pass the X_OK check too, so the candidate must also be a regular file.
    if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
    folders.remove_prefix(std::min(end + 1, folders.size()));
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.Exited) return out << "exit status " << status.Code;
  return out << "killed by signal " << status.Signal;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::filesystem::path& output_prefix, int extra_fd) {
  stdout_path_ = output_prefix.string() + ".stdout";
  stderr_path_ = output_prefix.string() + ".stderr";
  // Without this, a second Start on the same object would report the previous child's end.
  status_.reset();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The duplicate on 3 stays open in the started program, even when extra_fd itself closes on
  // exec.
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);

  // The child starts with the signals as a fresh program has them, whatever
  // the test runner set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, signal);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Both arrays only point into the caller's strings, and each needs its closing null pointer.
  // argv must hold at least the program's name.
  std::vector<char*> args, envp;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // The result is an error number, 0 for success. On failure pid_ goes back to -1, so that
  // Running, Signal and Kill treat the object as having no child.
  const int result = posix_spawnp(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) pid_ = -1;
  return result == 0;
}

std::optional<ExitStatus> ChildProcess::Poll() {
  // A reaped pid may be given to another process, so once status_ is set the pid is not waited for
  // again.
  if (pid_ <= 0 || status_) return status_;
  int raw = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs, and status_ stays empty.
  if (waitpid(pid_, &raw, WNOHANG) == pid_) {
    ExitStatus status;
    status.Exited = WIFEXITED(raw);
    status.Code = status.Exited ? WEXITSTATUS(raw) : 0;
    status.Signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    status_ = status;
  }
  return status_;
}

std::optional<ExitStatus> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!Poll() && Clock::now() < deadline) std::this_thread::sleep_for(PollPeriod);
  // One more look after the deadline catches a child that ended during the last sleep.
  return Poll();
}

void ChildProcess::Signal(int signal) const {
  if (Running()) kill(pid_, signal);
}

void ChildProcess::Kill(int signal, std::chrono::milliseconds grace) {
  if (!Running() || Poll()) return;
  kill(pid_, signal);
  if (WaitForExit(grace)) return;
  // SIGKILL cannot be caught or ignored, so the loop that reaps the child has no deadline.
  kill(pid_, SIGKILL);
  while (!Poll()) std::this_thread::sleep_for(PollPeriod);
}

std::string ChildProcess::Stdout() const { return FileText(stdout_path_); }
std::string ChildProcess::Stderr() const { return FileText(stderr_path_); }

// error must be empty on entry: after the loop, an empty error is what marks success.
std::string StartAndAwaitReport(const std::string& name, ChildProcess& server, const std::vector<std::string>& argv,
                                const std::vector<std::string>& environment, const std::filesystem::path& output_prefix,
                                std::chrono::milliseconds timeout, std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "no pipe for " + name + "'s report";
    return {};
  }
  // Above 3, so that the child's dup2 onto 3 always takes place.
  const int write_fd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  close(fds[1]);
  const bool started = server.Start(argv, environment, output_prefix, write_fd);
  // The child now has its own copy. If this one stayed open, read would never see the end of the
  // pipe when the child dies.
  close(write_fd);
  if (!started) {
    close(fds[0]);
    error = "cannot start " + name;
    return {};
  }
  std::string line;
  const auto deadline = Clock::now() + timeout;
  while (line.empty() || line.back() != '\n') {
    // Rounds down to whole milliseconds, so less than 1 ms left counts as the timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
      error = name + " did not say it was ready within " + std::to_string(timeout.count()) + " ms";
      break;
    }
    char chunk[256];
    const ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // 0 means that no writer is left, usually because the child ended; its exit status is added if
    // it can be had within a second.
    if (got <= 0) {
      std::ostringstream reason;
      if (const auto status = server.WaitForExit(1000ms)) reason << " (" << *status << ")";
      error = name + " ended before it said it was ready" + reason.str();
      break;
    }
    line.append(chunk, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (!error.empty()) {
    error += "; its output: " + server.Stderr();
    return {};
  }
  line.pop_back();
  return line;
}

bool SessionBus::Start(const std::filesystem::path& socket, const std::vector<std::string>& prefix,
                       const std::vector<std::string>& environment, const std::filesystem::path& output_prefix,
                       std::chrono::milliseconds timeout, const std::filesystem::path& config_file) {
  std::vector<std::string> argv = prefix;
  // With a prefix the bus's command line follows the prefix's own options. --nofork keeps the bus
  // from moving to a process that process_ does not know, and the 3 in --print-address is the
  // descriptor StartAndAwaitReport reads.
  argv.insert(argv.end(), {"dbus-daemon", config_file.empty() ? "--session" : "--config-file=" + config_file.string(),
                           "--nofork", "--nopidfile",
                           "--address=unix:path=" + socket.string(), "--print-address=3"});
  // It writes its address once it listens.
  address_ = StartAndAwaitReport("dbus-daemon", process_, argv, environment, output_prefix, timeout, error_);
  return !address_.empty();
}

int MajorVersionOf(const std::string& program, const std::vector<std::string>& environment,
                   const std::filesystem::path& log) {
  ChildProcess version;
  int major = 0;
  if (version.Start({program, "--version"}, environment, log) && version.WaitForExit(5s)) {
    std::istringstream said(version.Stdout());
    std::string name;
    // For "mutter 48.7" name takes "mutter" and major stops at the point with 48. If the second
    // word is no number, major is 0.
    said >> name >> major;
  }
  return major;
}

}  // namespace e2e
