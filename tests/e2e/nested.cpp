// KWin's and mutter's Wayland sessions as the tests' compositors, each
// nested in an Xvfb of the test's own: the compositor draws its one output
// as a window of that Xvfb and takes its input from there, so XTest on the
// Xvfb is the session's pointer and keyboard and the Xvfb's pixels are its
// screen. Each runs on a session bus of its own, as the session's user.
#include <sys/xattr.h>

#include <cmath>
#include <fstream>
#include <cstdlib>

#include "tests/e2e/compositor.h"
#include "tests/e2e/x11_desktop.h"
#include "tools/xdriver/xdriver.h"
#include "window/frame.h"

namespace e2e::wayland {

namespace {

constexpr int OutputWidth = 1024, OutputHeight = 768;
const std::string XvfbScreen = "1024x768x24";

// A compositor whose output is a window of an Xvfb: what KWin and mutter
// share. Their own parts are the command, how a window is found and whether
// the D-Bus tells its app id.
class Nested : public Compositor {
 public:
  ::testing::AssertionResult Start(Session& session) override {
    session_ = &session;
    if (!FindInPath(Program())) return ::testing::AssertionFailure() << Program() << " is not installed";
    if (!FindInPath("dbus-daemon")) return ::testing::AssertionFailure() << "dbus-daemon is not installed";
    if (!xvfb_.Start(session.WorkDir, XvfbScreen, 10s)) return ::testing::AssertionFailure() << xvfb_.Error();
    const std::optional<std::vector<std::string>> argv = Command(session, xvfb_.DisplayName());
    if (!argv) return ::testing::AssertionFailure() << Program() << " cannot be made ready to run";
    x_ = xdriver::Connection(xvfb_.DisplayName());
    if (!x_.IsOpen() || !x_.HasXTest()) {
      return ::testing::AssertionFailure() << "no connection with XTest to our own Xvfb at " << xvfb_.DisplayName();
    }
    if (!bus_.Start(session.RuntimeDir / "bus", session.AsUser, session.Environment(), session.WorkDir / "dbus", 10s)) {
      return ::testing::AssertionFailure() << bus_.Error();
    }
    session.BusEntry = bus_.EnvironmentEntry();
    std::vector<std::string> environment = Environment();
    environment.push_back("DISPLAY=" + xvfb_.DisplayName());
    if (!session.Start(compositor_, *argv, environment, "compositor")) {
      return ::testing::AssertionFailure() << Program() << " cannot be started";
    }
    // Up once its Wayland socket is there and its output shows on the Xvfb.
    // One that ended will not come up: the wait ends with it (mutter 50
    // knows no --nested and says so at once).
    std::optional<ExitStatus> ended;
    const auto ready = WaitUntil(Program() + "'s socket and output", 15s, [&]() -> ::testing::AssertionResult {
      if ((ended = compositor_.Poll())) return ::testing::AssertionSuccess();
      const auto socket = FindSocket(session.RuntimeDir, SocketName());
      output_ = x_.FindViewable([&](xdriver::WindowId window) {
        return x_.Size(window) == std::pair{OutputWidth, OutputHeight};
      });
      if (!socket) return ::testing::AssertionFailure() << "no socket " << SocketName() << " yet";
      if (output_ == 0) return ::testing::AssertionFailure() << "no output window on the Xvfb yet";
      return ::testing::AssertionSuccess();
    });
    if (ended) {
      return ::testing::AssertionFailure()
             << Program() << " ended, " << *ended << ", saying: " << Tail(compositor_.Stderr());
    }
    if (!ready) {
      return ::testing::AssertionFailure()
             << ready.message() << "; " << Program() << " said: " << Tail(compositor_.Stderr());
    }
    session.WaylandDisplay = SocketName();
    origin_ = x_.ToScreen(output_).value_or(std::pair{0, 0});
    return ::testing::AssertionSuccess();
  }

  void Stop() override {
    compositor_.Signal(SIGCONT);  // a held one ends too
    compositor_.Kill(SIGTERM);
    bus_.Process().Kill(SIGTERM);
    x_.Close();
    xvfb_.Process().Kill(SIGTERM, 5000ms);
  }

  bool Hold(bool held) override {
    if (!compositor_.Running()) return false;
    compositor_.Signal(held ? SIGSTOP : SIGCONT);
    return true;
  }

  std::optional<Snapshot> Capture(int x, int y, int width, int height) const override {
    return x_.Read(output_, x, y, width, height);
  }

  std::pair<int, int> OutputSize() const override { return {OutputWidth, OutputHeight}; }

  bool MovePointer(int x, int y) override {
    x_.MovePointer(origin_.first + x, origin_.second + y);
    x_.Sync();
    return true;
  }

