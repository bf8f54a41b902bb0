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
#include "tests/e2e/desktop_test.h"

namespace e2e::wayland {

// How many viewable windows of the X server at display_name are width ×
// height; nothing when the server cannot be reached.
std::optional<int> XWindowsOfSize(const std::string& display_name, int width, int height);

// The Wayland side of the end-to-end desktop (desktop_test.h): its own session
// and compositor, and vorrex started there by StartGame. Teardown ends them all.
class WaylandDesktopTest : public DesktopTest {
 public:
  // Starts vorrex with only WAYLAND_DISPLAY (no DISPLAY) and the entries given
  // in environment, waits for its window and its start text. Use with
  // ASSERT_NO_FATAL_FAILURE.
  void StartGame() override { StartGame(std::vector<std::string>{}); }
  void StartGame(const std::vector<std::string>& environment);
  // Starts vorrex and waits for nothing.
  void LaunchGame(const std::vector<std::string>& environment = {});

  Compositor& TheCompositor() const { return *compositor_; }
  // The game's window as the compositor has it now, or nothing.
  std::optional<WindowRect> GameWindow() const { return compositor_->FindWindow(AppId); }
  // A compositor maps a window at its first buffer, and no client sees the
  // output before: the game's first buffer is its finished picture (the
  // X tests watch the first picture shown). Says so where the window is
  // found by its frame rather than its app id.
  void StartGameShowingItsFirstPicture() override;

  std::optional<Area> GameWindowArea() const override;
  std::pair<int, int> ScreenSize() const override { return compositor_->OutputSize(); }
  // Pixels of the output's layout, in which the pointer and windows are
  // given, per pixel of the game's picture: always 1 on Wayland, where a
  // scaled output scales the layout's pixels (OutputScale()).
  int Scale() const override { return 1; }
  int PixelScale() const override { return OutputScale(); }
  int OutputScale() const { return compositor_->OutputScale(); }
  // The rectangle as the output shows it, OutputScale() pixels to each of
  // the window's in each direction; its position is in the window's pixels.
  std::optional<Snapshot> CaptureOutputPixels(int x, int y, int width, int height) const override;
  // Where a drag by the compositor's move should leave the window: the
  // compositor places it from the pointer's position, which newer wlroots
  // keeps in fractions of a pixel, so a pixel either way.
  int MovedWindowSlack() const override { return 1; }
  // Fails unless a move by dx, dy in screen pixels keeps the whole window
  // on the output: the compositors place it in the middle, with room.
  void MakeRoomOnScreen(int dx, int dy) override;

  // The compositor's virtual pointer and keyboard; each fails the test
  // where the compositor did not take the input.
  void MovePointerToScreen(int x, int y) override;
  void PressButton(unsigned button) override;
  void ReleaseButton(unsigned button) override;
  void PressKey(Arrow key) override;
  void ReleaseKey(Arrow key) override;
  // The compositor's own close (sway's kill, Alt+F4 under KWin and mutter).
  bool CloseFromTheDesktop() override { return compositor_->CloseWindow(AppId); }

  bool HoldTheDesktop(bool held) override { return compositor_->Hold(held); }

  // Ends the compositor, as a session that goes away does.
  void EndCompositor() { compositor_->Stop(); }
  // The session's folders and the compositor's socket, for a test that
  // connects to it in a way of its own.
  const Session& TheSession() const { return session_; }

 protected:
  // The compositor of this test: sway with every window floating unless a
  // test says otherwise. Called once, by SetUp.
  virtual std::unique_ptr<Compositor> MakeTheCompositor() const { return MakeSway(SwayLayout::Floating); }

  void SetUp() override;
  void TearDown() override;

 private:
  Session session_;
  std::unique_ptr<Compositor> compositor_;
};

// A test run in each compositor, with nothing else varying.
class OnEachWaylandDesktop : public WaylandDesktopTest, public ::testing::WithParamInterface<CompositorKind> {
 protected:
  std::unique_ptr<Compositor> MakeTheCompositor() const override { return MakeCompositor(GetParam()); }
};

std::string WaylandDesktopName(const ::testing::TestParamInfo<CompositorKind>& info);

// A case of a table run in each compositor; its test names read "Kwin_CaseName".
template <class Case>
class OnEachWaylandDesktopWith : public WaylandDesktopTest,
                                 public ::testing::WithParamInterface<std::tuple<CompositorKind, Case>> {
 protected:
  std::unique_ptr<Compositor> MakeTheCompositor() const override {
    return MakeCompositor(std::get<0>(this->GetParam()));
  }
  const Case& TheCase() const { return std::get<1>(this->GetParam()); }
};

template <class Case>
std::string WaylandDesktopAndCaseName(const ::testing::TestParamInfo<std::tuple<CompositorKind, Case>>& info) {
  return std::string(NameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).Name;
}

}  // namespace e2e::wayland
