#include "tests/e2e/x11_desktop_test.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "tools/xdriver/window_manager_requests.h"

namespace e2e {

std::string X11DesktopName(const ::testing::TestParamInfo<WindowManager>& info) {
  return std::string(NameOf(info.param));
}

void X11DesktopTest::SetUp() {
  desktop_ = WantedDesktop();
  ASSERT_NO_FATAL_FAILURE(RequireWindowManager(desktop_.Manager));
  if (IsSkipped()) return;
  char work_template[] = "/tmp/vorrex-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(work_template), nullptr) << "cannot make a work folder";
  work_dir_ = work_template;
  if (desktop_.Manager == WindowManager::GnomeXwayland) {
    StartGnome();
    return;
  }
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

void X11DesktopTest::StartGnome() {
  // mutter starts its Xwayland itself: one screen, of 24 bits, with the
  // extensions it has.
  if (!desktop_.ServerOptions.empty() || desktop_.ScreenNumber != 0) {
    GTEST_SKIP() << "mutter starts its Xwayland with one screen and its own extensions: no "
                 << ::testing::PrintToString(desktop_.ServerOptions) << " there";
  }
  int width = 0, height = 0, depth = 0;
  if (std::sscanf(desktop_.Screen.c_str(), "%dx%dx%d", &width, &height, &depth) != 3 || depth != 24) {
    GTEST_SKIP() << "GNOME's session has no screen of " << desktop_.Screen;
  }
  const gnome::SessionPlace place{work_dir_, work_dir_ / "run", work_dir_ / "home", {}};
  std::error_code error;
  std::filesystem::create_directories(place.RuntimeDir, error);
  std::filesystem::create_directories(place.Home, error);
  std::filesystem::permissions(place.RuntimeDir, std::filesystem::perms::owner_all, error);
  gnome_ = std::make_unique<gnome::HeadlessGnome>();
  const ::testing::AssertionResult started = gnome_->Start(place, gnome::Side::Xwayland, width, height);
  if (!started) GTEST_SKIP() << "GNOME's headless session cannot start here: " << started.message();
  // The test's own connection needs the cookie mutter made for its Xwayland.
  setenv("XAUTHORITY", gnome_->XAuthority().c_str(), 1);
  xdriver::Connection::IgnoreErrors();
  connection_ = xdriver::Connection(DisplayName());
  ASSERT_TRUE(connection_.IsOpen()) << "cannot connect to the session's Xwayland at " << DisplayName();
  connection_.Atom("_MOTIF_WM_HINTS");
  connection_.Sync();
}

void X11DesktopTest::EndServer() {
  if (gnome_ != nullptr) {
    gnome_->Stop();
    return;
  }
  window_manager_.Kill(SIGKILL);
  server_.Process().Kill(SIGKILL);
}

void X11DesktopTest::TearDown() {
  // A failed test keeps its folder: the program's output, the server's log
  // and the screen as the test left it.
  const bool keep = HasFailure();
  if (keep && connection_.IsOpen()) SaveScreen(work_dir_ / "screen.ppm");
  EndTheGame(SIGKILL);
  window_manager_.Kill(SIGTERM, 2000ms);
  if (keep && window_manager_.Pid() > 0) std::cerr << "the window manager's stderr:\n" << window_manager_.Stderr();
  session_bus_.Process().Kill(SIGTERM, 2000ms);
  CloseDisplay();
  if (gnome_ != nullptr) gnome_->Stop();
  server_.Process().Kill(SIGTERM, 5000ms);
  KeepTheFolderOfAFailure();
}

void X11DesktopTest::SaveScreen(const std::filesystem::path& path) const {
  const auto [width, height] = ScreenSize();
  const auto screen = gnome_ != nullptr ? gnome_->Capture(0, 0, width, height) : connection_.Read(connection_.Root());
  if (!screen) return;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << screen->Width << " " << screen->Height << "\n255\n";
  for (const Color pixel : screen->Pixels) {
    const char rgb[] = {static_cast<char>(toolkit::Red(pixel)), static_cast<char>(toolkit::Green(pixel)),
                        static_cast<char>(toolkit::Blue(pixel))};
    out.write(rgb, sizeof rgb);
  }
}

void X11DesktopTest::CloseDisplay() { connection_.Close(); }

void X11DesktopTest::LaunchGame(const std::optional<std::string>& display, const GameLaunch& launch) {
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
  if (gnome_ != nullptr && display == DisplayName()) {
    // As a GNOME session gives it: Wayland's display and the X one, the
    // runtime folder and the bus.
    for (const std::string& entry : gnome_->Environment()) {
      if (entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("WAYLAND_DISPLAY=") ||
          entry.starts_with("XAUTHORITY=") || entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(environment, [&](const std::string& given) { return given.starts_with(name); });
        environment.push_back(entry);
      }
    }
  }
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

X11DesktopTest::WindowId X11DesktopTest::FindGameWindow() const {
  const pid_t pid = game_.Pid();
  if (pid <= 0) return 0;
  // Its _NET_WM_PID names the game's process, or its WM_CLASS the game.
  return connection_.FindViewable(
      [&](WindowId window) { return connection_.HasPid(window, pid) || connection_.HasClass(window, "vorrex"); });
}

std::optional<Area> X11DesktopTest::GameWindowArea() const {
  if (window_ == 0) return std::nullopt;
  const auto corner = connection_.ToScreen(window_);
  const auto size = connection_.Size(window_);
  if (!corner || !size) return std::nullopt;
  return Area{corner->first, corner->second, size->first, size->second};
}

std::optional<int> X11DesktopTest::WindowBorderWidth() const { return connection_.BorderWidth(window_); }

unsigned long X11DesktopTest::AtomNamed(const char* name) const { return connection_.Atom(name); }

std::vector<unsigned long> X11DesktopTest::WindowProperty(const char* name) const {
  return connection_.Property(window_, name, 64);
}

void X11DesktopTest::SetResources(const std::string& resources) const {
  xdriver::SetResourceManager(connection_, resources);
}

void X11DesktopTest::SetScreenSaverTimeout(int seconds) const { xdriver::SetScreenSaverTimeout(connection_, seconds); }

::testing::AssertionResult X11DesktopTest::ScreenSaverIsOn() const {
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

bool X11DesktopTest::ServerAnswersAt(const std::string& display_name) {
  return xdriver::Connection(display_name).IsOpen();
}

std::string X11DesktopTest::DisplayName() const {
  if (gnome_ != nullptr) return gnome_->XDisplay();
  return server_.DisplayName() + (desktop_.ScreenNumber != 0 ? "." + std::to_string(desktop_.ScreenNumber) : "");
}

std::optional<Snapshot> X11DesktopTest::CaptureOutputPixels(int x, int y, int width, int height) const {
  return CaptureWindow(window_, x * scale_, y * scale_, width * scale_, height * scale_);
}

std::optional<Snapshot> X11DesktopTest::CaptureScreenPixels() const {
  const auto [width, height] = WindowSize();
  if (width == 0) return std::nullopt;
  return CaptureWindow(window_, 0, 0, width, height);
}

std::optional<Snapshot> X11DesktopTest::CaptureWindow(WindowId window, int x, int y, int width, int height) const {
  if (gnome_ == nullptr) return connection_.Read(window, x, y, width, height);
  // What the screen shows there, the window's pixels being mutter's to
  // show: the part of the rectangle on the screen (a window larger than the
  // screen shows only some of itself). The screen cast may be a frame behind
  // the X server: the frame read is one that shows the window's frame lines
  // where the server has the window, or the newest after a second.
  const auto corner = connection_.ToScreen(window);
  const auto size = connection_.Size(window);
  if (!corner || !size) return std::nullopt;
  // Not a structured binding: clang before 16 cannot capture one.
  const std::pair<int, int> screen = ScreenSize();
  const int screen_width = screen.first, screen_height = screen.second;
  const auto shows_window_there = [&]() -> ::testing::AssertionResult {
    const int right = corner->first + size->first - 1;
    for (const auto& [at_x, below] : {std::pair{corner->first, game::FrameLeftLine()}, std::pair{right, game::FrameRightLine()}}) {
      // Each line is scale_ pixels high on the screen.
      if (at_x < 0 || at_x >= screen_width || corner->second < 0 || corner->second + scale_ >= screen_height) continue;
      const auto seen = gnome_->Capture(at_x, corner->second, 1, scale_ + 1);
      if (!seen) return ::testing::AssertionFailure() << "no frame";
      if (seen->Pixels.front() != game::FrameTopLine() || seen->Pixels.back() != below) {
        return ::testing::AssertionFailure() << "the window's frame is not at " << DescribePosition({at_x, corner->second});
      }
    }
    return ::testing::AssertionSuccess();
  };
  // A frame that has not caught up within the second is read as it is.
  static_cast<void>(WaitUntil("the screen to show the window where the X server has it", 1000ms, shows_window_there));
  const int left = std::max(corner->first + x, 0), top = std::max(corner->second + y, 0);
  const int right = std::min(corner->first + x + width, screen_width);
  const int bottom = std::min(corner->second + y + height, screen_height);
  if (left >= right || top >= bottom) return std::nullopt;
  auto snapshot = gnome_->Capture(left, top, right - left, bottom - top);
  if (!snapshot) return std::nullopt;
  snapshot->Left = left - corner->first;
  snapshot->Top = top - corner->second;
  return snapshot;
}

void X11DesktopTest::MovePointerToScreen(int x, int y) {
  if (gnome_ != nullptr) {
    ASSERT_TRUE(gnome_->MovePointer(x, y)) << "mutter took no pointer motion";
    // Over the game's window the motion has gone out once the X server has
    // the pointer there, as XSync tells on an Xvfb: a press then lands there
    // (mutter 50 gives the pointer to a window just mapped a moment late).
    const auto window = GameWindowArea();
    if (window && window->Contains(x, y)) {
      EXPECT_TRUE(gnome_->AwaitXPointerAt(x, y));
    }
    return;
  }
  connection_.MovePointer(x, y);
  connection_.Sync();
}

// Through mutter's input where GNOME runs the X server, else through XTest.
void X11DesktopTest::SetButton(unsigned button, bool down) {
  if (gnome_ != nullptr) {
    ASSERT_TRUE(gnome_->Button(button, down)) << "mutter took no " << (down ? "press" : "release");
    return;
  }
  connection_.Button(button, down);
  connection_.Sync();
}

void X11DesktopTest::SetKey(Arrow key, bool down) {
  if (gnome_ != nullptr) {
    ASSERT_TRUE(gnome_->Key(KeysymOf(key), down)) << "mutter took no key " << (down ? "press" : "release");
    return;
  }
  connection_.Key(key, down);
  connection_.Sync();
}

void X11DesktopTest::PressButton(unsigned button) { SetButton(button, true); }
void X11DesktopTest::ReleaseButton(unsigned button) { SetButton(button, false); }
void X11DesktopTest::PressKey(Arrow key) { SetKey(key, true); }
void X11DesktopTest::ReleaseKey(Arrow key) { SetKey(key, false); }

void X11DesktopTest::SendDeleteWindow() const {
  // The time is CurrentTime, 0.
  xdriver::SendClientMessage(connection_, window_, window_, "WM_PROTOCOLS",
                             {static_cast<long>(connection_.Atom("WM_DELETE_WINDOW")), 0}, false);
}

void X11DesktopTest::RequestNetCloseWindow() const {
  // At CurrentTime (0), from source 2: a pager or a task bar, which the
  // window manager obeys.
  xdriver::SendClientMessage(connection_, connection_.Root(), window_, "_NET_CLOSE_WINDOW", {0, 2}, true);
}

void X11DesktopTest::DestroyGameWindow() const { xdriver::DestroyWindow(connection_, window_); }

bool X11DesktopTest::CloseFromTheDesktop() {
  SendDeleteWindow();
  return true;
}

void X11DesktopTest::StartGameShowingItsFirstPicture() {
  if (gnome_ != nullptr) {
    StartGameShowingItsFirstFrameInGnome();
    return;
  }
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

void X11DesktopTest::StartGameShowingItsFirstFrameInGnome() {
  // The screen cast is what the screen shows: every frame of it from before
  // the launch until start-up is complete is kept, and the first in which
  // the window's place differs from before the launch must show the
  // finished picture there.
  gnome_->Watch(true);
  StartGame();
  gnome_->Watch(false);
  if (HasFatalFailure()) return;
  const auto window = GameWindowArea();
  ASSERT_TRUE(window) << "no game window";
  const auto frames = gnome_->WatchedFrames(window->X, window->Y, window->Width, window->Height);
  ASSERT_FALSE(frames.empty()) << "the window's place is not wholly on the screen";
  std::size_t first = 1;
  while (first < frames.size() && SamePicture(frames[first], frames.front())) ++first;
  ASSERT_LT(first, frames.size()) << "no frame of the screen cast showed the window, of " << frames.size();
  Snapshot shown = frames[first];
  shown.Left = shown.Top = 0;
  EXPECT_TRUE(SamePicture(shown, StartUpPicture()))
      << "the first frame that showed the window, " << first << " of " << frames.size();
}

void X11DesktopTest::MakeRoomOnScreen(int dx, int dy) {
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