  bool Button(unsigned button, bool down) override {
    x_.Button(button, down);
    x_.Sync();
    return true;
  }

  bool Key(Arrow key, bool down) override {
    const bool sent = x_.Key(key, down);
    x_.Sync();
    return sent;
  }

  // Alt+F4, the shortcut both desktops close the focused window with. The
  // game's window has the focus from its start, as a new window does.
  bool CloseWindow(const char* app_id) override {
    if (!FindWindow(app_id)) return false;
    const bool sent = x_.KeyNamed("Alt_L", true) && x_.KeyNamed("F4", true);
    x_.KeyNamed("F4", false);
    x_.KeyNamed("Alt_L", false);
    x_.Sync();
    return sent;
  }

 protected:
  // The compositor's command line for the Xvfb at x_display, or nothing
  // when it cannot be run.
  virtual std::optional<std::vector<std::string>> Command(const Session& session,
                                                          const std::string& x_display) const = 0;
  virtual std::string Program() const = 0;
  virtual std::string SocketName() const = 0;
  // Entries of the compositor's environment besides the session's and DISPLAY.
  virtual std::vector<std::string> Environment() const = 0;

  const Session& session() const { return *session_; }

 private:
  Session* session_ = nullptr;
  XvfbServer xvfb_;
  xdriver::Connection x_;
  SessionBus bus_;
  ChildProcess compositor_;
  xdriver::WindowId output_ = 0;
  std::pair<int, int> origin_{0, 0};
};

// ------------------------------------------------------------------ KWin

// The value of the entry key of the a{sv} that dbus-send printed, where it
// is a number (dbus-send prints a double as "double 331").
std::optional<int> DictNumber(const std::string& reply, const std::string& key) {
  const std::size_t entry = reply.find("string \"" + key + "\"");
  if (entry == std::string::npos) return std::nullopt;
  const std::size_t number = reply.find("double ", entry);
  if (number == std::string::npos) return std::nullopt;
  return static_cast<int>(std::lround(std::strtod(reply.c_str() + number + 7, nullptr)));
}

std::optional<std::string> DictString(const std::string& reply, const std::string& key) {
  const std::size_t entry = reply.find("string \"" + key + "\"");
  if (entry == std::string::npos) return std::nullopt;
  const std::size_t value = reply.find("variant", entry);
  const std::size_t open = value == std::string::npos ? value : reply.find("string \"", value);
  if (open == std::string::npos) return std::nullopt;
  const std::size_t close = reply.find('"', open + 8);
  if (close == std::string::npos) return std::nullopt;
  return reply.substr(open + 8, close - open - 8);
}

// kwin_wayland nested in the Xvfb: `--x11-display` gives it its output
// window there. Its windows come from its D-Bus: the window runner finds
// one by its app id, getWindowInfo says where it is.
class Kwin final : public Nested {
 public:
  std::optional<WindowRect> FindWindow(const char* app_id) const override {
    // Every picture a test reads asks for the window: the uuid found once
    // serves until its window is gone, which halves the calls, each a
    // process of its own.
    std::optional<std::string> info;
    if (!uuid_.empty()) info = Call("/KWin", "org.kde.KWin.getWindowInfo", uuid_);
    if (!info || DictString(*info, "desktopFile") != app_id) {
      uuid_.clear();
      // The runner names a window "0_{uuid}"; getWindowInfo takes the uuid.
      const auto matches = Call("/WindowsRunner", "org.kde.krunner1.Match", app_id);
      if (!matches) return std::nullopt;
      const std::size_t open = matches->find("string \"0_{");
      if (open == std::string::npos) return std::nullopt;
      const std::size_t uuid_start = open + 10, uuid_end = matches->find('}', uuid_start);
      if (uuid_end == std::string::npos) return std::nullopt;
      const std::string uuid = matches->substr(uuid_start, uuid_end + 1 - uuid_start);
      info = Call("/KWin", "org.kde.KWin.getWindowInfo", uuid);
      if (!info || DictString(*info, "desktopFile") != app_id) return std::nullopt;
      uuid_ = uuid;
    }
    const auto x = DictNumber(*info, "x"), y = DictNumber(*info, "y");
    const auto width = DictNumber(*info, "width"), height = DictNumber(*info, "height");
    if (!x || !y || !width || !height) return std::nullopt;
    return WindowRect{*x, *y, *width, *height};
  }

  bool FindsByAppId() const override { return true; }

