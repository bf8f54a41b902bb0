// x_probe: drives, reads and times a program's top-level window on the X
// display in DISPLAY, for the install checks, the screenshot and the
// whole-process benchmarks (scripts/measure-process). WINDOW is a window id
// as launch reports it (0x…) or the title of a shown window, wherever a
// window manager put it. Reports go to standard output, a line each. Exits
// 0; 1 with a one-line reason on stderr; 2 on a bad command line.
//
//   x_probe launch [--settle MS] [--threads] PROGRAM [ARGUMENTS...]
//     Starts the program and times its first fully painted frame. Before the
//     fork it puts a DAMAGE object on the root window (raw rectangles), which
//     reports every drawing in every window; after each batch of damage inside
//     the program's window it grabs the window through MIT-SHM, the part of it
//     that the screen can show (a window partly off the screen has pixels no
//     screen ever shows). Once no damage has come for MS milliseconds (default
//     300) the window is settled: the first grab equal to the same part of the
//     settled picture is the first fully painted frame, timed from just before the fork to the grab's request (that the
//     grab equals the picture means it was there by then; the damage that
//     preceded it was read less than a grab earlier). Reports, one
//     "name value" a line: pid, window, mapped_ms, first_damage_ms,
//     painted_ms, grabs, grab_us (the slowest grab: the time's resolution),
//     then once settled rss_kib, pss_kib (from /proc/PID/smaps_rollup) and
//     threads. Then it waits for the program to end and reports exit_status.
//     With --threads the program runs under ptrace and threads_created counts
//     every thread it starts in its whole life; its times are then not to be
//     compared with untraced ones.
//
//   x_probe wait TITLE SECONDS
//     Until a window named TITLE is shown.
//   x_probe press WINDOW X Y [BUTTON]
//     A click at (X, Y) of the window through XTest (BUTTON 1, the left, or 3).
//   x_probe hold WINDOW X Y SECONDS
//     Presses the left button at (X, Y) of the window through XTest and holds
//     it still for the seconds given. Reports "moving" once the pixel under the
//     pointer has changed (the title bar takes its moving colour), "holding"
//     when the held time starts, and "released" when the pixel is back.
//   x_probe key WINDOW KEY MILLISECONDS
//     Holds Left, Right, Up or Down that long.
//   x_probe grab WINDOW FILE.png
//     Writes what the window shows.
//   x_probe still WINDOW FILE.png SECONDS
//     Writes what the window shows once two looks 200 ms apart see the same pixels.
//   x_probe shows WINDOW FILE.png SECONDS [MOST]
//     Until the window shows FILE, exactly or but for at most MOST pixels.
//   x_probe icon WINDOW FILE.png
//     Checks the window's icon (_NET_WM_ICON) against FILE.
// Every command but launch and wait expects the window to be there already.
#include <png.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tools/xdriver/xdriver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto StartDeadline = std::chrono::seconds(20);
constexpr auto PixelDeadline = std::chrono::seconds(5);
constexpr auto PixelPollPeriod = std::chrono::microseconds(250);
constexpr int SmallestWindow = 100;
constexpr int DefaultSettleMilliseconds = 300;

// What ends a command: its one-line reason goes to stderr.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A command line that names no command.
struct Usage {};

class Connection : public xdriver::Connection {
 public:
  Connection() : xdriver::Connection("") {
    if (!IsOpen()) throw Failure("cannot open the display");
  }
};

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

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
  xdriver::Area Part;  // what could show of the window, in its own coordinates
};

void Launch(char** program, int settle_milliseconds, bool count_threads) {
  // A window can go away between the map and a read: that is an answer, not an error.
  xdriver::Connection::IgnoreErrors();
  std::optional<Connection> display(std::in_place);
  auto watch = std::make_unique<xdriver::ScreenWatch>(*display);
  if (!watch->Ok() || !xdriver::ShmGrabber::Available(*display)) {
    throw Failure("the display has no DAMAGE or no MIT-SHM");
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
      throw Failure("the program ended before its window settled (status " + std::to_string(child.ExitStatus()) + ")");
    }
    if (Clock::now() - start > StartDeadline) throw Failure("no settled window in time");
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
      const auto part = display->ShownArea(window);
      if (part && part->Width > 0) grabs.push_back({requested, grabber->Grab(*part), *part});
      slowest_grab_ms = std::max(slowest_grab_ms, MillisecondsSince(start) - requested);
      continue;  // what came during the grab is looked at before any wait
    }
    if (damaged && Clock::now() - last_damage >= std::chrono::milliseconds(settle_milliseconds)) break;
    watch->WaitForChange(std::chrono::milliseconds(1));
  }

  // The settled window is still: it can be grabbed again for each part.
  if (grabber->Grab() == 0) throw Failure("the settled window cannot be grabbed");
  const auto first = std::find_if(grabs.begin(), grabs.end(),
                                  [&](const Grab& grab) { return grab.Digest == grabber->Grab(grab.Part); });
  if (first == grabs.end()) throw Failure("no grab equals the settled window");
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
}

