#pragma once
// The X11 side of the end-to-end desktop (desktop_test.h): an Xvfb of the test's
// own, a window manager in it when the test asks for one (x11_desktop.h), the
// real vorrex started there, the pointer and the keys driven through XTest,
// and the screen read back with XGetImage, the last two through the X test
// driver (tools/xdriver). With GameLaunch::ProbeFrames it watches every
// picture the server shows of the window during start-up (frame_probe.cpp).
// Xlib stays inside the driver: its macros (None, Bool, Expose…) collide
// with ordinary names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/desktop_test.h"
#include "tests/e2e/gnome.h"
#include "tests/e2e/x11_desktop.h"
#include "tools/xdriver/xdriver.h"

namespace e2e {

// A picture the X server showed, as the frame probe grabbed it: the part of
// the window that could show then (its Left and Top in the window).
struct ShownFrame {
  Clock::duration SinceLaunch{};
  Snapshot Picture;
};

// How StartGame runs vorrex.
struct GameLaunch {
  // A command that runs the game, such as valgrind and its options: the
  // game's path becomes its last argument. Empty: the game itself.
  std::vector<std::string> Wrapper;
  // Entries added to the game's environment, such as "GDK_SCALE=2".
  std::vector<std::string> Environment;
  // For the window to appear and, again, for the start text.
  std::chrono::milliseconds Timeout = 10s;
  // Watch every picture the server shows of the window from before the game
  // starts until start-up is complete: see ShownFrames.
  bool ProbeFrames = false;
};

// The fixture of every X end-to-end test: its own Xvfb, a window manager
// when WantedDesktop names one, and a connection to the server; StartGame
// runs vorrex there. Teardown ends the game, the window manager and the server.
class X11DesktopTest : public DesktopTest {
 public:
  // Starts vorrex with DISPLAY set to the test's server, finds its window,
  // checks its size (the logical size times Scale()) and waits until it shows
  // its start-up picture. Use with ASSERT_NO_FATAL_FAILURE.
  void StartGame() override { StartGame(GameLaunch{}); }
  void StartGame(const GameLaunch& launch);
  // Starts vorrex with the given DISPLAY, or none; waits for nothing.
  void LaunchGame(const std::optional<std::string>& display) { LaunchGame(display, {}); }
  void LaunchGame(const std::optional<std::string>& display, const GameLaunch& launch);

  // Watches every picture the server shows (GameLaunch::ProbeFrames): the
  // first that touches the window must be the finished start-up picture.
  void StartGameShowingItsFirstPicture() override;

  std::optional<Area> GameWindowArea() const override;
  std::pair<int, int> ScreenSize() const override { return connection_.ScreenSize(); }
  // How many screen pixels one of the game's pixels is, in each direction,
  // for the pointer and the captures. Set by a test before StartGame.
  int Scale() const override { return scale_; }
  void SetScale(int scale) { scale_ = scale; }
  std::optional<Snapshot> CaptureOutputPixels(int x, int y, int width, int height) const override;
  // Through XTest, each followed by an XSync; in GNOME's session through
  // its RemoteDesktop.
  void MovePointerToScreen(int x, int y) override;
  void PressButton(unsigned button) override;
  void ReleaseButton(unsigned button) override;
  void PressKey(Arrow key) override;
  void ReleaseKey(Arrow key) override;
  // WM_DELETE_WINDOW, as a window manager sends it when its user closes the window.
  bool CloseFromTheDesktop() override;
  // Drags the window to the middle of the screen when a move by dx, dy in
  // screen pixels would take any of it off the screen (icewm keeps windows
  // that move themselves on the screen).
  void MakeRoomOnScreen(int dx, int dy) override;
  // mutter asks a window that was pressed whether it still answers
  // (_NET_WM_PING), and under load its question may come after the game has
  // settled: the answer is one wake-up.
  long long AnswersToAPressedWindow() const override { return IsMutter(desktop_.Manager) ? 1 : 0; }

 protected:
  // The server and window manager of this test; called once, by SetUp.
  virtual X11Desktop WantedDesktop() const { return {}; }

  void SetUp() override;
  void TearDown() override;

  // X window ids.
  using WindowId = xdriver::WindowId;

  // The game's own viewable window, wherever a window manager put it in the
  // tree (its _NET_WM_PID or WM_CLASS says whose it is), or 0.
  WindowId FindGameWindow() const;
  std::optional<int> WindowBorderWidth() const;
  // The X atom of name, made if the server has none yet.
  unsigned long AtomNamed(const char* name) const;
  // The 32-bit items of a property of the game's window; empty when it has none.
  std::vector<unsigned long> WindowProperty(const char* name) const;
  // Sets the root's RESOURCE_MANAGER, as a desktop's settings daemon does.
  void SetResources(const std::string& resources) const;
  // The server's screen saver: a timeout in seconds, 0 for never.
  void SetScreenSaverTimeout(int seconds) const;
  // Whether the server's screen saver is on now, with its state in words.
  ::testing::AssertionResult ScreenSaverIsOn() const;

