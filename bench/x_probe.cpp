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
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/ptrace.h>
#include <sys/shm.h>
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
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto StartDeadline = std::chrono::seconds(20);
constexpr auto PixelDeadline = std::chrono::seconds(5);
constexpr auto PixelPollPeriod = std::chrono::microseconds(250);
constexpr int SmallestWindow = 100;
constexpr int DefaultSettleMilliseconds = 300;

// A window can go away between the map and a read: that is an answer, not an error.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The pixel at (x, y) of the window as 0xRRGGBB, or -1 when it cannot be read.
long PixelAt(Display* display, ::Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  const long pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return pixel;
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

// The program's window, grabbed whole through a shared image.
class WindowGrabber {
 public:
  WindowGrabber(Display* display, ::Window window, int width, int height) : display_(display), window_(window) {
    const int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                             ZPixmap, nullptr, &segment_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    segment_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(height),
                            IPC_CREAT | 0600);
    segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    segment_.readOnly = False;
    XShmAttach(display, &segment_);
    XSync(display, False);
    shmctl(segment_.shmid, IPC_RMID, nullptr);
  }
  ~WindowGrabber() {
    XShmDetach(display_, &segment_);
    XSync(display_, False);
    shmdt(segment_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
  }
  WindowGrabber(const WindowGrabber&) = delete;
  WindowGrabber& operator=(const WindowGrabber&) = delete;

  // A digest of the window's pixels as shown now; 0 when it cannot be read.
  std::size_t Grab() {
    if (XShmGetImage(display_, window_, image_, 0, 0, AllPlanes) == False) return 0;
    const std::size_t bytes = static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(image_->height);
    return std::hash<std::string_view>{}(std::string_view(image_->data, bytes)) | 1;
  }

 private:
  Display* display_;
  ::Window window_;
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;
};

struct Grab {
  double Milliseconds;
  std::size_t Digest;
};

int Launch(char** program, int settle_milliseconds, bool count_threads) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("x_probe: cannot open the display\n", stderr);
    return 2;
  }
  int damage_event = 0, damage_error = 0;
  if (XDamageQueryExtension(display, &damage_event, &damage_error) == False || XShmQueryExtension(display) == False) {
    std::fputs("x_probe: the display has no DAMAGE or no MIT-SHM\n", stderr);
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  const ::Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XDamageCreate(display, root, XDamageReportRawRectangles);
  XSync(display, True);
  fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);

  const Clock::time_point start = Clock::now();
  Child child(program, count_threads);
  std::printf("pid %d\n", static_cast<int>(child.Pid()));
  std::fflush(stdout);

  ::Window window = 0;
  XRectangle area{};
  std::unique_ptr<WindowGrabber> grabber;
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
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == damage_event + XDamageNotify) {
        const XRectangle& part = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
        if (window != 0 && part.x < area.x + area.width && area.x < part.x + part.width &&
            part.y < area.y + area.height && area.y < part.y + part.height) {
          if (!damaged) std::printf("first_damage_ms %.2f\n", MillisecondsSince(start));
          damaged = fresh_damage = true;
          last_damage = Clock::now();
        }
        continue;
      }
      if (window != 0 || event.type != MapNotify || event.xmap.event != root) continue;
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, event.xmap.window, &attributes) == 0) continue;
      if (attributes.width < SmallestWindow || attributes.height < SmallestWindow) continue;
      window = event.xmap.window;
      area = {static_cast<short>(attributes.x), static_cast<short>(attributes.y),
              static_cast<unsigned short>(attributes.width), static_cast<unsigned short>(attributes.height)};
      std::printf("window 0x%lx\nmapped_ms %.2f\n", window, MillisecondsSince(start));
      grabber = std::make_unique<WindowGrabber>(display, window, attributes.width, attributes.height);
    }
    if (fresh_damage) {
      const double requested = MillisecondsSince(start);
      grabs.push_back({requested, grabber->Grab()});
      slowest_grab_ms = std::max(slowest_grab_ms, MillisecondsSince(start) - requested);
      continue;  // what came during the grab is looked at before any wait
    }
    if (damaged && Clock::now() - last_damage >= std::chrono::milliseconds(settle_milliseconds)) break;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, 1);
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
  XCloseDisplay(display);

  child.Service(true);
  if (count_threads) std::printf("threads_created %d\n", child.ThreadsCreated());
  std::printf("exit_status %d\n", child.ExitStatus());
  return 0;
}

// Waits until the pixel is (or is not) the given one; false at the deadline.
bool WaitForPixel(Display* display, ::Window window, int x, int y, long pixel, bool equal) {
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < PixelDeadline) {
    if ((PixelAt(display, window, x, y) == pixel) == equal) return true;
    std::this_thread::sleep_for(PixelPollPeriod);
  }
  return false;
}

// Opens the display and moves the pointer to (x, y) of the window; nullptr when either fails.
Display* PointAt(const char* window_text, const char* x_text, const char* y_text, ::Window& window, int& x, int& y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("x_probe: cannot open the display\n", stderr);
    return nullptr;
  }
  window = std::strtoul(window_text, nullptr, 0);
  x = std::atoi(x_text);
  y = std::atoi(y_text);
  int root_x = 0, root_y = 0;
  ::Window child = 0;
  if (XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child) == 0) {
    std::fputs("x_probe: no such window\n", stderr);
    XCloseDisplay(display);
    return nullptr;
  }
  XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
  return display;
}

int Press(const char* window_text, const char* x_text, const char* y_text) {
  ::Window window = 0;
  int x = 0, y = 0;
  Display* display = PointAt(window_text, x_text, y_text, window, x, y);
  if (display == nullptr) return 2;
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}

int Hold(const char* window_text, const char* x_text, const char* y_text, const char* seconds_text) {
  ::Window window = 0;
  int x = 0, y = 0;
  Display* display = PointAt(window_text, x_text, y_text, window, x, y);
  if (display == nullptr) return 2;
  const double seconds = std::atof(seconds_text);
  XSync(display, False);
  const long before = PixelAt(display, window, x, y);

  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  const bool moving = WaitForPixel(display, window, x, y, before, false);
  std::printf("%s 0x%06lx 0x%06lx\n", moving ? "moving" : "not-moving", before, PixelAt(display, window, x, y));
  std::printf("holding\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));

  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  const bool released = WaitForPixel(display, window, x, y, before, true);
  std::printf("%s\n", released ? "released" : "not-released");
  XCloseDisplay(display);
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
  std::fputs("usage: x_probe launch [--settle MS] [--threads] PROGRAM [ARGUMENTS...]\n"
             "       x_probe press WINDOW X Y\n"
             "       x_probe hold WINDOW X Y SECONDS\n",
             stderr);
  return 2;
}
