#include "tests/e2e/harness.h"
// Xlib after every header of the game and of GoogleTest: see harness.h.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

std::string ReadFile(const std::filesystem::path& path) {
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

using xdriver::Area;

// How the harness starts a window manager.
struct ManagerCommand {
  WindowManager Manager;
  std::vector<std::string> Argv;
  // Runs wherever Xvfb does: missing or failing, it fails its tests. The
  // desktops' window managers are skipped instead, saying why, where they
  // are missing or cannot start.
  bool Required;
  // GNOME's and KDE's window managers talk to their desktop over D-Bus and
  // wait for it where there is none: each gets a session bus of its own.
  bool OnASessionBus = false;
};

const ManagerCommand& CommandOf(WindowManager manager) {
  static const ManagerCommand commands[] = {
      {WindowManager::Openbox, {"openbox", "--sm-disable"}, true},
      {WindowManager::Icewm, {"icewm"}, true},
      {WindowManager::Mutter, {"mutter", "--x11", "--replace", "--sm-disable"}, false, true},
      {WindowManager::Kwin, {"kwin_x11", "--replace"}, false, true},
  };
  for (const ManagerCommand& command : commands) {
    if (command.Manager == manager) return command;
  }
  return commands[0];
}

void SendClientMessage(Display* display, Window to, Window about, Atom type, const std::vector<long>& data, long mask) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, to, False, mask, &event);
  XSync(display, False);
}

}  // namespace

std::string DescribeColor(Color color) {
  std::ostringstream text;
  text << "(" << toolkit::Red(color) << ", " << toolkit::Green(color) << ", " << toolkit::Blue(color) << ")";
  return text.str();
}

std::string DescribePosition(std::pair<int, int> at) {
  return "(" + std::to_string(at.first) + ", " + std::to_string(at.second) + ")";
}

::testing::AssertionResult IsOneLine(const std::string& text) {
  if (text.size() > 1 && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "stderr is not one line: \"" << text << "\"";
}

std::string FileText(const std::filesystem::path& path) { return ReadFile(path); }

::testing::AssertionResult EndedWithStatusZeroSilently(ChildProcess& game, std::chrono::milliseconds within) {
  const auto status = game.WaitForExit(within);
  if (!status) return ::testing::AssertionFailure() << "vorrex still runs " << within.count() << " ms later";
  if (!status->ExitedWith(0)) return ::testing::AssertionFailure() << "vorrex ended with " << *status;
  if (!game.Stderr().empty()) {
    return ::testing::AssertionFailure() << "vorrex said on stderr: \"" << game.Stderr() << "\"";
  }
  return ::testing::AssertionSuccess();
}

std::optional<std::filesystem::path> FindInPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const std::size_t end = std::min(folders.find(':'), folders.size());
    // An empty entry means the current folder.
    const std::filesystem::path folder = end == 0 ? "." : std::filesystem::path(folders.substr(0, end));
    const std::filesystem::path candidate = folder / name;
    if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
    folders.remove_prefix(std::min(end + 1, folders.size()));
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.Exited) return out << "exit status " << status.Code;
  return out << "killed by signal " << status.Signal;
}

std::string_view NameOf(WindowManager manager) {
  switch (manager) {
    case WindowManager::Bare: return "Bare";
    case WindowManager::Openbox: return "Openbox";
    case WindowManager::Icewm: return "Icewm";
    case WindowManager::Mutter: return "Mutter";
    case WindowManager::Kwin: return "Kwin";
  }
  return "Unknown";
}

void PrintTo(WindowManager manager, std::ostream* out) { *out << NameOf(manager); }

std::string DesktopName(const ::testing::TestParamInfo<WindowManager>& info) { return std::string(NameOf(info.param)); }

