#include "tests/e2e/harness.h"
// Xlib after every header of the game and of GoogleTest: see harness.h.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

// Errors of the test's own requests (a window that went away while it was
// being read) are noted instead of ending the test program.
int NoteXError(Display*, XErrorEvent*) { return 0; }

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

int ShiftOf(unsigned long mask) { return mask == 0 ? 0 : std::countr_zero(mask); }

KeySym KeySymOf(Arrow key) {
  switch (key) {
    case Arrow::Left: return XK_Left;
    case Arrow::Right: return XK_Right;
    case Arrow::Up: return XK_Up;
    case Arrow::Down: return XK_Down;
  }
  return NoSymbol;
}

}  // namespace

std::string DescribeColor(Color color) {
  std::ostringstream text;
  text << "(" << toolkit::Red(color) << ", " << toolkit::Green(color) << ", " << toolkit::Blue(color) << ")";
  return text.str();
}

std::string FileText(const std::filesystem::path& path) { return ReadFile(path); }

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

bool XvfbServer::Start(const std::filesystem::path& work_dir, std::chrono::milliseconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "no pipe for -displayfd";
    return false;
  }
  // Above 3, so that the child's dup2 onto 3 always takes place.
  const int write_fd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  close(fds[1]);
  const bool started = process_.Start(
      {"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"},
      CurrentEnvironment(), work_dir / "xvfb", write_fd);
  close(write_fd);
  if (!started) {
    close(fds[0]);
    error_ = "cannot start Xvfb (is the xvfb package installed?)";
    return false;
  }

  // Xvfb writes the display number and a newline once it accepts connections.
  std::string number;
  const auto deadline = Clock::now() + timeout;
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
      error_ = "Xvfb did not report a display within " + std::to_string(timeout.count()) + " ms";
      break;
    }
    char chunk[32];
    const ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      std::ostringstream reason;
      if (const auto status = process_.WaitForExit(1000ms)) reason << " (" << *status << ")";
      error_ = "Xvfb ended before it reported a display" + reason.str();
      break;
    }
    number.append(chunk, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (!error_.empty()) {
    error_ += "; its output: " + process_.Stderr();
    return false;
  }
  number.pop_back();
  display_name_ = ":" + number;
  return true;
}

void VorrexTest::SetUp() {
  char work_template[] = "/tmp/vorrex-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(work_template), nullptr) << "cannot make a work folder";
  work_dir_ = work_template;
  ASSERT_TRUE(server_.Start(work_dir_, 10s)) << server_.Error();
  XSetErrorHandler(NoteXError);
  display_ = XOpenDisplay(server_.DisplayName().c_str());
  ASSERT_NE(display_, nullptr) << "cannot connect to our own Xvfb at " << server_.DisplayName();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor))
      << "the server has no XTEST extension";
  // A desktop's window manager defines this atom; where it exists, a
  // window asks through it to be shown without decoration.
  XInternAtom(display_, "_MOTIF_WM_HINTS", False);
  XSync(display_, False);
}

void VorrexTest::TearDown() {
  // A failed test keeps its folder: the program's output, the server's log
  // and the screen as the test left it.
  const bool keep = HasFailure();
  if (keep && display_ != nullptr) SaveScreen(work_dir_ / "screen.ppm");
  game_.Kill();
  if (keep && game_.Pid() > 0) {
    std::cerr << "vorrex's stderr:\n" << game_.Stderr() << "vorrex's stdout:\n" << game_.Stdout();
  }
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
  XWindowAttributes root;
  if (XGetWindowAttributes(display_, DefaultRootWindow(display_), &root) == 0) return;
  const auto screen = CaptureWindow(DefaultRootWindow(display_), 0, 0, root.width, root.height);
  if (!screen) return;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << screen->Width << " " << screen->Height << "\n255\n";
  for (const Color pixel : screen->Pixels) {
    const char rgb[] = {static_cast<char>(toolkit::Red(pixel)), static_cast<char>(toolkit::Green(pixel)),
                        static_cast<char>(toolkit::Blue(pixel))};
    out.write(rgb, sizeof rgb);
  }
}

void VorrexTest::CloseDisplay() {
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
}

void VorrexTest::LaunchGame(const std::optional<std::string>& display, const std::vector<std::string>& wrapper) {
  std::vector<std::string> environment;
  for (std::string& entry : CurrentEnvironment()) {
    // Only the display chosen here: no other window system, no other video driver.
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("SDL_VIDEODRIVER=")) {
      continue;
    }
    environment.push_back(std::move(entry));
  }
  if (display) environment.push_back("DISPLAY=" + *display);
  std::vector<std::string> command = wrapper;
  command.emplace_back(VORREX_EXECUTABLE);
  ASSERT_TRUE(game_.Start(command, environment, work_dir_ / "vorrex")) << "cannot start " << command.front();
}

