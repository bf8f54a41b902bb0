#include "tests/e2e/wayland_harness.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Last: Xlib's macros (None, Bool…) would collide with what comes before.
#include <X11/Xlib.h>

namespace e2e::wayland {

namespace {

// The output sway makes, and where the pointer waits when no test needs it:
// the headless output draws the pointer into its pictures. The virtual
// pointer's positions reach sway as fractions of the output's size, so a
// size that is a power of two keeps every pixel exact.
constexpr int OutputWidth = 1024, OutputHeight = 1024;

// Every window floats, as a desktop's own windows do, and none gets a border
// from sway: the game draws its own. No Xwayland: the game must not find X.
constexpr const char* SwayConfig =
    "output HEADLESS-1 resolution 1024x1024 position 0 0\n"
    "xwayland disable\n"
    "default_border none\n"
    "default_floating_border none\n"
    "focus_follows_mouse no\n";
constexpr const char* FloatEveryWindow = "for_window [app_id=\".*\"] floating enable\n";

// sway's IPC message types.
constexpr unsigned RunCommand = 0, GetTree = 4;

int RfbMask(unsigned x_button) {
  switch (x_button) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    default: return 0;
  }
}

unsigned Keysym(Arrow key) {
  switch (key) {
    case Arrow::Left: return 0xff51;
    case Arrow::Up: return 0xff52;
    case Arrow::Right: return 0xff53;
    case Arrow::Down: return 0xff54;
  }
  return 0;
}

// The first file in folder whose name starts with prefix and is a socket.
std::optional<std::filesystem::path> FindSocket(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && entry.is_socket(error)) return entry.path();
  }
  return std::nullopt;
}

int ConnectUnix(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = send(fd, at, size, MSG_NOSIGNAL);
    if (written <= 0) return false;
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ReadAll(int fd, void* bytes, std::size_t size, Clock::time_point deadline) {
  auto* at = static_cast<char*>(bytes);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd readable{fd, POLLIN, 0};
    if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t got = recv(fd, at, size, 0);
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The value of "key" in the JSON object that starts at from: a number.
std::optional<int> NumberIn(const std::string& json, std::size_t from, std::size_t to, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const std::size_t at = json.find(quoted, from);
  if (at == std::string::npos || at >= to) return std::nullopt;
  std::size_t value = json.find(':', at + quoted.size());
  if (value == std::string::npos) return std::nullopt;
  return std::atoi(json.c_str() + value + 1);
}

// A binary PPM (P6, 8-bit) as 0x00RRGGBB pixels.
std::optional<Snapshot> ParsePpm(const std::string& data, int left, int top) {
  std::istringstream in(data);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  if (!(in >> magic >> width >> height >> maximum) || magic != "P6" || maximum != 255) return std::nullopt;
  in.get();  // the one whitespace before the pixels
  const std::size_t start = static_cast<std::size_t>(in.tellg());
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (data.size() < start + 3 * count) return std::nullopt;
  Snapshot snapshot{left, top, width, height, {}};
  snapshot.Pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* rgb = reinterpret_cast<const unsigned char*>(data.data() + start + 3 * i);
    snapshot.Pixels[i] = toolkit::Rgb(rgb[0], rgb[1], rgb[2]);
  }
  return snapshot;
}

}  // namespace

// ------------------------------------------------------------------ RFB

RfbClient::~RfbClient() {
  if (fd_ >= 0) close(fd_);
}

bool RfbClient::Send(const void* bytes, std::size_t size) { return fd_ >= 0 && WriteAll(fd_, bytes, size); }

bool RfbClient::Receive(void* bytes, std::size_t size, Clock::time_point deadline) {
  return fd_ >= 0 && ReadAll(fd_, bytes, size, deadline);
}

