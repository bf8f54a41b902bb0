#pragma once
// The Wayland compositors the end-to-end tests run the game in, behind one
// interface: each is started by WaylandDesktopTest's SetUp for one test, gives the
// session a virtual pointer and keyboard, shows where a window is and what
// its output shows, and closes a window as its user would.
//   sway: headless, input through wayvnc, pictures through grim, windows
//     through its IPC (sway.cpp);
//   GNOME: mutter's headless session, input through its RemoteDesktop,
//     pictures through its screen cast (gnome.h, gnome_compositor.cpp);
//   KWin and mutter: nested, drawing their output as a window of an Xvfb of
//     the test's own, so XTest on that Xvfb is the pointer and the keyboard
//     and its pixels are the screen (nested.cpp).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/desktop_test.h"

namespace e2e::wayland {

// The app id the game's window has: the desktop entry's name.
inline constexpr const char* AppId = "no.vorrex.Vorrex";

// A window's rectangle on the output, in pixels.
struct WindowRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// The user and the folders a session runs as and in. Everything the session
// starts, compositor and game alike, runs as that user with that
// environment.
class Session {
 public:
  std::filesystem::path WorkDir, RuntimeDir, Home;
  // setpriv and its options when the tests run as root (sway refuses root,
  // and a desktop session is a user's), else nothing.
  std::vector<std::string> AsUser;
  // The compositor's socket in RuntimeDir, once it has one.
  std::string WaylandDisplay;
  // The session's bus, where the compositor has one: DBUS_SESSION_BUS_ADDRESS=….
  std::string BusEntry;
  // DISPLAY and XAUTHORITY, where the game is to run on the compositor's
  // Xwayland: the game then sees DISPLAY beside WAYLAND_DISPLAY, as in a
  // GNOME session, and takes X11.
  std::vector<std::string> XEntries;

  // argv run as the session's user, with the session's environment and
  // extra; its output goes to WorkDir/output_name.*.
  bool Start(ChildProcess& process, std::vector<std::string> argv, const std::vector<std::string>& extra,
             const std::string& output_name) const;
  // PATH, HOME, XDG_RUNTIME_DIR, LANG, and WAYLAND_DISPLAY, the bus and
  // DISPLAY once known.
  std::vector<std::string> Environment() const;
};

// One compositor of a test's session.
class Compositor {
 public:
  virtual ~Compositor() = default;

  // Starts it for session, setting session.WaylandDisplay; a failure, with
  // what it said, where it cannot run on this machine: the test then skips.
  // Called once, by WaylandDesktopTest's SetUp.
  virtual ::testing::AssertionResult Start(Session& session) = 0;
  // Ends it and all it started; called by WaylandDesktopTest's TearDown.
  virtual void Stop() = 0;

  // The rectangle of the window with app_id on the output, or nothing.
  virtual std::optional<WindowRect> FindWindow(const char* app_id) const = 0;
  // Whether FindWindow finds windows by their app id, as the compositor
  // names it. mutter without GNOME Shell tells nobody a window's app id:
  // FindWindow then finds the game by its frame's pixels.
  virtual bool FindsByAppId() const = 0;
  // The output's pixels in x, y, width, height of its layout, OutputScale()
  // of them to each of the layout's in each direction; empty when they
  // cannot be read.
  virtual std::optional<Snapshot> Capture(int x, int y, int width, int height) const = 0;
  // The output's size in its layout, in which windows and the pointer are given.
  virtual std::pair<int, int> OutputSize() const = 0;
  // The output's integer scale: pixels of the output to one of the layout.
  virtual int OutputScale() const { return 1; }

  // The pointer at x, y of the output; buttons as X numbers them (1 left,
  // 3 right); the arrow keys. False when the input did not go out.
  virtual bool MovePointer(int x, int y) = 0;
  virtual bool Button(unsigned button, bool down) = 0;
  virtual bool Key(Arrow key, bool down) = 0;
  // Closes the window with app_id the way the desktop's user does; false,
  // with nothing done, where the compositor did not take the request.
  virtual bool CloseWindow(const char* app_id) = 0;
  // Why a press that comes a moment after the release that ended a move
  // does not reach the window here, where it does not; empty where it does.
  virtual std::string LosesAPressRightAfterAMove() const { return {}; }
  // Whether the game runs on the compositor's Xwayland rather than on
  // Wayland itself (it is given DISPLAY: Session::XEntries).
  virtual bool GameOnXwayland() const { return false; }
  // Stops the compositor (SIGSTOP) or lets it go on (SIGCONT): what the hand
  // does meanwhile waits in its sockets, and it then handles all of it at
  // once, as a compositor busy on a loaded machine does. False where it
  // cannot be held.
  virtual bool Hold(bool /*held*/) { return false; }
  // Whether that close reaches a window while the compositor moves it:
  // mutter takes no shortcut while it moves a Wayland window, so its user
  // cannot close one then.
  virtual bool ClosesDuringAMove() const { return true; }
};

// The compositors, named as the tests' names end: "Sway", "Kwin", "Mutter"
// (nested), and "Gnome" and "GnomeXwayland" (headless, which every mutter
// has: the game natively on Wayland, and on the session's Xwayland as
// GNOME's players run it where DISPLAY is set).
enum class CompositorKind { Sway, Kwin, Mutter, Gnome, GnomeXwayland };
std::string_view NameOf(CompositorKind kind);
void PrintTo(CompositorKind kind, std::ostream* out);
inline constexpr CompositorKind EveryCompositor[] = {CompositorKind::Sway, CompositorKind::Kwin,
                                                     CompositorKind::Mutter, CompositorKind::Gnome,
                                                     CompositorKind::GnomeXwayland};

// How sway places windows: every window floating, or tiled unless it must float.
enum class SwayLayout { Floating, Tiling };

// scale is the output's integer scale.
std::unique_ptr<Compositor> MakeSway(SwayLayout layout, int scale = 1);
std::unique_ptr<Compositor> MakeKwin();
std::unique_ptr<Compositor> MakeMutter();
// The game natively on Wayland, or with DISPLAY on the session's Xwayland.
std::unique_ptr<Compositor> MakeGnome(bool xwayland = false);
std::unique_ptr<Compositor> MakeCompositor(CompositorKind kind);

// Why mutter of this major version keeps the press after a quick title click
// from the window (LosesAPressRightAfterAMove); empty before 48.
std::string MutterLosesAPressRightAfterAMove(int version);

// The rectangle of the node with this app id in a tree that sway's IPC
// returned (GET_TREE); nothing when there is none. wayland_probe reads it too.
std::optional<WindowRect> FindWindowRect(const std::string& tree, const std::string& app_id);

// Helpers the compositors share.
// The first file in folder whose name starts with prefix and is a socket.
std::optional<std::filesystem::path> FindSocket(const std::filesystem::path& folder, std::string_view prefix);
// A Unix stream socket connected to path, or -1.
int ConnectUnix(const std::filesystem::path& path);
// The game's window on a screen by its frame: the top line, the window's
// width of one colour, with the left line's and the right line's colours
// below its ends. Nothing when no whole frame shows. For mutter, which tells
// nobody where its windows are.
std::optional<WindowRect> FindFrame(const Snapshot& screen);
// The last limit bytes of what a program said, for a skip's reason.
std::string Tail(const std::string& said, std::size_t limit = 600);

}  // namespace e2e::wayland