 protected:
  std::optional<std::vector<std::string>> Command(const Session& session, const std::string& x_display) const override {
    const auto installed = FindInPath(Program());
    if (!installed) return std::nullopt;
    std::filesystem::path binary = *installed;
    // Debian gives kwin_wayland a file capability (cap_sys_resource+ep)
    // for its real-time scheduling; where the machine refuses file
    // capabilities (a container's bounding set), exec fails with EPERM.
    // The nested session needs none of it: a copy without it serves.
    if (getxattr(binary.c_str(), "security.capability", nullptr, 0) > 0) {
      const std::filesystem::path copy = session.WorkDir / "kwin_wayland";
      std::error_code error;
      std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing, error);
      if (error) return std::nullopt;
      binary = copy;
    }
    return std::vector<std::string>{binary.string(),
                                    "--x11-display",
                                    x_display,
                                    "--socket",
                                    SocketName(),
                                    "--width",
                                    std::to_string(OutputWidth),
                                    "--height",
                                    std::to_string(OutputHeight)};
  }
  std::string Program() const override { return "kwin_wayland"; }
  std::string SocketName() const override { return "wayland-kwin"; }
  // Its OpenGL compositor needs X pixmaps bound to EGL images, which Mesa's
  // software rendering on an Xvfb has not: it draws with QPainter.
  std::vector<std::string> Environment() const override { return {"KWIN_COMPOSE=Q"}; }

 private:
  // One method of the compositor's through dbus-send on the session's bus,
  // with a string argument; its printed reply, or nothing when it failed.
  std::optional<std::string> Call(const char* path, const char* method, const std::string& argument) const {
    ChildProcess send;
    if (!session().Start(
            send,
            {"dbus-send", "--session", "--dest=org.kde.KWin", "--print-reply", path, method, "string:" + argument}, {},
            "dbus-send")) {
      return std::nullopt;
    }
    const auto status = send.WaitForExit(5s);
    if (!status || !status->ExitedWith(0)) return std::nullopt;
    return send.Stdout();
  }

  // The uuid of the window FindWindow found last.
  mutable std::string uuid_;
};

// ------------------------------------------------------------------ mutter

// mutter's nested Wayland session (`--nested --wayland`), with no Xwayland:
// GNOME's compositor and window manager as GNOME Shell runs it, without the
// shell. It tells nobody where its windows are or what they are called, so
// the game's window is found by its frame on the screen.
class Mutter final : public Nested {
 public:
  std::optional<WindowRect> FindWindow(const char* /*app_id*/) const override {
    const auto screen = Capture(0, 0, OutputWidth, OutputHeight);
    if (!screen) return std::nullopt;
    return FindFrame(*screen);
  }

  bool FindsByAppId() const override { return false; }
  bool ClosesDuringAMove() const override { return false; }
  std::string LosesAPressRightAfterAMove() const override { return MutterLosesAPressRightAfterAMove(version_); }

 protected:
  std::optional<std::vector<std::string>> Command(const Session& session,
                                                  const std::string& /*x_display*/) const override {
    version_ = MajorVersionOf(Program(), {}, session.WorkDir / "mutter-version");
    // Its settings as the packages ship them but one: new windows in the
    // middle of the output, as under the other compositors here, so that a
    // move has room every way (its own placement puts the first window near
    // the top-left corner).
    const std::filesystem::path settings = session.Home / ".config/glib-2.0/settings";
    std::error_code error;
    std::filesystem::create_directories(settings, error);
    if (error) return std::nullopt;
    std::ofstream(settings / "keyfile") << "[org/gnome/mutter]\ncenter-new-windows=true\n";
    if (!std::filesystem::exists(settings / "keyfile")) return std::nullopt;
    return std::vector<std::string>{Program(), "--nested", "--wayland", "--no-x11", "--wayland-display", SocketName()};
  }
  std::string Program() const override { return "mutter"; }
  std::string SocketName() const override { return "wayland-mutter"; }
  // Its settings from the keyfile that Command wrote, with no dconf of
  // anyone's; one output of the Xvfb's size; no zoom of its own plugin when a window
  // maps or goes, which blends the window's colours for a quarter of a
  // second (GNOME Shell has animations of its own instead).
  std::vector<std::string> Environment() const override {
    return {"GSETTINGS_BACKEND=keyfile",
            "MUTTER_DEBUG_DUMMY_MODE_SPECS=" + std::to_string(OutputWidth) + "x" + std::to_string(OutputHeight),
            "MUTTER_DEBUG_DISABLE_ANIMATIONS=1"};
  }

 private:
  // Read as it starts; a mutter that says no version is taken as older.
  mutable int version_ = 0;
};

}  // namespace

std::unique_ptr<Compositor> MakeKwin() { return std::make_unique<Kwin>(); }
std::unique_ptr<Compositor> MakeMutter() { return std::make_unique<Mutter>(); }

}  // namespace e2e::wayland