bool RfbClient::Connect(const std::filesystem::path& socket, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The server makes its socket a moment after it starts.
  while ((fd_ = ConnectUnix(socket)) < 0) {
    if (Clock::now() >= deadline) {
      error_ = "no RFB server answered at " + socket.string();
      return false;
    }
    std::this_thread::sleep_for(PollPeriod);
  }
  // The versions, then the security types: the server offers, the client
  // picks None (1) and the server says whether that is fine.
  char version[12];
  if (!Receive(version, sizeof version, deadline) || std::memcmp(version, "RFB 003.", 8) != 0) {
    error_ = "the RFB server sent no protocol version";
    return false;
  }
  if (!Send("RFB 003.008\n", 12)) return false;
  unsigned char count = 0;
  if (!Receive(&count, 1, deadline) || count == 0) {
    error_ = "the RFB server offers no security type";
    return false;
  }
  std::vector<unsigned char> types(count);
  if (!Receive(types.data(), types.size(), deadline)) return false;
  if (std::find(types.begin(), types.end(), 1) == types.end()) {
    error_ = "the RFB server wants authentication";
    return false;
  }
  const unsigned char none = 1;
  std::uint32_t result = 1;
  if (!Send(&none, 1) || !Receive(&result, 4, deadline) || ntohl(result) != 0) {
    error_ = "the RFB server refused the connection";
    return false;
  }
  // ClientInit (shared), then ServerInit: the size, the pixel format and the name.
  const unsigned char shared = 1;
  unsigned char init[24];
  if (!Send(&shared, 1) || !Receive(init, sizeof init, deadline)) {
    error_ = "the RFB server sent no ServerInit";
    return false;
  }
  width_ = init[0] << 8 | init[1];
  height_ = init[2] << 8 | init[3];
  std::uint32_t name_length = 0;
  std::memcpy(&name_length, init + 20, 4);
  std::vector<char> name(ntohl(name_length));
  return Receive(name.data(), name.size(), deadline);
}

bool RfbClient::Pointer(int mask, int x, int y) {
  const unsigned char message[6] = {5, static_cast<unsigned char>(mask), static_cast<unsigned char>(x >> 8),
                                    static_cast<unsigned char>(x), static_cast<unsigned char>(y >> 8),
                                    static_cast<unsigned char>(y)};
  return Send(message, sizeof message);
}

bool RfbClient::Key(unsigned keysym, bool down) {
  const unsigned char message[8] = {4,
                                    static_cast<unsigned char>(down ? 1 : 0),
                                    0,
                                    0,
                                    static_cast<unsigned char>(keysym >> 24),
                                    static_cast<unsigned char>(keysym >> 16),
                                    static_cast<unsigned char>(keysym >> 8),
                                    static_cast<unsigned char>(keysym)};
  return Send(message, sizeof message);
}

// ------------------------------------------------------------------ the tree

std::optional<WindowRect> FindWindowRect(const std::string& tree, const std::string& app_id) {
  // A view's "rect" comes before its "app_id", and a view has no nodes in
  // between: the last rect before the app id is the view's.
  for (std::size_t at = tree.find("\"app_id\""); at != std::string::npos; at = tree.find("\"app_id\"", at + 1)) {
    const std::size_t value = tree.find('"', tree.find(':', at) + 1);
    if (value == std::string::npos || tree.compare(value + 1, app_id.size() + 1, app_id + "\"") != 0) continue;
    const std::size_t rect = tree.rfind("\"rect\"", at);
    if (rect == std::string::npos) return std::nullopt;
    const std::size_t end = tree.find('}', rect);
    const auto x = NumberIn(tree, rect, end, "x"), y = NumberIn(tree, rect, end, "y");
    const auto width = NumberIn(tree, rect, end, "width"), height = NumberIn(tree, rect, end, "height");
    if (!x || !y || !width || !height) return std::nullopt;
    return WindowRect{*x, *y, *width, *height};
  }
  return std::nullopt;
}

