#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "toolkit/errors.h"
#include "toolkit/x11/server_data.h"
#include "toolkit/x11/x11_window.h"

namespace toolkit::x11 {

namespace {
const char* const LostDisplay = "lost the connection to the display";
}  // namespace

std::string DisplayName() {
  const char* display = std::getenv("DISPLAY");
  return std::string("\"") + (display != nullptr ? display : "") + "\"";
}

// The core protocol's names of its errors, by code.
std::string ErrorName(std::uint8_t code) {
  static constexpr std::array<const char*, 18> Names = {
      "",          "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  if (code > 0 && code < Names.size()) return Names[code];
  return "error " + std::to_string(int{code});
}

namespace {

// Ends start-up from a timer while xcb_connect waits: xcb_connect has no
// time limit of its own and goes on waiting through signals, and libXau
// reads an endless authority file for ever, so only the process can end
// that wait. A timer whose handler writes the line made beforehand and
// exits (both safe in a handler) covers every step inside it (the name
// lookup, the socket's connect, the authority file, the setup) without
// rewriting xcb's connection code; it runs for that call alone, and every
// later wait of start-up polls with a deadline instead.
class ConnectWatch {
 public:
  // stderr_fd: where the line goes while descriptor 2 is captured.
  ConnectWatch(const std::string& line, int stderr_fd) {
    const std::string text = "vorrex: " + line + "\n";
    length_ = std::min(text.size(), sizeof line_);
    std::memcpy(line_, text.data(), length_);
    fd_ = stderr_fd;
    struct sigaction action {};
    action.sa_handler = Expired;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &before_);
    alarm(StartupAnswerSeconds);
  }
  ~ConnectWatch() {
    alarm(0);
    sigaction(SIGALRM, &before_, nullptr);
  }
  ConnectWatch(const ConnectWatch&) = delete;
  ConnectWatch& operator=(const ConnectWatch&) = delete;

 private:
  static void Expired(int) {
    const ssize_t written = write(fd_, line_, length_);
    static_cast<void>(written);
    _exit(1);
  }
  static inline char line_[256];
  static inline std::size_t length_ = 0;
  static inline int fd_ = 2;
  struct sigaction before_ {};
};

// What xcb writes on descriptor 2 while it connects: on a refusal it writes
// the server's reason there itself, on a line of its own, and keeps nothing
// of it. The reason belongs in the program's own line.
class CapturedStderr {
 public:
  CapturedStderr() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(ends[1], 2) < 0) {
      close(ends[0]);
      close(ends[1]);
      if (saved_ >= 0) close(saved_);
      saved_ = -1;
      return;
    }
    close(ends[1]);
    read_end_ = ends[0];
  }
  ~CapturedStderr() { Restore(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Where the program's own stderr is meanwhile.
  int Original() const { return saved_ >= 0 ? saved_ : 2; }
  // Gives descriptor 2 back; what was written meanwhile, at most a pipe's
  // worth (xcb's reason is at most 255 bytes).
  std::string Restore() {
    std::string text;
    if (saved_ < 0) return text;
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    char bytes[512];
    for (ssize_t got; (got = read(read_end_, bytes, sizeof bytes)) > 0;) text.append(bytes, static_cast<std::size_t>(got));
    close(read_end_);
    read_end_ = -1;
    return text;
  }

 private:
  int saved_ = -1, read_end_ = -1;
};

// xcb's reason for a connection it could not make.
std::string WhyNotConnected(int error) {
  switch (error) {
    case XCB_CONN_CLOSED_PARSE_ERR: return "DISPLAY names no display";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "it has no such screen";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    default: return "no server answers there, or it closed the connection";
  }
}

// libXau reads the file that XAUTHORITY names until it ends: a device or a
// pipe there would keep start-up reading for ever.
void CheckAuthorityFile() {
  const char* name = std::getenv("XAUTHORITY");
  struct stat file {};
  if (name == nullptr || *name == '\0' || stat(name, &file) != 0) return;
  if (!S_ISREG(file.st_mode)) {
    throw StartupError(std::string("XAUTHORITY names \"") + OneLine(name) +
                       "\", which is not a file of X authorities");
  }
}

}  // namespace

Connection Connect(int& screen_number) {
  CheckAuthorityFile();
  const std::string display = DisplayName();
  CapturedStderr captured;
  Connection connection;
  {
    const ConnectWatch watch("the display " + display + " did not answer within " +
                                 std::to_string(StartupAnswerSeconds) + " s",
                             captured.Original());
    connection.reset(xcb_connect(nullptr, &screen_number));
  }
  const std::string said = OneLine(captured.Restore());
  if (const int error = xcb_connection_has_error(connection.get()); error != 0) {
    throw StartupError("cannot open the display " + display + ": " +
                       (!said.empty() ? "the server says: " + said : WhyNotConnected(error)));
  }
  // xcb has read 8 bytes and the length that they give; the lists inside
  // are walked by their own counts, which must fit in that.
  const auto* setup = xcb_get_setup(connection.get());
  const std::size_t bytes = 8 + std::size_t{setup->length} * 4;
  if (!SetupFits({reinterpret_cast<const std::uint8_t*>(setup), bytes})) {
    throw StartupError("the display " + display + " sent a setup whose lists do not fit in its " +
                       std::to_string(bytes) + " bytes");
  }
  return connection;
}

xcb_screen_t& ScreenOf(xcb_connection_t* connection, int number) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
    if (i == number) return *screens.data;
  }
  throw StartupError("the display " + DisplayName() + " has no screen " + std::to_string(number));
}

