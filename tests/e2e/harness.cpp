#include "tests/e2e/harness.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "tools/xdriver/window_manager_requests.h"

namespace e2e {

std::string DesktopName(const ::testing::TestParamInfo<WindowManager>& info) { return std::string(NameOf(info.param)); }

void VorrexTest::SetUp() {
  desktop_ = WantedDesktop();
  ASSERT_NO_FATAL_FAILURE(RequireWindowManager(desktop_.Manager));
  if (IsSkipped()) return;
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
  connection_.Atom("_MOTIF_WM_HINTS");
  connection_.Sync();
  if (desktop_.Manager != WindowManager::Bare) {
    ASSERT_NO_FATAL_FAILURE(
        StartWindowManager(desktop_.Manager, DisplayName(), connection_, work_dir_, window_manager_, session_bus_));
  }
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

VorrexTest::WindowId VorrexTest::FindGameWindow() const {
  const pid_t pid = game_.Pid();
  if (pid <= 0) return 0;
  // Its _NET_WM_PID names the game's process, or its WM_CLASS the game.
  return connection_.FindViewable(
      [&](WindowId window) { return connection_.HasPid(window, pid) || connection_.HasClass(window, "vorrex"); });
}

std::optional<Area> VorrexTest::GameWindowArea() const {
  if (window_ == 0) return std::nullopt;
  const auto corner = connection_.ToScreen(window_);
  const auto size = connection_.Size(window_);
  if (!corner || !size) return std::nullopt;
  return Area{corner->first, corner->second, size->first, size->second};
}

std::optional<int> VorrexTest::WindowBorderWidth() const { return connection_.BorderWidth(window_); }

unsigned long VorrexTest::AtomNamed(const char* name) const { return connection_.Atom(name); }

std::vector<unsigned long> VorrexTest::WindowProperty(const char* name) const {
  return connection_.Property(window_, name, 64);
}

void VorrexTest::SetResources(const std::string& resources) const {
  xdriver::SetResourceManager(connection_, resources);
}

void VorrexTest::SetScreenSaverTimeout(int seconds) const { xdriver::SetScreenSaverTimeout(connection_, seconds); }

::testing::AssertionResult VorrexTest::ScreenSaverIsOn() const {
  bool has_extension = false;
  const auto saver = xdriver::QueryScreenSaver(connection_, has_extension);
  if (!has_extension) return ::testing::AssertionFailure() << "the server has no MIT-SCREEN-SAVER extension";
  if (!saver) return ::testing::AssertionFailure() << "the screen saver cannot be queried";
  using State = xdriver::ScreenSaverState;
  if (saver->State == State::On) return ::testing::AssertionSuccess() << "on for " << saver->TilOrSinceMs << " ms";
  const char* name = saver->State == State::Off ? "off" : saver->State == State::Disabled ? "disabled" : "cycling";
  return ::testing::AssertionFailure() << "the screen saver is " << name << ", the server idle for " << saver->IdleMs
                                       << " ms, " << saver->TilOrSinceMs << " ms until it starts";
}

bool VorrexTest::ServerAnswersAt(const std::string& display_name) { return xdriver::Connection(display_name).IsOpen(); }

std::string VorrexTest::DisplayName() const {
  return server_.DisplayName() + (desktop_.ScreenNumber != 0 ? "." + std::to_string(desktop_.ScreenNumber) : "");
}

std::optional<Snapshot> VorrexTest::CaptureOutputPixels(int x, int y, int width, int height) const {
  return CaptureWindow(window_, x * scale_, y * scale_, width * scale_, height * scale_);
}

std::optional<Snapshot> VorrexTest::CaptureScreenPixels() const {
  const auto [width, height] = WindowSize();
  if (width == 0) return std::nullopt;
  return CaptureWindow(window_, 0, 0, width, height);
}

std::optional<Snapshot> VorrexTest::CaptureWindow(WindowId window, int x, int y, int width, int height) const {
  return connection_.Read(window, x, y, width, height);
}

void VorrexTest::MovePointerToScreen(int x, int y) {
  connection_.MovePointer(x, y);
  connection_.Sync();
}

void VorrexTest::PressButton(unsigned button) {
  connection_.Button(button, true);
  connection_.Sync();
}

void VorrexTest::ReleaseButton(unsigned button) {
  connection_.Button(button, false);
  connection_.Sync();
}

void VorrexTest::PressKey(Arrow key) {
  connection_.Key(key, true);
  connection_.Sync();
}

void VorrexTest::ReleaseKey(Arrow key) {
  connection_.Key(key, false);
  connection_.Sync();
}

void VorrexTest::SendDeleteWindow() const {
  // The time is CurrentTime, 0.
  xdriver::SendClientMessage(connection_, window_, window_, "WM_PROTOCOLS",
                             {static_cast<long>(connection_.Atom("WM_DELETE_WINDOW")), 0}, false);
}

void VorrexTest::RequestNetCloseWindow() const {
  // At CurrentTime (0), from source 2: a pager or a task bar, which the
  // window manager obeys.
  xdriver::SendClientMessage(connection_, connection_.Root(), window_, "_NET_CLOSE_WINDOW", {0, 2}, true);
}

void VorrexTest::DestroyGameWindow() const { xdriver::DestroyWindow(connection_, window_); }

bool VorrexTest::CloseFromTheDesktop() {
  SendDeleteWindow();
  return true;
}

void VorrexTest::StartGameShowingItsFirstPicture() {
  // X DAMAGE on the root reports every change of the screen, and the
  // window's picture is grabbed at each one that touches it: no empty
  // window, no frame without its board.
  GameLaunch launch;
  launch.ProbeFrames = true;
  ASSERT_NO_FATAL_FAILURE(StartGame(launch));
  const auto& frames = ShownFrames();
  ASSERT_FALSE(frames.empty()) << "no change of the screen touched the game's window before start-up was complete";
  const Snapshot& first = frames.front().Picture;
  EXPECT_TRUE(SamePart(first, StartUpPicture()))
      << "the first picture shown (" << first.Width << " × " << first.Height << " of the window at "
      << DescribePosition({first.Left, first.Top}) << "), "
      << std::chrono::duration_cast<std::chrono::milliseconds>(frames.front().SinceLaunch).count()
      << " ms after the launch, of " << frames.size() << " grabbed";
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

}  // namespace e2e