::testing::AssertionResult SamePicture(const Snapshot& seen, const Snapshot& expected) {
  if (seen.Width != expected.Width || seen.Height != expected.Height) {
    return ::testing::AssertionFailure() << "a picture of " << seen.Width << " × " << seen.Height << ", not "
                                         << expected.Width << " × " << expected.Height;
  }
  long differing = 0;
  std::string first;
  for (int y = 0; y < seen.Height; ++y) {
    for (int x = 0; x < seen.Width; ++x) {
      const auto at = static_cast<std::size_t>(y * seen.Width + x);
      if (seen.Pixels[at] == expected.Pixels[at]) continue;
      if (differing++ == 0) {
        first = DescribeColor(seen.Pixels[at]) + " at (" + std::to_string(x) + ", " + std::to_string(y) + ") where " +
                DescribeColor(expected.Pixels[at]) + " belongs";
      }
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " of " << seen.Pixels.size() << " pixels differ, the first "
                                       << first;
}

namespace game {
std::string Describe(const BoardRegion& region) {
  return "board x " + std::to_string(region.X) + "…" + std::to_string(region.X + region.Width - 1) + ", y " +
         std::to_string(region.Y) + "…" + std::to_string(region.Y + region.Height - 1);
}
}  // namespace game

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::filesystem::path& output_prefix, int extra_fd) {
  stdout_path_ = output_prefix.string() + ".stdout";
  stderr_path_ = output_prefix.string() + ".stderr";
  status_.reset();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

  std::vector<char*> args, envp;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const int result = posix_spawnp(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) pid_ = -1;
  return result == 0;
}

std::optional<ExitStatus> ChildProcess::Poll() {
  if (pid_ <= 0 || status_) return status_;
  int raw = 0;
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
  return Poll();
}

void ChildProcess::Signal(int signal) const {
  if (Running()) kill(pid_, signal);
}

void ChildProcess::Kill(int signal, std::chrono::milliseconds grace) {
  if (!Running() || Poll()) return;
  kill(pid_, signal);
  if (WaitForExit(grace)) return;
  kill(pid_, SIGKILL);
  while (!Poll()) std::this_thread::sleep_for(PollPeriod);
}

std::string ChildProcess::Stdout() const { return ReadFile(stdout_path_); }
std::string ChildProcess::Stderr() const { return ReadFile(stderr_path_); }

namespace {

// Starts a server that writes a line on its descriptor 3 once it accepts
// connections, and reads that line (without its newline); empty, with the
// reason in error, when the server could not start or said nothing in time.
std::string StartAndAwaitReport(const std::string& name, ChildProcess& server, const std::vector<std::string>& argv,
                                const std::vector<std::string>& environment,
                                const std::filesystem::path& output_prefix, std::chrono::milliseconds timeout,
                                std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "no pipe for " + name + "'s report";
    return {};
  }
  // Above 3, so that the child's dup2 onto 3 always takes place.
  const int write_fd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  close(fds[1]);
  const bool started = server.Start(argv, environment, output_prefix, write_fd);
  close(write_fd);
  if (!started) {
    close(fds[0]);
    error = "cannot start " + name;
    return {};
  }
  std::string line;
  const auto deadline = Clock::now() + timeout;
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
      error = name + " did not say it was ready within " + std::to_string(timeout.count()) + " ms";
      break;
    }
    char chunk[256];
    const ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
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

}  // namespace

bool XvfbServer::Start(const std::filesystem::path& work_dir, const std::string& screen,
                       std::chrono::milliseconds timeout, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  argv.insert(argv.end(), options.begin(), options.end());
  // Xvfb writes the display number once it accepts connections.
  const std::string number =
      StartAndAwaitReport("Xvfb", process_, argv, CurrentEnvironment(), work_dir / "xvfb", timeout, error_);
  if (number.empty()) {
    if (error_.starts_with("cannot start")) error_ += " (is the xvfb package installed?)";
    return false;
  }
  display_name_ = ":" + number;
  return true;
}

bool SessionBus::Start(const std::filesystem::path& socket, const std::vector<std::string>& prefix,
                       const std::vector<std::string>& environment, const std::filesystem::path& output_prefix,
                       std::chrono::milliseconds timeout) {
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                           "--address=unix:path=" + socket.string(), "--print-address=3"});
  // It writes its address once it listens.
  address_ = StartAndAwaitReport("dbus-daemon", process_, argv, environment, output_prefix, timeout, error_);
  return !address_.empty();
}

