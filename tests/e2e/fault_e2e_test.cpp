// The real game against display servers that fail it: fake X servers and
// Wayland compositors that lie, stay silent, close at once or refuse, a
// hostile environment, a small compositor that shows the window with a
// keymap whose size lies, and proxies that cut or flip one byte, chosen by
// a fixed seed, between the game and Xvfb or sway. Every run ends in one line
// on stderr and status 1, or, where the damage did no harm, with the window
// shown and SIGTERM's status 0 and silence. In the sanitizer build a report
// of the sanitizers would be more lines, and a leak a report at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/e2e/wayland_desktop_test.h"
#include "tests/e2e/x11_desktop.h"
#include "tests/x11_setups.h"
#include "toolkit/errors.h"
#include "tools/xdriver/xdriver.h"

namespace {

using namespace std::chrono_literals;
using e2e::ChildProcess;
using e2e::ExitStatus;

// How long a run may take to end: start-up's own deadline and room for a
// loaded machine.
constexpr auto EndsWithin = std::chrono::seconds(toolkit::StartupAnswerSeconds) + 5s;

// A descriptor that closes with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// One read of a Wayland socket: its bytes into data, and the descriptors
// that came with them, which close when dropped. What recvmsg returned.
ssize_t ReceiveWithDescriptors(int from, std::span<std::uint8_t> data, std::vector<Fd>& descriptors) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 28)];
  iovec vector{data.data(), data.size()};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(from, &message, MSG_CMSG_CLOEXEC);
  if (got <= 0) return got;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      descriptors.emplace_back(fd);
    }
  }
  return got;
}

bool Bind(int fd, const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() + 1 >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
  return bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 4) == 0;
}

// Where the game connects: an X display of the test's own (xcb looks for
// its abstract socket first), with the lock file that keeps every X server
// off its number, or a Wayland socket at a path of the test's folder.
class Listener {
 public:
  // A free display number at or above 7000.
  bool OpenXDisplay() {
    for (int number = 7000 + static_cast<int>(getpid() % 1000); number < 9000; ++number) {
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      if (fd < 0 && Stale(lock)) {
        // Left by a test that was killed: taken over, as X servers do.
        unlink(lock.c_str());
        fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      }
      if (fd < 0) continue;
      char pid[16];
      const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
      const bool written = write(fd, pid, static_cast<std::size_t>(length)) == length;
      close(fd);
      Fd listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (written && Bind(listening.Get(), "/tmp/.X11-unix/X" + std::to_string(number), true)) {
        lock_ = lock;
        fd_ = std::move(listening);
        Address = ":" + std::to_string(number);
        return true;
      }
      unlink(lock.c_str());
    }
    return false;
  }
  // Whether the lock names a process that has ended.
  static bool Stale(const std::string& lock) {
    const int pid = std::atoi(e2e::FileText(lock).c_str());
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
  }
  bool OpenWaylandSocket(const std::filesystem::path& path) {
    fd_.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    path_ = path;
    Address = path.string();
    return Bind(fd_.Get(), Address, false);
  }
  ~Listener() {
    fd_.Reset();
    if (!lock_.empty()) unlink(lock_.c_str());
    if (!path_.empty()) unlink(path_.c_str());
  }
  int Get() const { return fd_.Get(); }
  // DISPLAY's or WAYLAND_DISPLAY's value.
  std::string Address;

 private:
  Fd fd_;
  std::string lock_;
  std::filesystem::path path_;
};

