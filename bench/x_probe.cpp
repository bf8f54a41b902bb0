// The X side of scripts/measure-process, on the display in DISPLAY:
//
//   x_probe launch PROGRAM [ARGUMENTS...]
//     Starts the program and reports, one "name value" a line, its pid, its
//     window, the milliseconds from the exec to the window's map and to its
//     first frame (the first time the window's centre pixel is no longer the
//     black of the root, which the display must be started with: Xvfb -br).
//     Then waits for the program to end and reports its exit status.
//
//   x_probe hold WINDOW X Y SECONDS
//     Presses the left button at (X, Y) of the window through XTest and holds
//     it still for the seconds given. Reports "moving" once the pixel under the
//     pointer has changed (the title bar takes its moving colour), "holding"
//     when the held time starts, and "released" when the pixel is back.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto StartDeadline = std::chrono::seconds(20);
constexpr auto PixelDeadline = std::chrono::seconds(5);
constexpr auto PixelPollPeriod = std::chrono::microseconds(250);
constexpr int SmallestWindow = 100;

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

int Launch(char** program) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("x_probe: cannot open the display\n", stderr);
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  const ::Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);

  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(program[0], program);
    std::perror("x_probe: exec");
    _exit(127);
  }
  std::printf("pid %d\n", static_cast<int>(pid));
  std::fflush(stdout);

  ::Window window = 0;
  int width = 0, height = 0;
  bool framed = false;
  while (!framed) {
    if (Clock::now() - start > StartDeadline) {
      std::fputs("x_probe: no first frame in time\n", stderr);
      return 3;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "x_probe: the program ended before its first frame (status %d)\n", status);
      return 3;
    }
    while (window == 0 && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || event.xmap.event != root) continue;
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, event.xmap.window, &attributes) == 0) continue;
      if (attributes.width < SmallestWindow || attributes.height < SmallestWindow) continue;
      window = event.xmap.window;
      width = attributes.width;
      height = attributes.height;
      std::printf("window 0x%lx\nmapped_ms %.2f\n", window, MillisecondsSince(start));
    }
    if (window == 0) {
      pollfd connection{ConnectionNumber(display), POLLIN, 0};
      poll(&connection, 1, 1);
      continue;
    }
    const long pixel = PixelAt(display, window, width / 2, height / 2);
    if (pixel > 0) {
      std::printf("first_frame_ms %.2f\n", MillisecondsSince(start));
      framed = true;
    } else {
      std::this_thread::sleep_for(PixelPollPeriod);
    }
  }
  std::fflush(stdout);
  XCloseDisplay(display);

  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("exit_status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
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

int Hold(const char* window_text, const char* x_text, const char* y_text, const char* seconds_text) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("x_probe: cannot open the display\n", stderr);
    return 2;
  }
  const ::Window window = std::strtoul(window_text, nullptr, 0);
  const int x = std::atoi(x_text), y = std::atoi(y_text);
  const double seconds = std::atof(seconds_text);
  int root_x = 0, root_y = 0;
  ::Window child = 0;
  if (XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child) == 0) {
    std::fputs("x_probe: no such window\n", stderr);
    return 2;
  }
  const long before = PixelAt(display, window, x, y);

  XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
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
  if (command == "launch" && argc > 2) return Launch(argv + 2);
  if (command == "hold" && argc == 6) return Hold(argv[2], argv[3], argv[4], argv[5]);
  std::fputs("usage: x_probe launch PROGRAM [ARGUMENTS...]\n"
             "       x_probe hold WINDOW X Y SECONDS\n",
             stderr);
  return 2;
}