// How the server wants the pixels of the screen's own visual; throws when
// that visual cannot show the game's colours.
PixelFormat FormatOf(xcb_connection_t* connection, const xcb_screen_t& screen) {
  const int depth = screen.root_depth;
  if (depth < 15) {
    throw StartupError("the display has " + std::to_string(depth) +
                       " bits per pixel and cannot show the game's colours; it needs 15 or more");
  }
  const xcb_visualtype_t* visual = nullptr;
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0 && visual == nullptr;
       xcb_depth_next(&depths)) {
    if (depths.data->depth != depth) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen.root_visual) visual = visuals.data;
    }
  }
  if (visual == nullptr ||
      (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)) {
    throw StartupError("the display's colours are a palette, which cannot show the game's colours");
  }
  const xcb_setup_t* setup = xcb_get_setup(connection);
  PixelFormat format;
  format.Depth = depth;
  format.BitsPerPixel = 0;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats)) {
    if (formats.data->depth != depth) continue;
    format.BitsPerPixel = formats.data->bits_per_pixel;
    format.ScanlinePad = formats.data->scanline_pad;
  }
  if (format.BitsPerPixel != 16 && format.BitsPerPixel != 24 && format.BitsPerPixel != 32) {
    throw StartupError("the display keeps " + std::to_string(format.BitsPerPixel) +
                       " bits for a pixel, which the game cannot draw");
  }
  format.MostSignificantFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  format.RedMask = visual->red_mask;
  format.GreenMask = visual->green_mask;
  format.BlueMask = visual->blue_mask;
  return format;
}

bool X11Backend::PollEvent(Event& event) {
  while (input_.Empty()) {
    if (!TakeNextEvent()) return false;
  }
  return input_.Pop(event);
}

bool X11Backend::WaitEvent() {
  while (input_.Empty()) {
    if (TakeNextEvent()) continue;
    xcb_flush(c_);
    pollfd connection{xcb_get_file_descriptor(c_), POLLIN, 0};
    // A signal that does not end the program only cuts the wait short.
    if (poll(&connection, 1, -1) < 0 && errno != EINTR) Fail(LostDisplay);
  }
  return true;
}

void X11Backend::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal that does not end the program cuts the sleep short; the rest is slept.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

void X11Backend::AwaitStartReplies() {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += StartupAnswerSeconds;
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c_, last_asked_, &reply, &error) != 0) {
      std::free(reply);
      std::free(error);
      if (xcb_connection_has_error(c_) != 0) throw StartupError(LostDisplay);
      return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left_ms =
        (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
    if (left_ms <= 0) {
      throw StartupError("the display " + DisplayName() + " did not answer within " +
                         std::to_string(StartupAnswerSeconds) + " s");
    }
    pollfd connection{xcb_get_file_descriptor(c_), POLLIN, 0};
    if (poll(&connection, 1, static_cast<int>(left_ms)) < 0 && errno != EINTR) throw StartupError(LostDisplay);
  }
}

bool X11Backend::TakeNextEvent() {
  Owned<xcb_generic_event_t> event(xcb_poll_for_event(c_));
  if (event == nullptr) {
    if (xcb_connection_has_error(c_) != 0) Fail(LostDisplay);
    return false;
  }
  Translate(*event);
  return true;
}

void X11Backend::Refused(const xcb_generic_error_t& error) {
  if ((error.error_code == XCB_WINDOW || error.error_code == XCB_DRAWABLE) && window_ != 0 &&
      error.resource_id == window_) {
    if (!gone_) WindowGone();
    return;
  }
  Fail("the X server refused a request: " + ErrorName(error.error_code) + " (request " +
       std::to_string(int{error.major_code}) + "." + std::to_string(int{error.minor_code}) + ")");
}

void X11Backend::Fail(const std::string& why) const {
  if (!shown_) throw StartupError(why);
  throw PlayError(why);
}

}  // namespace toolkit::x11
