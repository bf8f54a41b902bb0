/*
 * Runs the game in a compositor session of the test's own and lets a test drive it and look at it.
 * SetUp builds the session before the compositor, and the compositor before any pointer motion;
 * LaunchGame then starts the game in that same session. Window coordinates become output
 * coordinates by adding the position the compositor reports at the time of the call, for the
 * pointer and for captures alike. Waits return an AssertionResult for the caller to assert on,
 * while the void helpers fail fatally, so a caller must wrap them in ASSERT_NO_FATAL_FAILURE to
 * stop as well.
 */
#include "tests/e2e/wayland_harness.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

// Last: Xlib's macros (None, Bool…) would collide with what comes before.
#include <X11/Xlib.h>

namespace e2e::wayland {

// Only direct children of the default root are compared, so a window that a window manager has put
// in a frame counts by the frame's size. A server that answers with no match gives 0, which
// differs from the empty result for no connection.
std::optional<int> XWindowsOfSize(const std::string& display_name, int width, int height) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return std::nullopt;
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  int found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      // The status is tested first because attributes is uninitialised until the call succeeds.
      // IsViewable leaves out windows that are unmapped or have an unmapped ancestor.
      if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
          attributes.width == width && attributes.height == height) {
        ++found;
      }
    }
    // The list belongs to the caller, and is null when the root has no children.
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

// GoogleTest builds test names from this, so the result must be unique for each parameter and hold
// only letters, digits and underscores.
std::string CompositorName(const ::testing::TestParamInfo<CompositorKind>& info) {
  return std::string(NameOf(info.param));
}

void WaylandTest::SetUp() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (geteuid() == 0) {
    // sway will not run as root, and a desktop's session is a user's.
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || !FindInPath("setpriv")) {
      GTEST_SKIP() << "the Wayland tests run as root and sway refuses root, but there is no user nobody or no setpriv";
    }
    // Copied out at once, since getpwnam returns static storage that a later lookup may overwrite.
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    // Without --clear-groups the session would keep root's supplementary groups despite the new
    // user and group.
    session_.AsUser = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups"};
  }

  // A writable array, because mkdtemp replaces the X's in place. work_dir_ is set only after it
  // succeeds, so an empty work_dir_ tells TearDown there is nothing to remove.
  char work_template[] = "/tmp/vorrex-wayland-XXXXXX";
  ASSERT_NE(mkdtemp(work_template), nullptr) << "cannot make a work folder";
  work_dir_ = work_template;
  session_.WorkDir = work_dir_;
  session_.RuntimeDir = work_dir_ / "run";
  session_.Home = work_dir_ / "home";
  std::filesystem::create_directories(session_.RuntimeDir);
  std::filesystem::create_directories(session_.Home);
  // The session's user reads the configuration and owns its runtime folder
  // and home; the logs stay the test's.
  ASSERT_EQ(chmod(work_dir_.c_str(), 0755), 0);
  // mkdtemp makes the folder for its owner alone, so the mode set just above is what lets another
  // user reach these subfolders. When not root, uid and gid are the process's own and the chown
  // changes nothing.
  ASSERT_EQ(chown(session_.RuntimeDir.c_str(), uid, gid), 0);
  // The XDG runtime directory must be owned by its user and closed to everyone else.
  ASSERT_EQ(chmod(session_.RuntimeDir.c_str(), 0700), 0);
  ASSERT_EQ(chown(session_.Home.c_str(), uid, gid), 0);

  compositor_ = MakeTheCompositor();
  const ::testing::AssertionResult started = compositor_->Start(session_);
  if (!started) GTEST_SKIP() << "the compositor cannot start here: " << started.message();
  // The output draws the pointer into its pictures: it waits in the
  // output's corner until a test moves it.
  const auto [width, height] = compositor_->OutputSize();
  // Coordinates start at 0: on a 1280 × 720 output the corner is (1279, 719).
  MovePointerToScreen(width - 1, height - 1);
}

void WaylandTest::TearDown() {
  // The game goes first, while its compositor still runs. GoogleTest calls TearDown after a
  // skipped or failed SetUp too, hence the null and empty checks below.
  game_.Kill(SIGTERM);
  if (compositor_ != nullptr) compositor_->Stop();
  if (work_dir_.empty()) return;
  if (HasFailure()) {
    std::cout << "the test's files are kept in " << work_dir_.string() << "\n";
    return;
  }
  // The error_code overload does not throw, so a file that cannot be removed does not fail the
  // test.
  std::error_code ignored;
  std::filesystem::remove_all(work_dir_, ignored);
}

