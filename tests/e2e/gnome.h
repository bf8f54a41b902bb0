#pragma once
// GNOME's compositor as a headless session of the test's own, as a GNOME
// session runs it less the shell: a session bus, PipeWire and WirePlumber,
// then `mutter --headless --wayland --virtual-monitor 1024x768`, natively
// only (`--no-x11`) or with its Xwayland. Nothing of it needs a nested
// mode, a system bus or a seat, so it serves every mutter from 43 on.
//   input: one RemoteDesktop session of mutter's, kept by one bus connection
//     for the whole session (the sessions end with the client that made
//     them): its pointer moved by relative motions from a known corner,
//     its buttons, and keys by their keysyms;
//   pictures: a ScreenCast of the monitor tied to that session, read from
//     PipeWire by one gst-launch as RGB frames on a pipe, whose newest
//     whole frame is the screen.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/process.h"
#include "tools/xdriver/xdriver.h"

namespace e2e::gnome {

// The virtual monitor's size, the screen of both sides, unless a test asks
// for another.
inline constexpr int ScreenWidth = 1024, ScreenHeight = 768;

// Where the session runs and as whom: the test's folders, and setpriv and
// its options when the tests run as root, else nothing.
struct SessionPlace {
  std::filesystem::path WorkDir, RuntimeDir, Home;
  std::vector<std::string> AsUser;
};

// Which side of the one desktop the game plays on.
enum class Side { Wayland, Xwayland };

class RemoteDesktop;

class HeadlessGnome {
 public:
  HeadlessGnome();
  HeadlessGnome(const HeadlessGnome&) = delete;
  HeadlessGnome& operator=(const HeadlessGnome&) = delete;
  ~HeadlessGnome();

  // Starts the session and waits until input goes in and a first picture
  // has come out; a failure, with what was said, where it cannot run here
  // (its tests then skip). With Side::Xwayland its X display is up as well.
  ::testing::AssertionResult Start(const SessionPlace& place, Side side, int width = ScreenWidth,
                                   int height = ScreenHeight);
  // Ends everything it started, the game's session with it.
  void Stop();

  // The environment of a program of this session: PATH, HOME,
  // XDG_RUNTIME_DIR, LANG, the bus, WAYLAND_DISPLAY, and DISPLAY on the
  // Xwayland side.
  std::vector<std::string> Environment() const;
  const std::string& WaylandDisplay() const { return wayland_display_; }
  // DBUS_SESSION_BUS_ADDRESS=… of the session's bus.
  std::string BusEntry() const { return bus_.EnvironmentEntry(); }
  // mutter's major version (43, 48, 50…), once started; 0 when it did not say.
  int MutterVersion() const { return mutter_version_; }
  // ":N", once Xwayland is up; empty on the Wayland side.
  const std::string& XDisplay() const { return x_display_; }
  // The X display's file of cookies, which mutter makes for its Xwayland.
  const std::string& XAuthority() const { return x_authority_; }
  // DISPLAY and XAUTHORITY, where there is an X display.
  std::vector<std::string> XEnvironment() const;

  // The screen's pixels x, y, width, height, from the newest whole frame;
  // nothing when the rectangle leaves the screen or no frame has come.
  std::optional<xdriver::Snapshot> Capture(int x, int y, int width, int height) const;
  // Frames read so far: a later frame shows everything done before it.
  std::uint64_t Frames() const;
  std::pair<int, int> Size() const { return {width_, height_}; }

  // From Watch(true) until Watch(false), every whole frame is kept as well
  // (up to a few hundred); WatchedFrames gives those kept, the newest frame
  // before the watch began first.
  void Watch(bool on);
  std::vector<xdriver::Snapshot> WatchedFrames(int x, int y, int width, int height) const;

  // Through RemoteDesktop: the pointer at x, y of the screen; X's buttons 1,
  // 2 and 3; a key by its X keysym. False when mutter did not take it.
  bool MovePointer(int x, int y);
  bool Button(unsigned x_button, bool down);
  bool Key(unsigned keysym, bool down);
  // Stops mutter (SIGSTOP) or lets it go on (SIGCONT). While it is held,
  // input goes out without waiting for an answer and so always "took", the
  // bus keeping it in order until mutter goes on, and no new frame comes.
  // Letting it go returns once mutter answers again. False where there is
  // no mutter, or it would not stop.
  bool Hold(bool held);
  // On the Xwayland side: waits until the X server has the pointer at x, y,
  // as it has once mutter has given it a motion there over an X window.
  ::testing::AssertionResult AwaitXPointerAt(int x, int y) const;

 private:
  void ReadFrames(int fd);

  SessionPlace place_;
  Side side_ = Side::Wayland;
  int mutter_version_ = 0;
  SessionBus bus_;
  bool bus_running_ = false;
  ChildProcess pipewire_, wireplumber_, mutter_, frames_process_;
  std::unique_ptr<RemoteDesktop> remote_;
  std::string wayland_display_, x_display_, x_authority_;
  // Where the pointer was sent last, and how many buttons are held.
  int pointer_x_ = 0, pointer_y_ = 0, buttons_held_ = 0;
  bool held_ = false;
  // The rig's own connection to the Xwayland, on that side.
  xdriver::Connection x_;
  // The command mutter ran once its displays were up, which stays until the end.
  pid_t command_pid_ = 0;

  int frame_fd_ = -1;
  std::thread reader_;
  mutable std::mutex frame_mutex_;
  std::vector<unsigned char> newest_;
  std::uint64_t frames_ = 0;
  bool watching_ = false;
  std::vector<std::vector<unsigned char>> watched_;
  int width_ = ScreenWidth, height_ = ScreenHeight;
};

}  // namespace e2e::gnome