int Number(const char* text, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 1000000) {
    throw Failure(std::string("bad ") + what + ": " + text);
  }
  return static_cast<int>(value);
}

// The viewable window named title, wherever a window manager put it; 0 when there is none.
xdriver::WindowId FindMapped(const Connection& display, std::string_view title) {
  const std::string name(title);
  return display.FindViewable([&](xdriver::WindowId window) { return display.HasTitle(window, name); });
}

// The window an id (0x… or decimal, as launch reports it) or a title names; throws when it is not there.
xdriver::WindowId WindowNamed(const Connection& display, const char* name) {
  char* end = nullptr;
  const xdriver::WindowId id = std::strtoul(name, &end, 0);
  if (end != name && *end == '\0' && id != 0) {
    if (!display.Size(id)) throw Failure(std::string("no window ") + name);
    return id;
  }
  const xdriver::WindowId window = FindMapped(display, name);
  if (window == 0) throw Failure("no window named \"" + std::string(name) + "\" is shown");
  return window;
}

void Wait(const Connection& display, std::string_view title, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (FindMapped(display, title) == 0) {
    if (Clock::now() > deadline) {
      throw Failure("no window named \"" + std::string(title) + "\" within " + std::to_string(seconds) + " s");
    }
    Pause(50);
  }
}

// Moves the pointer onto (x, y) of the window through XTest.
void PointAt(const Connection& display, xdriver::WindowId window, int x, int y) {
  if (!display.HasXTest()) throw Failure("the display has no XTEST extension");
  const auto on_screen = display.ToScreen(window, x, y);
  if (!on_screen) throw Failure("the window went away");
  display.MovePointer(on_screen->first, on_screen->second);
}

void Press(const Connection& display, xdriver::WindowId window, int x, int y, unsigned button) {
  PointAt(display, window, x, y);
  display.Button(button, true);
  display.Sync();
  // A press and release in the same instant look like no click at all to some programs.
  Pause(30);
  display.Button(button, false);
  display.Sync();
}

// The pixel at (x, y) of the window as 0xRRGGBB, or -1 when it cannot be read.
long PixelAt(const xdriver::Connection& display, xdriver::WindowId window, int x, int y) {
  const auto pixel = display.Read(window, x, y, 1, 1);
  return pixel ? static_cast<long>(pixel->Pixels[0]) : -1;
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

void Hold(const Connection& display, xdriver::WindowId window, int x, int y, int seconds) {
  PointAt(display, window, x, y);
  display.Sync();
  const long before = PixelAt(display, window, x, y);

  display.Button(xdriver::LeftButton, true);
  display.Sync();
  const bool moving = WaitForPixel(display, window, x, y, before, false);
  std::printf("%s 0x%06lx 0x%06lx\n", moving ? "moving" : "not-moving", before, PixelAt(display, window, x, y));
  std::printf("holding\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));

  display.Button(xdriver::LeftButton, false);
  display.Sync();
  const bool released = WaitForPixel(display, window, x, y, before, true);
  std::printf("%s\n", released ? "released" : "not-released");
  if (!moving || !released) throw Failure("the held press did not move the window and let it go");
}

xdriver::Arrow ArrowKey(std::string_view name) {
  if (name == "Left") return xdriver::Arrow::Left;
  if (name == "Right") return xdriver::Arrow::Right;
  if (name == "Up") return xdriver::Arrow::Up;
  if (name == "Down") return xdriver::Arrow::Down;
  throw Failure("not an arrow key: " + std::string(name));
}

void HoldKey(const Connection& display, xdriver::WindowId window, xdriver::Arrow key, int milliseconds) {
  if (!display.HasXTest()) throw Failure("the display has no XTEST extension");
  display.Focus(window);
  if (!display.Key(key, true)) throw Failure("the keyboard has no such key");
  display.Sync();
  Pause(milliseconds);
  display.Key(key, false);
  display.Sync();
}

// What the window shows, as 8-bit RGB rows from the top.
struct Picture {
  unsigned Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgb;
};

Picture Capture(const Connection& display, xdriver::WindowId window) {
  if (!display.Size(window)) throw Failure("the window went away");
  const auto pixels = display.Read(window);
  if (!pixels) throw Failure("cannot read the window's pixels (is its visual true colour?)");
  Picture picture{static_cast<unsigned>(pixels->Width), static_cast<unsigned>(pixels->Height), {}};
  picture.Rgb.reserve(pixels->Pixels.size() * 3);
  for (const std::uint32_t pixel : pixels->Pixels) {
    picture.Rgb.insert(picture.Rgb.end(), {static_cast<std::uint8_t>(pixel >> 16),
                                           static_cast<std::uint8_t>(pixel >> 8), static_cast<std::uint8_t>(pixel)});
  }
  return picture;
}

void WritePng(const Picture& picture, const char* file) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = picture.Width;
  png.height = picture.Height;
  png.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&png, file, 0, picture.Rgb.data(), 0, nullptr) == 0) {
    throw Failure(std::string("cannot write ") + file + ": " + png.message);
  }
}