void VorrexTest::SetUp() {
  desktop_ = WantedDesktop();
  if (desktop_.Manager != WindowManager::Bare) {
    const ManagerCommand& command = CommandOf(desktop_.Manager);
    if (!FindInPath(command.Argv.front())) {
      if (command.Required) FAIL() << command.Argv.front() << " is not installed (scripts/install-deps installs it)";
      GTEST_SKIP() << command.Argv.front() << " is not installed: no test under it";
    }
    if (command.OnASessionBus && !FindInPath("dbus-daemon")) {
      GTEST_SKIP() << command.Argv.front() << " needs a session bus, and dbus-daemon is not installed";
    }
  }
  char work_template[] = "/tmp/vorrex-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(work_template), nullptr) << "cannot make a work folder";
  work_dir_ = work_template;
  ASSERT_TRUE(server_.Start(work_dir_, desktop_.Screen, 10s, desktop_.ServerOptions)) << server_.Error();
  // Errors of the test's own requests (a window that went away while it
  // was being read) are noted instead of ending the test program.
  xdriver::Connection::IgnoreErrors();
  connection_ = xdriver::Connection(DisplayName());
  ASSERT_TRUE(connection_.IsOpen()) << "cannot connect to our own Xvfb at " << DisplayName();
  ASSERT_TRUE(connection_.HasXTest()) << "the server has no XTEST extension";
  if (desktop_.ScreenNumber != 0) connection_.BringPointerToScreen();
  // A desktop's window manager defines this atom; where it exists, a
  // window asks through it to be shown without decoration.
  XInternAtom(connection_.Raw(), "_MOTIF_WM_HINTS", False);
  XSync(connection_.Raw(), False);
  if (desktop_.Manager != WindowManager::Bare) {
    ASSERT_NO_FATAL_FAILURE(StartWindowManager(desktop_.Manager));
  }
}

// Openbox's own configuration less its presses on client windows. Those
// grab every press and freeze the pointer until openbox has focused and
// raised the window; a release that XTest sends meanwhile is lost, and the
// window gets the next press's release as its own. No hand is that quick, so
// the tests would only see the artefact; a plain X window shows it as well.
namespace {
void WriteOpenboxConfiguration(const std::filesystem::path& config_home) {
  const std::string stock = ReadFile("/etc/xdg/openbox/rc.xml");
  ASSERT_FALSE(stock.empty()) << "no /etc/xdg/openbox/rc.xml";
  const std::size_t start = stock.find("<context name=\"Client\">");
  const std::size_t end = stock.find("</context>", start);
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos)
      << "/etc/xdg/openbox/rc.xml has no mouse bindings for client windows";
  std::error_code ignored;
  std::filesystem::create_directories(config_home / "openbox", ignored);
  std::ofstream(config_home / "openbox" / "rc.xml")
      << stock.substr(0, start) << stock.substr(end + std::string_view("</context>").size());
}
}  // namespace