  // The game's whole window as the screen shows it, in screen pixels.
  std::optional<Snapshot> CaptureScreenPixels() const;
  std::optional<Snapshot> CaptureWindow(WindowId window, int x, int y, int width, int height) const;
  // Writes the whole screen as a binary PPM.
  void SaveScreen(const std::filesystem::path& path) const;

  // The window's picture as it was once start-up was complete, in screen
  // pixels; empty when the window did not fit on the screen.
  const Snapshot& StartUpPicture() const { return startup_picture_; }
  // Every top-left corner on the screen the window was seen at during start-up.
  const std::vector<std::pair<int, int>>& StartUpCorners() const { return startup_corners_; }
  // With GameLaunch::ProbeFrames: the pictures of the game's window grabbed
  // as soon as it was found viewable, then at every change the server
  // reported in its area (X DAMAGE on the root) and at every map of a
  // top-level window, from the launch until start-up was complete. Each
  // holds only what the window's ancestors and the screen let show then
  // (xdriver's ShownArea); a grab when none of it could show is no picture.
  const std::vector<ShownFrame>& ShownFrames() const { return shown_frames_; }

  // What a window manager does to close a window: WM_DELETE_WINDOW sent to
  // the game's window, or _NET_CLOSE_WINDOW asked of the window manager.
  void SendDeleteWindow() const;
  void RequestNetCloseWindow() const;
  // Destroys the game's window from the test's connection, as a tool that
  // closes windows by force does.
  void DestroyGameWindow() const;

  // utime + stime of the game, in clock ticks.
  std::optional<long long> GameCpuTicks() const { return ProcessCpuTicks(game_.Pid()); }

  // Whether an X server accepts a connection at display_name.
  static bool ServerAnswersAt(const std::string& display_name);
  // The test's display and screen, ":N" or ":N.S".
  std::string DisplayName() const;

  // Closes the test's own connection: the server may then go away without
  // taking the test with it.
  void CloseDisplay();
  // Ends the X server at once, and the window manager with it (in GNOME's
  // session mutter, whose Xwayland it is), as a session that ends does.
  void EndServer();

  XvfbServer server_;
  xdriver::Connection connection_;
  ChildProcess window_manager_;
  // The window manager's, where it needs one.
  SessionBus session_bus_;
  // GNOME's session, in place of server_ and window_manager_, on its Xwayland.
  std::unique_ptr<gnome::HeadlessGnome> gnome_;
  WindowId window_ = 0;

 private:
  // StartGame's part after the launch: waits for the window and the start
  // text, probing frames when watch is given (frame_probe.cpp).
  void AwaitStartUp(const GameLaunch& launch, xdriver::ScreenWatch* watch);
  // Drains the pending events; true when a damage touched the game's window
  // or a top-level window was mapped.
  bool TakeScreenChanges(xdriver::ScreenWatch& watch);
  // What can show of the game's window now, in screen pixels; empty when
  // nothing of it can.
  std::optional<Snapshot> CaptureShownPixels() const;
  // The part of the game's window that the screen has room for, in the
  // window's coordinates.
  std::optional<Area> ScreenPartOfTheWindow() const;
  // Whether nothing but the screen's edges keeps part of the window from
  // showing: a window manager's frame around it has its size.
  bool ShowsWhereTheScreenHasRoom() const;
  // What can show of the window, in words.
  std::string DescribeShownArea() const;
  // SetUp's part for GNOME's session: it, then the connection to its Xwayland.
  void StartGnome();
  // The start-up watch in GNOME's session: every frame of its screen cast.
  void StartGameShowingItsFirstFrameInGnome();
  void SetButton(unsigned button, bool down);
  void SetKey(Arrow key, bool down);

  X11Desktop desktop_;
  int scale_ = 1;
  Snapshot startup_picture_;
  std::vector<std::pair<int, int>> startup_corners_;
  std::vector<ShownFrame> shown_frames_;
};

// A case of a table run on the bare server and under each window manager.
// Its test names read "Openbox_CaseName".
template <class Case>
class OnEachX11DesktopWith : public X11DesktopTest,
                             public ::testing::WithParamInterface<std::tuple<WindowManager, Case>> {
 protected:
  X11Desktop WantedDesktop() const override { return {Manager()}; }
  WindowManager Manager() const { return std::get<0>(this->GetParam()); }
  const Case& TheCase() const { return std::get<1>(this->GetParam()); }
};

template <class Case>
std::string X11DesktopAndCaseName(const ::testing::TestParamInfo<std::tuple<WindowManager, Case>>& info) {
  return std::string(NameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).Name;
}

// The bare server and each window manager, with nothing else varying.
class OnEachX11Desktop : public X11DesktopTest, public ::testing::WithParamInterface<WindowManager> {
 protected:
  X11Desktop WantedDesktop() const override { return {GetParam()}; }
};

std::string X11DesktopName(const ::testing::TestParamInfo<WindowManager>& info);

}  // namespace e2e