// A thread that takes the game's connection and does with it what a case
// says; it ends when the test does, through a pipe it polls beside the socket.
class Server {
 public:
  // behaviour gets the game's connection and the descriptor that becomes
  // readable when the test ends.
  using Behaviour = std::function<void(int game, int stop)>;
  void Start(const Listener& listener, Behaviour behaviour) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    stop_read_.Reset(ends[0]);
    stop_write_.Reset(ends[1]);
    thread_ = std::thread([this, listening = listener.Get(), behaviour = std::move(behaviour)] {
      pollfd waits[2] = {{listening, POLLIN, 0}, {stop_read_.Get(), POLLIN, 0}};
      if (poll(waits, 2, -1) <= 0 || waits[1].revents != 0) return;
      Fd game(accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
      if (game.Get() >= 0) behaviour(game.Get(), stop_read_.Get());
    });
  }
  ~Server() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    const char byte = 0;
    if (write(stop_write_.Get(), &byte, 1) == 1) thread_.join();
    else thread_.detach();
  }

 private:
  Fd stop_read_, stop_write_;
  std::thread thread_;
};

// Waits until stop is readable, reading and dropping what the game sends.
void DrainUntilStopped(int game, int stop) {
  for (;;) {
    pollfd waits[2] = {{game, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(waits, 2, -1) <= 0 || waits[1].revents != 0) return;
    char bytes[4096];
    if (waits[0].revents != 0 && read(game, bytes, sizeof bytes) <= 0) {
      // The game has gone: wait for the test's end with nothing to read.
      pollfd stopped{stop, POLLIN, 0};
      poll(&stopped, 1, -1);
      return;
    }
  }
}

bool SendAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads the client's 12-byte setup request and the authorisation after it.
bool ReadSetupRequest(int game, int stop) {
  std::size_t wanted = 12, got = 0;
  std::uint8_t bytes[512];
  while (got < wanted) {
    pollfd waits[2] = {{game, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(waits, 2, -1) <= 0 || waits[1].revents != 0) return false;
    const ssize_t read_now = read(game, bytes + got, std::min(sizeof bytes - got, wanted - got));
    if (read_now <= 0) return false;
    got += static_cast<std::size_t>(read_now);
    if (got == 12) {
      const std::size_t name = bytes[6] + std::size_t{bytes[7]} * 256, data = bytes[8] + std::size_t{bytes[9]} * 256;
      wanted = 12 + (name + 3) / 4 * 4 + (data + 3) / 4 * 4;
      if (wanted > sizeof bytes) return false;
    }
  }
  return true;
}

// The setup reply bytes, sent once the request has come; then the
// connection stays open and unanswered.
Server::Behaviour AnswerSetupWith(std::vector<std::uint8_t> reply) {
  return [reply = std::move(reply)](int game, int stop) {
    if (!ReadSetupRequest(game, stop) || !SendAll(game, reply)) return;
    DrainUntilStopped(game, stop);
  };
}

// Wayland's wire: an event of object, with opcode and its arguments.
class WaylandEvents {
 public:
  WaylandEvents& Event(std::uint32_t object, std::uint16_t opcode, const x11_setups::Bytes& arguments) {
    std::vector<std::uint8_t> body = x11_setups::Bytes(arguments).Take();
    x11_setups::Bytes head;
    head.U32(object).U32(static_cast<std::uint32_t>((8 + body.size()) << 16) | opcode);
    std::vector<std::uint8_t> message = head.Take();
    bytes_.insert(bytes_.end(), message.begin(), message.end());
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
  }
  // wl_registry@2.global: the game's first new object is its registry.
  WaylandEvents& Global(std::uint32_t name, const char* interface, std::uint32_t version) {
    const std::size_t length = std::strlen(interface) + 1;
    x11_setups::Bytes arguments;
    arguments.U32(name).U32(static_cast<std::uint32_t>(length)).Text(interface).Zeros((length + 3) / 4 * 4 - length + 1);
    arguments.U32(version);
    return Event(2, 0, arguments);
  }
  // wl_callback@3.done and wl_display.delete_id: the answer to the game's
  // first sync, its second new object.
  WaylandEvents& SyncDone() {
    x11_setups::Bytes serial, id;
    serial.U32(1);
    id.U32(3);
    return Event(3, 0, serial).Event(1, 1, id);
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

Server::Behaviour SendAndStay(std::vector<std::uint8_t> bytes) {
  return [bytes = std::move(bytes)](int game, int stop) {
    if (!SendAll(game, bytes)) return;
    DrainUntilStopped(game, stop);
  };
}

Server::Behaviour SendAndClose(std::vector<std::uint8_t> bytes) {
  return [bytes = std::move(bytes)](int game, int) { SendAll(game, bytes); };
}

void CloseAtOnce(int, int) {}

// The game's environment: the test's own without any display, and extra,
// where "NAME=" leaves NAME out.
std::vector<std::string> GameEnvironment(const std::vector<std::string>& extra) {
  auto named = [](const std::string& entry, const std::string& name) { return entry.starts_with(name + "="); };
  std::vector<std::string> environment;
  for (const std::string& entry : e2e::CurrentEnvironment()) {
    bool kept = !named(entry, "DISPLAY") && !named(entry, "WAYLAND_DISPLAY") && !named(entry, "XAUTHORITY");
    for (const std::string& given : extra) kept = kept && !named(entry, given.substr(0, given.find('=')));
    if (kept) environment.push_back(entry);
  }
  for (const std::string& given : extra) {
    if (!given.ends_with("=")) environment.push_back(given);
  }
  return environment;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

// The game ended with status 1 and one line on stderr, "vorrex: " and a
// reason that contains saying.
::testing::AssertionResult EndedInOneLine(const std::optional<ExitStatus>& status, const std::string& stderr_text,
                                          std::string_view saying = "") {
  if (!status) return ::testing::AssertionFailure() << "the game did not end, saying: " << stderr_text;
  const std::vector<std::string> lines = LinesOf(stderr_text);
  if (!status->ExitedWith(1) || lines.size() != 1 || !lines[0].starts_with("vorrex: ") ||
      lines[0].size() <= 8 || lines[0].find(saying) == std::string::npos || stderr_text.back() != '\n') {
    return ::testing::AssertionFailure() << "the game ended " << *status << ", saying (" << lines.size()
                                         << " lines): " << stderr_text << "; expected status 1 and one line with \""
                                         << saying << "\"";
  }
  return ::testing::AssertionSuccess() << lines[0];
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char work_template[] = "/tmp/vorrex-faults-XXXXXX";
    ASSERT_NE(mkdtemp(work_template), nullptr) << "cannot make a work folder";
    work_dir_ = work_template;
  }
  void TearDown() override {
    game_.Kill();
    server_.Stop();
    if (HasFailure()) {
      std::cout << "the test's files are kept in " << work_dir_.string() << "\n";
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(work_dir_, ignored);
  }

  void StartGame(const std::vector<std::string>& environment) {
    ASSERT_TRUE(game_.Start({VORREX_EXECUTABLE}, GameEnvironment(environment), work_dir_ / "vorrex"))
        << "cannot start " << VORREX_EXECUTABLE;
  }

  std::filesystem::path work_dir_;
  Listener listener_;
  Server server_;
  ChildProcess game_;
};

// ------------------------------------------------------------------ fake servers

enum class Side { X, Wayland, Neither };

struct FakeCase {
  const char* Name;
  Side Serves;
  Server::Behaviour Behaviour;
  std::vector<std::string> Environment;  // beside DISPLAY or WAYLAND_DISPLAY
  const char* Saying;
};

void PrintTo(const FakeCase& c, std::ostream* out) { *out << c.Name; }

class FakeServer : public FaultTest, public ::testing::WithParamInterface<FakeCase> {};

TEST_P(FakeServer, EndsStartUpInOneLineWithStatusOne) {
  const FakeCase& c = GetParam();
  std::vector<std::string> environment = c.Environment;
  if (c.Serves == Side::X) {
    ASSERT_TRUE(listener_.OpenXDisplay()) << "no free X display number from 7000";
    environment.push_back("DISPLAY=" + listener_.Address);
  } else if (c.Serves == Side::Wayland) {
    ASSERT_TRUE(listener_.OpenWaylandSocket(work_dir_ / "wayland-fake")) << "cannot listen in " << work_dir_;
    environment.push_back("WAYLAND_DISPLAY=" + listener_.Address);
  }
  if (c.Serves != Side::Neither) {
    ASSERT_NO_FATAL_FAILURE(server_.Start(listener_, c.Behaviour));
  }
  ASSERT_NO_FATAL_FAILURE(StartGame(environment));
  const auto status = game_.WaitForExit(EndsWithin);
  EXPECT_TRUE(EndedInOneLine(status, game_.Stderr(), c.Saying));
}

std::vector<std::uint8_t> Bytes(std::initializer_list<std::uint8_t> bytes) { return bytes; }

const std::string LongPath = "/tmp/" + std::string(200, 'w');

INSTANTIATE_TEST_SUITE_P(
    Servers, FakeServer,
    ::testing::Values(
        FakeCase{"XClosingAtOnce", Side::X, CloseAtOnce, {}, "cannot open the display"},
        FakeCase{"XSilent", Side::X, DrainUntilStopped, {}, "did not answer within"},
        FakeCase{"XRefusingTheAuthorisation", Side::X,
                 AnswerSetupWith(x11_setups::Refusal("Authorization required, but no authorization protocol specified\n")),
                 {},
                 "Authorization required, but no authorization protocol specified"},
        FakeCase{"XSetupOfSixtyFiveThousandVisualsIn124Bytes", Side::X,
                 AnswerSetupWith(x11_setups::WithCount16(x11_setups::VisualCount, 65535)),
                 {},
                 "sent a setup whose lists do not fit in its 124 bytes"},
        FakeCase{"XSetupOfTwoScreensForOne", Side::X, AnswerSetupWith(x11_setups::WithCount8(x11_setups::ScreenCount, 2)),
                 {},
                 "do not fit"},
        FakeCase{"XHonestSetupThenSilence", Side::X, AnswerSetupWith(x11_setups::HonestSetup()), {}, "did not answer within"},
        FakeCase{"XAuthorityEndless", Side::X, DrainUntilStopped, {"XAUTHORITY=/dev/zero"}, "XAUTHORITY"},
        FakeCase{"WaylandClosingAtOnce", Side::Wayland, CloseAtOnce, {}, "lost the Wayland compositor"},
        FakeCase{"WaylandSilent", Side::Wayland, DrainUntilStopped, {}, "did not answer within"},
        FakeCase{"WaylandWithoutACompositorOrAShell", Side::Wayland,
                 SendAndStay(WaylandEvents().Global(1, "wl_shm", 1).Global(2, "wl_output", 2).SyncDone().Bytes()),
                 {},
                 "has no wl_compositor, xdg_wm_base"},
        FakeCase{"WaylandClosingInTheFirstRoundTrip", Side::Wayland,
                 SendAndClose(WaylandEvents().Global(1, "wl_shm", 1).Global(2, "wl_seat", 5).Bytes()),
                 {},
                 "lost the Wayland compositor"},
        FakeCase{"WaylandMalformedEvent", Side::Wayland, SendAndStay(Bytes({1, 0, 0, 0, 0, 0, 12, 0, 1, 2, 3, 4})), {},
                 "lost the Wayland compositor"},
        FakeCase{"WaylandRelativeNameWithoutARuntimeFolder", Side::Neither, nullptr,
                 {"WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR="},
                 "XDG_RUNTIME_DIR"},
        FakeCase{"WaylandPathLongerThanASocketsName", Side::Neither, nullptr, {"WAYLAND_DISPLAY=" + LongPath}, "exceeds 108 bytes"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------------ a compositor that shows the window

constexpr std::uint32_t KeymapFileBytes = 4096;

// Just enough of a compositor to take the game through its start-up: the
// globals, a seat with a keyboard whose keymap event claims size bytes of a
// file that holds a page of text with no end of string in it, the first
// configure, and a ping once the window has its picture, whose pong says
// that the game has taken the keymap. The client's first objects are
// numbered in the order it binds the globals.
class KeymapCompositor {
 public:
  explicit KeymapCompositor(std::uint32_t size) : size_(size) {}
  Server::Behaviour Behaviour() {
    return [this](int game, int stop) { Run(game, stop); };
  }
  // Whether the game answered the ping after its first picture.
  bool Answered() const { return answered_; }

 private:
  // The globals' objects, bound in the order they are offered (wl_shm is 5).
  static constexpr std::uint32_t Compositor = 4, WmBase = 6, Seat = 7;

  void Run(int game, int stop) {
    WaylandEvents start;
    start.Global(1, "wl_compositor", 4).Global(2, "wl_shm", 1).Global(3, "xdg_wm_base", 1).Global(4, "wl_seat", 5);
    if (!SendAll(game, start.SyncDone().Bytes())) return;
    std::vector<std::uint8_t> pending;
    std::uint32_t surface = 0, xdg_surface = 0, binds = 0;
    bool attached = false, keymap_sent = false, configured = false;
    for (;;) {
      pollfd waits[2] = {{game, POLLIN, 0}, {stop, POLLIN, 0}};
      if (poll(waits, 2, -1) <= 0 || waits[1].revents != 0) return;
      std::uint8_t data[4096];
      // The pool's memory comes with it: not needed here, so it closes at once.
      std::vector<Fd> descriptors;
      const ssize_t got = ReceiveWithDescriptors(game, data, descriptors);
      if (got <= 0) {
        DrainUntilStopped(game, stop);
        return;
      }
      pending.insert(pending.end(), data, data + got);
      while (pending.size() >= 8) {
        const std::uint32_t object = Word(pending, 0), size = Word(pending, 4) >> 16, opcode = Word(pending, 4) & 0xFFFF;
        if (size < 8 || pending.size() < size) break;
        const std::uint32_t first = size >= 12 ? Word(pending, 8) : 0;
        pending.erase(pending.begin(), pending.begin() + size);
        if (object == 2 && opcode == 0 && ++binds == 4) {
          // The seat's bind, the last: its capabilities, a keyboard.
          x11_setups::Bytes keyboard;
          keyboard.U32(2);
          if (!SendAll(game, WaylandEvents().Event(Seat, 0, keyboard).Bytes())) return;
        } else if (object == Seat && opcode == 1) {  // get_keyboard
          if (!SendKeymap(game, first)) return;
          keymap_sent = true;
        } else if (object == Compositor && opcode == 0 && surface == 0) {  // create_surface
          surface = first;
        } else if (object == WmBase && opcode == 2) {  // get_xdg_surface
          xdg_surface = first;
        } else if (object == surface && opcode == 1) {  // attach
          attached = true;
        } else if (object == surface && opcode == 6 && attached) {  // the commit of the first picture
          x11_setups::Bytes serial;
          serial.U32(7);
          if (!SendAll(game, WaylandEvents().Event(WmBase, 0, serial).Bytes())) return;  // ping
        } else if (object == WmBase && opcode == 3) {  // pong
          answered_ = true;
        }
        if (!configured && keymap_sent && xdg_surface != 0) {
          // After the keymap, so that the game has it as its window shows.
          x11_setups::Bytes serial;
          serial.U32(1);
          if (!SendAll(game, WaylandEvents().Event(xdg_surface, 0, serial).Bytes())) return;
          configured = true;
        }
      }
    }
  }

  static std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
  }

  // wl_keyboard.keymap: xkb's text format, the file beside it, size_.
  bool SendKeymap(int game, std::uint32_t keyboard) {
    // A whole page of text: the page after it, past the file's end, is
    // where a reader that trusts the size would go on reading.
    std::string text = "xkb_keymap {";
    text.resize(KeymapFileBytes, ' ');
    Fd file(memfd_create("keymap", MFD_CLOEXEC));
    if (file.Get() < 0 || write(file.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    x11_setups::Bytes arguments;
    arguments.U32(1).U32(size_);  // the format, then the fd beside the bytes, then the size
    const std::vector<std::uint8_t> event = WaylandEvents().Event(keyboard, 0, arguments).Bytes();
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec vector{const_cast<std::uint8_t*>(event.data()), event.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = file.Get();
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(game, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(event.size());
  }

  std::uint32_t size_;
  std::atomic<bool> answered_ = false;
};

struct KeymapCase {
  const char* Name;
  std::uint32_t Size;
};

void PrintTo(const KeymapCase& c, std::ostream* out) { *out << c.Name; }

class LyingKeymap : public FaultTest, public ::testing::WithParamInterface<KeymapCase> {};

// A keymap that cannot be read leaves the keys as they were: the game runs
// on, and SIGTERM ends it silently.
TEST_P(LyingKeymap, LeavesTheGameRunning) {
  ASSERT_TRUE(listener_.OpenWaylandSocket(work_dir_ / "wayland-fake")) << "cannot listen in " << work_dir_;
  KeymapCompositor compositor(GetParam().Size);
  ASSERT_NO_FATAL_FAILURE(server_.Start(listener_, compositor.Behaviour()));
  ASSERT_NO_FATAL_FAILURE(StartGame({"WAYLAND_DISPLAY=" + listener_.Address}));
  std::optional<ExitStatus> status;
  ASSERT_TRUE(e2e::WaitUntil("the game's answer after its first picture", EndsWithin, [&]() -> ::testing::AssertionResult {
    status = game_.Poll();
    if (status || compositor.Answered()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no pong yet";
  }));
  ASSERT_FALSE(status.has_value()) << "the game ended " << *status << ", saying: " << game_.Stderr();
  game_.Signal(SIGTERM);
  status = game_.WaitForExit(EndsWithin);
  ASSERT_TRUE(status.has_value()) << "the game did not end at SIGTERM";
  EXPECT_TRUE(status->ExitedWith(0)) << *status << ", saying: " << game_.Stderr();
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Keymaps, LyingKeymap,
                         ::testing::Values(KeymapCase{"TheSizeOfItsFile", KeymapFileBytes},
                                           KeymapCase{"APageLargerThanItsFile", 2 * KeymapFileBytes},
                                           KeymapCase{"AMebibyteLargerThanItsFile", (1U << 20) + KeymapFileBytes}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------------ proxies

// One byte of the stream in one direction, chosen by a seed: a cut closes
// both sides there (or two seconds after the game connected, where the
// stream is shorter), a flip changes it.
struct Damage {
  enum Kind { Cut, Flip } What;
  bool ToGame;
  std::size_t At;
  std::uint8_t Mask;
};

std::ostream& operator<<(std::ostream& out, const Damage& damage) {
  return out << (damage.What == Damage::Cut ? "cut" : "flip with " + std::to_string(int{damage.Mask})) << " at byte "
             << damage.At << (damage.ToGame ? " to the game" : " to the server");
}

// The start-up exchange in each direction holds about this many bytes
// before the pictures: the damage falls inside it.
Damage DamageOf(Damage::Kind kind, unsigned seed, std::size_t to_game, std::size_t to_server) {
  std::mt19937 random(seed);
  const bool to_the_game = (random() & 1U) != 0;
  const std::size_t at = random() % (to_the_game ? to_game : to_server);
  const auto mask = static_cast<std::uint8_t>(1 + random() % 255);
  return {kind, to_the_game, at, mask};
}

// Passes the bytes between the game and the server at upstream, with the
// descriptors that Wayland sends beside them, and does its damage once.
class Proxy {
 public:
  Proxy(std::string upstream, Damage damage) : upstream_(std::move(upstream)), damage_(damage) {}
  Server::Behaviour Behaviour() {
    return [this](int game, int stop) { Run(game, stop); };
  }
  // Whether the damage was done: a flip, or a cut by bytes or by time.
  bool Done() const { return done_; }

 private:
  void Run(int game, int stop) {
    Fd server(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, upstream_.data(), std::min(upstream_.size(), sizeof address.sun_path - 1));
    if (connect(server.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    const auto cut_by = e2e::Clock::now() + 2s;
    for (;;) {
      int timeout = -1;
      if (damage_.What == Damage::Cut) {
        timeout = static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(cut_by - e2e::Clock::now()).count()));
      }
      pollfd waits[3] = {{server.Get(), POLLIN, 0}, {game, POLLIN, 0}, {stop, POLLIN, 0}};
      const int ready = poll(waits, 3, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || waits[2].revents != 0) return;
      if (ready == 0) {
        done_ = true;  // the cut, by time: both sides close
        return;
      }
      if (waits[0].revents != 0 && !Pass(server.Get(), game, true, to_game_)) return;
      if (waits[1].revents != 0 && !Pass(game, server.Get(), false, to_server_)) return;
    }
  }

  // Passes what from has for to; false when the connection ends here.
  bool Pass(int from, int to, bool to_game, std::size_t& passed) {
    std::uint8_t data[4096];
    std::vector<Fd> descriptors;
    const ssize_t got = ReceiveWithDescriptors(from, data, descriptors);
    if (got <= 0) return false;
    auto length = static_cast<std::size_t>(got);
    bool cut = false;
    if (!done_ && damage_.ToGame == to_game && damage_.At < passed + length) {
      const std::size_t at = damage_.At - passed;
      if (damage_.What == Damage::Flip) {
        data[at] ^= damage_.Mask;
      } else {
        length = at;
        cut = true;
      }
      done_ = true;
    }
    passed += static_cast<std::size_t>(got);
    if (!Forward(to, std::span(data, length), descriptors)) return false;
    return !cut;
  }

  // Sends bytes with the descriptors beside their first part.
  static bool Forward(int to, std::span<const std::uint8_t> bytes, const std::vector<Fd>& descriptors) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 28)];
    bool with_descriptors = !descriptors.empty();
    while (!bytes.empty()) {
      iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
      msghdr message{};
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      if (with_descriptors) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        for (std::size_t i = 0; i < descriptors.size(); ++i) {
          const int fd = descriptors[i].Get();
          std::memcpy(CMSG_DATA(header) + i * sizeof(int), &fd, sizeof fd);
        }
      }
      const ssize_t sent = sendmsg(to, &message, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      with_descriptors = false;
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
  }

  std::string upstream_;
  Damage damage_;
  std::atomic<bool> done_ = false;
  std::size_t to_game_ = 0, to_server_ = 0;
};

struct ProxyRun {
  Damage::Kind What;
  unsigned Seed;
};

void PrintTo(const ProxyRun& run, std::ostream* out) { *out << run.Seed; }

std::string RunName(const ::testing::TestParamInfo<ProxyRun>& info) {
  return std::string(info.param.What == Damage::Cut ? "Cut" : "Flip") + "_Seed" + std::to_string(info.param.Seed);
}

// Tens of runs, each the same on every machine.
std::vector<ProxyRun> Runs() {
  std::vector<ProxyRun> runs;
  for (const auto kind : {Damage::Cut, Damage::Flip}) {
    for (unsigned seed = 1; seed <= 12; ++seed) runs.push_back({kind, seed});
  }
  return runs;
}

// After the damage the game ends in one line and status 1; a flip may do no
// harm, and then the window shows and SIGTERM ends the game, silent, with
// status 0. shows: whether the game's window shows.
void ExpectAnEnding(const Damage& damage, ChildProcess& game, const Proxy& proxy,
                    const std::function<bool()>& shows) {
  SCOPED_TRACE(::testing::Message() << "the damage: " << damage);
  // What each run came to, in the test's log.
  auto tell = [&](const std::optional<ExitStatus>& status) {
    std::cout << damage << (proxy.Done() ? "" : ", never reached") << ": the game ended "
              << (status ? ::testing::PrintToString(*status) : "not") << ", saying: " << game.Stderr() << "\n";
  };
  if (damage.What == Damage::Cut) {
    const auto status = game.WaitForExit(EndsWithin);
    tell(status);
    EXPECT_TRUE(EndedInOneLine(status, game.Stderr()));
    return;
  }
  std::optional<ExitStatus> status;
  ASSERT_TRUE(e2e::WaitUntil("the game's end or its window", EndsWithin, [&]() -> ::testing::AssertionResult {
    status = game.Poll();
    if (status || shows()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the game runs, with no window";
  }));
  if (!status) {
    game.Signal(SIGTERM);
    status = game.WaitForExit(EndsWithin);
    tell(status);
    if (status && status->ExitedWith(0)) {
      EXPECT_EQ(game.Stderr(), "") << "the flip did no harm" << (proxy.Done() ? "" : " (it was never reached)");
      return;
    }
  }
  tell(status);
  EXPECT_TRUE(EndedInOneLine(status, game.Stderr()));
}

class XProxy : public FaultTest, public ::testing::WithParamInterface<ProxyRun> {};

TEST_P(XProxy, DamageBetweenTheGameAndXvfbEndsInOneLineOrDoesNoHarm) {
  e2e::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start(work_dir_, "800x600x24", 10s)) << xvfb.Error();
  ASSERT_TRUE(listener_.OpenXDisplay()) << "no free X display number from 7000";
  const Damage damage = DamageOf(GetParam().What, GetParam().Seed, 12000, 2000);
  Proxy proxy("/tmp/.X11-unix/X" + xvfb.DisplayName().substr(1), damage);
  ASSERT_NO_FATAL_FAILURE(server_.Start(listener_, proxy.Behaviour()));
  ASSERT_NO_FATAL_FAILURE(StartGame({"DISPLAY=" + listener_.Address}));
  // The game's window may go while the test looks at it.
  xdriver::Connection::IgnoreErrors();
  xdriver::Connection screen(xvfb.DisplayName());
  ASSERT_TRUE(screen.IsOpen()) << "cannot open " << xvfb.DisplayName();
  const pid_t pid = game_.Pid();
  ExpectAnEnding(damage, game_, proxy,
                 [&] { return screen.FindViewable([&](xdriver::WindowId w) { return screen.HasPid(w, pid); }) != 0; });
  game_.Kill();
  server_.Stop();
}

INSTANTIATE_TEST_SUITE_P(Seeded, XProxy, ::testing::ValuesIn(Runs()), RunName);

class WaylandProxy : public e2e::wayland::WaylandDesktopTest, public ::testing::WithParamInterface<ProxyRun> {
 protected:
  void TearDown() override {
    vorrex_.Kill();
    server_.Stop();
    WaylandDesktopTest::TearDown();
  }
  Listener listener_;
  Server server_;
  ChildProcess vorrex_;
};

TEST_P(WaylandProxy, DamageBetweenTheGameAndSwayEndsInOneLineOrDoesNoHarm) {
  const e2e::wayland::Session& session = TheSession();
  ASSERT_TRUE(listener_.OpenWaylandSocket(session.WorkDir / "proxy-0")) << "cannot listen in " << session.WorkDir;
  const Damage damage = DamageOf(GetParam().What, GetParam().Seed, 2000, 600);
  Proxy proxy((session.RuntimeDir / session.WaylandDisplay).string(), damage);
  ASSERT_NO_FATAL_FAILURE(server_.Start(listener_, proxy.Behaviour()));
  ASSERT_TRUE(vorrex_.Start({VORREX_EXECUTABLE}, GameEnvironment({"WAYLAND_DISPLAY=" + listener_.Address}),
                            session.WorkDir / "proxied-vorrex"))
      << "cannot start " << VORREX_EXECUTABLE;
  ExpectAnEnding(damage, vorrex_, proxy, [&] { return GameWindow().has_value(); });
}

INSTANTIATE_TEST_SUITE_P(Seeded, WaylandProxy, ::testing::ValuesIn(Runs()), RunName);

}  // namespace
