/*
 * Sets up and drives a Wayland session of the test's own in which the real game runs. SetUp fills
 * session_ with a user and folders and starts a compositor in it; LaunchGame and StartGame then
 * start the game in that same session, so they need SetUp to have succeeded. Pointer input goes to
 * compositor_ in the output's coordinates, while captures are asked for in the window's and
 * shifted by its current place.
 */
#include "tests/e2e/wayland_desktop_test.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace e2e::wayland {

std::optional<int> XWindowsOfSize(const std::string& display_name, int width, int height) {
  // The connection lives for this one call, so a caller that polls looks afresh each time. No
  // server gives nullopt, a server without such a window gives 0.
  const xdriver::Connection connection(display_name);
  if (!connection.IsOpen()) return std::nullopt;
  int found = 0;
  // Walks the whole tree, wanting none: each viewable window of the size counts.
  connection.FindViewable([&](xdriver::WindowId window) {
    found += connection.Size(window) == std::pair{width, height} ? 1 : 0;
    return false;
  });
  return found;
}

std::string WaylandDesktopName(const ::testing::TestParamInfo<CompositorKind>& info) {
  return std::string(NameOf(info.param));
}

void WaylandDesktopTest::SetUp() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (geteuid() == 0) {
    // sway will not run as root, and a desktop's session is a user's.
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || !FindInPath("setpriv")) {
      GTEST_SKIP() << "the Wayland tests run as root and sway refuses root, but there is no user nobody or no setpriv";
    }
    // getpwnam's record is in storage that a later lookup may overwrite, so the ids are copied out
    // here.
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    // AsUser stays empty unless the tests run as root; LaunchGame takes a non-empty one as the
    // sign that it must copy the game.
    session_.AsUser = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups"};
  }

  // mkdtemp writes the final name over the X's, so this must be a writable array. It makes the
  // folder with mode 0700, which the chmod below opens so that another user can pass through to
  // run and home.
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
  ASSERT_EQ(chown(session_.RuntimeDir.c_str(), uid, gid), 0);
  ASSERT_EQ(chmod(session_.RuntimeDir.c_str(), 0700), 0);
  ASSERT_EQ(chown(session_.Home.c_str(), uid, gid), 0);

  // MakeTheCompositor is virtual: called from here rather than from a constructor, it reaches the
  // derived fixture's choice.
  compositor_ = MakeTheCompositor();
  const ::testing::AssertionResult started = compositor_->Start(session_);
  if (!started) GTEST_SKIP() << "the compositor cannot start here: " << started.message();
  // The output draws the pointer into its pictures: it waits in the
  // output's corner until a test moves it.
  const auto [width, height] = compositor_->OutputSize();
  MovePointerToScreen(width - 1, height - 1);
}

void WaylandDesktopTest::TearDown() {
  // The game ends while its compositor still runs; the other way round it would exit as one that
  // lost its display. TearDown also runs after a skip in SetUp, when compositor_ may still be
  // null.
  EndTheGame(SIGTERM);
  if (compositor_ != nullptr) compositor_->Stop();
  KeepTheFolderOfAFailure();
}

void WaylandDesktopTest::LaunchGame(const std::vector<std::string>& environment) {
  std::filesystem::path game = VORREX_EXECUTABLE;
  if (!session_.AsUser.empty()) {
    // The build folder may be closed to the session's user: a copy of the
    // game runs from the test's folder, with a copy of its backends' folder
    // where the game, relative to its own folder, looks for it.
    const std::filesystem::path copy = work_dir_ / "game" / "vorrex";
    // With the game at /b/vorrex and its backends at /b/backends, the relative path is "backends"
    // and the copy goes to game/backends in the work folder.
    const std::filesystem::path backends =
        copy.parent_path() / std::filesystem::relative(VORREX_BACKENDS, game.parent_path());
    constexpr auto replace = std::filesystem::copy_options::overwrite_existing;
    std::error_code error;
    std::filesystem::create_directories(backends, error);
    // Each step runs only if the one before left no error: a later success would clear the code,
    // and the assertion would miss the failure.
    if (!error) std::filesystem::copy_file(game, copy, replace, error);
    if (!error)
      std::filesystem::copy(VORREX_BACKENDS, backends, replace | std::filesystem::copy_options::recursive, error);
    ASSERT_FALSE(error) << "cannot copy " << game << " and its backends to " << copy.parent_path() << ": "
                        << error.message();
    game = copy;
  }
  ASSERT_TRUE(session_.Start(game_, {game.string()}, environment, "vorrex")) << "cannot start " << game;
}