std::optional<int> XWindowsOfSize(const std::string& display_name, int width, int height) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return std::nullopt;
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  int found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
          attributes.width == width && attributes.height == height) {
        ++found;
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

// ------------------------------------------------------------------ the session

void WaylandTest::SetUp() {
  std::string missing;
  for (const char* program : {"sway", "wayvnc", "grim"}) {
    if (!FindInPath(program)) missing += std::string(missing.empty() ? "" : ", ") + program;
  }
  if (!missing.empty()) {
    GTEST_SKIP() << "the Wayland tests need sway, wayvnc and grim; not installed: " << missing;
  }
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (geteuid() == 0) {
    // sway will not run as root.
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || !FindInPath("setpriv")) {
      GTEST_SKIP() << "the Wayland tests run as root and sway refuses root, but there is no user nobody or no setpriv";
    }
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    as_user_ = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups"};
  }

  char work_template[] = "/tmp/vorrex-wayland-XXXXXX";
  ASSERT_NE(mkdtemp(work_template), nullptr) << "cannot make a work folder";
  work_dir_ = work_template;
  runtime_dir_ = work_dir_ / "run";
  const std::filesystem::path home = work_dir_ / "home";
  std::filesystem::create_directories(runtime_dir_);
  std::filesystem::create_directories(home);
  // The session's user reads the configuration and owns its runtime folder
  // and home; the logs stay the test's.
  ASSERT_EQ(chmod(work_dir_.c_str(), 0755), 0);
  ASSERT_EQ(chown(runtime_dir_.c_str(), uid, gid), 0);
  ASSERT_EQ(chmod(runtime_dir_.c_str(), 0700), 0);
  ASSERT_EQ(chown(home.c_str(), uid, gid), 0);
  std::ofstream(work_dir_ / "sway.config") << SwayConfig << "output HEADLESS-1 scale " << OutputScale() << "\n"
                                           << (FloatsEveryWindow() ? FloatEveryWindow : "");

  ASSERT_TRUE(StartAsUser(sway_,
                          {"sway", "-c", (work_dir_ / "sway.config").string()},
                          {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"}, "sway"))
      << "cannot start sway";
  const auto ready = WaitUntil("sway's Wayland and IPC sockets", 10s, [&]() -> ::testing::AssertionResult {
    if (sway_.Poll()) return ::testing::AssertionFailure() << "sway ended, " << *sway_.Poll();
    const auto display = FindSocket(runtime_dir_, "wayland-");
    const auto ipc = FindSocket(runtime_dir_, "sway-ipc.");
    if (!display || !ipc) return ::testing::AssertionFailure() << "no socket yet";
    wayland_display_ = display->filename().string();
    sway_socket_ = *ipc;
    return ::testing::AssertionSuccess();
  });
  if (!ready) {
    std::string said = sway_.Stderr();
    if (said.size() > 600) said = "…" + said.substr(said.size() - 600);
    GTEST_SKIP() << "sway cannot start here (" << ready.message() << "); it said: " << said;
  }

  const std::filesystem::path vnc_socket = runtime_dir_ / "vnc.sock";
  ASSERT_TRUE(StartAsUser(vnc_, {"wayvnc", "--unix-socket", vnc_socket.string()}, {}, "wayvnc"))
      << "cannot start wayvnc";
  ASSERT_TRUE(rfb_.Connect(vnc_socket, 10s)) << rfb_.Error() << "; wayvnc said: " << vnc_.Stderr();
  // wayvnc's framebuffer is the output's pixels (Debian 12 and 13) or, on a
  // scaled output, its layout's (newer); its pointer is in the output's
  // pixels either way.
  ASSERT_TRUE(rfb_.Width() == OutputWidth || rfb_.Width() == OutputWidth / OutputScale()) << rfb_.Width();
  ASSERT_TRUE(rfb_.Height() == OutputHeight || rfb_.Height() == OutputHeight / OutputScale()) << rfb_.Height();
  MovePointerToOutput(OutputWidth / OutputScale() - 1, OutputHeight / OutputScale() - 1);
}

void WaylandTest::TearDown() {
  game_.Kill(SIGTERM);
  vnc_.Kill(SIGTERM);
  sway_.Kill(SIGTERM);
  if (work_dir_.empty()) return;
  if (HasFailure()) {
    std::cout << "the test's files are kept in " << work_dir_.string() << "\n";
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(work_dir_, ignored);
}

bool WaylandTest::StartAsUser(ChildProcess& process, std::vector<std::string> argv,
                              const std::vector<std::string>& extra, const std::string& output_name) const {
  std::vector<std::string> environment = {"PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH")
                                                                                               : "/usr/bin:/bin"),
                                          "HOME=" + (work_dir_ / "home").string(),
                                          "XDG_RUNTIME_DIR=" + runtime_dir_.string(), "LANG=C.UTF-8"};
  if (!wayland_display_.empty()) environment.push_back("WAYLAND_DISPLAY=" + wayland_display_);
  // An entry of extra takes the place of the session's own.
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& given) { return given.starts_with(name); });
    environment.push_back(entry);
  }
  argv.insert(argv.begin(), as_user_.begin(), as_user_.end());
  return process.Start(argv, environment, work_dir_ / output_name);
}