void VorrexTest::StartWindowManager(WindowManager manager) {
  Display* const display = connection_.Raw();
  // A home of its own, so that no configuration of the user's applies: the
  // window manager runs as it comes from its package (openbox less one part,
  // see WriteOpenboxConfiguration).
  const std::filesystem::path home = work_dir_ / "wm-home";
  std::error_code ignored;
  std::filesystem::create_directories(home / ".config", ignored);
  std::filesystem::create_directories(home / ".cache", ignored);
  std::filesystem::create_directories(home / ".local/share", ignored);
  std::vector<std::string> environment = {
      "PATH=" + EnvironmentValue("PATH"),
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "LANG=C.UTF-8",
      "DISPLAY=" + DisplayName(),
  };
  const ManagerCommand& command = CommandOf(manager);
  if (command.OnASessionBus) {
    // A session's runtime folder, private to its user, holds its bus.
    const std::filesystem::path runtime = work_dir_ / "wm-run";
    std::filesystem::create_directories(runtime, ignored);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ignored);
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    // What the bus starts on request (KDE's shortcut daemon) finds the
    // desktop as the window manager does.
    ASSERT_TRUE(session_bus_.Start(runtime / "bus", {}, environment, work_dir_ / "dbus", 10s)) << session_bus_.Error();
    environment.push_back(session_bus_.EnvironmentEntry());
  }
  if (manager == WindowManager::Openbox) {
    ASSERT_NO_FATAL_FAILURE(WriteOpenboxConfiguration(home / ".config"));
  }
  ASSERT_TRUE(window_manager_.Start(command.Argv, environment, work_dir_ / "wm"))
      << "cannot start " << command.Argv.front();

  // A window manager that has taken over the screen owns the WM_S0
  // selection and names its check window on the root; the check window
  // names itself.
  const Window root = DefaultRootWindow(display);
  const Atom selection = XInternAtom(display, ("WM_S" + std::to_string(DefaultScreen(display))).c_str(), False);
  // The window a window's _NET_SUPPORTING_WM_CHECK names, or 0.
  const auto check_window = [&](Window window) -> Window {
    const std::vector<unsigned long> items = connection_.Property(window, "_NET_SUPPORTING_WM_CHECK", 1);
    return items.size() == 1 ? items[0] : 0;
  };
  const auto managing =
      WaitUntil(std::string(NameOf(manager)) + " to manage the screen", 10s, [&]() -> ::testing::AssertionResult {
        if (const auto status = window_manager_.Poll()) {
          return ::testing::AssertionFailure()
                 << command.Argv.front() << " ended with " << *status << "; its stderr: " << window_manager_.Stderr();
        }
        const Window owner = XGetSelectionOwner(display, selection);
        const Window checked = check_window(root);
        if (owner != 0 && checked != 0 && check_window(checked) == checked) {
          return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "WM_S0 owned by " << owner << ", _NET_SUPPORTING_WM_CHECK " << checked;
      });
  // A desktop that cannot come up on this machine has no tests here; the
  // reason is in the skip.
  if (!managing && !command.Required)
    GTEST_SKIP() << command.Argv.front() << " cannot start here: " << managing.message();
  ASSERT_TRUE(managing);

  // The window manager may still be starting up, and a window mapped then
  // can go unmanaged (openbox drops it): a window of our own, once managed
  // (ICCCM's WM_STATE on it), shows that new windows are handled. A probe
  // that stays unmanaged is replaced by a new one.
  Window probe = 0;
  auto probe_since = Clock::now();
  ASSERT_TRUE(
      WaitUntil(std::string(NameOf(manager)) + " to manage a new window", 10s, [&]() -> ::testing::AssertionResult {
        if (probe != 0) {
          if (!connection_.Property(probe, "WM_STATE", 2).empty()) return ::testing::AssertionSuccess();
          if (Clock::now() - probe_since < 250ms) {
            return ::testing::AssertionFailure() << "no WM_STATE on its window";
          }
          XDestroyWindow(display, probe);
        }
        XSetWindowAttributes attributes{};
        probe =
            XCreateWindow(display, root, 0, 0, 16, 16, 0, CopyFromParent, InputOutput, CopyFromParent, 0, &attributes);
        XMapWindow(display, probe);
        XSync(display, False);
        probe_since = Clock::now();
        return ::testing::AssertionFailure() << "a new window just mapped";
      }));
  XDestroyWindow(display, probe);
  XSync(display, False);
}

void VorrexTest::TearDown() {
  // A failed test keeps its folder: the program's output, the server's log
  // and the screen as the test left it.
  const bool keep = HasFailure();
  if (keep && connection_.IsOpen()) SaveScreen(work_dir_ / "screen.ppm");
  game_.Kill();
  if (keep && game_.Pid() > 0) {
    std::cerr << "vorrex's stderr:\n" << game_.Stderr() << "vorrex's stdout:\n" << game_.Stdout();
  }
  window_manager_.Kill(SIGTERM, 2000ms);
  if (keep && window_manager_.Pid() > 0) std::cerr << "the window manager's stderr:\n" << window_manager_.Stderr();
  session_bus_.Process().Kill(SIGTERM, 2000ms);
  CloseDisplay();
  server_.Process().Kill(SIGTERM, 5000ms);
  if (keep) {
    std::cerr << "kept " << work_dir_.string() << "\n";
  } else if (!work_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(work_dir_, ignored);
  }
}

void VorrexTest::SaveScreen(const std::filesystem::path& path) const {
  const auto screen = connection_.Read(connection_.Root());
  if (!screen) return;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << screen->Width << " " << screen->Height << "\n255\n";
  for (const Color pixel : screen->Pixels) {
    const char rgb[] = {static_cast<char>(toolkit::Red(pixel)), static_cast<char>(toolkit::Green(pixel)),
                        static_cast<char>(toolkit::Blue(pixel))};
    out.write(rgb, sizeof rgb);
  }
}

void VorrexTest::CloseDisplay() { connection_.Close(); }