void WaylandDesktopTest::StartGame(const std::vector<std::string>& environment) {
  ASSERT_NO_FATAL_FAILURE(LaunchGame(environment));
  ASSERT_TRUE(WaitUntil("the game's window", 10s, [&]() -> ::testing::AssertionResult {
    // WaitUntil cannot be told to give up, so a game that has ended is polled until the deadline;
    // its status and stderr then stand in the message as what was last seen.
    if (const auto status = game_.Poll()) {
      return ::testing::AssertionFailure() << "the game ended, " << *status << ", saying: " << game_.Stderr();
    }
    if (GameWindow()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no window of the game's on the output";
  }));
  ASSERT_TRUE(WaitForColor("the start text", game::TopLeftText, game::Yellow, 100, 10s));
}

void WaylandDesktopTest::StartGameShowingItsFirstPicture() {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  // Found by its app id where the compositor names it.
  if (!compositor_->FindsByAppId()) {
    std::cout << "the compositor names no window's app id: the window is found by its frame\n";
  }
}

std::optional<Area> WaylandDesktopTest::GameWindowArea() const {
  const auto window = GameWindow();
  if (!window) return std::nullopt;
  return Area{window->X, window->Y, window->Width, window->Height};
}

// For a window at (300, 200), x = 10 and y = 5 capture from (310, 205) on the output; Left and Top
// are then set back to 10 and 5, so positions in the snapshot don't depend on where the window is.
std::optional<Snapshot> WaylandDesktopTest::CaptureOutputPixels(int x, int y, int width, int height) const {
  const auto window = GameWindow();
  if (!window) return std::nullopt;
  auto snapshot = compositor_->Capture(window->X + x, window->Y + y, width, height);
  if (!snapshot) return std::nullopt;
  snapshot->Left = x;
  snapshot->Top = y;
  return snapshot;
}

void WaylandDesktopTest::MakeRoomOnScreen(int dx, int dy) {
  const auto window = GameWindow();
  ASSERT_TRUE(window) << "no game window";
  const auto [output_width, output_height] = compositor_->OutputSize();
  // Each edge is tested only against a move towards it: with dx = -40 a window at X = 30 fails on
  // the left, 30 - 40 = -10, while the right edge is tested with 0.
  ASSERT_TRUE(window->X + std::min(dx, 0) >= 0 && window->Y + std::min(dy, 0) >= 0 &&
              window->X + window->Width + std::max(dx, 0) <= output_width &&
              window->Y + window->Height + std::max(dy, 0) <= output_height)
      << "the window at " << DescribePosition({window->X, window->Y}) << " leaves no room for a move by "
      << DescribePosition({dx, dy}) << " on the " << output_width << " × " << output_height << " output";
}

// A failed ASSERT here returns from this helper alone, as in the input methods below; callers wrap
// them in ASSERT_NO_FATAL_FAILURE to stop the test too.
void WaylandDesktopTest::MovePointerToScreen(int x, int y) {
  ASSERT_TRUE(compositor_->MovePointer(x, y)) << "the compositor took no pointer motion";
}

void WaylandDesktopTest::PressButton(unsigned button) {
  ASSERT_TRUE(compositor_->Button(button, true)) << "the compositor took no press";
}

void WaylandDesktopTest::ReleaseButton(unsigned button) {
  ASSERT_TRUE(compositor_->Button(button, false)) << "the compositor took no release";
}

void WaylandDesktopTest::PressKey(Arrow key) {
  ASSERT_TRUE(compositor_->Key(key, true)) << "the compositor took no key";
}

void WaylandDesktopTest::ReleaseKey(Arrow key) {
  ASSERT_TRUE(compositor_->Key(key, false)) << "the compositor took no key";
}

}  // namespace e2e::wayland
