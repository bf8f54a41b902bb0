// The X side of scripts/measure-process, on the display in DISPLAY. Every
// report is one "name value" a line on standard output.
//
//   x_probe launch [--settle MS] [--threads] PROGRAM [ARGUMENTS...]
//     Starts the program and times its first fully painted frame. Before the
//     fork it puts a DAMAGE object on the root window (raw rectangles), which
//     reports every drawing in every window; after each batch of damage inside
//     the program's window it grabs the window through MIT-SHM. Once no damage
//     has come for MS milliseconds (default 300) the window is settled: the
//     first grab equal to the settled picture is the first fully painted
//     frame, timed from just before the fork to the grab's request (that the
//     grab equals the picture means it was there by then; the damage that
//     preceded it was read less than a grab earlier). Reports pid, window,
//     mapped_ms, first_damage_ms, painted_ms, grabs, grab_us (the slowest
//     grab: the time's resolution), then once settled rss_kib, pss_kib (from
//     /proc/PID/smaps_rollup) and threads. Then it waits for the program to
//     end and reports exit_status.
//     With --threads the program runs under ptrace and threads_created counts
//     every thread it starts in its whole life; its times are then not to be
//     compared with untraced ones.
//
//   x_probe press WINDOW X Y
//     Clicks the left button at (X, Y) of the window through XTest.
//
//   x_probe hold WINDOW X Y SECONDS
//     Presses the left button at (X, Y) of the window through XTest and holds
//     it still for the seconds given. Reports "moving" once the pixel under the
//     pointer has changed (the title bar takes its moving colour), "holding"
//     when the held time starts, and "released" when the pixel is back.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/xdriver/xdriver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto StartDeadline = std::chrono::seconds(20);
constexpr auto PixelDeadline = std::chrono::seconds(5);
constexpr auto PixelPollPeriod = std::chrono::microseconds(250);
constexpr int SmallestWindow = 100;
constexpr int DefaultSettleMilliseconds = 300;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The pixel at (x, y) of the window as 0xRRGGBB, or -1 when it cannot be read.
long PixelAt(const xdriver::Connection& display, xdriver::WindowId window, int x, int y) {
  const auto pixel = display.Read(window, x, y, 1, 1);
  return pixel ? static_cast<long>(pixel->Pixels[0]) : -1;
}

// The value of a "Key: value kB" line of a /proc file, or -1.
long ProcField(const std::string& file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// The started program, optionally traced to count the threads it starts.
class Child {
 public:
  Child(char** program, bool traced) : traced_(traced) {
    pid_ = fork();
    if (pid_ == 0) {
      if (traced_) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      execvp(program[0], program);
      std::perror("x_probe: exec");
      _exit(127);
    }
    if (traced_) {
      // The exec stops the child with SIGTRAP: from there on every clone is reported.
      int status = 0;
      waitpid(pid_, &status, 0);
      ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
      ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
    }
  }

  pid_t Pid() const { return pid_; }
  int ThreadsCreated() const { return threads_created_; }
  bool Ended() const { return ended_; }
  int ExitStatus() const { return status_; }

  // Collects what happened to the program without waiting (or waiting, until it ends).
  void Service(bool wait) {
    while (!ended_) {
      int status = 0;
      const pid_t who = waitpid(traced_ ? -1 : pid_, &status, (wait ? 0 : WNOHANG) | __WALL);
      if (who <= 0) return;
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        if (who == pid_) {
          ended_ = true;
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        continue;
      }
      if (!WIFSTOPPED(status)) continue;
      int signal = WSTOPSIG(status);
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_CLONE << 8))) {
        unsigned long thread = 0;
        ptrace(PTRACE_GETEVENTMSG, who, nullptr, &thread);
        starting_.insert(static_cast<pid_t>(thread));
        ++threads_created_;
        signal = 0;
      } else if (signal == SIGSTOP && starting_.erase(who) > 0) {
        signal = 0;  // a new thread's first stop
      } else if (signal == SIGTRAP) {
        signal = 0;
      }
      ptrace(PTRACE_CONT, who, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
  }

 private:
  bool traced_;
  pid_t pid_ = 0;
  bool ended_ = false;
  int status_ = 0;
  int threads_created_ = 0;
  std::set<pid_t> starting_;
};