void VorrexTest::LaunchGame(const std::optional<std::string>& display, const GameLaunch& launch) {
  std::vector<std::string> environment;
  for (std::string& entry : CurrentEnvironment()) {
    // Only the display chosen here: no other window system, no other video
    // driver, and no scale of the desktop the tests were started from.
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("SDL_VIDEODRIVER=") || entry.starts_with("SDL_VIDEO_") || entry.starts_with("GDK_SCALE=") ||
        entry.starts_with("GDK_DPI_SCALE=") || entry.starts_with("XDG_CACHE_HOME=")) {
      continue;
    }
    environment.push_back(std::move(entry));
  }
  if (display) environment.push_back("DISPLAY=" + *display);
  // A cache of the test's own: fontconfig, where the game falls back to it,
  // needs one it can write, and HOME may be read-only or missing.
  std::error_code ignored;
  std::filesystem::create_directories(work_dir_ / "cache", ignored);
  environment.push_back("XDG_CACHE_HOME=" + (work_dir_ / "cache").string());
  environment.insert(environment.end(), launch.Environment.begin(), launch.Environment.end());
  std::vector<std::string> command = launch.Wrapper;
  // Another build of the game, such as an installed one, when the run names it.
  const std::string other = EnvironmentValue("VORREX_E2E_EXECUTABLE");
  command.push_back(other.empty() ? VORREX_EXECUTABLE : other);
  window_ = 0;
  ASSERT_TRUE(game_.Start(command, environment, work_dir_ / "vorrex")) << "cannot start " << command.front();
}

void VorrexTest::StartGame(const GameLaunch& launch) {
  shown_frames_.clear();
  startup_corners_.clear();
  std::optional<xdriver::ScreenWatch> watch;
  if (launch.ProbeFrames) {
    watch.emplace(connection_);
    ASSERT_TRUE(watch->Ok()) << "the server has no DAMAGE extension";
  }
  ASSERT_NO_FATAL_FAILURE(LaunchGame(DisplayName(), launch));
  // The watch ends with this function, and with it the events that came
  // after start-up.
  AwaitStartUp(launch, watch ? &*watch : nullptr);
}

void VorrexTest::AwaitStartUp(const GameLaunch& launch, xdriver::ScreenWatch* watch) {
  Display* const display = connection_.Raw();
  const auto launched = Clock::now();
  const auto deadline = launched + launch.Timeout;
  bool sized = false;
  for (;;) {
    // At a change, the server serves the harness alone until the window is
    // grabbed: the game cannot draw on in the meantime.
    const bool changed = watch != nullptr && watch->Pending();
    if (changed) XGrabServer(display);
    bool shown_anew = changed && TakeScreenChanges(*watch);
    if (window_ == 0) {
      window_ = FindGameWindow();
      // It has just become viewable, wherever in the tree it was mapped.
      shown_anew = window_ != 0;
    }
    if (watch != nullptr && shown_anew) {
      if (auto picture = CaptureScreenPixels()) shown_frames_.push_back({Clock::now() - launched, std::move(*picture)});
    }
    if (changed) {
      XUngrabServer(display);
      XFlush(display);
    }
    if (window_ != 0 && !sized) {
      const auto [width, height] = WindowSize();
      ASSERT_TRUE(width == game::WindowWidth * scale_ && height == game::WindowHeight * scale_)
          << "the game's window is " << width << " × " << height << ", not " << game::WindowWidth * scale_ << " × "
          << game::WindowHeight * scale_;
      sized = true;
    }
    if (window_ != 0) {
      const auto corner = WindowPosition();
      if (std::find(startup_corners_.begin(), startup_corners_.end(), corner) == startup_corners_.end()) {
        startup_corners_.push_back(corner);
      }
      // The start text is drawn last: once it shows, start-up is complete.
      const auto text = Capture(game::BoardLeft, game::BoardTop, 200, 20);
      if (text && std::find(text->Pixels.begin(), text->Pixels.end(), game::Yellow) != text->Pixels.end()) break;
    }
    if (const auto status = game_.Poll()) {
      FAIL() << "vorrex ended with " << *status << (window_ == 0 ? " before its window appeared" : " during start-up")
             << "; stderr: " << game_.Stderr();
    }
    if (Clock::now() >= deadline) {
      FAIL() << (window_ == 0 ? "no viewable window of the game appeared" : "no start text showed on the board")
             << " within " << launch.Timeout.count() << " ms"
             << (window_ == 0 ? ""
                              : "; the window's top-left on the screen: " + ::testing::PrintToString(startup_corners_));
    }
    if (watch != nullptr) {
      // Wakes at the next event of the server, so that a picture is
      // grabbed as soon after the change as can be.
      watch->WaitForChange(PollPeriod);
    } else {
      std::this_thread::sleep_for(PollPeriod);
    }
  }
  // A window that does not fit on the screen cannot be read whole.
  const auto picture = CaptureScreenPixels();
  startup_picture_ = picture ? *picture : Snapshot{};
}