void WaylandTest::LaunchGame(const std::vector<std::string>& environment) {
  std::filesystem::path game = VORREX_EXECUTABLE;
  if (!session_.AsUser.empty()) {
    // The build folder may be closed to the session's user: a copy of the
    // game (it needs no file of the build) runs from the test's folder.
    const std::filesystem::path copy = work_dir_ / "vorrex";
    std::error_code error;
    // Overwriting lets a test launch the game more than once from the same folder.
    std::filesystem::copy_file(game, copy, std::filesystem::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << "cannot copy " << game << " to " << copy << ": " << error.message();
    game = copy;
  }
  ASSERT_TRUE(session_.Start(game_, {game.string()}, environment, "vorrex")) << "cannot start " << game;
}

void WaylandTest::StartGame(const std::vector<std::string>& environment) {
  ASSERT_NO_FATAL_FAILURE(LaunchGame(environment));
  ASSERT_TRUE(WaitUntil("the game's window", 10s, [&]() -> ::testing::AssertionResult {
    // Checked before the window, so a game that has died is reported with its status and its
    // stderr instead of as a missing window.
    if (const auto status = game_.Poll()) {
      return ::testing::AssertionFailure() << "the game ended, " << *status << ", saying: " << game_.Stderr();
    }
    if (GameWindow()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no window of the game's on the output";
  }));
  ASSERT_TRUE(WaitForColor("the start text", game::TopLeftText, game::Yellow, 100, 10s));
}

::testing::AssertionResult WaylandTest::WaitForWindowAt(int x, int y, std::chrono::milliseconds timeout,
                                                        int within) const {
  return WaitUntil("the window at (" + std::to_string(x) + ", " + std::to_string(y) + ")", timeout,
                   [&]() -> ::testing::AssertionResult {
                     const auto window = GameWindow();
                     if (!window) return ::testing::AssertionFailure() << "no window";
                     // The tolerance applies to each axis by itself: with within 1 and x 100, 99
                     // to 101 pass; with 0 only 100 does.
                     if (std::abs(window->X - x) <= within && std::abs(window->Y - y) <= within) {
                       return ::testing::AssertionSuccess();
                     }
                     return ::testing::AssertionFailure() << "at (" << window->X << ", " << window->Y << ")";
                   });
}

std::pair<int, int> WaylandTest::WindowPosition() const {
  const auto window = GameWindow();
  return window ? std::pair{window->X, window->Y} : std::pair{0, 0};
}

std::optional<Snapshot> WaylandTest::Capture(int x, int y, int width, int height) const {
  const auto scaled = CaptureOutputPixels(x, y, width, height);
  if (!scaled || OutputScale() == 1) return scaled;
  // One pixel of each block.
  Snapshot snapshot{x, y, width, height, {}};
  snapshot.Pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      // Takes the top-left pixel of each block. At scale 2 a 10 pixel wide request is 20 wide in
      // scaled, so row 3, column 4 reads index 3 * 2 * 20 + 4 * 2 = 128.
      snapshot.Pixels.push_back(
          scaled->Pixels[static_cast<std::size_t>(row * OutputScale() * scaled->Width + column * OutputScale())]);
    }
  }
  return snapshot;
}

std::optional<Snapshot> WaylandTest::CaptureOutputPixels(int x, int y, int width, int height) const {
  const auto window = GameWindow();
  if (!window) return std::nullopt;
  auto snapshot = compositor_->Capture(window->X + x, window->Y + y, width, height);
  if (!snapshot) return std::nullopt;
  // The capture was asked for in output coordinates; its position is put back into the window's,
  // as callers gave it.
  snapshot->Left = x;
  snapshot->Top = y;
  return snapshot;
}

::testing::AssertionResult WaylandTest::WaitForColorIn(std::string_view awaited, int x, int y, int width,
                                                       int height, Color colour, int at_least,
                                                       std::chrono::milliseconds timeout) const {
  return WaitUntil(awaited, timeout, [&]() -> ::testing::AssertionResult {
    const auto seen = Capture(x, y, width, height);
    if (!seen) return ::testing::AssertionFailure() << "the window cannot be read";
    const int count = static_cast<int>(std::count(seen->Pixels.begin(), seen->Pixels.end(), colour));
    // An unreadable window has already failed above, so waiting for 0 pixels needs a picture
    // without the colour, not a missing picture.
    if (at_least == 0 ? count == 0 : count >= at_least) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " pixels of " << DescribeColor(colour) << " in window x " << x
                                         << "…" << x + width - 1 << ", y " << y << "…" << y + height - 1;
  });
}