struct Grab {
  double Milliseconds;
  std::size_t Digest;
};

int Launch(char** program, int settle_milliseconds, bool count_threads) {
  // A window can go away between the map and a read: that is an answer, not an error.
  xdriver::Connection::IgnoreErrors();
  std::optional<xdriver::Connection> display(std::in_place, "");
  if (!display->IsOpen()) {
    std::fputs("x_probe: cannot open the display\n", stderr);
    return 2;
  }
  auto watch = std::make_unique<xdriver::ScreenWatch>(*display);
  if (!watch->Ok() || !xdriver::ShmGrabber::Available(*display)) {
    std::fputs("x_probe: the display has no DAMAGE or no MIT-SHM\n", stderr);
    return 2;
  }
  // What the server showed before the start is no part of the measurement.
  watch->Take();

  const Clock::time_point start = Clock::now();
  Child child(program, count_threads);
  std::printf("pid %d\n", static_cast<int>(child.Pid()));
  std::fflush(stdout);

  xdriver::WindowId window = 0;
  xdriver::Area area;
  std::unique_ptr<xdriver::ShmGrabber> grabber;
  std::vector<Grab> grabs;
  double slowest_grab_ms = 0;
  bool damaged = false;
  Clock::time_point last_damage{};
  for (;;) {
    child.Service(false);
    if (child.Ended()) {
      std::fprintf(stderr, "x_probe: the program ended before its window settled (status %d)\n", child.ExitStatus());
      return 3;
    }
    if (Clock::now() - start > StartDeadline) {
      std::fputs("x_probe: no settled window in time\n", stderr);
      return 3;
    }
    bool fresh_damage = false;
    for (const xdriver::ScreenChange& change : watch->Take()) {
      if (!change.Mapped) {
        if (window != 0 && change.Damaged.Touches(area)) {
          if (!damaged) std::printf("first_damage_ms %.2f\n", MillisecondsSince(start));
          damaged = fresh_damage = true;
          last_damage = Clock::now();
        }
        continue;
      }
      if (window != 0) continue;
      const auto geometry = display->Geometry(change.Window);
      if (!geometry || geometry->Width < SmallestWindow || geometry->Height < SmallestWindow) continue;
      window = change.Window;
      area = *geometry;
      std::printf("window 0x%lx\nmapped_ms %.2f\n", window, MillisecondsSince(start));
      grabber = std::make_unique<xdriver::ShmGrabber>(*display, window, area.Width, area.Height);
    }
    if (fresh_damage) {
      const double requested = MillisecondsSince(start);
      grabs.push_back({requested, grabber->Grab()});
      slowest_grab_ms = std::max(slowest_grab_ms, MillisecondsSince(start) - requested);
      continue;  // what came during the grab is looked at before any wait
    }
    if (damaged && Clock::now() - last_damage >= std::chrono::milliseconds(settle_milliseconds)) break;
    watch->WaitForChange(std::chrono::milliseconds(1));
  }

  const std::size_t settled = grabber->Grab();
  const auto first = std::find_if(grabs.begin(), grabs.end(), [&](const Grab& grab) { return grab.Digest == settled; });
  if (settled == 0 || first == grabs.end()) {
    std::fputs("x_probe: no grab equals the settled window\n", stderr);
    return 3;
  }
  std::printf("painted_ms %.2f\ngrabs %zu\ngrab_us %.0f\n", first->Milliseconds, grabs.size(), slowest_grab_ms * 1e3);
  const std::string proc = "/proc/" + std::to_string(child.Pid());
  std::printf("rss_kib %ld\npss_kib %ld\nthreads %ld\n", ProcField(proc + "/smaps_rollup", "Rss"),
              ProcField(proc + "/smaps_rollup", "Pss"), ProcField(proc + "/status", "Threads"));
  std::fflush(stdout);
  grabber.reset();
  watch.reset();
  display.reset();

  child.Service(true);
  if (count_threads) std::printf("threads_created %d\n", child.ThreadsCreated());
  std::printf("exit_status %d\n", child.ExitStatus());
  return 0;
}