void WaylandTest::LaunchGame(const std::vector<std::string>& environment) {
  std::filesystem::path game = VORREX_EXECUTABLE;
  if (!as_user_.empty()) {
    // The build folder may be closed to the session's user: a copy of the
    // game (it needs no file of the build) runs from the test's folder.
    const std::filesystem::path copy = work_dir_ / "vorrex";
    std::error_code error;
    std::filesystem::copy_file(game, copy, std::filesystem::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << "cannot copy " << game << " to " << copy << ": " << error.message();
    game = copy;
  }
  ASSERT_TRUE(StartAsUser(game_, {game.string()}, environment, "vorrex")) << "cannot start " << game;
}

void WaylandTest::StartGame(const std::vector<std::string>& environment) {
  ASSERT_NO_FATAL_FAILURE(LaunchGame(environment));
  ASSERT_TRUE(WaitUntil("the game's window", 10s, [&]() -> ::testing::AssertionResult {
    if (const auto status = game_.Poll()) {
      return ::testing::AssertionFailure() << "the game ended, " << *status << ", saying: " << game_.Stderr();
    }
    if (GameWindow()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no window with the app id " << AppId;
  }));
  ASSERT_TRUE(WaitForColor("the start text", game::TopLeftText, game::Yellow, 100, 10s));
}

std::optional<std::string> WaylandTest::SwayRequest(unsigned type, const std::string& payload) const {
  const int fd = ConnectUnix(sway_socket_);
  if (fd < 0) return std::nullopt;
  std::string message = "i3-ipc";
  const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
  message.append(reinterpret_cast<const char*>(header), sizeof header);
  message += payload;
  std::optional<std::string> reply;
  std::uint32_t reply_header[2];
  char magic[6];
  const auto deadline = Clock::now() + 3s;
  if (WriteAll(fd, message.data(), message.size()) && ReadAll(fd, magic, sizeof magic, deadline) &&
      ReadAll(fd, reply_header, sizeof reply_header, deadline)) {
    std::string body(reply_header[0], '\0');
    if (ReadAll(fd, body.data(), body.size(), deadline)) reply = std::move(body);
  }
  close(fd);
  return reply;
}

bool WaylandTest::SwayCommand(const std::string& command) const {
  const auto reply = SwayRequest(RunCommand, command);
  return reply && reply->find("\"success\": true") != std::string::npos;
}

std::optional<WindowRect> WaylandTest::GameWindow() const {
  const auto tree = SwayRequest(GetTree, "");
  if (!tree) return std::nullopt;
  return FindWindowRect(*tree, AppId);
}

::testing::AssertionResult WaylandTest::WaitForWindowAt(int x, int y, std::chrono::milliseconds timeout,
                                                        int within) const {
  return WaitUntil("the window at (" + std::to_string(x) + ", " + std::to_string(y) + ")", timeout,
                   [&]() -> ::testing::AssertionResult {
                     const auto window = GameWindow();
                     if (!window) return ::testing::AssertionFailure() << "no window";
                     if (std::abs(window->X - x) <= within && std::abs(window->Y - y) <= within) {
                       return ::testing::AssertionSuccess();
                     }
                     return ::testing::AssertionFailure() << "at (" << window->X << ", " << window->Y << ")";
                   });
}

std::optional<Snapshot> WaylandTest::Capture(int x, int y, int width, int height) const {
  const auto scaled = CaptureOutputPixels(x, y, width, height);
  if (!scaled || OutputScale() == 1) return scaled;
  // One pixel of each block.
  Snapshot snapshot{x, y, width, height, {}};
  snapshot.Pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      snapshot.Pixels.push_back(
          scaled->Pixels[static_cast<std::size_t>(row * OutputScale() * scaled->Width + column * OutputScale())]);
    }
  }
  return snapshot;
}

