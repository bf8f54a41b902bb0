#pragma once
// The Wayland end-to-end rig: a session of the test's own (a runtime folder,
// a home, and the user nobody through setpriv when the tests run as root:
// sway refuses root, and a desktop session is a user's), a compositor in it
// (compositor.h: sway, KWin or mutter), and vorrex started there with no
// DISPLAY. The pointer and the keys go through the compositor's virtual
// input, the pixels come from its output, the window's place from what the
// compositor tells. A test skips, saying why, where its compositor is
// missing or cannot start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/compositor.h"
#include "tests/e2e/harness.h"

namespace e2e::wayland {

// How many viewable children of the root of the X server at display_name
// are width × height; nothing when the server cannot be reached.
std::optional<int> XWindowsOfSize(const std::string& display_name, int width, int height);

// The fixture of every Wayland test: its own session and compositor, and
// vorrex started there by StartGame. Teardown ends them all.
class WaylandTest : public ::testing::Test {
 protected:
  // The compositor of this test: sway with every window floating unless a
  // test says otherwise. Called once, by SetUp.
  virtual std::unique_ptr<Compositor> MakeTheCompositor() const { return MakeSway(SwayLayout::Floating); }

  void SetUp() override;
  void TearDown() override;

  // Starts vorrex with only WAYLAND_DISPLAY (no DISPLAY) and the entries given
  // in environment, waits for its window and its start text. Use with
  // ASSERT_NO_FATAL_FAILURE.
  void StartGame(const std::vector<std::string>& environment = {});
  // Starts vorrex and waits for nothing.
  void LaunchGame(const std::vector<std::string>& environment = {});

  Compositor& TheCompositor() const { return *compositor_; }
  // The game's window as the compositor has it now, or nothing.
  std::optional<WindowRect> GameWindow() const { return compositor_->FindWindow(AppId); }
  ::testing::AssertionResult WaitForWindowAt(int x, int y, std::chrono::milliseconds timeout = 3000ms,
                                             int within = 0) const;
  // Where a drag by the compositor's move should leave the window: the
  // compositor places it from the pointer's position, which newer wlroots
  // keeps in fractions of a pixel, so a pixel either way.
  ::testing::AssertionResult WaitForMovedWindowAt(int x, int y) const { return WaitForWindowAt(x, y, 3000ms, 1); }
  // The top-left corner of the game's window on the output; (0, 0) when there is none.
  std::pair<int, int> WindowPosition() const;

  // The window's pixels in x, y, width, height of its own coordinates, as the
  // output shows them; empty when they cannot be read.
  std::optional<Snapshot> Capture(int x = 0, int y = 0, int width = game::WindowWidth,
                                  int height = game::WindowHeight) const;
  // The same rectangle as the output shows it, OutputScale() pixels to each
  // of the window's in each direction; its position is in the window's pixels.
  std::optional<Snapshot> CaptureOutputPixels(int x, int y, int width, int height) const;
  std::optional<Snapshot> CaptureRegion(const game::BoardRegion& region) const {
    return Capture(game::BoardLeft + region.X, game::BoardTop + region.Y, region.Width, region.Height);
  }
  // Waits until the window's rectangle holds at least at_least pixels of
  // colour, or none when at_least is 0.
  ::testing::AssertionResult WaitForColorIn(std::string_view awaited, int x, int y, int width, int height,
                                            Color colour, int at_least,
                                            std::chrono::milliseconds timeout = 3000ms) const;
  ::testing::AssertionResult WaitForColor(std::string_view awaited, const game::BoardRegion& region, Color colour,
                                          int at_least, std::chrono::milliseconds timeout = 3000ms) const {
    return WaitForColorIn(awaited, game::BoardLeft + region.X, game::BoardTop + region.Y, region.Width,
                          region.Height, colour, at_least, timeout);
  }
  ::testing::AssertionResult WaitForSnakeInCell(int column, int row) const;
  // The title bar right of the title in colour.
  ::testing::AssertionResult WaitForTitleBar(Color colour) const;
  // A left press on the board, then the head seen entering row 0's cells 1 … columns.
  void StartGameAlongRowZero(int columns);
  // Starts what the game is to be busy with: a game along row 0, or a
  // title-bar press held (release it at the end).
  void BeginActivity(GameActivity activity);

  // Pixels of the output's layout, in which the pointer and windows are
  // given, per pixel of the game's picture: always 1 on Wayland, where a
  // scaled output scales the layout's pixels (OutputScale()).
  int Scale() const { return 1; }
  int OutputScale() const { return compositor_->OutputScale(); }
  // Fails unless a move by dx, dy in screen pixels keeps the whole window
  // on the output: the compositors place it in the middle, with room.
  void MakeRoomOnScreen(int dx, int dy) const;

  // The pointer at x, y of the game's window as it is now, or of the output
  // (the screen); the buttons as X numbers them (1 left, 3 right); the
  // arrow keys.
  void MovePointerTo(int x, int y);
  void MovePointerToScreen(int x, int y);
  void PressButton(unsigned button);
  void ReleaseButton(unsigned button);
  void ClickAt(int x, int y, unsigned button);
  void PressKey(Arrow key);
  void ReleaseKey(Arrow key);
  // An output point outside the game's window and away from the output's
  // edges, where a press lands on the desktop.
  std::pair<int, int> DesktopPoint() const;

  // Ends the compositor, as a session that goes away does.
  void EndCompositor() { compositor_->Stop(); }

  // The game's context switches, as the X tests count them.
  std::optional<WakeUps> GameWakeUps() const { return ProcessWakeUps(game_.Pid()); }
  std::optional<WakeUps> WaitForGameToSettle(std::chrono::milliseconds still_for) const {
    return WaitForProcessToSettle(game_.Pid(), still_for);
  }

  std::filesystem::path work_dir_;
  ChildProcess game_;

 private:
  Session session_;
  std::unique_ptr<Compositor> compositor_;
};

// A test run in each compositor, with nothing else varying.
class OnEachCompositor : public WaylandTest, public ::testing::WithParamInterface<CompositorKind> {
 protected:
  std::unique_ptr<Compositor> MakeTheCompositor() const override { return MakeCompositor(GetParam()); }
};

std::string CompositorName(const ::testing::TestParamInfo<CompositorKind>& info);

// A case of a table run in each compositor; its test names read "Kwin_CaseName".
template <class Case>
class OnEachCompositorWith : public WaylandTest,
                             public ::testing::WithParamInterface<std::tuple<CompositorKind, Case>> {
 protected:
  std::unique_ptr<Compositor> MakeTheCompositor() const override {
    return MakeCompositor(std::get<0>(this->GetParam()));
  }
  const Case& TheCase() const { return std::get<1>(this->GetParam()); }
};

template <class Case>
std::string CompositorAndCaseName(const ::testing::TestParamInfo<std::tuple<CompositorKind, Case>>& info) {
  return std::string(NameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).Name;
}

}  // namespace e2e::wayland