void Grab(const Connection& display, xdriver::WindowId window, const char* file) {
  WritePng(Capture(display, window), file);
}

struct Rgba {
  unsigned Width = 0, Height = 0;
  std::vector<std::uint8_t> Bytes;
};

Rgba ReadPng(const char* file, png_uint_32 format = PNG_FORMAT_RGBA) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, file) == 0) {
    throw Failure(std::string("cannot read ") + file + ": " + png.message);
  }
  png.format = format;
  Rgba picture{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
  if (png_image_finish_read(&png, nullptr, picture.Bytes.data(), 0, nullptr) == 0) {
    throw Failure(std::string("cannot decode ") + file + ": " + png.message);
  }
  return picture;
}

// _NET_WM_ICON holds images one after the other: width, height, then
// width × height pixels in ARGB, each in a long whatever its size.
void CheckIcon(const Connection& display, xdriver::WindowId window, const char* file) {
  const Rgba expected = ReadPng(file);
  const std::vector<unsigned long> values = display.Property(window, "_NET_WM_ICON", 1L << 24);
  if (values.empty()) throw Failure("the window has no icon");

  std::string sizes;
  for (std::size_t at = 0; at + 2 <= values.size();) {
    const unsigned long width = values[at], height = values[at + 1];
    const std::size_t pixels = width * height;
    if (at + 2 + pixels > values.size()) break;
    sizes += " " + std::to_string(width) + "x" + std::to_string(height);
    if (width == expected.Width && height == expected.Height) {
      for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned long argb = values[at + 2 + i];
        const std::uint8_t* want = &expected.Bytes[i * 4];
        const unsigned long wanted = static_cast<unsigned long>(want[3]) << 24 |
                                     static_cast<unsigned long>(want[0]) << 16 |
                                     static_cast<unsigned long>(want[1]) << 8 | want[2];
        if ((argb & 0xFFFFFFFFUL) != wanted) {
          char message[160];
          std::snprintf(message, sizeof message, "icon pixel (%zu, %zu) is %08lx, %s has %08lx", i % width, i / width,
                        argb & 0xFFFFFFFFUL, file, wanted);
          throw Failure(message);
        }
      }
      std::printf("icon %lux%lu matches %s\n", width, height, file);
      return;
    }
    at += 2 + pixels;
  }
  throw Failure("the window's icon has no " + std::to_string(expected.Width) + "x" + std::to_string(expected.Height) +
                " image, only" + sizes);
}

// A window's first frames may still be on their way: two looks some time
// apart that agree are taken as what it shows.
void Still(const Connection& display, xdriver::WindowId window, const char* file, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  Picture last = Capture(display, window);
  for (;;) {
    Pause(200);
    Picture now = Capture(display, window);
    if (now.Width == last.Width && now.Height == last.Height && now.Rgb == last.Rgb) break;
    if (Clock::now() > deadline) throw Failure("the window kept changing for " + std::to_string(seconds) + " s");
    last = std::move(now);
  }
  WritePng(last, file);
}