std::optional<Snapshot> WaylandTest::CaptureOutputPixels(int x, int y, int width, int height) const {
  const auto window = GameWindow();
  if (!window) return std::nullopt;
  ChildProcess grim;
  const std::string geometry = std::to_string(window->X + x) + "," + std::to_string(window->Y + y) + " " +
                               std::to_string(width) + "x" + std::to_string(height);
  if (!StartAsUser(grim, {"grim", "-g", geometry, "-t", "ppm", "-"}, {}, "grim")) return std::nullopt;
  const auto status = grim.WaitForExit(5s);
  if (!status || !status->ExitedWith(0)) return std::nullopt;
  auto snapshot = ParsePpm(grim.Stdout(), x, y);
  if (!snapshot || snapshot->Width != width * OutputScale() || snapshot->Height != height * OutputScale()) {
    return std::nullopt;
  }
  return snapshot;
}

::testing::AssertionResult WaylandTest::WaitForColorIn(std::string_view awaited, int x, int y, int width,
                                                       int height, Color colour, int at_least,
                                                       std::chrono::milliseconds timeout) const {
  return WaitUntil(awaited, timeout, [&]() -> ::testing::AssertionResult {
    const auto seen = Capture(x, y, width, height);
    if (!seen) return ::testing::AssertionFailure() << "the window cannot be read";
    const int count = static_cast<int>(std::count(seen->Pixels.begin(), seen->Pixels.end(), colour));
    if (at_least == 0 ? count == 0 : count >= at_least) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " pixels of " << DescribeColor(colour) << " in window x " << x
                                         << "…" << x + width - 1 << ", y " << y << "…" << y + height - 1;
  });
}

::testing::AssertionResult WaylandTest::WaitForSnakeInCell(int column, int row) const {
  return WaitForColor("the snake in cell (" + std::to_string(column) + ", " + std::to_string(row) + ")",
                      game::CellCore(column, row), game::SnakeGrey, 16);
}

::testing::AssertionResult WaylandTest::WaitForTitleBar(Color colour) const {
  return WaitForColorIn("the title bar in " + DescribeColor(colour), game::TitleBarProbeX, game::TitleBarProbeY, 1,
                        1, colour, 1);
}

void WaylandTest::MovePointerToOutput(int x, int y) {
  pointer_x_ = x;
  pointer_y_ = y;
  // OutputScale() of the output's pixels to each of the layout's.
  ASSERT_TRUE(rfb_.Pointer(buttons_, x * OutputScale(), y * OutputScale())) << "wayvnc took no pointer event";
}

void WaylandTest::MovePointerTo(int x, int y) {
  const auto window = GameWindow();
  ASSERT_TRUE(window) << "no game window to point at";
  MovePointerToOutput(window->X + x, window->Y + y);
}

void WaylandTest::PressButton(unsigned button) {
  buttons_ |= RfbMask(button);
  MovePointerToOutput(pointer_x_, pointer_y_);
}

void WaylandTest::ReleaseButton(unsigned button) {
  buttons_ &= ~RfbMask(button);
  MovePointerToOutput(pointer_x_, pointer_y_);
}

void WaylandTest::ClickAt(int x, int y, unsigned button) {
  MovePointerTo(x, y);
  PressButton(button);
  ReleaseButton(button);
}

void WaylandTest::StartGameAlongRowZero(int columns) {
  ASSERT_NO_FATAL_FAILURE(ClickAt(game::BoardPressX, game::BoardPressY, LeftButton));
  for (int column = 1; column <= columns; ++column) ASSERT_TRUE(WaitForSnakeInCell(column, 0));
}

void WaylandTest::BeginActivity(GameActivity activity) {
  switch (activity) {
    case GameActivity::Idle: break;
    case GameActivity::Playing: ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3)); break;
    case GameActivity::HoldingTheTitleBar:
      ASSERT_NO_FATAL_FAILURE(MovePointerTo(game::TitleBarX, game::TitleBarY));
      ASSERT_NO_FATAL_FAILURE(PressButton(LeftButton));
      ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
      break;
  }
}

void WaylandTest::PressKey(Arrow key) { ASSERT_TRUE(rfb_.Key(Keysym(key), true)) << "wayvnc took no key event"; }

void WaylandTest::ReleaseKey(Arrow key) { ASSERT_TRUE(rfb_.Key(Keysym(key), false)) << "wayvnc took no key event"; }

}  // namespace e2e::wayland
