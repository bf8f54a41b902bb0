// The Wayland side of the start-up measurement, beside tools/x_probe's X11
// one, in the sway whose IPC socket SWAYSOCK names. Every report is one
// "name value" a line on standard output.
//
//   wayland_probe launch [--settle MS] [--wakeups MS] [--game MS] [--nest N] PROGRAM [ARGUMENTS...]
//     Subscribes to sway's window events, then starts the program with the
//     environment it was given and times its first window's map: sway maps
//     a window at its first buffer, so this is when the compositor first has
//     a picture of it (the game's first buffer is its finished start-up
//     picture). Times from just before the fork to the event's arrival.
//     Reports pid, mapped_ms, then after MS milliseconds more (default 1000)
//     rss_kib, pss_kib (from /proc/PID/smaps_rollup), threads, objects (the
//     shared objects mapped) and objects_list.
//     --wakeups MS: the game's wake-ups (context switches of all its threads)
//     over MS idle, idle_wakeups, and over MS with a left press held still on
//     its title bar, held_wakeups (the game's window found by its app id;
//     the pointer driven by sway's seat cursor commands, which need a seat
//     with a pointer: wayvnc's virtual one, say).
//     --game MS: a left press on the board starts a game; after MS,
//     game_rss_kib, game_pss_kib, game_threads and game_objects.
//     --nest N: N - 1 more presses on the board, 150 ms apart, each starting
//     a game inside the one before (the game handles each at the next tick);
//     then gdb (which must be installed) reads the stack pointer of every
//     frame of NewForm::RunGame: nested_runs, and the bytes of stack from
//     one to the next, stack_per_run_bytes (median, least and most).
//     Then ends the program with SIGTERM and reports exit_status.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/wayland_desktop_test.h"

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

// One request to sway's IPC at path, on a connection of its own; its reply.
std::string Request(const char* path, std::uint32_t type, const std::string& payload) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string reply;
  std::uint32_t reply_type = 0;
  std::string message = "i3-ipc";
  const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
  message.append(reinterpret_cast<const char*>(header), sizeof header);
  message += payload;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      WriteAll(fd, message.data(), message.size())) {
    ReadMessage(fd, reply_type, reply);
  }
  if (fd >= 0) close(fd);
  return reply;
}

// A seat cursor command of sway's: "set X Y", "press button1", "release button1".
void Cursor(const char* path, const std::string& what) { Request(path, 0, "seat - cursor " + what); }

long long WakeUps(pid_t pid) {
  long long total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return total;
}

// The shared objects mapped into pid, by file name.
std::set<std::string> SharedObjects(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t slash = line.rfind('/');
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    objects.insert(line.substr(slash + 1));
  }
  return objects;
}

// The stack pointers of the frames of NewForm::RunGame in pid, innermost
// first, read by gdb.
std::vector<long long> RunGameFrames(pid_t pid) {
  const std::string command = "gdb -p " + std::to_string(pid) +
                              " -batch -nx -ex 'python\n"
                              "f = gdb.newest_frame()\n"
                              "while f is not None:\n"
                              "    if f.name() is not None and f.name().startswith(\"NewForm::RunGame\"):\n"
                              "        print(\"sp\", int(f.read_register(\"sp\")))\n"
                              "    f = f.older()\n"
                              "end' 2>/dev/null";
  std::vector<long long> frames;
  FILE* gdb = popen(command.c_str(), "r");
  if (gdb == nullptr) return frames;
  char line[256];
  while (std::fgets(line, sizeof line, gdb) != nullptr) {
    if (std::strncmp(line, "sp ", 3) == 0) frames.push_back(std::atoll(line + 3));
  }
  pclose(gdb);
  return frames;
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
  int first = 2, settle_ms = 1000, wakeups_ms = 0, game_ms = 0, nest = 0;
  for (;;) {
    if (argc <= first + 2 || std::strncmp(argv[first], "--", 2) != 0) break;
    const int value = std::atoi(argv[first + 1]);
    const std::string option = argv[first];
    int* set = option == "--settle"    ? &settle_ms
               : option == "--wakeups" ? &wakeups_ms
               : option == "--game"    ? &game_ms
               : option == "--nest"    ? &nest
                                       : nullptr;
    if (set == nullptr) return Fail("unknown option " + option);
    *set = value;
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
  const auto objects = SharedObjects(pid);
  std::string list;
  for (const std::string& object : objects) list += (list.empty() ? "" : ",") + object;
  std::printf("objects %zu\nobjects_list %s\n", objects.size(), list.c_str());
  std::fflush(stdout);

  const auto window = e2e::wayland::FindWindowRect(Request(swaysock, 4, ""), e2e::wayland::AppId);
  if ((wakeups_ms > 0 || game_ms > 0 || nest > 0) && !window) return Fail("the game's window is not in sway's tree");
  auto point_at = [&](int x, int y) {
    Cursor(swaysock, "set " + std::to_string(window->X + x) + " " + std::to_string(window->Y + y));
  };
  auto click_board = [&] {
    point_at(e2e::game::BoardPressX, e2e::game::BoardPressY);
    Cursor(swaysock, "press button1");
    Cursor(swaysock, "release button1");
  };
  if (wakeups_ms > 0) {
    point_at(e2e::game::BoardPressX, e2e::game::BoardPressY);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long long idle = WakeUps(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(wakeups_ms));
    std::printf("idle_wakeups %lld\n", WakeUps(pid) - idle);
    point_at(e2e::game::TitleBarX, e2e::game::TitleBarY);
    Cursor(swaysock, "press button1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long long held = WakeUps(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(wakeups_ms));
    std::printf("held_wakeups %lld\n", WakeUps(pid) - held);
    Cursor(swaysock, "release button1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fflush(stdout);
  }
  if (game_ms > 0 || nest > 0) {
    click_board();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(game_ms, 150)));
  }
  if (game_ms > 0) {
    std::printf("game_rss_kib %s\ngame_pss_kib %s\ngame_threads %s\ngame_objects %zu\n",
                Field(proc + "/smaps_rollup", "Rss:").c_str(), Field(proc + "/smaps_rollup", "Pss:").c_str(),
                Field(proc + "/status", "Threads:").c_str(), SharedObjects(pid).size());
    std::fflush(stdout);
  }
  if (nest > 0) {
    for (int press = 2; press <= nest; ++press) {
      click_board();
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const auto frames = RunGameFrames(pid);
    std::vector<long long> steps;
    for (std::size_t i = 1; i < frames.size(); ++i) steps.push_back(frames[i] - frames[i - 1]);
    std::sort(steps.begin(), steps.end());
    std::printf("nested_runs %zu\n", frames.size());
    if (!steps.empty()) {
      std::printf("stack_per_run_bytes %lld %lld %lld\n", steps[steps.size() / 2], steps.front(), steps.back());
    }
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("exit_status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