// Another release's font renderer may shade a few pixels of a glyph's edge
// otherwise: most is how many may differ.
void Shows(const Connection& display, xdriver::WindowId window, const char* file, int seconds, std::size_t most) {
  const Rgba expected = ReadPng(file, PNG_FORMAT_RGB);
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const Picture seen = Capture(display, window);
    if (seen.Width != expected.Width || seen.Height != expected.Height) {
      if (Clock::now() > deadline) {
        throw Failure("the window is " + std::to_string(seen.Width) + "x" + std::to_string(seen.Height) + ", " + file +
                      " " + std::to_string(expected.Width) + "x" + std::to_string(expected.Height));
      }
    } else {
      std::size_t differing = 0, first = 0;
      for (std::size_t i = 0; i < seen.Rgb.size(); i += 3) {
        if (std::memcmp(&seen.Rgb[i], &expected.Bytes[i], 3) == 0) continue;
        if (differing++ == 0) first = i / 3;
      }
      if (differing == 0) {
        std::printf("the window shows %s\n", file);
        return;
      }
      if (differing <= most) {
        std::printf("the window shows %s but for %zu pixels, the first at (%zu, %zu)\n", file, differing,
                    first % seen.Width, first / seen.Width);
        return;
      }
      if (Clock::now() > deadline) {
        char message[200];
        std::snprintf(message, sizeof message, "after %d s, %zu pixels differ from %s, the first at (%zu, %zu)",
                      seconds, differing, file, first % seen.Width, first / seen.Width);
        throw Failure(message);
      }
    }
    Pause(50);
  }
}

int Run(int argc, char** argv) {
  const std::string_view command = argc >= 2 ? argv[1] : "";
  if (command == "launch") {
    int settle = DefaultSettleMilliseconds;
    bool threads = false;
    int next = 2;
    for (; next < argc; ++next) {
      const std::string_view option = argv[next];
      if (option == "--settle" && next + 1 < argc) {
        settle = Number(argv[++next], "number of milliseconds");
      } else if (option == "--threads") {
        threads = true;
      } else {
        break;
      }
    }
    if (next == argc) throw Usage{};
    Launch(argv + next, settle, threads);
    return 0;
  }
  const bool usable = (command == "wait" && argc == 4) || (command == "press" && (argc == 5 || argc == 6)) ||
                      (command == "hold" && argc == 6) || (command == "key" && argc == 5) ||
                      (command == "grab" && argc == 4) || (command == "icon" && argc == 4) ||
                      (command == "still" && argc == 5) || (command == "shows" && (argc == 5 || argc == 6));
  if (!usable) throw Usage{};
  const Connection display;
  if (command == "wait") {
    Wait(display, argv[2], Number(argv[3], "number of seconds"));
    return 0;
  }
  const xdriver::WindowId window = WindowNamed(display, argv[2]);
  if (command == "press") {
    const unsigned button = argc == 6 ? static_cast<unsigned>(Number(argv[5], "button")) : xdriver::LeftButton;
    Press(display, window, Number(argv[3], "x"), Number(argv[4], "y"), button);
  } else if (command == "hold") {
    Hold(display, window, Number(argv[3], "x"), Number(argv[4], "y"), Number(argv[5], "number of seconds"));
  } else if (command == "key") {
    HoldKey(display, window, ArrowKey(argv[3]), Number(argv[4], "number of milliseconds"));
  } else if (command == "grab") {
    Grab(display, window, argv[3]);
  } else if (command == "still") {
    Still(display, window, argv[3], Number(argv[4], "number of seconds"));
  } else if (command == "shows") {
    const auto most = static_cast<std::size_t>(argc == 6 ? Number(argv[5], "number of pixels") : 0);
    Shows(display, window, argv[3], Number(argv[4], "number of seconds"), most);
  } else {
    CheckIcon(display, window, argv[3]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const Usage&) {
    std::fputs(
        "usage: x_probe launch [--settle MS] [--threads] PROGRAM [ARGUMENTS...]\n"
        "       x_probe wait TITLE SECONDS\n"
        "       x_probe press|hold|key|grab|still|shows|icon WINDOW ..., as its source begins\n",
        stderr);
    return 2;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "x_probe: %s\n", failure.what());
    return 1;
  }
}