::testing::AssertionResult WaylandTest::WaitForSnakeInCell(int column, int row) const {
  return WaitForColor("the snake in cell (" + std::to_string(column) + ", " + std::to_string(row) + ")",
                      game::CellCore(column, row), game::SnakeGrey, 16);
}

::testing::AssertionResult WaylandTest::WaitForTitleBar(Color colour) const {
  return WaitForColorIn("the title bar in " + DescribeColor(colour), game::TitleBarProbeX, game::TitleBarProbeY, 1,
                        1, colour, 1);
}

void WaylandTest::StartGameAlongRowZero(int columns) {
  ASSERT_NO_FATAL_FAILURE(ClickAt(game::BoardPressX, game::BoardPressY, LeftButton));
  // Each cell is awaited in turn: columns 3 waits for (1, 0), (2, 0) and (3, 0), and returns with
  // the game still running.
  for (int column = 1; column <= columns; ++column) ASSERT_TRUE(WaitForSnakeInCell(column, 0));
}

void WaylandTest::BeginActivity(GameActivity activity) {
  switch (activity) {
    case GameActivity::Idle: break;
    case GameActivity::Playing: ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3)); break;
    case GameActivity::HoldingTheTitleBar:
      ASSERT_NO_FATAL_FAILURE(MovePointerTo(game::TitleBarX, game::TitleBarY));
      ASSERT_NO_FATAL_FAILURE(PressButton(LeftButton));
      // The changed colour shows that the game has handled the press, not merely that the
      // compositor took it. The button stays down on return.
      ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
      break;
  }
}

void WaylandTest::MakeRoomOnScreen(int dx, int dy) const {
  const auto window = GameWindow();
  ASSERT_TRUE(window) << "no game window";
  const auto [output_width, output_height] = compositor_->OutputSize();
  // min and max make each edge count only for a move towards it: a window at X 40 fails for dx
  // -50, as 40 - 50 is below 0, while dx 50 leaves the left edge at 40 and is added to the right
  // one.
  ASSERT_TRUE(window->X + std::min(dx, 0) >= 0 && window->Y + std::min(dy, 0) >= 0 &&
              window->X + window->Width + std::max(dx, 0) <= output_width &&
              window->Y + window->Height + std::max(dy, 0) <= output_height)
      << "the window at " << DescribePosition({window->X, window->Y}) << " leaves no room for a move by "
      << DescribePosition({dx, dy}) << " on the " << output_width << " × " << output_height << " output";
}

void WaylandTest::MovePointerToScreen(int x, int y) {
  ASSERT_TRUE(compositor_->MovePointer(x, y)) << "the compositor took no pointer motion";
}

void WaylandTest::MovePointerTo(int x, int y) {
  const auto window = GameWindow();
  ASSERT_TRUE(window) << "no game window to point at";
  // The window's place is read once, so the pointer does not follow a window that moves
  // afterwards.
  MovePointerToScreen(window->X + x, window->Y + y);
}

void WaylandTest::PressButton(unsigned button) {
  ASSERT_TRUE(compositor_->Button(button, true)) << "the compositor took no press";
}

void WaylandTest::ReleaseButton(unsigned button) {
  ASSERT_TRUE(compositor_->Button(button, false)) << "the compositor took no release";
}

void WaylandTest::ClickAt(int x, int y, unsigned button) {
  // Stopping here on failure keeps the press from landing wherever the pointer was before.
  ASSERT_NO_FATAL_FAILURE(MovePointerTo(x, y));
  ASSERT_NO_FATAL_FAILURE(PressButton(button));
  ASSERT_NO_FATAL_FAILURE(ReleaseButton(button));
}

void WaylandTest::PressKey(Arrow key) { ASSERT_TRUE(compositor_->Key(key, true)) << "the compositor took no key"; }

void WaylandTest::ReleaseKey(Arrow key) { ASSERT_TRUE(compositor_->Key(key, false)) << "the compositor took no key"; }

std::pair<int, int> WaylandTest::DesktopPoint() const {
  const auto [output_width, output_height] = compositor_->OutputSize();
  // With no window a default WindowRect is used, so the caller gets a point and not a failure.
  const auto window = GameWindow().value_or(WindowRect{});
  return PointBeside({window.X, window.Y, window.Width, window.Height}, output_width, output_height);
}

}  // namespace e2e::wayland
