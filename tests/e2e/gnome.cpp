#include "tests/e2e/gnome.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/e2e/wait.h"
#include "toolkit/color.h"

namespace e2e::gnome {

namespace {

constexpr const char* RemoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* ScreenCastName = "org.gnome.Mutter.ScreenCast";
// At most this many frames are kept while watching (about 2 MB each).
constexpr std::size_t MostWatchedFrames = 300;

// The evdev codes of X's buttons 1, 2 and 3 (BTN_LEFT, BTN_MIDDLE, BTN_RIGHT).
int EvdevButton(unsigned x_button) {
  switch (x_button) {
    case 1: return 0x110;
    case 2: return 0x112;
    case 3: return 0x111;
    default: return 0;
  }
}

// The parent of a process, from /proc; 0 when it cannot be read.
pid_t ParentOf(pid_t pid) {
  // "PID (NAME) STATE PPID …", where NAME may hold spaces and parentheses.
  const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream rest(stat.substr(name_end + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// A process's state from /proc ('R', 'S', 'T' for stopped…); 0 when it cannot be read.
char StateOf(pid_t pid) {
  const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return 0;
  return stat[name_end + 2];
}

std::string Said(const ChildProcess& process) {
  const std::string said = process.Stderr();
  return said.size() > 600 ? "…" + said.substr(said.size() - 600) : said;
}

}  // namespace

// The one bus connection that holds mutter's RemoteDesktop and ScreenCast
// sessions: they end when it goes.
class RemoteDesktop {
 public:
  RemoteDesktop() : context_(g_main_context_new()) {}
  RemoteDesktop(const RemoteDesktop&) = delete;
  RemoteDesktop& operator=(const RemoteDesktop&) = delete;
  ~RemoteDesktop() {
    if (bus_ != nullptr) {
      if (!session_.empty()) Call(RemoteDesktopName, session_, "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_unref(context_);
  }

  // Connects to the bus at address; false, with the reason in Error().
  bool Connect(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    return Took(error);
  }

  // Whether mutter owns its RemoteDesktop name yet.
  bool MutterIsOnTheBus() {
    GVariant* reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", RemoteDesktopName));
    if (reply == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has != FALSE;
  }

  // A remote desktop session with a screen cast of the monitor, the
  // pointer hidden in its pictures, started: its PipeWire node once mutter
  // has made the stream.
  std::optional<std::uint32_t> StartSession(std::chrono::milliseconds timeout) {
    GVariant* reply = Call(RemoteDesktopName, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                           "CreateSession", nullptr);
    if (reply == nullptr) return std::nullopt;
    session_ = ObjectPath(reply);
    reply = CallGet(RemoteDesktopName, session_, "org.gnome.Mutter.RemoteDesktop.Session", "SessionId");
    if (reply == nullptr) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const std::string id = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(reply);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_new_string(id.c_str()));
    reply = Call(ScreenCastName, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
                 g_variant_new("(a{sv})", &options));
    if (reply == nullptr) return std::nullopt;
    const std::string cast = ObjectPath(reply);
    GVariantBuilder record;
    g_variant_builder_init(&record, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&record, "{sv}", "cursor-mode", g_variant_new_uint32(0));
    // The empty connector is the primary monitor, the one virtual monitor.
    reply = Call(ScreenCastName, cast, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                 g_variant_new("(sa{sv})", "", &record));
    if (reply == nullptr) return std::nullopt;
    stream_ = ObjectPath(reply);

    // The node comes as a signal once the session has started; it is
    // dispatched in this connection's own context, run below.
    g_main_context_push_thread_default(context_);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer user_data) {
          guint32 node = 0;
          g_variant_get(parameters, "(u)", &node);
          *static_cast<std::optional<std::uint32_t>*>(user_data) = node;
        },
        &node_, nullptr);
    g_main_context_pop_thread_default(context_);
    reply = Call(RemoteDesktopName, session_, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr);
    if (reply != nullptr) {
      g_variant_unref(reply);
      const auto started = WaitUntil("the screen cast's PipeWire node", timeout, [&]() -> ::testing::AssertionResult {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        if (node_) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no PipeWireStreamAdded yet";
      });
      if (!started) error_ = started.message();
    }
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    return node_;
  }

  bool PointerBy(int dx, int dy) {
    return Input("NotifyPointerMotionRelative", g_variant_new("(dd)", static_cast<double>(dx), static_cast<double>(dy)));
  }
  bool Button(int evdev_button, bool down) {
    return Input("NotifyPointerButton", g_variant_new("(ib)", evdev_button, down ? TRUE : FALSE));
  }
  bool Keysym(unsigned keysym, bool down) {
    return Input("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, down ? TRUE : FALSE));
  }

  // While mutter is held, input goes out without waiting for mutter to
  // answer (it cannot): the bus keeps the calls, in the order sent, until
  // mutter goes on, and calls that wait come after them all.
  void SendWithoutAnswers(bool on) { unanswered_ = on; }
  // Whether mutter answers a call again, which it does once it has handled
  // all that was sent before.
  bool Answers() {
    GVariant* reply = CallGet(RemoteDesktopName, session_, "org.gnome.Mutter.RemoteDesktop.Session", "SessionId");
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  const std::string& Error() const { return error_; }

 private:
  bool Input(const char* method, GVariant* parameters) {
    if (unanswered_) {
      // With no callback the call asks for no reply.
      g_dbus_connection_call(bus_, RemoteDesktopName, session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", method,
                             parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      return !g_dbus_connection_is_closed(bus_);
    }
    GVariant* reply = Call(RemoteDesktopName, session_, "org.gnome.Mutter.RemoteDesktop.Session", method, parameters);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  // A method call that waits for its reply; nothing, with the reason in
  // Error(), when it failed. Takes parameters' floating reference.
  GVariant* Call(const char* destination, const std::string& path, const char* interface, const char* method,
                 GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, destination, path.c_str(), interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    Took(error);
    return reply;
  }
  GVariant* CallGet(const char* destination, const std::string& path, const char* interface, const char* property) {
    return Call(destination, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, property));
  }

  static std::string ObjectPath(GVariant* reply) {
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string copy = path;
    g_variant_unref(reply);
    return copy;
  }

  bool Took(GError* error) {
    if (error == nullptr) return true;
    error_ = error->message;
    g_error_free(error);
    return false;
  }

  GMainContext* context_;
  GDBusConnection* bus_ = nullptr;
  std::string session_, stream_, error_;
  std::optional<std::uint32_t> node_;
  bool unanswered_ = false;
};

HeadlessGnome::HeadlessGnome() = default;

HeadlessGnome::~HeadlessGnome() { Stop(); }

std::vector<std::string> HeadlessGnome::Environment() const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> environment = {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                                          "HOME=" + place_.Home.string(),
                                          "XDG_RUNTIME_DIR=" + place_.RuntimeDir.string(), "LANG=C.UTF-8"};
  if (bus_running_) environment.push_back(bus_.EnvironmentEntry());
  if (!wayland_display_.empty()) environment.push_back("WAYLAND_DISPLAY=" + wayland_display_);
  const std::vector<std::string> x = XEnvironment();
  environment.insert(environment.end(), x.begin(), x.end());
  return environment;
}

std::vector<std::string> HeadlessGnome::XEnvironment() const {
  std::vector<std::string> environment;
  if (!x_display_.empty()) environment.push_back("DISPLAY=" + x_display_);
  if (!x_authority_.empty()) environment.push_back("XAUTHORITY=" + x_authority_);
  return environment;
}

::testing::AssertionResult HeadlessGnome::Start(const SessionPlace& place, Side side, int width, int height) {
  place_ = place;
  side_ = side;
  width_ = width;
  height_ = height;
  for (const char* program : {"mutter", "dbus-daemon", "pipewire", "wireplumber", "gst-launch-1.0"}) {
    if (!FindInPath(program)) return ::testing::AssertionFailure() << program << " is not installed";
  }
  if (side == Side::Xwayland && !FindInPath("Xwayland")) {
    return ::testing::AssertionFailure() << "Xwayland is not installed";
  }
  const auto start = [&](ChildProcess& process, std::vector<std::string> argv, std::vector<std::string> extra,
                         const char* name, int extra_fd = -1) {
    std::vector<std::string> environment = Environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    argv.insert(argv.begin(), place_.AsUser.begin(), place_.AsUser.end());
    return process.Start(argv, environment, place_.WorkDir / name, extra_fd);
  };

  ChildProcess version;
  if (version.Start({"mutter", "--version"}, Environment(), place_.WorkDir / "mutter-version") && version.WaitForExit(5s)) {
    // "mutter 50.5"
    std::istringstream said(version.Stdout());
    std::string name;
    said >> name >> mutter_version_;
  }

  // The session's bus, which the test's own connection (as root, where the
  // session runs as another user) may join too.
  const std::filesystem::path config = place_.WorkDir / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n  <include>/usr/share/dbus-1/session.conf</include>\n"
                           "  <policy context=\"default\"><allow user=\"root\"/></policy>\n</busconfig>\n";
  if (!bus_.Start(place_.RuntimeDir / "bus", place_.AsUser, Environment(), place_.WorkDir / "dbus", 10s, config)) {
    return ::testing::AssertionFailure() << bus_.Error();
  }
  bus_running_ = true;

  if (!start(pipewire_, {"pipewire"}, {}, "pipewire")) return ::testing::AssertionFailure() << "pipewire cannot be started";
  const auto pipewire_up = WaitUntil("PipeWire's socket", 10s, [&]() -> ::testing::AssertionResult {
    if (const auto status = pipewire_.Poll()) return ::testing::AssertionFailure() << "pipewire ended, " << *status;
    if (std::filesystem::exists(place_.RuntimeDir / "pipewire-0")) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no pipewire-0 yet";
  });
  if (!pipewire_up) return ::testing::AssertionFailure() << pipewire_up.message() << "; it said: " << Said(pipewire_);
  if (!start(wireplumber_, {"wireplumber"}, {}, "wireplumber")) {
    return ::testing::AssertionFailure() << "wireplumber cannot be started";
  }

  // Its settings as the packages ship them but one: new windows in the
  // middle of the screen, so that a move has room every way.
  const std::filesystem::path settings = place_.Home / ".config/glib-2.0/settings";
  std::error_code error;
  std::filesystem::create_directories(settings, error);
  std::ofstream(settings / "keyfile") << "[org/gnome/mutter]\ncenter-new-windows=true\n";
  if (!place_.AsUser.empty()) {
    // The session's user owns its home.
    const std::string owner = place_.AsUser[1].substr(place_.AsUser[1].find('=') + 1) + ":" +
                              place_.AsUser[2].substr(place_.AsUser[2].find('=') + 1);
    ChildProcess chown;
    if (!chown.Start({"chown", "-R", owner, place_.Home.string()}, {}, place_.WorkDir / "chown") ||
        !chown.WaitForExit(5s)) {
      return ::testing::AssertionFailure() << "the session's home cannot be given to its user";
    }
  }
  // mutter runs the command given after its options once its displays are
  // up, with WAYLAND_DISPLAY and DISPLAY set: it writes them to a file and
  // stays, since mutter ends when its command does.
  if (side == Side::Xwayland) {
    // X servers keep their sockets in /tmp/.X11-unix, which a system makes
    // at boot, writable by all and sticky; mutter refuses any other. A
    // fresh chroot may have none, or one a session made with its own umask.
    const std::filesystem::path sockets = "/tmp/.X11-unix";
    std::error_code error;
    std::filesystem::create_directory(sockets, error);
    std::filesystem::permissions(sockets, std::filesystem::perms::all | std::filesystem::perms::sticky_bit, error);
  }
  const std::filesystem::path ready = place_.RuntimeDir / "ready";
  wayland_display_ = "wayland-gnome";
  std::vector<std::string> argv = {"mutter", "--headless", "--wayland", "--virtual-monitor",
                                   std::to_string(width_) + "x" + std::to_string(height_),
                                   "--wayland-display", wayland_display_};
  if (side == Side::Wayland) argv.push_back("--no-x11");
  argv.insert(argv.end(), {"--", "sh", "-c",
                           "printf '%s %s %s\\n' \"$$\" \"${DISPLAY:--}\" \"${XAUTHORITY:--}\" > \"$0.new\" && "
                           "mv \"$0.new\" \"$0\" && "
                           "exec sleep infinity",
                           ready.string()});
  const std::string saved_display = wayland_display_;
  wayland_display_.clear();
  if (!start(mutter_, argv,
             {"GSETTINGS_BACKEND=keyfile", "MUTTER_DEBUG_DISABLE_ANIMATIONS=1", "XDG_SESSION_TYPE=wayland"},
             "mutter")) {
    return ::testing::AssertionFailure() << "mutter cannot be started";
  }
  // A mutter that ended will not come up: the wait ends with it.
  std::optional<ExitStatus> ended;
  const auto mutter_up = WaitUntil("mutter's displays", 20s, [&]() -> ::testing::AssertionResult {
    if ((ended = mutter_.Poll())) return ::testing::AssertionSuccess();
    std::ifstream report(ready);
    pid_t command = 0;
    if (!(report >> command)) return ::testing::AssertionFailure() << "mutter has not run its command yet";
    // Ended by the rig at the end, so it must be mutter's own child.
    if (ParentOf(command) != mutter_.Pid()) {
      return ::testing::AssertionFailure() << "the command that reported is not mutter's child";
    }
    command_pid_ = command;
    // "-" where mutter set none.
    std::string display, authority;
    report >> display >> authority;
    if (display != "-") x_display_ = display;
    if (authority != "-") x_authority_ = authority;
    return ::testing::AssertionSuccess();
  });
  if (ended) return ::testing::AssertionFailure() << "mutter ended, " << *ended << ", saying: " << Said(mutter_);
  if (!mutter_up) return ::testing::AssertionFailure() << mutter_up.message() << "; it said: " << Said(mutter_);
  wayland_display_ = saved_display;
  if (side == Side::Xwayland && x_display_.empty()) {
    return ::testing::AssertionFailure() << "mutter gave its command no DISPLAY; it said: " << Said(mutter_);
  }

  if (side == Side::Xwayland) {
    // The test's own X connections need the cookie mutter made for its Xwayland.
    if (!x_authority_.empty()) setenv("XAUTHORITY", x_authority_.c_str(), 1);
    x_ = xdriver::Connection(x_display_);
    if (!x_.IsOpen()) return ::testing::AssertionFailure() << "cannot connect to mutter's Xwayland at " << x_display_;
  }

  remote_ = std::make_unique<RemoteDesktop>();
  if (!remote_->Connect(bus_.EnvironmentEntry().substr(bus_.EnvironmentEntry().find('=') + 1))) {
    return ::testing::AssertionFailure() << "cannot join the session's bus: " << remote_->Error();
  }
  const auto on_bus = WaitUntil("mutter's RemoteDesktop on the bus", 10s, [&]() -> ::testing::AssertionResult {
    if (remote_->MutterIsOnTheBus()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not yet: " << remote_->Error();
  });
  if (!on_bus) return ::testing::AssertionFailure() << on_bus.message() << "; mutter said: " << Said(mutter_);
  const auto node = remote_->StartSession(10s);
  if (!node) {
    return ::testing::AssertionFailure() << "no remote desktop session: " << remote_->Error()
                                         << "; mutter said: " << Said(mutter_);
  }

  // The frames come on a pipe as descriptor 3 of gst-launch.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "no pipe for the screen's frames";
  const bool launched =
      start(frames_process_,
            {"gst-launch-1.0", "-q", "pipewiresrc", "path=" + std::to_string(*node), "always-copy=true", "!",
             "videoconvert", "!", "video/x-raw,format=RGB,width=" + std::to_string(width_) +
                                      ",height=" + std::to_string(height_),
             "!", "fdsink", "fd=3", "sync=false"},
            {}, "gst-launch", fds[1]);
  close(fds[1]);
  if (!launched) {
    close(fds[0]);
    return ::testing::AssertionFailure() << "gst-launch-1.0 cannot be started";
  }
  frame_fd_ = fds[0];
  reader_ = std::thread([this] { ReadFrames(frame_fd_); });

  // The pointer starts where mutter puts it: a motion further than the
  // screen leaves it in the bottom-right corner, where the rig knows it is.
  if (!remote_->PointerBy(2 * width_, 2 * height_)) {
    return ::testing::AssertionFailure() << "mutter took no pointer motion: " << remote_->Error();
  }
  pointer_x_ = width_ - 1;
  pointer_y_ = height_ - 1;

  // The virtual keyboard comes with its first key: a tap of Shift makes it,
  // so that the game's first arrow is not lost to its making.
  if (!remote_->Keysym(0xffe1, true) || !remote_->Keysym(0xffe1, false)) {
    return ::testing::AssertionFailure() << "mutter took no key: " << remote_->Error();
  }
  const auto shown = WaitUntil("a first picture of the screen", 10s, [&]() -> ::testing::AssertionResult {
    if (Frames() > 0) return ::testing::AssertionSuccess();
    if (const auto status = frames_process_.Poll()) {
      return ::testing::AssertionFailure() << "gst-launch-1.0 ended, " << *status;
    }
    return ::testing::AssertionFailure() << "no whole frame yet";
  });
  if (!shown) {
    return ::testing::AssertionFailure() << shown.message() << "; gst-launch-1.0 said: " << Said(frames_process_);
  }
  return ::testing::AssertionSuccess();
}

void HeadlessGnome::ReadFrames(int fd) {
  // RGB rows of 3 bytes a pixel; GStreamer pads each row to 4 bytes.
  const std::size_t row = (static_cast<std::size_t>(width_) * 3 + 3) / 4 * 4;
  const std::size_t frame_bytes = row * static_cast<std::size_t>(height_);
  std::vector<unsigned char> filling(frame_bytes);
  std::size_t filled = 0;
  for (;;) {
    const ssize_t got = read(fd, filling.data() + filled, frame_bytes - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    filled += static_cast<std::size_t>(got);
    if (filled < frame_bytes) continue;
    const std::lock_guard lock(frame_mutex_);
    newest_.swap(filling);
    filling.resize(frame_bytes);
    if (watching_ && watched_.size() < MostWatchedFrames) watched_.push_back(newest_);
    ++frames_;
    filled = 0;
  }
}

std::uint64_t HeadlessGnome::Frames() const {
  const std::lock_guard lock(frame_mutex_);
  return frames_;
}

namespace {

// Pixels x, y, width, height of a frame of the given width, rows padded to 4 bytes.
xdriver::Snapshot Cut(const std::vector<unsigned char>& frame, int frame_width, int x, int y, int width, int height) {
  const std::size_t row_bytes = (static_cast<std::size_t>(frame_width) * 3 + 3) / 4 * 4;
  xdriver::Snapshot snapshot{x, y, width, height, {}};
  snapshot.Pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    const unsigned char* rgb = frame.data() + static_cast<std::size_t>(y + row) * row_bytes + static_cast<std::size_t>(x) * 3;
    for (std::size_t column = 0; column < static_cast<std::size_t>(width); ++column, rgb += 3) {
      snapshot.Pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + column] =
          toolkit::Rgb(rgb[0], rgb[1], rgb[2]);
    }
  }
  return snapshot;
}

}  // namespace

std::optional<xdriver::Snapshot> HeadlessGnome::Capture(int x, int y, int width, int height) const {
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > width_ || y + height > height_) return std::nullopt;
  const std::lock_guard lock(frame_mutex_);
  if (frames_ == 0) return std::nullopt;
  return Cut(newest_, width_, x, y, width, height);
}

void HeadlessGnome::Watch(bool on) {
  const std::lock_guard lock(frame_mutex_);
  watching_ = on;
  if (on) {
    watched_.clear();
    if (frames_ > 0) watched_.push_back(newest_);
  }
}

std::vector<xdriver::Snapshot> HeadlessGnome::WatchedFrames(int x, int y, int width, int height) const {
  std::vector<xdriver::Snapshot> frames;
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > width_ || y + height > height_) return frames;
  const std::lock_guard lock(frame_mutex_);
  for (const auto& frame : watched_) frames.push_back(Cut(frame, width_, x, y, width, height));
  return frames;
}

bool HeadlessGnome::MovePointer(int x, int y) {
  if (remote_ == nullptr) return false;
  // Relative motions, from the device the buttons come from: RemoteDesktop's
  // absolute motions come from another (the screen cast's), which mutter
  // may take after a press sent later, and mutter 50 moves a window only by
  // the motions of the device whose press began the move. They are not
  // accelerated; the pointer stays on the screen.
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  if (x == pointer_x_ && y == pointer_y_) return true;
  // Xwayland knows the pointer only over X windows.
  // A held mutter passes nothing on to it.
  const bool x_follows = side_ == Side::Xwayland && buttons_held_ > 0 && !held_ &&
                         x_.PointerPosition() == std::pair{pointer_x_, pointer_y_};
  if (!remote_->PointerBy(x - pointer_x_, y - pointer_y_)) return false;
  pointer_x_ = x;
  pointer_y_ = y;
  if (!x_follows) return true;
  // While an X client moves its window, mutter 50's Xwayland may place the
  // pointer from where the window was and where it is at once, and a motion
  // then comes to the client short of where it went, or as none. A hand
  // goes on moving and its next motion comes right: so does the rig's, a
  // pixel away and back, until the server has the pointer where it went.
  int polls = 0;
  // Where it never gets there, the motion has gone out all the same.
  static_cast<void>(WaitUntil("Xwayland to have the pointer where it went", 2000ms, [&]() -> ::testing::AssertionResult {
    if (x_.PointerPosition() == std::pair{x, y}) return ::testing::AssertionSuccess();
    if (++polls % 10 == 0) remote_->PointerBy(x > 0 ? -1 : 1, 0) && remote_->PointerBy(x > 0 ? 1 : -1, 0);
    return ::testing::AssertionFailure();
  }));
  return true;
}

::testing::AssertionResult HeadlessGnome::AwaitXPointerAt(int x, int y) const {
  return WaitUntil("Xwayland to have the pointer at " + std::to_string(x) + ", " + std::to_string(y), 2000ms,
                   [&]() -> ::testing::AssertionResult {
                     const auto at = x_.PointerPosition();
                     if (at == std::pair{x, y}) return ::testing::AssertionSuccess();
                     if (!at) return ::testing::AssertionFailure() << "no pointer on its screen";
                     return ::testing::AssertionFailure() << "at " << at->first << ", " << at->second;
                   });
}

bool HeadlessGnome::Button(unsigned x_button, bool down) {
  const int code = EvdevButton(x_button);
  if (remote_ == nullptr || code == 0 || !remote_->Button(code, down)) return false;
  buttons_held_ += down ? 1 : -1;
  return true;
}

bool HeadlessGnome::Key(unsigned keysym, bool down) { return remote_ != nullptr && remote_->Keysym(keysym, down); }

bool HeadlessGnome::Hold(bool held) {
  if (remote_ == nullptr || !mutter_.Running()) return false;
  if (held == held_) return true;
  if (held) {
    mutter_.Signal(SIGSTOP);
    // Input sent from now on must find it stopped.
    const auto stopped = WaitUntil("mutter to stop", 2000ms, [&]() -> ::testing::AssertionResult {
      if (StateOf(mutter_.Pid()) == 'T') return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "in state " << StateOf(mutter_.Pid());
    });
    if (!stopped) {
      mutter_.Signal(SIGCONT);
      return false;
    }
    remote_->SendWithoutAnswers(true);
    held_ = true;
    return true;
  }
  mutter_.Signal(SIGCONT);
  held_ = false;
  remote_->SendWithoutAnswers(false);
  return remote_->Answers();
}

void HeadlessGnome::Stop() {
  if (held_) mutter_.Signal(SIGCONT);  // a held one ends too
  held_ = false;
  frames_process_.Kill(SIGTERM);
  if (reader_.joinable()) reader_.join();
  if (frame_fd_ >= 0) close(frame_fd_);
  frame_fd_ = -1;
  remote_.reset();
  x_.Close();
  // The command first, while it is surely mutter's child still; mutter ends with it.
  if (command_pid_ > 0 && ParentOf(command_pid_) == mutter_.Pid()) kill(command_pid_, SIGKILL);
  command_pid_ = 0;
  mutter_.Kill(SIGTERM, 5000ms);
  wireplumber_.Kill(SIGTERM);
  pipewire_.Kill(SIGTERM);
  bus_.Process().Kill(SIGTERM);
  bus_running_ = false;
}

}  // namespace e2e::gnome
