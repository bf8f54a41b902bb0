#pragma once
// The X desktops the tests run the game on: an Xvfb of the test's own, and
// in it the window manager the test asks for, started as its package ships
// it. Called by the X rig's SetUp (x11_desktop_test.h); the nested Wayland
// compositors start an XvfbServer of their own too.
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/process.h"
#include "tools/xdriver/xdriver.h"

namespace e2e {

// An Xvfb that picks a free display by itself (-displayfd) and reports it
// once it accepts connections.
class XvfbServer {
 public:
  // screen is Xvfb's WIDTHxHEIGHTxDEPTH of screen 0, options more of its
  // arguments. False, with the reason in Error(), when no server came up in time.
  bool Start(const std::filesystem::path& work_dir, const std::string& screen, std::chrono::milliseconds timeout,
             const std::vector<std::string>& options = {});
  const std::string& DisplayName() const { return display_name_; }
  const std::string& Error() const { return error_; }
  ChildProcess& Process() { return process_; }

 private:
  ChildProcess process_;
  std::string display_name_, error_;
};

// The window managers the tests run the game under. Bare is the server alone:
// the game's window is a child of the root and nothing else places, frames or
// moves it.
// Mutter and Kwin are GNOME's and KDE Plasma's window managers on X11.
// GnomeXwayland is no Xvfb but the Xwayland of GNOME's headless session
// (gnome.h), where mutter is the window manager, the input goes through its
// RemoteDesktop and the pictures come from its screen cast: the X side as
// GNOME's players have it.
enum class WindowManager { Bare, Openbox, Icewm, Mutter, Kwin, GnomeXwayland };
// "Bare", "Openbox", "Icewm", "Mutter", "Kwin", "GnomeXwayland": the parts
// of test names.
std::string_view NameOf(WindowManager manager);
void PrintTo(WindowManager manager, std::ostream* out);
// The bare server and every window manager the harness runs reliably.
inline constexpr WindowManager EveryX11Desktop[] = {WindowManager::Bare,  WindowManager::Openbox,
                                                    WindowManager::Icewm, WindowManager::Mutter,
                                                    WindowManager::Kwin,  WindowManager::GnomeXwayland};
// Only the window managers.
inline constexpr WindowManager EveryWindowManager[] = {WindowManager::Openbox, WindowManager::Icewm,
                                                       WindowManager::Mutter, WindowManager::Kwin,
                                                       WindowManager::GnomeXwayland};
// Whether the window manager is mutter, on X11 or in GNOME's own session.
constexpr bool IsMutter(WindowManager manager) {
  return manager == WindowManager::Mutter || manager == WindowManager::GnomeXwayland;
}

// The X server and the window manager a test runs in.
struct X11Desktop {
  WindowManager Manager = WindowManager::Bare;
  // Xvfb's -screen 0 argument.
  std::string Screen = "800x600x24";
  // More of Xvfb's arguments: "-extension MIT-SHM" (a server without
  // it), "-screen 1 640x480x24" (a second screen).
  std::vector<std::string> ServerOptions{};
  // The screen of the display where the window manager, the game and the
  // test's own connection run: 1 is ":N.1".
  int ScreenNumber = 0;
};

// Whether manager can run here: fails its test where a window manager that
// must run is missing, skips it where a desktop's is. Called by SetUp
// before anything starts.
void RequireWindowManager(WindowManager manager);

// Starts manager on display_name in a home of its own in work_dir (and a
// session bus of its own where it needs one), and waits until it manages
// the screen and new windows. Fails or skips its test where it does not come
// up (RequireWindowManager). Use with ASSERT_NO_FATAL_FAILURE.
void StartWindowManager(WindowManager manager, const std::string& display_name, const xdriver::Connection& connection,
                        const std::filesystem::path& work_dir, ChildProcess& window_manager, SessionBus& session_bus);

}  // namespace e2e