bool VorrexTest::TakeScreenChanges(xdriver::ScreenWatch& watch) {
  const std::vector<xdriver::ScreenChange> changes = watch.Take();
  const bool mapped =
      std::any_of(changes.begin(), changes.end(), [](const xdriver::ScreenChange& change) { return change.Mapped; });
  if (window_ == 0 || mapped) return mapped;
  const auto [left, top] = WindowPosition();
  const auto [width, height] = WindowSize();
  const Area window{left, top, width, height};
  return std::any_of(changes.begin(), changes.end(),
                     [&](const xdriver::ScreenChange& change) { return change.Damaged.Touches(window); });
}

VorrexTest::WindowId VorrexTest::FindGameWindow() const {
  const pid_t pid = game_.Pid();
  if (pid <= 0) return 0;
  // Its _NET_WM_PID names the game's process, or its WM_CLASS the game.
  return connection_.FindViewable(
      [&](WindowId window) { return connection_.HasPid(window, pid) || connection_.HasClass(window, "vorrex"); });
}

std::pair<int, int> VorrexTest::WindowPosition() const {
  return connection_.ToScreen(window_).value_or(std::pair{0, 0});
}

std::pair<int, int> VorrexTest::WindowSize() const { return connection_.Size(window_).value_or(std::pair{0, 0}); }

std::pair<int, int> VorrexTest::ScreenSize() const { return connection_.ScreenSize(); }

std::optional<int> VorrexTest::WindowBorderWidth() const { return connection_.BorderWidth(window_); }

unsigned long VorrexTest::AtomNamed(const char* name) const { return connection_.Atom(name); }

std::vector<unsigned long> VorrexTest::WindowProperty(const char* name) const {
  return connection_.Property(window_, name, 64);
}

void VorrexTest::SetResources(const std::string& resources) const {
  Display* const display = connection_.Raw();
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  XSync(display, False);
}

void VorrexTest::SetScreenSaverTimeout(int seconds) const {
  XSetScreenSaver(connection_.Raw(), seconds, 0, PreferBlanking, AllowExposures);
  XSync(connection_.Raw(), False);
}

::testing::AssertionResult VorrexTest::ScreenSaverIsOn() const {
  Display* const display = connection_.Raw();
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(display, &event_base, &error_base)) {
    return ::testing::AssertionFailure() << "the server has no MIT-SCREEN-SAVER extension";
  }
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr || XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) == 0) {
    if (info != nullptr) XFree(info);
    return ::testing::AssertionFailure() << "the screen saver cannot be queried";
  }
  const int state = info->state;
  const unsigned long idle = info->idle, til_or_since = info->til_or_since;
  XFree(info);
  if (state == ScreenSaverOn) return ::testing::AssertionSuccess() << "on for " << til_or_since << " ms";
  const char* name = state == ScreenSaverOff ? "off" : state == ScreenSaverDisabled ? "disabled" : "cycling";
  return ::testing::AssertionFailure() << "the screen saver is " << name << ", the server idle for " << idle << " ms, "
                                       << til_or_since << " ms until it starts";
}

bool VorrexTest::ServerAnswersAt(const std::string& display_name) { return xdriver::Connection(display_name).IsOpen(); }

std::string VorrexTest::DisplayName() const {
  return server_.DisplayName() + (desktop_.ScreenNumber != 0 ? "." + std::to_string(desktop_.ScreenNumber) : "");
}

std::optional<Snapshot> VorrexTest::Capture(int x, int y, int width, int height) const {
  auto pixels = CaptureWindow(window_, x * scale_, y * scale_, width * scale_, height * scale_);
  if (!pixels || scale_ == 1) return pixels;
  Snapshot logical{x, y, width, height, {}};
  logical.Pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      logical.Pixels.push_back(pixels->At((x + column) * scale_, (y + row) * scale_));
    }
  }
  return logical;
}

