#pragma once
// The X11 backend's one class, whose jobs are each in a file of its own
// beside it: x11_backend.cpp its set-up (what it asks of the server at
// once, the window it makes) and the events it reads, connection.cpp the
// connection and its faults, window_manager.cpp the talk with the window
// manager and the launcher (the window's properties, its messages, the
// focus, the window's place), presenting.cpp the pictures through MIT-SHM or
// in the requests themselves; the pointer and the keyboard are
// x11_input.h's. Included by those files alone.
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/x11/pixels.h"
#include "toolkit/x11/x11_input.h"

namespace toolkit::x11 {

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

// DISPLAY, quoted, for the program's line.
std::string DisplayName();
// The core protocol's name of an error, by its code.
std::string ErrorName(std::uint8_t code);
// Connects to the display that DISPLAY names, within StartupAnswerSeconds;
// screen_number becomes the screen it names. Throws StartupError with xcb's
// or the server's reason.
Connection Connect(int& screen_number);
xcb_screen_t& ScreenOf(xcb_connection_t* connection, int number);
// How the server wants the pixels of the screen's own visual; throws
// StartupError when that visual cannot show the game's colours.
PixelFormat FormatOf(xcb_connection_t* connection, const xcb_screen_t& screen);

class X11Backend final : public Backend {
 public:
  X11Backend();
  ~X11Backend() override;
  void ShowWindow(FrameRows& first_frame, int width, int height, const char* title, const Image* icon) override;
  bool PollEvent(Event& event) override;
  bool WaitEvent() override;

  // Only the changed parts travel, with no wait for the server: a tick
  // changes a few cells of the frame.
  void Present(const Color* pixels, int width, int height, std::span<const Rect> changed) override;
  void Sleep(int milliseconds) override;

  // Where the window was at the last pointer event: the pointer's position
  // on the screen less its position in the window. A move asks as it
  // begins, right after its press, so that needs no round trip.
  Point WindowPosition() const override;
  void MoveWindowTo(Point top_left) override;

  // On X11 the program moves its window itself.
  void SetMoveRegion(bool (*)(float x, float y)) override {}

  std::uintptr_t NativeHandle() const override { return window_; }

 private:
  static std::uint16_t Size(int pixels) { return static_cast<std::uint16_t>(pixels); }

  xcb_get_keyboard_mapping_cookie_t AskKeyboardMap();

  // Which keycodes are arrow keys, from the first keysym of each.
  void TakeKeyboardMap(xcb_get_keyboard_mapping_cookie_t cookie);

  // Waits for the answers to what the constructor asked, for as long as
  // start-up waits for an answer.
  void AwaitStartReplies();

  // The answers to what the constructor asked.
  void TakeStartReplies();
  void SetProperty(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::size_t count, const void* data);
  void SetProperties(int width, int height, const char* title, const Image* icon);

  // Memory that the server reads the presents' pixels from, where it can
  // reach this process's memory: a display across a network or a container
  // has MIT-SHM but refuses the segment. Nothing waits for the answer: the
  // first present takes it, and by then the first Expose has come after it.
  void AttachSharedImage();

  // Whether the shared image can take a present now: the server has
  // attached it and has read the last present out of it (its completion
  // event has come).
  bool SharedImageFree();

  // The bytes of a part in an image of its own.
  std::size_t BytesOf(const Rect& part) const;

  // Sends the changed parts of a frame width pixels wide to the window:
  // each part an image of its own, one after the other in the shared image
  // where it is free and they fit, otherwise in the requests themselves.
  void Send(const Color* pixels, int width, std::span<const Rect> parts, const Rect& whole);

  // Puts the part's image at offset in the shared image; its size in bytes.
  std::size_t PutShared(const Rect& part, std::size_t offset, bool tell_completion);

  // A part in PutImage requests of rows, each at most StripBytes (and the
  // server's largest request), so that the strip they are written into
  // stays small.
  void PutInRequests(xcb_drawable_t to, const Color* pixels, int width, const Rect& part);
  // The whole first frame the same way, each strip's rows drawn just
  // before they are sent.
  void PutFirstFrame(xcb_drawable_t to, FrameRows& frame, int width, int height);
  // The rows of a part that one request carries, with the strip made big
  // enough for them; and one such strip, written, in a request.
  int StripRows(const Rect& part);
  void PutStrip(xcb_drawable_t to, const Rect& strip);

  // Reads the next event from the connection into the queue of the
  // toolkit's events; false when none has come.
  bool TakeNextEvent();

  // Hands an event read from the connection to the input, or does what it asks.
  void Translate(const xcb_generic_event_t& x);
  void TakeMessage(const xcb_client_message_event_t& message);

  // The part of the window that the screen can show: the server exposes no
  // more than that where no compositor keeps the whole window.
  Rect PartOnTheScreen() const;

  // The server has painted the first frame wherever the window shows; from
  // here on the program paints, and the server need not keep a copy. Not
  // before: a window manager may map its frame small and then grow it
  // (KWin does), and every part exposed after the background was dropped
  // would show black until the next present.
  void DropBackground();

  // A window kept out of the task bar gets no keyboard focus by itself: now
  // that it shows, it asks the window manager to make it the active window,
  // or where there is none takes the focus itself.
  void TakeKeyboard();

  // The first frame shows: the launcher that started the program may stop
  // its busy cursor.
  void EndStartupNotification();
  void SendToWindowManager(const xcb_client_message_event_t& message);

  // Another program destroyed the window: the game ends as with the close box.
  void WindowGone();

  // Requests on the window after another program destroyed it fail, and
  // the DestroyNotify that follows ends the game. Any other refusal is a
  // fault of the program, told in one line.
  void Refused(const xcb_generic_error_t& error);

  // A fault read from the connection: a start-up fault until the window
  // has been shown, a fault of play from then on.
  [[noreturn]] void Fail(const std::string& why) const;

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
  xcb_timestamp_t map_time_ = XCB_CURRENT_TIME;  // the server's time as the window mapped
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

}  // namespace toolkit::x11
