#include "tests/e2e/x11_desktop.h"

#include <fstream>

#include "tests/e2e/wait.h"
#include "tools/xdriver/window_manager_requests.h"

namespace e2e {

namespace {

// How the harness starts a window manager.
struct ManagerCommand {
  WindowManager Manager;
  std::vector<std::string> Argv;
  // Runs wherever Xvfb does: missing or failing, it fails its tests. The
  // desktops' window managers are skipped instead, saying why, where they
  // are missing or cannot start.
  bool Required;
  // GNOME's and KDE's window managers talk to their desktop over D-Bus and
  // wait for it where there is none: each gets a session bus of its own.
  bool OnASessionBus = false;
};

const ManagerCommand& CommandOf(WindowManager manager) {
  static const ManagerCommand commands[] = {
      {WindowManager::Openbox, {"openbox", "--sm-disable"}, true},
      {WindowManager::Icewm, {"icewm"}, true},
      {WindowManager::Mutter, {"mutter", "--x11", "--replace", "--sm-disable"}, false, true},
      {WindowManager::Kwin, {"kwin_x11", "--replace"}, false, true},
  };
  for (const ManagerCommand& command : commands) {
    if (command.Manager == manager) return command;
  }
  return commands[0];
}

}  // namespace

std::string_view NameOf(WindowManager manager) {
  switch (manager) {
    case WindowManager::Bare: return "Bare";
    case WindowManager::Openbox: return "Openbox";
    case WindowManager::Icewm: return "Icewm";
    case WindowManager::Mutter: return "Mutter";
    case WindowManager::Kwin: return "Kwin";
    case WindowManager::GnomeXwayland: return "GnomeXwayland";
  }
  return "Unknown";
}

void PrintTo(WindowManager manager, std::ostream* out) { *out << NameOf(manager); }

bool XvfbServer::Start(const std::filesystem::path& work_dir, const std::string& screen,
                       std::chrono::milliseconds timeout, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  argv.insert(argv.end(), options.begin(), options.end());
  // Xvfb writes the display number once it accepts connections.
  const std::string number =
      StartAndAwaitReport("Xvfb", process_, argv, CurrentEnvironment(), work_dir / "xvfb", timeout, error_);
  if (number.empty()) {
    if (error_.starts_with("cannot start")) error_ += " (is the xvfb package installed?)";
    return false;
  }
  display_name_ = ":" + number;
  return true;
}

void RequireWindowManager(WindowManager manager) {
  // GNOME's session says itself what it misses (HeadlessGnome::Start).
  if (manager == WindowManager::Bare || manager == WindowManager::GnomeXwayland) return;
  const ManagerCommand& command = CommandOf(manager);
  if (!FindInPath(command.Argv.front())) {
    if (command.Required) FAIL() << command.Argv.front() << " is not installed (scripts/install-deps installs it)";
    GTEST_SKIP() << command.Argv.front() << " is not installed: no test under it";
  }
  if (command.OnASessionBus && !FindInPath("dbus-daemon")) {
    GTEST_SKIP() << command.Argv.front() << " needs a session bus, and dbus-daemon is not installed";
  }
}

// Openbox's own configuration less its presses on client windows. Those
// grab every press and freeze the pointer until openbox has focused and
// raised the window; a release that XTest sends meanwhile is lost, and the
// window gets the next press's release as its own. No hand is that quick, so
// the tests would only see the artefact; a plain X window shows it as well.
namespace {
void WriteOpenboxConfiguration(const std::filesystem::path& config_home) {
  const std::string stock = FileText("/etc/xdg/openbox/rc.xml");
  ASSERT_FALSE(stock.empty()) << "no /etc/xdg/openbox/rc.xml";
  const std::size_t start = stock.find("<context name=\"Client\">");
  const std::size_t end = stock.find("</context>", start);
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos)
      << "/etc/xdg/openbox/rc.xml has no mouse bindings for client windows";
  std::error_code ignored;
  std::filesystem::create_directories(config_home / "openbox", ignored);
  std::ofstream(config_home / "openbox" / "rc.xml")
      << stock.substr(0, start) << stock.substr(end + std::string_view("</context>").size());
}
}  // namespace