std::optional<Snapshot> VorrexTest::CaptureScreenPixels() const {
  const auto [width, height] = WindowSize();
  if (width == 0) return std::nullopt;
  return CaptureWindow(window_, 0, 0, width, height);
}

std::optional<Snapshot> VorrexTest::CaptureWindow(WindowId window, int x, int y, int width, int height) const {
  return connection_.Read(window, x, y, width, height);
}

void VorrexTest::MovePointerToScreen(int x, int y) const {
  connection_.MovePointer(x, y);
  connection_.Sync();
}

void VorrexTest::MovePointerTo(int x, int y) const {
  const auto [left, top] = WindowPosition();
  MovePointerToScreen(left + x * scale_, top + y * scale_);
}

void VorrexTest::PressButton(unsigned button) const {
  connection_.Button(button, true);
  connection_.Sync();
}

void VorrexTest::ReleaseButton(unsigned button) const {
  connection_.Button(button, false);
  connection_.Sync();
}

void VorrexTest::ClickAt(int x, int y, unsigned button) const {
  MovePointerTo(x, y);
  PressButton(button);
  ReleaseButton(button);
}

void VorrexTest::PressKey(Arrow key) const {
  connection_.Key(key, true);
  connection_.Sync();
}

void VorrexTest::ReleaseKey(Arrow key) const {
  connection_.Key(key, false);
  connection_.Sync();
}

std::pair<int, int> VorrexTest::DesktopPoint() const {
  const auto [screen_width, screen_height] = ScreenSize();
  const auto [left, top] = WindowPosition();
  const auto [width, height] = WindowSize();
  return PointBeside({left, top, width, height}, screen_width, screen_height);
}

std::pair<int, int> PointBeside(const xdriver::Area& window, int screen_width, int screen_height) {
  // With a margin, so that no frame a window manager draws is hit; clear of
  // the bottom edge, where a task bar may be.
  const Area around{window.X - 20, window.Y - 20, window.Width + 40, window.Height + 40};
  const std::pair<int, int> candidates[] = {
      {screen_width - 40, screen_height / 3}, {40, screen_height / 3}, {screen_width / 2, 30}};
  for (const auto& [x, y] : candidates) {
    if (!around.Contains(x, y)) return {x, y};
  }
  return candidates[0];
}

void VorrexTest::SendDeleteWindow() const {
  Display* const display = connection_.Raw();
  SendClientMessage(display, window_, window_, XInternAtom(display, "WM_PROTOCOLS", False),
                    {static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False)), CurrentTime}, NoEventMask);
}

void VorrexTest::RequestNetCloseWindow() const {
  Display* const display = connection_.Raw();
  // Source 2: a pager or a task bar, which the window manager obeys.
  SendClientMessage(display, DefaultRootWindow(display), window_, XInternAtom(display, "_NET_CLOSE_WINDOW", False),
                    {CurrentTime, 2}, SubstructureRedirectMask | SubstructureNotifyMask);
}

void VorrexTest::DestroyGameWindow() const {
  XDestroyWindow(connection_.Raw(), window_);
  XSync(connection_.Raw(), False);
}

::testing::AssertionResult VorrexTest::WaitForColorIn(std::string_view awaited, int x, int y, int width, int height,
                                                      Color colour, int at_least,
                                                      std::chrono::milliseconds timeout) const {
  return WaitUntil(awaited, timeout, [&]() -> ::testing::AssertionResult {
    const auto pixels = Capture(x, y, width, height);
    if (!pixels) return ::testing::AssertionFailure() << "the window cannot be read";
    const auto count = std::count(pixels->Pixels.begin(), pixels->Pixels.end(), colour);
    if (at_least == 0 ? count == 0 : count >= at_least) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " pixels of " << DescribeColor(colour) << " in window x " << x
                                         << "…" << x + width - 1 << ", y " << y << "…" << y + height - 1;
  });
}

::testing::AssertionResult VorrexTest::WaitForColor(std::string_view awaited, const game::BoardRegion& region,
                                                    Color colour, int at_least,
                                                    std::chrono::milliseconds timeout) const {
  return WaitForColorIn(awaited, game::BoardLeft + region.X, game::BoardTop + region.Y, region.Width, region.Height,
                        colour, at_least, timeout);
}

