// The Wayland side of the start-up measurement, beside bench/x_probe's X11
// one, in the sway whose IPC socket SWAYSOCK names. Every report is one
// "name value" a line on standard output.
//
//   wayland_probe launch [--settle MS] PROGRAM [ARGUMENTS...]
//     Subscribes to sway's window events, then starts the program with the
//     environment it was given and times its first window's map: sway maps
//     a window at its first buffer, so this is when the compositor first has
//     a picture of it (the game's first buffer is its finished start-up
//     picture). Times from just before the fork to the event's arrival.
//     Reports pid, mapped_ms, then after MS milliseconds more (default 1000)
//     rss_kib, pss_kib (from /proc/PID/smaps_rollup) and threads; then ends
//     the program with SIGTERM and reports exit_status.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t Subscribe = 2, WindowEvent = 0x80000003;

int Fail(const std::string& why) {
  std::fprintf(stderr, "wayland_probe: %s\n", why.c_str());
  return 1;
}

bool WriteAll(int fd, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = write(fd, at, size);
    if (written <= 0) return false;
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ReadAll(int fd, void* bytes, std::size_t size) {
  auto* at = static_cast<char*>(bytes);
  while (size > 0) {
    const ssize_t got = read(fd, at, size);
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// One message of sway's IPC: its type and its body.
bool ReadMessage(int fd, std::uint32_t& type, std::string& body) {
  char magic[6];
  std::uint32_t header[2];
  if (!ReadAll(fd, magic, sizeof magic) || !ReadAll(fd, header, sizeof header)) return false;
  type = header[1];
  body.assign(header[0], '\0');
  return ReadAll(fd, body.data(), body.size());
}

std::string Field(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream fields(line.substr(key.size()));
    std::string value;
    fields >> value;
    return value;
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "launch") != 0) {
    return Fail("usage: wayland_probe launch [--settle MS] PROGRAM [ARGUMENTS...]");
  }
  int first = 2, settle_ms = 1000;
  if (std::strcmp(argv[first], "--settle") == 0 && argc > first + 2) {
    settle_ms = std::atoi(argv[first + 1]);
    first += 2;
  }
  const char* swaysock = std::getenv("SWAYSOCK");
  if (swaysock == nullptr) return Fail("SWAYSOCK is not set");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, swaysock, sizeof address.sun_path - 1);
  const int ipc = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ipc < 0 || connect(ipc, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Fail(std::string("cannot connect to sway at ") + swaysock);
  }
  const std::string events = "[\"window\"]";
  std::string request = "i3-ipc";
  const std::uint32_t header[2] = {static_cast<std::uint32_t>(events.size()), Subscribe};
  request.append(reinterpret_cast<const char*>(header), sizeof header);
  request += events;
  std::uint32_t type = 0;
  std::string body;
  if (!WriteAll(ipc, request.data(), request.size()) || !ReadMessage(ipc, type, body) ||
      body.find("true") == std::string::npos) {
    return Fail("sway refused the subscription");
  }

  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[first], argv + first);
    _exit(127);
  }
  if (pid < 0) return Fail("cannot fork");
  std::printf("pid %d\n", static_cast<int>(pid));
  for (;;) {
    if (!ReadMessage(ipc, type, body)) return Fail("lost sway");
    if (type == WindowEvent && body.find("\"change\": \"new\"") != std::string::npos) break;
  }
  const double mapped = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("mapped_ms %.2f\n", mapped);
  std::fflush(stdout);

  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  const std::string proc = "/proc/" + std::to_string(pid);
  std::printf("rss_kib %s\npss_kib %s\nthreads %s\n", Field(proc + "/smaps_rollup", "Rss:").c_str(),
              Field(proc + "/smaps_rollup", "Pss:").c_str(), Field(proc + "/status", "Threads:").c_str());
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("exit_status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
