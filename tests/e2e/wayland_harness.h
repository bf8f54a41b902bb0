#pragma once
// The Wayland end-to-end rig: a headless sway of the test's own that floats
// every window, vorrex started in it with no DISPLAY, the pointer and the keys
// through wayvnc (which gives the session a virtual pointer and keyboard) from
// a small RFB client, the pixels through grim and the window's place through
// sway's IPC. sway refuses to run as root: when the tests run as root, sway
// and every program that talks to it run as the user nobody. A test skips,
// saying why, where sway, wayvnc or grim is missing or sway cannot start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e::wayland {

// The app id the game's window has: the desktop entry's name.
inline constexpr const char* AppId = "no.vorrex.Vorrex";

// A client of the RFB (VNC) protocol that only sends input: the handshake
// with no security, then PointerEvent and KeyEvent messages.
class RfbClient {
 public:
  RfbClient() = default;
  RfbClient(const RfbClient&) = delete;
  RfbClient& operator=(const RfbClient&) = delete;
  ~RfbClient();

  // Connects to the server's Unix socket and shakes hands; false, with the
  // reason in Error(), when that fails.
  bool Connect(const std::filesystem::path& socket, std::chrono::milliseconds timeout);
  const std::string& Error() const { return error_; }
  // The framebuffer's size, as the server announced it.
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The pointer at x, y of the framebuffer with the buttons of mask held
  // (bit 0 left, bit 1 middle, bit 2 right).
  bool Pointer(int mask, int x, int y);
  // An X keysym pressed or released.
  bool Key(unsigned keysym, bool down);

 private:
  bool Send(const void* bytes, std::size_t size);
  bool Receive(void* bytes, std::size_t size, std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  int width_ = 0, height_ = 0;
  std::string error_;
};

// A window's rectangle on the output, in pixels.
struct WindowRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// The rectangle of the node with this app id in a tree that sway's IPC
// returned (GET_TREE); nothing when there is none.
std::optional<WindowRect> FindWindowRect(const std::string& tree, const std::string& app_id);

// How many viewable children of the root of the X server at display_name
// are width × height; nothing when the server cannot be reached.
std::optional<int> XWindowsOfSize(const std::string& display_name, int width, int height);

// The fixture of every Wayland test: its own sway, wayvnc and RFB client,
// and vorrex started there by StartGame. Teardown ends them all.
class WaylandTest : public ::testing::Test {
 protected:
  // Whether sway's configuration floats every window; without that sway
  // tiles every window it need not float. Called once, by SetUp.
  virtual bool FloatsEveryWindow() const { return true; }
  // The output's integer scale: pixels of the output to one of the layout,
  // in which windows, the pointer and captures are given.
  virtual int OutputScale() const { return 1; }

  void SetUp() override;
  void TearDown() override;

  // Starts vorrex with only WAYLAND_DISPLAY (no DISPLAY) and the entries given
  // in environment, waits for its window and its start text. Use with
  // ASSERT_NO_FATAL_FAILURE.
  void StartGame(const std::vector<std::string>& environment = {});
  // Starts vorrex and waits for nothing.
  void LaunchGame(const std::vector<std::string>& environment = {});

  // The game's window as sway has it now, or nothing.
  std::optional<WindowRect> GameWindow() const;
  // Within pixels of (x, y) on both axes.
  ::testing::AssertionResult WaitForWindowAt(int x, int y, std::chrono::milliseconds timeout = 3000ms,
                                             int within = 0) const;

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

  // The pointer at x, y of the game's window as it is now, or of the output's
  // layout;
  // the buttons as X numbers them (1 left, 3 right); the arrow keys.
  void MovePointerTo(int x, int y);
  void MovePointerToOutput(int x, int y);
  void PressButton(unsigned button);
  void ReleaseButton(unsigned button);
  void ClickAt(int x, int y, unsigned button);
  void PressKey(Arrow key);
  void ReleaseKey(Arrow key);

  // A command of sway's, such as "kill" for the game's window; false when
  // sway did not carry it out.
  bool SwayCommand(const std::string& command) const;
  // Ends sway, as a session that goes away does.
  void EndCompositor() { sway_.Kill(SIGTERM); }

  // The game's context switches, as the X tests count them.
  std::optional<WakeUps> GameWakeUps() const { return ProcessWakeUps(game_.Pid()); }
  std::optional<WakeUps> WaitForGameToSettle(std::chrono::milliseconds still_for) const {
    return WaitForProcessToSettle(game_.Pid(), still_for);
  }
  // A left press on the board, then the head seen entering row 0's cells 1 … columns.
  void StartGameAlongRowZero(int columns);
  // Starts what the game is to be busy with: a game along row 0, or a
  // title-bar press held (release it at the end).
  void BeginActivity(GameActivity activity);

  std::filesystem::path work_dir_;
  ChildProcess game_;

 private:
  // argv run as the session's user, with the session's environment and extra.
  bool StartAsUser(ChildProcess& process, std::vector<std::string> argv, const std::vector<std::string>& extra,
                   const std::string& output_name) const;
  std::optional<std::string> SwayRequest(unsigned type, const std::string& payload) const;

  std::filesystem::path runtime_dir_;
  std::string wayland_display_;
  std::filesystem::path sway_socket_;
  // setpriv and its options when the tests run as root, else nothing.
  std::vector<std::string> as_user_;
  ChildProcess sway_, vnc_;
  RfbClient rfb_;
  int pointer_x_ = 0, pointer_y_ = 0, buttons_ = 0;
};

}  // namespace e2e::wayland