void VorrexTest::StartGame(const GameLaunch& launch) {
  ASSERT_NO_FATAL_FAILURE(LaunchGame(server_.DisplayName(), launch.Wrapper));
  const auto deadline = Clock::now() + launch.Timeout;
  while ((window_ = FindGameWindow()) == 0) {
    if (const auto status = game_.Poll()) {
      FAIL() << "vorrex ended with " << *status << " before its window appeared; stderr: " << game_.Stderr();
    }
    if (Clock::now() >= deadline) {
      FAIL() << "no viewable 362 × 350 window appeared within " << launch.Timeout.count() << " ms";
    }
    std::this_thread::sleep_for(PollPeriod);
  }
  // The start text is drawn last: once it shows, start-up is complete.
  ASSERT_TRUE(WaitUntil("the start text on the board", launch.Timeout, [&]() -> ::testing::AssertionResult {
    const auto text = Capture(game::BoardLeft, game::BoardTop, 200, 20);
    if (!text) return ::testing::AssertionFailure() << "the window cannot be read";
    for (const Color pixel : text->Pixels) {
      if (pixel == Form1::BoardTextColor) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no yellow pixel in the board's top-left 200 × 20";
  }));
}

VorrexTest::WindowId VorrexTest::FindGameWindow() const {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return 0;
  WindowId found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
        attributes.width == game::WindowWidth && attributes.height == game::WindowHeight) {
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::pair<int, int> VorrexTest::WindowPosition() const {
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y};
}

std::optional<int> VorrexTest::WindowBorderWidth() const {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window_, &attributes) == 0) return std::nullopt;
  return attributes.border_width;
}

unsigned long VorrexTest::AtomNamed(const char* name) const { return XInternAtom(display_, name, False); }

std::vector<unsigned long> VorrexTest::WindowProperty(const char* name) const {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, bytes_left = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(display_, window_, XInternAtom(display_, name, False), 0, 64, False, AnyPropertyType,
                         &type, &format, &count, &bytes_left, &data) == Success &&
      data != nullptr) {
    // Xlib hands out 32-bit items as longs.
    if (format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      items.assign(longs, longs + count);
    }
    XFree(data);
  }
  return items;
}

bool VorrexTest::ServerAnswersAt(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

std::optional<Snapshot> VorrexTest::Capture(int x, int y, int width, int height) const {
  return CaptureWindow(window_, x, y, width, height);
}

std::optional<Snapshot> VorrexTest::CaptureWindow(WindowId window, int x, int y, int width, int height) const {
  if (window == 0) return std::nullopt;
  XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Snapshot snapshot{x, y, width, height, {}};
  snapshot.Pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const int red = ShiftOf(image->red_mask), green = ShiftOf(image->green_mask), blue = ShiftOf(image->blue_mask);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      snapshot.Pixels.push_back(toolkit::Rgb(static_cast<int>((pixel & image->red_mask) >> red),
                                             static_cast<int>((pixel & image->green_mask) >> green),
                                             static_cast<int>((pixel & image->blue_mask) >> blue)));
    }
  }
  XDestroyImage(image);
  return snapshot;
}

void VorrexTest::MovePointerToScreen(int x, int y) const {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XSync(display_, False);
}

void VorrexTest::MovePointerTo(int x, int y) const {
  const auto [left, top] = WindowPosition();
  MovePointerToScreen(left + x, top + y);
}

void VorrexTest::PressButton(unsigned button) const {
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XSync(display_, False);
}

void VorrexTest::ReleaseButton(unsigned button) const {
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

void VorrexTest::ClickAt(int x, int y, unsigned button) const {
  MovePointerTo(x, y);
  PressButton(button);
  ReleaseButton(button);
}

void VorrexTest::PressKey(Arrow key) const {
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, KeySymOf(key)), True, CurrentTime);
  XSync(display_, False);
}

void VorrexTest::ReleaseKey(Arrow key) const {
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, KeySymOf(key)), False, CurrentTime);
  XSync(display_, False);
}

::testing::AssertionResult VorrexTest::WaitForColorIn(std::string_view awaited, int x, int y, int width,
                                                      int height, Color colour, int at_least,
                                                      std::chrono::milliseconds timeout) const {
  return WaitUntil(awaited, timeout, [&]() -> ::testing::AssertionResult {
    const auto pixels = Capture(x, y, width, height);
    if (!pixels) return ::testing::AssertionFailure() << "the window cannot be read";
    const auto count = std::count(pixels->Pixels.begin(), pixels->Pixels.end(), colour);
    if (at_least == 0 ? count == 0 : count >= at_least) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " pixels of " << DescribeColor(colour) << " in window x "
                                         << x << "…" << x + width - 1 << ", y " << y << "…" << y + height - 1;
  });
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

}  // namespace e2e