// Waits until the pixel is (or is not) the given one; false at the deadline.
bool WaitForPixel(const xdriver::Connection& display, xdriver::WindowId window, int x, int y, long pixel, bool equal) {
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < PixelDeadline) {
    if ((PixelAt(display, window, x, y) == pixel) == equal) return true;
    std::this_thread::sleep_for(PixelPollPeriod);
  }
  return false;
}

// A window and a point of it, as the command line names them.
struct Point {
  xdriver::WindowId Window;
  int X, Y;
};

Point PointNamed(const char* window_text, const char* x_text, const char* y_text) {
  return {std::strtoul(window_text, nullptr, 0), std::atoi(x_text), std::atoi(y_text)};
}

// Opens the display and moves the pointer to the point; a closed connection when either fails.
xdriver::Connection PointAt(const Point& point) {
  xdriver::Connection display("");
  if (!display.IsOpen()) {
    std::fputs("x_probe: cannot open the display\n", stderr);
    return display;
  }
  const auto on_screen = display.ToScreen(point.Window, point.X, point.Y);
  if (!on_screen) {
    std::fputs("x_probe: no such window\n", stderr);
    display.Close();
    return display;
  }
  display.MovePointer(on_screen->first, on_screen->second);
  return display;
}

int Press(const char* window_text, const char* x_text, const char* y_text) {
  const xdriver::Connection display = PointAt(PointNamed(window_text, x_text, y_text));
  if (!display.IsOpen()) return 2;
  display.Button(xdriver::LeftButton, true);
  display.Button(xdriver::LeftButton, false);
  display.Sync();
  return 0;
}

int Hold(const char* window_text, const char* x_text, const char* y_text, const char* seconds_text) {
  const Point point = PointNamed(window_text, x_text, y_text);
  const xdriver::Connection display = PointAt(point);
  if (!display.IsOpen()) return 2;
  const double seconds = std::atof(seconds_text);
  display.Sync();
  const long before = PixelAt(display, point.Window, point.X, point.Y);

  display.Button(xdriver::LeftButton, true);
  display.Sync();
  const bool moving = WaitForPixel(display, point.Window, point.X, point.Y, before, false);
  std::printf("%s 0x%06lx 0x%06lx\n", moving ? "moving" : "not-moving", before,
              PixelAt(display, point.Window, point.X, point.Y));
  std::printf("holding\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));

  display.Button(xdriver::LeftButton, false);
  display.Sync();
  const bool released = WaitForPixel(display, point.Window, point.X, point.Y, before, true);
  std::printf("%s\n", released ? "released" : "not-released");
  return moving && released ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "launch") {
    int settle = DefaultSettleMilliseconds;
    bool threads = false;
    int next = 2;
    for (; next < argc; ++next) {
      const std::string option = argv[next];
      if (option == "--settle" && next + 1 < argc) {
        settle = std::atoi(argv[++next]);
      } else if (option == "--threads") {
        threads = true;
      } else {
        break;
      }
    }
    if (next < argc) return Launch(argv + next, settle, threads);
  }
  if (command == "press" && argc == 5) return Press(argv[2], argv[3], argv[4]);
  if (command == "hold" && argc == 6) return Hold(argv[2], argv[3], argv[4], argv[5]);
  std::fputs(
      "usage: x_probe launch [--settle MS] [--threads] PROGRAM [ARGUMENTS...]\n"
      "       x_probe press WINDOW X Y\n"
      "       x_probe hold WINDOW X Y SECONDS\n",
      stderr);
  return 2;
}
