#include "toolkit/x11/x11_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
// xcb-xkb's header is C, and names some fields "explicit".
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_field
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/errors.h"
#include "toolkit/x11/x11_input.h"
#include "toolkit/x11/pixels.h"
#include "toolkit/x11/scale_and_exposures.h"
#include "toolkit/x11/server_data.h"
#include "toolkit/x11/startup_notification.h"

namespace toolkit {

namespace {

// The atoms of the window's properties and of the window manager's
// messages, interned in one batch.
enum AtomName : std::size_t {
  WmProtocols,
  WmDeleteWindow,
  NetWmPing,
  NetWmName,
  Utf8String,
  NetWmPid,
  NetWmIcon,
  NetWmState,
  NetWmStateSkipTaskbar,
  NetWmStateSkipPager,
  NetWmWindowType,
  NetWmWindowTypeNormal,
  MotifWmHints,
  NetSupportingWmCheck,
  NetActiveWindow,
  NetStartupId,
  NetStartupInfoBegin,
  NetStartupInfo,
  AtomCount
};
constexpr std::array<const char*, AtomCount> AtomNames = {"WM_PROTOCOLS",
                                                          "WM_DELETE_WINDOW",
                                                          "_NET_WM_PING",
                                                          "_NET_WM_NAME",
                                                          "UTF8_STRING",
                                                          "_NET_WM_PID",
                                                          "_NET_WM_ICON",
                                                          "_NET_WM_STATE",
                                                          "_NET_WM_STATE_SKIP_TASKBAR",
                                                          "_NET_WM_STATE_SKIP_PAGER",
                                                          "_NET_WM_WINDOW_TYPE",
                                                          "_NET_WM_WINDOW_TYPE_NORMAL",
                                                          "_MOTIF_WM_HINTS",
                                                          "_NET_SUPPORTING_WM_CHECK",
                                                          "_NET_ACTIVE_WINDOW",
                                                          "_NET_STARTUP_ID",
                                                          "_NET_STARTUP_INFO_BEGIN",
                                                          "_NET_STARTUP_INFO"};

// The window's class, instance and class name both: window lists match it
// with the desktop entry's StartupWMClass.
constexpr char WindowClass[] = "vorrex\0vorrex";

// ICCCM's WM_HINTS: the window takes the keyboard focus when it is given
// (InputHint), and starts in the normal state (StateHint).
constexpr std::uint32_t InputHint = 1, StateHint = 2, NormalState = 1;
// ICCCM's WM_NORMAL_HINTS: a fixed size, and a position that is the window's
// own whatever frame a window manager puts around it. No position flag: the
// window manager places the window as it places new windows.
constexpr std::uint32_t MinSizeHint = 16, MaxSizeHint = 32, WinGravityHint = 512, StaticGravity = 10;
// _MOTIF_WM_HINTS: its decorations field is set, to none.
constexpr std::uint32_t MotifDecorationsHint = 2;

constexpr std::uint32_t WindowEvents =
    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
    XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
    XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;

const char* const LostDisplay = "lost the connection to the display";

// The most of a part that one PutImage request carries.
constexpr std::size_t StripBytes = 64 * 1024;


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

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// Replies and events come in memory that xcb allocates with malloc.
struct Free {
  void operator()(void* memory) const { std::free(memory); }
};
template <class Reply>
using Owned = std::unique_ptr<Reply, Free>;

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

class X11Backend final : public Backend {
 public:
  X11Backend()
      : connection_(Connect(screen_number_)),
        c_(connection_.get()),
        screen_(ScreenOf(c_, screen_number_)),
        writer_(FormatOf(c_, screen_)) {
    // The launcher's start-up notification is this program's to end; a
    // program it starts must not inherit it.
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id != nullptr) {
      startup_id_ = id;
      unsetenv("DESKTOP_STARTUP_ID");
    }
    // Everything the window needs from the server, asked at once: the
    // answers come while the program loads its font and builds its widgets,
    // and ShowWindow takes them.
    xcb_prefetch_extension_data(c_, &xcb_shm_id);
    xcb_prefetch_extension_data(c_, &xcb_xkb_id);
    for (std::size_t i = 0; i < AtomCount; ++i) {
      atom_cookies_[i] = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(AtomNames[i])), AtomNames[i]);
    }
    // Up to 1 MiB of resources; a desktop's are a few hundred bytes.
    resources_cookie_ = xcb_get_property(c_, 0, screen_.root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1U << 18);
    keyboard_cookie_ = AskKeyboardMap();
    // Asked last: once its answer has come, so have all of the above.
    last_asked_ = xcb_get_input_focus(c_).sequence;
    xcb_flush(c_);
  }

  ~X11Backend() override {
    // Ending the connection frees everything the server holds for us; a
    // window that another program destroyed is not waited for.
    if (shared_ != nullptr) shmdt(shared_);
  }

  void ShowWindow(const Color* first_frame, int width, int height, const char* title, const Image* icon) override {
    TakeStartReplies();
    const std::string dpi = ResourceValue(resources_, "Xft.dpi", "Xft.Dpi");
    scale_ = DesktopScaleFactor(std::getenv("GDK_SCALE"), dpi.empty() ? nullptr : dpi.c_str(), screen_.width_in_pixels,
                                screen_.height_in_pixels, width, height);
    image_width_ = width * scale_;
    image_height_ = height * scale_;
    bytes_per_line_ = writer_.BytesPerLine(image_width_);

    const std::uint32_t no_exposures = 0;
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, screen_.root, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    background_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen_.root_depth, background_, screen_.root, Size(image_width_), Size(image_height_));
    // Never above or left of the screen's top-left, so that the title bar can
    // always be reached; a window manager places the window itself.
    const int x = std::max(0, (screen_.width_in_pixels - image_width_) / 2);
    const int y = std::max(0, (screen_.height_in_pixels - image_height_) / 2);
    // The first frame is the window's background: the server shows it the
    // moment the window maps, and the first Expose lets it go.
    const std::array<std::uint32_t, 2> attributes = {background_, WindowEvents};
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, screen_.root_depth, window_, screen_.root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), Size(image_width_), Size(image_height_), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_.root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
                      attributes.data());
    // Before the map, so that the window manager finds them when it first looks.
    SetProperties(width, height, title, icon);
    AttachSharedImage();
    const Rect whole{0, 0, width, height};
    PutInRequests(background_, first_frame, width, whole);
    input_.SetWindow(window_, scale_);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
    shown_ = true;
  }

  bool PollEvent(Event& event) override {
    while (input_.Empty()) {
      if (!TakeNextEvent()) return false;
    }
    return input_.Pop(event);
  }

  bool WaitEvent() override {
    while (input_.Empty()) {
      if (TakeNextEvent()) continue;
      xcb_flush(c_);
      pollfd connection{xcb_get_file_descriptor(c_), POLLIN, 0};
      // A signal that does not end the program only cuts the wait short.
      if (poll(&connection, 1, -1) < 0 && errno != EINTR) Fail(LostDisplay);
    }
    return true;
  }

  // Only the changed parts travel, with no wait for the server: a tick
  // changes a few cells of the frame.
  void Present(const Color* pixels, int width, int height, std::span<const Rect> changed) override {
    if (window_ == 0 || gone_) return;
    Send(pixels, width, changed, {0, 0, width, height});
    xcb_flush(c_);
  }

  void Sleep(int milliseconds) override {
    if (milliseconds <= 0) return;
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal that does not end the program cuts the sleep short; the rest is slept.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
  }

  // Where the window was at the last pointer event: the pointer's position
  // on the screen less its position in the window. A move asks as it
  // begins, right after its press, so that needs no round trip.
  Point WindowPosition() const override {
    if (const auto origin = input_.Origin()) return *origin;
    const Owned<xcb_translate_coordinates_reply_t> reply(
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window_, screen_.root, 0, 0), nullptr));
    return reply != nullptr ? Point{reply->dst_x, reply->dst_y} : Point{};
  }

  void MoveWindowTo(Point top_left) override {
    if (window_ == 0 || gone_) return;
    const std::array<std::uint32_t, 2> position = {static_cast<std::uint32_t>(top_left.X),
                                                   static_cast<std::uint32_t>(top_left.Y)};
    xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position.data());
    xcb_flush(c_);
  }

  // On X11 the program moves its window itself.
  void SetMoveRegion(bool (*)(float x, float y)) override {}

  std::uintptr_t NativeHandle() const override { return window_; }

 private:
  static std::uint16_t Size(int pixels) { return static_cast<std::uint16_t>(pixels); }

  xcb_get_keyboard_mapping_cookie_t AskKeyboardMap() {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    return xcb_get_keyboard_mapping(c_, setup->min_keycode,
                                    static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
  }

  // Which keycodes are arrow keys, from the first keysym of each.
  void TakeKeyboardMap(xcb_get_keyboard_mapping_cookie_t cookie) {
    const Owned<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(c_, cookie, nullptr));
    if (reply == nullptr) {
      input_.SetKeyboardMap({}, 0, 0);
      return;
    }
    const auto length = static_cast<std::size_t>(std::max(xcb_get_keyboard_mapping_keysyms_length(reply.get()), 0));
    input_.SetKeyboardMap({xcb_get_keyboard_mapping_keysyms(reply.get()), length}, reply->keysyms_per_keycode,
                          xcb_get_setup(c_)->min_keycode);
  }

  // Waits for the answers to what the constructor asked, for as long as
  // start-up waits for an answer.
  void AwaitStartReplies() {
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

  // The answers to what the constructor asked.
  void TakeStartReplies() {
    AwaitStartReplies();
    for (std::size_t i = 0; i < AtomCount; ++i) {
      const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, atom_cookies_[i], nullptr));
      atoms_[i] = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    const Owned<xcb_get_property_reply_t> resources(xcb_get_property_reply(c_, resources_cookie_, nullptr));
    if (resources != nullptr && resources->format == 8) {
      resources_.assign(static_cast<const char*>(xcb_get_property_value(resources.get())),
                        PropertyBytes(resources->value_len, resources->format, resources->length));
    }
    TakeKeyboardMap(keyboard_cookie_);
    // Needed only at the first Expose, which comes after its answer.
    window_manager_cookie_ = xcb_get_property(c_, 0, screen_.root, atoms_[NetSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1);
    // Held keys come as one press and one release: X's auto-repeat sends
    // more presses, not releases between them. Nothing waits for the answers.
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c_, &xcb_xkb_id);
    if (xkb != nullptr && xkb->present != 0) {
      xcb_discard_reply(c_, xcb_xkb_use_extension(c_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION).sequence);
      xcb_discard_reply(
          c_, xcb_xkb_per_client_flags(c_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                       XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0)
                  .sequence);
    }
  }

  void SetProperty(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::size_t count, const void* data) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, property, type, format, static_cast<std::uint32_t>(count),
                        data);
  }

  void SetProperties(int width, int height, const char* title, const Image* icon) {
    const std::size_t title_length = std::strlen(title);
    SetProperty(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title_length, title);
    SetProperty(atoms_[NetWmName], atoms_[Utf8String], 8, title_length, title);
    SetProperty(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof WindowClass, WindowClass);
    const std::array<xcb_atom_t, 2> protocols = {atoms_[WmDeleteWindow], atoms_[NetWmPing]};
    SetProperty(atoms_[WmProtocols], XCB_ATOM_ATOM, 32, protocols.size(), protocols.data());
    // _NET_WM_PID names a process on the machine that WM_CLIENT_MACHINE names.
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    SetProperty(atoms_[NetWmPid], XCB_ATOM_CARDINAL, 32, 1, &pid);
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0) {
      SetProperty(XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, std::strlen(host), host);
    }
    // Flags, input, initial state, icon pixmap and window, icon x and y, icon mask, window group.
    const std::array<std::uint32_t, 9> wm_hints = {InputHint | StateHint, 1, NormalState, 0, 0, 0, 0, 0, 0};
    SetProperty(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, wm_hints.size(), wm_hints.data());
    // Flags, x, y, width, height, the least and the largest width and height,
    // their steps, the aspect ratios, the base size, the gravity.
    const auto w = static_cast<std::uint32_t>(width * scale_), h = static_cast<std::uint32_t>(height * scale_);
    const std::array<std::uint32_t, 18> size_hints = {
        MinSizeHint | MaxSizeHint | WinGravityHint, 0, 0, 0, 0, w, h, w, h, 0, 0, 0, 0, 0, 0, 0, 0, StaticGravity};
    SetProperty(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, size_hints.size(), size_hints.data());
    // Flags, functions, decorations, input mode, status.
    const std::array<std::uint32_t, 5> motif_hints = {MotifDecorationsHint, 0, 0, 0, 0};
    SetProperty(atoms_[MotifWmHints], atoms_[MotifWmHints], 32, motif_hints.size(), motif_hints.data());
    const std::array<xcb_atom_t, 2> states = {atoms_[NetWmStateSkipTaskbar], atoms_[NetWmStateSkipPager]};
    SetProperty(atoms_[NetWmState], XCB_ATOM_ATOM, 32, states.size(), states.data());
    SetProperty(atoms_[NetWmWindowType], XCB_ATOM_ATOM, 32, 1, &atoms_[NetWmWindowTypeNormal]);
    // Ties the window to the launch, for the window manager.
    if (!startup_id_.empty()) {
      SetProperty(atoms_[NetStartupId], atoms_[Utf8String], 8, startup_id_.size(), startup_id_.data());
    }
    if (icon != nullptr && !icon->Pixels.empty()) {
      // Width, height, then the pixels as opaque ARGB.
      std::vector<std::uint32_t> image = {static_cast<std::uint32_t>(icon->Width),
                                          static_cast<std::uint32_t>(icon->Height)};
      for (const Color pixel : icon->Pixels) image.push_back(0xFF000000U | pixel);
      SetProperty(atoms_[NetWmIcon], XCB_ATOM_CARDINAL, 32, image.size(), image.data());
    }
  }

  // Memory that the server reads the presents' pixels from, where it can
  // reach this process's memory: a display across a network or a container
  // has MIT-SHM but refuses the segment. Nothing waits for the answer: the
  // first present takes it, and by then the first Expose has come after it.
  void AttachSharedImage() {
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c_, &xcb_shm_id);
    if (shm == nullptr || shm->present == 0) return;
    // A quarter of the window: a tick presents a few cells, and only the
    // pages written are ever in memory; a whole frame goes in requests.
    const std::size_t size =
        std::max(StripBytes, static_cast<std::size_t>(bytes_per_line_) * static_cast<std::size_t>(image_height_) / 4);
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return;
    void* memory = shmat(id, nullptr, 0);
    // Linux lets the server attach a segment marked for removal: it goes
    // once both sides have let go of it, also when the program is killed.
    shmctl(id, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1)) return;
    shared_ = static_cast<std::uint8_t*>(memory);
    shared_size_ = size;
    segment_ = xcb_generate_id(c_);
    attach_ = xcb_shm_attach_checked(c_, segment_, static_cast<std::uint32_t>(id), 1);
    attach_pending_ = true;
    completion_event_ = static_cast<std::uint8_t>(shm->first_event + XCB_SHM_COMPLETION);
  }

  // Whether the shared image can take a present now: the server has
  // attached it and has read the last present out of it (its completion
  // event has come).
  bool SharedImageFree() {
    if (attach_pending_) {
      attach_pending_ = false;
      if (const Owned<xcb_generic_error_t> refused(xcb_request_check(c_, attach_)); refused != nullptr) {
        shmdt(shared_);
        shared_ = nullptr;
      }
    }
    return shared_ != nullptr && !segment_busy_;
  }

  // The bytes of a part in an image of its own.
  std::size_t BytesOf(const Rect& part) const {
    if (part.Empty()) return 0;
    return static_cast<std::size_t>(writer_.BytesPerLine(part.Width * scale_)) *
           static_cast<std::size_t>(part.Height * scale_);
  }

  // Sends the changed parts of a frame width pixels wide to the window:
  // each part an image of its own, one after the other in the shared image
  // where it is free and they fit, otherwise in the requests themselves.
  void Send(const Color* pixels, int width, std::span<const Rect> parts, const Rect& whole) {
    std::size_t bytes = 0;
    for (const Rect& part : parts) bytes += BytesOf(Intersect(part, whole));
    const bool shared = bytes <= shared_size_ && SharedImageFree();
    std::size_t offset = 0;
    Rect last{};
    for (const Rect& changed : parts) {
      const Rect part = Intersect(changed, whole);
      if (part.Empty()) continue;
      if (!shared) {
        PutInRequests(window_, pixels, width, part);
        continue;
      }
      if (!last.Empty()) offset += PutShared(last, offset, false);
      writer_.Write(pixels, width, part, scale_, shared_ + offset, writer_.BytesPerLine(part.Width * scale_), 0, 0);
      last = part;
    }
    // One completion event for the whole present.
    if (!last.Empty()) PutShared(last, offset, true);
  }

  // Puts the part's image at offset in the shared image; its size in bytes.
  std::size_t PutShared(const Rect& part, std::size_t offset, bool tell_completion) {
    const std::uint16_t width = Size(part.Width * scale_), height = Size(part.Height * scale_);
    xcb_shm_put_image(c_, window_, gc_, width, height, 0, 0, width, height, static_cast<std::int16_t>(part.X * scale_),
                      static_cast<std::int16_t>(part.Y * scale_), screen_.root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
                      tell_completion ? 1 : 0, segment_, static_cast<std::uint32_t>(offset));
    if (tell_completion) segment_busy_ = true;
    return BytesOf(part);
  }

  // A part in PutImage requests of rows, each at most StripBytes (and the
  // server's largest request), so that the strip they are written into
  // stays small.
  void PutInRequests(xcb_drawable_t to, const Color* pixels, int width, const Rect& part) {
    const int row_bytes = writer_.BytesPerLine(part.Width * scale_);
    const std::size_t most = std::min(
        StripBytes, std::size_t{xcb_get_setup(c_)->maximum_request_length} * 4 - sizeof(xcb_put_image_request_t));
    const int rows = std::clamp(static_cast<int>(most / static_cast<std::size_t>(row_bytes * scale_)), 1, part.Height);
    const std::size_t strip_bytes = static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(rows * scale_);
    if (strip_bytes > strip_size_) {
      strip_ = std::make_unique_for_overwrite<std::uint8_t[]>(strip_bytes);
      strip_size_ = strip_bytes;
    }
    for (int top = part.Y; top < part.Y + part.Height; top += rows) {
      const Rect strip{part.X, top, part.Width, std::min(rows, part.Y + part.Height - top)};
      writer_.Write(pixels, width, strip, scale_, strip_.get(), row_bytes, 0, 0);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, to, gc_, Size(strip.Width * scale_), Size(strip.Height * scale_),
                    static_cast<std::int16_t>(strip.X * scale_), static_cast<std::int16_t>(strip.Y * scale_), 0,
                    screen_.root_depth, static_cast<std::uint32_t>(row_bytes * strip.Height * scale_), strip_.get());
    }
  }

  // Reads the next event from the connection into the queue of the
  // toolkit's events; false when none has come.
  bool TakeNextEvent() {
    Owned<xcb_generic_event_t> event(xcb_poll_for_event(c_));
    if (event == nullptr) {
      if (xcb_connection_has_error(c_) != 0) Fail(LostDisplay);
      return false;
    }
    Translate(*event);
    return true;
  }

  // Hands an event read from the connection to the input, or does what it asks.
  void Translate(const xcb_generic_event_t& x) {
    const std::uint8_t type = x.response_type & 0x7F;
    if (type != 0 && input_.Take(x)) return;
    switch (type) {
      case 0: Refused(reinterpret_cast<const xcb_generic_error_t&>(x)); return;
      case XCB_EXPOSE: {
        const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(x);
        if (expose.window != window_) return;
        if (background_ != 0) exposed_.push_back({expose.x, expose.y, expose.width, expose.height});
        if (expose.count != 0) return;
        if (!keyboard_asked_) {
          // Now that it shows.
          keyboard_asked_ = true;
          TakeKeyboard();
          EndStartupNotification();
        }
        // A window that stays partly covered could gather exposures without
        // end: after a few dozen the start-up picture is long painted over.
        if (background_ != 0 && (exposed_.size() >= MostExposuresKept || Covers(exposed_, PartOnTheScreen()))) {
          DropBackground();
        }
        xcb_flush(c_);
        input_.Expose();
        return;
      }
      case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<const xcb_destroy_notify_event_t&>(x).window == window_) WindowGone();
        return;
      case XCB_CLIENT_MESSAGE: TakeMessage(reinterpret_cast<const xcb_client_message_event_t&>(x)); return;
      case XCB_MAPPING_NOTIFY:
        if (reinterpret_cast<const xcb_mapping_notify_event_t&>(x).request == XCB_MAPPING_KEYBOARD) {
          TakeKeyboardMap(AskKeyboardMap());
        }
        return;
      default:
        // The server has read the last present out of the shared image.
        if (completion_event_ != 0 && type == completion_event_) segment_busy_ = false;
        return;
    }
  }

  void TakeMessage(const xcb_client_message_event_t& message) {
    if (message.window != window_ || message.format != 32 || message.type != atoms_[WmProtocols]) return;
    const xcb_atom_t protocol = message.data.data32[0];
    if (protocol == atoms_[WmDeleteWindow]) {
      input_.Close();
    } else if (protocol == atoms_[NetWmPing]) {
      // The window manager asks whether the program still answers.
      xcb_client_message_event_t pong = message;
      pong.response_type = XCB_CLIENT_MESSAGE;
      pong.window = screen_.root;
      SendToWindowManager(pong);
      xcb_flush(c_);
    }
  }

  // The part of the window that the screen can show: the server exposes no
  // more than that where no compositor keeps the whole window.
  Rect PartOnTheScreen() const {
    const Point at = WindowPosition();
    return Intersect({0, 0, image_width_, image_height_},
                     {-at.X, -at.Y, screen_.width_in_pixels, screen_.height_in_pixels});
  }

  // The server has painted the first frame wherever the window shows; from
  // here on the program paints, and the server need not keep a copy. Not
  // before: a window manager may map its frame small and then grow it
  // (KWin does), and every part exposed after the background was dropped
  // would show black until the next present.
  void DropBackground() {
    if (background_ == 0) return;
    exposed_ = {};
    const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXMAP, &none);
    xcb_free_pixmap(c_, background_);
    background_ = 0;
  }

  // A window kept out of the task bar gets no keyboard focus by itself: now
  // that it shows, it asks the window manager to make it the active window,
  // or where there is none takes the focus itself.
  void TakeKeyboard() {
    const Owned<xcb_get_property_reply_t> window_manager(xcb_get_property_reply(c_, window_manager_cookie_, nullptr));
    if (window_manager == nullptr || xcb_get_property_value_length(window_manager.get()) == 0) {
      // Refused only when the window no longer shows: then it needs no keys.
      xcb_discard_reply(
          c_, xcb_set_input_focus_checked(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME).sequence);
      return;
    }
    xcb_client_message_event_t activate{};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = window_;
    activate.type = atoms_[NetActiveWindow];
    activate.data.data32[0] = 1;  // asked by the program itself, not by a pager
    SendToWindowManager(activate);
  }

  // The first frame shows: the launcher that started the program may stop
  // its busy cursor.
  void EndStartupNotification() {
    if (startup_id_.empty()) return;
    bool first = true;
    for (const auto& piece : StartupMessagePieces(StartupRemoveMessage(startup_id_))) {
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 8;
      message.window = window_;
      message.type = atoms_[first ? NetStartupInfoBegin : NetStartupInfo];
      std::memcpy(message.data.data8, piece.data(), piece.size());
      xcb_send_event(c_, 0, screen_.root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&message));
      first = false;
    }
    startup_id_.clear();
  }

  void SendToWindowManager(const xcb_client_message_event_t& message) {
    xcb_send_event(c_, 0, screen_.root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
  }

  // Another program destroyed the window: the game ends as with the close box.
  void WindowGone() {
    gone_ = true;
    input_.Close();
  }

  // Requests on the window after another program destroyed it fail, and
  // the DestroyNotify that follows ends the game. Any other refusal is a
  // fault of the program, told in one line.
  void Refused(const xcb_generic_error_t& error) {
    if ((error.error_code == XCB_WINDOW || error.error_code == XCB_DRAWABLE) && window_ != 0 &&
        error.resource_id == window_) {
      if (!gone_) WindowGone();
      return;
    }
    Fail("the X server refused a request: " + ErrorName(error.error_code) + " (request " +
         std::to_string(int{error.major_code}) + "." + std::to_string(int{error.minor_code}) + ")");
  }

  // A fault read from the connection: a start-up fault until the window
  // has been shown, a fault of play from then on.
  [[noreturn]] void Fail(const std::string& why) const {
    if (!shown_) throw StartupError(why);
    throw PlayError(why);
  }

  int screen_number_ = 0;
  Connection connection_;
  xcb_connection_t* c_;
  xcb_screen_t& screen_;
  PixelWriter writer_;

  std::array<xcb_intern_atom_cookie_t, AtomCount> atom_cookies_{};
  xcb_get_property_cookie_t resources_cookie_{};
  xcb_get_keyboard_mapping_cookie_t keyboard_cookie_{};
  unsigned int last_asked_ = 0;
  std::array<xcb_atom_t, AtomCount> atoms_{};
  std::string resources_;
  xcb_get_property_cookie_t window_manager_cookie_{};

  xcb_window_t window_ = 0;
  xcb_pixmap_t background_ = 0;
  static constexpr std::size_t MostExposuresKept = 64;
  std::vector<Rect> exposed_;  // the parts exposed while the background shows
  bool keyboard_asked_ = false;
  // DESKTOP_STARTUP_ID, until the window shows.
  std::string startup_id_;
  xcb_gcontext_t gc_ = 0;
  bool gone_ = false;
  // ShowWindow has mapped the window: the program is past its start-up.
  bool shown_ = false;
  int scale_ = 1;
  int image_width_ = 0, image_height_ = 0, bytes_per_line_ = 0;

  // The shared image.
  xcb_shm_seg_t segment_ = 0;
  std::uint8_t* shared_ = nullptr;
  std::size_t shared_size_ = 0;
  xcb_void_cookie_t attach_{};
  bool attach_pending_ = false;
  std::uint8_t completion_event_ = 0;
  bool segment_busy_ = false;
  // Rows of a part that goes in the requests themselves.
  std::unique_ptr<std::uint8_t[]> strip_;
  std::size_t strip_size_ = 0;

  // The pointer and the keyboard, and the window's events not yet taken.
  X11Input input_;
};

}  // namespace

std::unique_ptr<Backend> OpenX11Backend() {
  return std::make_unique<X11Backend>();
}

}  // namespace toolkit
