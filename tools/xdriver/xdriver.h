#pragma once
// The X test driver: one connection to an X server through which the
// end-to-end tests, the probe x_probe (install checks, benchmarks) and
// the benchmark tick_period find a program's window, read its pixels, watch
// what the server shows (X DAMAGE) and send the pointer and the keys
// (XTest). Xlib stays in xdriver.cpp: its macros (None, Bool, True,
// Expose…) collide with GoogleTest's and the toolkit's names. Callers that
// need more of Xlib include it in their own source and use Raw().
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace xdriver {

// X window ids.
using WindowId = unsigned long;

// A rectangle on the screen or in a window.
struct Area {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool Touches(const Area& other) const {
    return X < other.X + other.Width && other.X < X + Width && Y < other.Y + other.Height && other.Y < Y + Height;
  }
  bool Contains(int x, int y) const { return x >= X && y >= Y && x < X + Width && y < Y + Height; }
};

// Pixels read back from a window, 0x00RRGGBB row by row.
struct Snapshot {
  int Left = 0, Top = 0, Width = 0, Height = 0;  // in the window's coordinates
  std::vector<std::uint32_t> Pixels;

  // x, y in the window's coordinates.
  std::uint32_t At(int x, int y) const { return Pixels[static_cast<std::size_t>((y - Top) * Width + (x - Left))]; }
};

// The keys the game is steered with, in the order of toolkit::Key.
enum class Arrow { Left, Right, Up, Down };

constexpr unsigned LeftButton = 1, RightButton = 3;

// A connection to an X server. Pointer, button and key events are queued;
// Sync sends what is queued and waits until the server has taken it, so
// that the events are on their way before the caller goes on.
class Connection {
 public:
  Connection() = default;
  // Opens display_name, or DISPLAY's display when it is empty; IsOpen()
  // says whether that worked. Programs the caller starts do not inherit
  // the connection.
  explicit Connection(const std::string& display_name);
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;

  bool IsOpen() const { return display_ != nullptr; }
  void Close();
  // For the caller's own Xlib requests.
  _XDisplay* Raw() const { return display_; }
  // Errors of our requests (a window that went away while it was read) are
  // noted instead of ending the program; for every connection of the process.
  static void IgnoreErrors();

  bool HasXTest() const;
  void Sync() const;

  // The pointer to x, y on the screen, in screen pixels.
  void MovePointer(int x, int y) const;
  // Where the server has the pointer on the screen; empty when it is on
  // another screen.
  std::optional<std::pair<int, int>> PointerPosition() const;
  // Brings the pointer onto this connection's screen from another screen of
  // the display: XTest moves it only within the screen it is on.
  void BringPointerToScreen() const;
  // Buttons as X numbers them (1 left, 3 right).
  void Button(unsigned button, bool down) const;
  // False, with nothing sent, when the keyboard has no such key.
  bool Key(Arrow key, bool down) const;
  // Any key by its keysym's name ("Alt_L", "F4"), for a desktop's shortcuts.
  bool KeyNamed(const char* keysym_name, bool down) const;
  // Gives the window the keyboard focus and waits until the server has done so.
  void Focus(WindowId window) const;
  // Turns the keyboard's auto-repeat on, to repeat a held key after delay
  // every interval.
  void SetAutoRepeat(std::chrono::milliseconds delay, std::chrono::milliseconds interval) const;

  WindowId Root() const;
  std::pair<int, int> ScreenSize() const;
  // Where x, y of the window is on the screen; empty when there is no such window.
  std::optional<std::pair<int, int>> ToScreen(WindowId window, int x = 0, int y = 0) const;
  // The window's outer corner in its parent and its size; empty when it is gone.
  std::optional<Area> Geometry(WindowId window) const;
  // The window's size; empty when it is gone.
  std::optional<std::pair<int, int>> Size(WindowId window) const;
  // The part of the window that can show, in its own coordinates: its
  // rectangle cut by each ancestor's up to the root, and so by the screen.
  // A window manager may map its frame at 1 × 1 and size it later: the
  // client inside is viewable then, but the screen shows one pixel of it.
  // Width and Height are 0 when nothing of it can show; empty when it is gone.
  std::optional<Area> ShownArea(WindowId window) const;
  std::optional<int> BorderWidth(WindowId window) const;
  // The X atom of name, made if the server has none yet.
  unsigned long Atom(const char* name) const;
  // The first max_items 32-bit items of a property of the window, whatever
  // its type; empty when it has none or its items are not 32-bit.
  std::vector<unsigned long> Property(WindowId window, const char* name, long max_items) const;

  // Depth first from the root, so that a window a window manager reparented
  // is found too: the first viewable InputOutput window that is wanted.
  WindowId FindViewable(const std::function<bool(WindowId)>& wanted) const;
  // What FindViewable asks of a window: its _NET_WM_PID, its WM_CLASS's
  // class (in any case), its WM_NAME.
  bool HasPid(WindowId window, pid_t pid) const;
  bool HasClass(WindowId window, const char* name) const;
  bool HasTitle(WindowId window, const std::string& title) const;
  // The window and every ancestor are mapped.
  bool Viewable(WindowId window) const;

  // The window's pixels in x, y, width, height of its own coordinates;
  // empty when the window cannot be read or its visual is not true colour.
  std::optional<Snapshot> Read(WindowId window, int x, int y, int width, int height) const;
  // The whole window.
  std::optional<Snapshot> Read(WindowId window) const;

 private:
  _XDisplay* display_ = nullptr;
};

// What the server reported to a ScreenWatch: a drawing in Area (in screen
// pixels), or the map of a top-level window.
struct ScreenChange {
  bool Mapped = false;
  WindowId Window = 0;  // the mapped window
  Area Damaged;
};

// Watches every picture the server shows: a DAMAGE object on the root
// reports every drawing in every window (raw rectangles: an event for each,
// with nothing to acknowledge), and the root's substructure every map of a
// top-level window. A window mapped with a background picture shows it at
// once, and X DAMAGE does not report that painting: a map is a change too.
class ScreenWatch {
 public:
  // Watches through connection's own event queue, which it then owns; Ok()
  // is false when the server has no DAMAGE extension.
  explicit ScreenWatch(const Connection& connection);
  // Stops watching and drops the events that came since the last Take.
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  bool Ok() const { return damage_ != 0; }
  bool Pending() const;
  // The changes the server has reported so far, in the order it reported them.
  std::vector<ScreenChange> Take();
  // Waits until the server reports something or timeout has passed.
  void WaitForChange(std::chrono::milliseconds timeout) const;

 private:
  const Connection& connection_;
  unsigned long damage_ = 0;
  int damage_event_ = 0;
};

// Counts the key presses and releases that the server delivers to a window,
// seen as a plain client sees them: without XKB's detectable auto-repeat a
// held key repeats as pairs of release and press. Reads through the
// connection's own event queue, which it then owns.
class KeyWatch {
 public:
  KeyWatch(const Connection& connection, WindowId window);
  ~KeyWatch();
  KeyWatch(const KeyWatch&) = delete;
  KeyWatch& operator=(const KeyWatch&) = delete;

  // The presses and the releases delivered so far.
  std::pair<int, int> Count();

 private:
  const Connection& connection_;
  WindowId window_;
  int presses_ = 0, releases_ = 0;
};

// The start-up notification messages that programs send to the root
// window, each put together whole: a _NET_STARTUP_INFO_BEGIN client message
// and the _NET_STARTUP_INFO ones after it from the same window, 20 bytes
// each, up to a zero byte. Reads through the connection's own event queue,
// which it then owns.
class StartupWatch {
 public:
  explicit StartupWatch(const Connection& connection);
  ~StartupWatch();
  StartupWatch(const StartupWatch&) = delete;
  StartupWatch& operator=(const StartupWatch&) = delete;

  // The messages completed since the last Take, in the order they ended.
  std::vector<std::string> Take();
  // Waits until the server sends something or timeout has passed.
  void WaitForEvent(std::chrono::milliseconds timeout) const;

 private:
  const Connection& connection_;
  unsigned long begin_ = 0, more_ = 0;
  // The messages still open, by the window that sends them.
  std::vector<std::pair<WindowId, std::string>> open_;
};

// A window grabbed whole, and fast, through an image in memory shared with
// the server (MIT-SHM); the window keeps the size it had.
class ShmGrabber {
 public:
  ShmGrabber(const Connection& connection, WindowId window, int width, int height);
  ~ShmGrabber();
  ShmGrabber(const ShmGrabber&) = delete;
  ShmGrabber& operator=(const ShmGrabber&) = delete;

  // Whether the server has MIT-SHM.
  static bool Available(const Connection& connection);
  // A digest of the window's pixels as shown now; 0 when it cannot be read.
  std::size_t Grab();
  // The same of part of the window (in its own coordinates, inside the size
  // it was made with).
  std::size_t Grab(const Area& part);

 private:
  struct Segment;
  const Connection& connection_;
  WindowId window_;
  std::unique_ptr<Segment> segment_;
};

}  // namespace xdriver
