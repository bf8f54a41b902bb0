// sway as the tests' Wayland compositor: headless, with one output whose
// pixels grim reads, a virtual pointer and keyboard from wayvnc that a small
// RFB client drives, and the windows' places and the window manager's close
// through sway's IPC.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/compositor.h"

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
  const unsigned char message[6] = {5,
                                    static_cast<unsigned char>(mask),
                                    static_cast<unsigned char>(x >> 8),
                                    static_cast<unsigned char>(x),
                                    static_cast<unsigned char>(y >> 8),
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

class Sway final : public Compositor {
 public:
  Sway(SwayLayout layout, int scale) : layout_(layout), scale_(scale) {}

  ::testing::AssertionResult Start(Session& session) override {
    session_ = &session;
    for (const char* program : {"sway", "wayvnc", "grim"}) {
      if (!FindInPath(program)) return ::testing::AssertionFailure() << program << " is not installed";
    }
    std::ofstream(session.WorkDir / "sway.config")
        << SwayConfig << "output HEADLESS-1 scale " << scale_ << "\n"
        << (layout_ == SwayLayout::Floating ? FloatEveryWindow : "");
    if (!session.Start(sway_, {"sway", "-c", (session.WorkDir / "sway.config").string()},
                       {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"}, "sway")) {
      return ::testing::AssertionFailure() << "sway cannot be started";
    }
    const auto ready = WaitUntil("sway's Wayland and IPC sockets", 10s, [&]() -> ::testing::AssertionResult {
      if (const auto status = sway_.Poll()) return ::testing::AssertionFailure() << "sway ended, " << *status;
      const auto display = FindSocket(session.RuntimeDir, "wayland-");
      const auto ipc = FindSocket(session.RuntimeDir, "sway-ipc.");
      if (!display || !ipc) return ::testing::AssertionFailure() << "no socket yet";
      session.WaylandDisplay = display->filename().string();
      sway_socket_ = *ipc;
      return ::testing::AssertionSuccess();
    });
    if (!ready) return ::testing::AssertionFailure() << ready.message() << "; sway said: " << Tail(sway_.Stderr());

    const std::filesystem::path vnc_socket = session.RuntimeDir / "vnc.sock";
    if (!session.Start(vnc_, {"wayvnc", "--unix-socket", vnc_socket.string()}, {}, "wayvnc")) {
      return ::testing::AssertionFailure() << "wayvnc cannot be started";
    }
    if (!rfb_.Connect(vnc_socket, 10s)) {
      return ::testing::AssertionFailure() << rfb_.Error() << "; wayvnc said: " << Tail(vnc_.Stderr());
    }
    // wayvnc's framebuffer is the output's pixels (Debian 12 and 13) or, on a
    // scaled output, its layout's (newer); its pointer is in the output's
    // pixels either way.
    const bool pixels = rfb_.Width() == OutputWidth && rfb_.Height() == OutputHeight;
    const bool layout = rfb_.Width() == OutputWidth / scale_ && rfb_.Height() == OutputHeight / scale_;
    if (!pixels && !layout) {
      return ::testing::AssertionFailure() << "wayvnc shows " << rfb_.Width() << " × " << rfb_.Height() << ", not "
                                           << OutputWidth << " × " << OutputHeight;
    }
    return ::testing::AssertionSuccess();
  }

  void Stop() override {
    vnc_.Kill(SIGTERM);
    sway_.Signal(SIGCONT);  // a held one ends too
    sway_.Kill(SIGTERM);
  }

  bool Hold(bool held) override {
    if (!sway_.Running()) return false;
    sway_.Signal(held ? SIGSTOP : SIGCONT);
    return true;
  }

  std::optional<WindowRect> FindWindow(const char* app_id) const override {
    const auto tree = Request(GetTree, "");
    if (!tree) return std::nullopt;
    return FindWindowRect(*tree, app_id);
  }

  bool FindsByAppId() const override { return true; }

  std::optional<Snapshot> Capture(int x, int y, int width, int height) const override {
    ChildProcess grim;
    const std::string geometry =
        std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" + std::to_string(height);
    if (!session_->Start(grim, {"grim", "-g", geometry, "-t", "ppm", "-"}, {}, "grim")) return std::nullopt;
    const auto status = grim.WaitForExit(5s);
    if (!status || !status->ExitedWith(0)) return std::nullopt;
    auto snapshot = ParsePpm(grim.Stdout(), x, y);
    if (!snapshot || snapshot->Width != width * scale_ || snapshot->Height != height * scale_) return std::nullopt;
    return snapshot;
  }

  std::pair<int, int> OutputSize() const override { return {OutputWidth / scale_, OutputHeight / scale_}; }
  int OutputScale() const override { return scale_; }

  // wayvnc's pointer is in the output's pixels: scale_ of them to each of
  // the layout's.
  bool MovePointer(int x, int y) override {
    pointer_x_ = x * scale_;
    pointer_y_ = y * scale_;
    return rfb_.Pointer(buttons_, pointer_x_, pointer_y_);
  }

  bool Button(unsigned button, bool down) override {
    buttons_ = down ? buttons_ | RfbMask(button) : buttons_ & ~RfbMask(button);
    return rfb_.Pointer(buttons_, pointer_x_, pointer_y_);
  }

  bool Key(Arrow key, bool down) override { return rfb_.Key(KeysymOf(key), down); }

  // As a binding of sway's own "kill" does.
  bool CloseWindow(const char* app_id) override {
    const auto reply = Request(RunCommand, std::string("[app_id=\"") + app_id + "\"] kill");
    return reply && reply->find("\"success\": true") != std::string::npos;
  }

 private:
  std::optional<std::string> Request(unsigned type, const std::string& payload) const {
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

  SwayLayout layout_;
  int scale_;
  Session* session_ = nullptr;
  ChildProcess sway_, vnc_;
  std::filesystem::path sway_socket_;
  RfbClient rfb_;
  int pointer_x_ = 0, pointer_y_ = 0, buttons_ = 0;
};

}  // namespace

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

std::unique_ptr<Compositor> MakeSway(SwayLayout layout, int scale) { return std::make_unique<Sway>(layout, scale); }

}  // namespace e2e::wayland