::testing::AssertionResult VorrexTest::WaitForSnakeInCell(int column, int row,
                                                          std::chrono::milliseconds timeout) const {
  return WaitForColor("the snake in cell (" + std::to_string(column) + ", " + std::to_string(row) + ")",
                      game::CellCore(column, row), game::SnakeGrey, 16, timeout);
}

::testing::AssertionResult VorrexTest::WaitForTitleBar(Color colour) const {
  return WaitUntil("the title bar in " + DescribeColor(colour), 3000ms, [&]() -> ::testing::AssertionResult {
    const auto pixel = Capture(game::TitleBarProbeX, game::TitleBarProbeY, 1, 1);
    if (!pixel) return ::testing::AssertionFailure() << "the window cannot be read";
    if (pixel->Pixels[0] == colour) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the title bar in " << DescribeColor(pixel->Pixels[0]);
  });
}

::testing::AssertionResult VorrexTest::WaitForWindowAt(int x, int y, std::chrono::milliseconds timeout) const {
  return WaitUntil("the window at (" + std::to_string(x) + ", " + std::to_string(y) + ")", timeout,
                   [&]() -> ::testing::AssertionResult {
                     const auto [left, top] = WindowPosition();
                     if (left == x && top == y) return ::testing::AssertionSuccess();
                     return ::testing::AssertionFailure() << "the window at (" << left << ", " << top << ")";
                   });
}

void VorrexTest::DragWindowTo(int x, int y) {
  constexpr int Steps = 8;
  const auto [start_x, start_y] = WindowPosition();
  const int press_x = game::TitleBarX * scale_, press_y = game::TitleBarY * scale_;
  MovePointerToScreen(start_x + press_x, start_y + press_y);
  PressButton(LeftButton);
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
  for (int step = 1; step <= Steps; ++step) {
    const int want_x = start_x + (x - start_x) * step / Steps, want_y = start_y + (y - start_y) * step / Steps;
    MovePointerToScreen(want_x + press_x, want_y + press_y);
    const auto followed = WaitForWindowAt(want_x, want_y);
    if (!followed) ReleaseButton(LeftButton);
    ASSERT_TRUE(followed) << "while dragging the window to (" << x << ", " << y << ")";
  }
  ReleaseButton(LeftButton);
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
}

void VorrexTest::MakeRoomOnScreen(int dx, int dy) {
  const auto [screen_width, screen_height] = ScreenSize();
  const auto [left, top] = WindowPosition();
  const auto [width, height] = WindowSize();
  const bool fits_now = left >= 0 && top >= 0 && left + width <= screen_width && top + height <= screen_height;
  const bool fits_after =
      left + dx >= 0 && top + dy >= 0 && left + dx + width <= screen_width && top + dy + height <= screen_height;
  if (fits_now && fits_after) return;
  DragWindowTo((screen_width - width) / 2, (screen_height - height) / 2);
}

std::optional<WakeUps> VorrexTest::WaitForGameToSettle(std::chrono::milliseconds still_for) {
  return WaitForProcessToSettle(game_.Pid(), still_for);
}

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

void VorrexTest::BeginActivity(GameActivity activity) {
  switch (activity) {
    case GameActivity::Idle: break;
    case GameActivity::Playing: ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3)); break;
    case GameActivity::HoldingTheTitleBar:
      MovePointerTo(game::TitleBarX, game::TitleBarY);
      PressButton(LeftButton);
      ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
      break;
  }
}

void VorrexTest::StartGameAlongRowZero(int columns) {
  ClickAt(game::BoardPressX, game::BoardPressY, LeftButton);
  for (int column = 1; column <= columns; ++column) ASSERT_TRUE(WaitForSnakeInCell(column, 0));
}

std::optional<long long> VorrexTest::GameCpuTicks() const {
  std::ifstream in("/proc/" + std::to_string(game_.Pid()) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it start with the state.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  long long utime = 0, stime = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoll(field);
    if (index == 15) stime = std::stoll(field);
  }
  if (!fields) return std::nullopt;
  return utime + stime;
}

std::optional<WakeUps> VorrexTest::GameWakeUps() const { return ProcessWakeUps(game_.Pid()); }

std::optional<WakeUps> ProcessWakeUps(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  WakeUps wake_ups;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::istringstream status(ReadFile(task.path() / "status"));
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