void StartWindowManager(WindowManager manager, const std::string& display_name, const xdriver::Connection& connection,
                        const std::filesystem::path& work_dir, ChildProcess& window_manager, SessionBus& session_bus) {
  // kwin_x11 takes the display's first screen whatever DISPLAY names, so a
  // second screen never gets it.
  if (manager == WindowManager::Kwin && xdriver::ScreenNumber(connection) != 0) {
    GTEST_SKIP() << "kwin_x11 manages only a display's first screen, whichever screen DISPLAY names";
  }
  // A home of its own, so that no configuration of the user's applies: the
  // window manager runs as it comes from its package (openbox less one part,
  // see WriteOpenboxConfiguration).
  const std::filesystem::path home = work_dir / "wm-home";
  std::error_code ignored;
  std::filesystem::create_directories(home / ".config", ignored);
  std::filesystem::create_directories(home / ".cache", ignored);
  std::filesystem::create_directories(home / ".local/share", ignored);
  std::vector<std::string> environment = {
      "PATH=" + EnvironmentValue("PATH"),
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "LANG=C.UTF-8",
      "DISPLAY=" + display_name,
  };
  const ManagerCommand& command = CommandOf(manager);
  if (command.OnASessionBus) {
    // A session's runtime folder, private to its user, holds its bus.
    const std::filesystem::path runtime = work_dir / "wm-run";
    std::filesystem::create_directories(runtime, ignored);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ignored);
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    // What the bus starts on request (KDE's shortcut daemon) finds the
    // desktop as the window manager does.
    ASSERT_TRUE(session_bus.Start(runtime / "bus", {}, environment, work_dir / "dbus", 10s)) << session_bus.Error();
    environment.push_back(session_bus.EnvironmentEntry());
  }
  if (manager == WindowManager::Openbox) {
    ASSERT_NO_FATAL_FAILURE(WriteOpenboxConfiguration(home / ".config"));
  }
  ASSERT_TRUE(window_manager.Start(command.Argv, environment, work_dir / "wm"))
      << "cannot start " << command.Argv.front();

  // A window manager that has taken over the screen owns the WM_S0
  // selection and names its check window on the root; the check window
  // names itself.
  const xdriver::WindowId root = connection.Root();
  const std::string selection = "WM_S" + std::to_string(xdriver::ScreenNumber(connection));
  // The window a window's _NET_SUPPORTING_WM_CHECK names, or 0.
  const auto check_window = [&](xdriver::WindowId window) -> xdriver::WindowId {
    const std::vector<unsigned long> items = connection.Property(window, "_NET_SUPPORTING_WM_CHECK", 1);
    return items.size() == 1 ? items[0] : 0;
  };
  const auto managing =
      WaitUntil(std::string(NameOf(manager)) + " to manage the screen", 10s, [&]() -> ::testing::AssertionResult {
        if (const auto status = window_manager.Poll()) {
          return ::testing::AssertionFailure()
                 << command.Argv.front() << " ended with " << *status << "; its stderr: " << window_manager.Stderr();
        }
        const xdriver::WindowId owner = xdriver::SelectionOwner(connection, selection.c_str());
        const xdriver::WindowId checked = check_window(root);
        if (owner != 0 && checked != 0 && check_window(checked) == checked) {
          return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "WM_S0 owned by " << owner << ", _NET_SUPPORTING_WM_CHECK " << checked;
      });
  // A desktop that cannot come up on this machine has no tests here; the
  // reason is in the skip.
  if (!managing && !command.Required)
    GTEST_SKIP() << command.Argv.front() << " cannot start here: " << managing.message();
  ASSERT_TRUE(managing);

  // The window manager may still be starting up, and a window mapped then
  // can go unmanaged (openbox drops it): a window of our own, once managed
  // (ICCCM's WM_STATE on it) and mapped, shows that new windows are handled.
  // A probe that stays unmanaged is replaced by a new one.
  xdriver::WindowId probe = 0;
  auto probe_since = Clock::now();
  ASSERT_TRUE(
      WaitUntil(std::string(NameOf(manager)) + " to manage a new window", 10s, [&]() -> ::testing::AssertionResult {
        if (probe != 0) {
          if (!connection.Property(probe, "WM_STATE", 2).empty()) {
            // mutter sets WM_STATE first and maps the window a moment later.
            if (connection.Viewable(probe)) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "its window managed, not yet mapped";
          }
          if (Clock::now() - probe_since < 250ms) {
            return ::testing::AssertionFailure() << "no WM_STATE on its window";
          }
          xdriver::DestroyWindow(connection, probe);
        }
        probe = xdriver::MapPlainWindow(connection);
        probe_since = Clock::now();
        return ::testing::AssertionFailure() << "a new window just mapped";
      }));
  // Withdrawn, and destroyed once the window manager has let it go (its
  // WM_STATE gone or withdrawn): KWin, still handling a window that went,
  // lost the game's first press now and then. Withdrawn only once mapped:
  // mutter misses the withdrawal of a window it has not mapped yet.
  xdriver::WithdrawWindow(connection, probe);
  EXPECT_TRUE(WaitUntil(std::string(NameOf(manager)) + " to let its window go", SeenWithin,
                        [&]() -> ::testing::AssertionResult {
                          const std::vector<unsigned long> state = connection.Property(probe, "WM_STATE", 2);
                          if (state.empty() || state[0] == 0) return ::testing::AssertionSuccess();
                          return ::testing::AssertionFailure() << "its WM_STATE is " << state[0];
                        }));
  xdriver::DestroyWindow(connection, probe);
}

}  // namespace e2e
