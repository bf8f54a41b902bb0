/*
 * Drives and observes an X server through Xlib: a Connection owns the Display, while the watches
 * and the shared-memory grabber borrow it by reference and have to be destroyed while it is still
 * open. Pointer, button and key calls only queue requests, so a Sync has to follow before their
 * effect is relied on. Questions about windows wait for the server's reply, and a window that
 * vanishes meanwhile gives an empty, false or 0 result, provided IgnoreErrors has replaced Xlib's
 * default handler, which ends the process. The watches select events when made, drain the
 * connection's single event queue when asked, and clear both when destroyed, so two on one
 * connection would take each other's events.
 */
#include "tools/xdriver/xdriver.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace xdriver {

namespace {

// Xlib ignores the value returned; returning at all is what lets the failed call go on and report
// failure to its caller.
int NoteError(Display*, XErrorEvent*) { return 0; }

KeySym KeySymOf(Arrow key) {
  switch (key) {
    case Arrow::Left: return XK_Left;
    case Arrow::Right: return XK_Right;
    case Arrow::Up: return XK_Up;
    case Arrow::Down: return XK_Down;
  }
  return NoSymbol;
}

// The key that types keysym pressed or released; false when the keyboard has none.
bool FakeKey(Display* display, KeySym keysym, bool down) {
  // Key code 0 is Xlib's answer for a keysym that no key carries. Only the key itself is faked: a
  // keysym that needs Shift does not get Shift pressed for it.
  const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
  if (code == 0) return false;
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  return true;
}

// Position of the lowest set bit and the width of a colour mask.
struct Channel {
  // A mask of 0xF800 gives Shift 11 and Max 31; a mask of 0xFF00 gives Shift 8 and Max 255.
  int Shift = 0;
  unsigned long Max = 0;
  explicit Channel(unsigned long mask) {
    // A zero mask has no set bit for the loop below to stop at. Max stays 0, which Read tests for
    // before it calls Of.
    if (mask == 0) return;
    while ((mask & 1UL) == 0) {
      mask >>= 1;
      ++Shift;
    }
    Max = mask;
  }
  std::uint32_t Of(unsigned long pixel) const {
    // Scales 0..Max to 0..255; adding Max / 2 rounds to the nearest value. With Max 31, a channel
    // value of 16 gives (4080 + 15) / 31 = 132, and 31 gives 255. Max must not be 0 here.
    return static_cast<std::uint32_t>((((pixel >> Shift) & Max) * 255UL + Max / 2) / Max);
  }
};

// Depth first from window: the first viewable InputOutput window wanted.
Window FindBelow(Display* display, Window window, const std::function<bool(WindowId)>& wanted) {
  // XQueryTree lists children from the bottom of the stack up, so of two matching siblings the
  // lower one is found. The window passed in is not itself offered to wanted.
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    // A window is viewable only if all its ancestors are mapped, so nothing below an unviewable
    // child can match and its whole subtree is skipped. A child that has just gone away is skipped
    // the same way.
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    if (attributes.c_class == InputOutput && wanted(children[i])) {
      found = children[i];
    } else {
      found = FindBelow(display, children[i], wanted);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

Connection::Connection(const std::string& display_name)
    : display_(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str())) {
  // A started program holding a copy of the socket would keep the connection alive at the server
  // after this process had closed it.
  if (display_ != nullptr) fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The display held so far is closed before the new one is taken over, and other is left
    // closed, so that one Connection alone closes a display.
    Close();
    display_ = std::exchange(other.display_, nullptr);
  }
  return *this;
}

void Connection::Close() {
  if (display_ != nullptr) XCloseDisplay(display_);
  // Makes a second Close, and the destructor after it, do nothing.
  display_ = nullptr;
}

void Connection::IgnoreErrors() { XSetErrorHandler(NoteError); }

bool Connection::HasXTest() const {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) != 0;
}

// False keeps the events already queued for a watch; the watches' destructors pass True to discard
// them.
void Connection::Sync() const { XSync(display_, False); }

void Connection::MovePointer(int x, int y) const {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
}

std::optional<std::pair<int, int>> Connection::PointerPosition() const {
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  if (XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &window_x, &window_y,
                    &mask) == False) {
    return std::nullopt;
  }
  return std::pair{root_x, root_y};
}

void Connection::BringPointerToScreen() const {
  // With no source window the move is unconditional. The pointer lands on the root's top left
  // corner, so its earlier position is lost.
  XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, 0, 0);
  XSync(display_, False);
}

void Connection::Button(unsigned button, bool down) const {
  XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
}

bool Connection::Key(Arrow key, bool down) const { return FakeKey(display_, KeySymOf(key), down); }

bool Connection::KeyNamed(const char* keysym_name, bool down) const {
  // An unknown name becomes NoSymbol, which FakeKey turns into false.
  return FakeKey(display_, XStringToKeysym(keysym_name), down);
}

void Connection::Focus(WindowId window) const {
  // Without a window manager nothing else gives a window the focus.
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

void Connection::SetAutoRepeat(std::chrono::milliseconds delay, std::chrono::milliseconds interval) const {
  // Both settings belong to the server's keyboard and not to this connection, so other clients are
  // affected as well.
  XAutoRepeatOn(display_);
  XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, static_cast<unsigned>(delay.count()),
                       static_cast<unsigned>(interval.count()));
  XSync(display_, False);
}

WindowId Connection::Root() const { return DefaultRootWindow(display_); }

std::pair<int, int> Connection::ScreenSize() const {
  return {DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))};
}

std::optional<std::pair<int, int>> Connection::ToScreen(WindowId window, int x, int y) const {
  int screen_x = 0, screen_y = 0;
  Window child = 0;
  if (XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &screen_x, &screen_y, &child) == 0) {
    return std::nullopt;
  }
  return std::pair{screen_x, screen_y};
}

std::optional<Area> Connection::Geometry(WindowId window) const {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
  // Width and height leave the border out while x and y are its outer corner. The place of the
  // contents on the screen therefore comes from ToScreen, not from these.
  return Area{attributes.x, attributes.y, attributes.width, attributes.height};
}

std::optional<std::pair<int, int>> Connection::Size(WindowId window) const {
  const auto geometry = Geometry(window);
  if (!geometry) return std::nullopt;
  return std::pair{geometry->Width, geometry->Height};
}

// Works in screen coordinates and converts back at the end. A 100 × 50 window whose origin is at
// (-20, 10) on a 1920 × 1080 screen is cut to left 0, right 80, giving the area 20, 0, 80, 50.
// Windows stacked above it are not considered.
std::optional<Area> Connection::ShownArea(WindowId window) const {
  const auto origin = ToScreen(window);
  const auto size = Size(window);
  if (!origin || !size) return std::nullopt;
  // On the screen, then cut by each ancestor's inside, the root's last.
  int left = origin->first, top = origin->second;
  int right = left + size->first, bottom = top + size->second;
  for (Window at = window;;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, at, &root, &parent, &children, &count) == 0) return std::nullopt;
    // Only the parent is needed, but Xlib allocates the list of children all the same.
    if (children != nullptr) XFree(children);
    // Only the root has no parent, and its rectangle was already applied when its child was
    // handled.
    if (parent == 0) break;
    const auto parent_origin = ToScreen(parent);
    const auto parent_size = Size(parent);
    if (!parent_origin || !parent_size) return std::nullopt;
    left = std::max(left, parent_origin->first);
    top = std::max(top, parent_origin->second);
    right = std::min(right, parent_origin->first + parent_size->first);
    bottom = std::min(bottom, parent_origin->second + parent_size->second);
    at = parent;
  }
  // The edges have met or crossed, so nothing can show. An empty area keeps this apart from
  // nullopt, which means that a window went away during the walk.
  if (right <= left || bottom <= top) return Area{};
  return Area{left - origin->first, top - origin->second, right - left, bottom - top};
}

std::optional<int> Connection::BorderWidth(WindowId window) const {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
  return attributes.border_width;
}

unsigned long Connection::Atom(const char* name) const { return XInternAtom(display_, name, False); }

std::vector<unsigned long> Connection::Property(WindowId window, const char* name, long max_items) const {
  ::Atom type = 0;
  int format = 0;
  unsigned long count = 0, bytes_left = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  // The length is counted in 32-bit units, which equals items for the one format kept below. A
  // missing property also returns Success, but with format 0, so the result stays empty.
  if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, max_items, False, AnyPropertyType,
                         &type, &format, &count, &bytes_left, &data) == Success &&
      data != nullptr) {
    // Xlib hands out 32-bit items as longs.
    if (format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      items.assign(longs, longs + count);
    }
    // Freed for every format, since Xlib allocates the data even when the items are not kept.
    XFree(data);
  }
  return items;
}

WindowId Connection::FindViewable(const std::function<bool(WindowId)>& wanted) const {
  return FindBelow(display_, DefaultRootWindow(display_), wanted);
}

bool Connection::HasPid(WindowId window, pid_t pid) const {
  const std::vector<unsigned long> items = Property(window, "_NET_WM_PID", 1);
  return items.size() == 1 && items[0] == static_cast<unsigned long>(pid);
}

bool Connection::HasClass(WindowId window, const char* name) const {
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(display_, window, &hint) == 0) return false;
  // Compared before the strings are freed. Only the class counts; the instance name is fetched
  // with it and has to be freed too.
  const bool same = hint.res_class != nullptr && strcasecmp(hint.res_class, name) == 0;
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return same;
}

bool Connection::Viewable(WindowId window) const {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool Connection::HasTitle(WindowId window, const std::string& title) const {
  char* name = nullptr;
  if (XFetchName(display_, window, &name) == 0 || name == nullptr) return false;
  // The whole title has to match, including case.
  const bool same = title == name;
  XFree(name);
  return same;
}

std::optional<Snapshot> Connection::Read(WindowId window, int x, int y, int width, int height) const {
  if (window == 0) return std::nullopt;
  // The server refuses a rectangle that reaches outside the window or off the screen instead of
  // cutting it, so one bad edge loses the whole read. ShownArea gives a rectangle that fits as
  // long as the window stays put.
  XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
  // Visuals that use a palette have no colour masks, and Of would divide by zero.
  if (red.Max == 0 || green.Max == 0 || blue.Max == 0) {
    XDestroyImage(image);
    return std::nullopt;
  }
  Snapshot snapshot{x, y, width, height, {}};
  snapshot.Pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      // Row by row without padding, as Snapshot::At computes its index. With 5-6-5 masks the pixel
      // 0xF800 becomes 0x00FF0000.
      snapshot.Pixels.push_back(red.Of(pixel) << 16 | green.Of(pixel) << 8 | blue.Of(pixel));
    }
  }
  XDestroyImage(image);
  return snapshot;
}

std::optional<Snapshot> Connection::Read(WindowId window) const {
  const auto size = Size(window);
  if (!size) return std::nullopt;
  // The size and the pixels are two requests: a window that shrinks in between, or lies partly off
  // the screen, gives an empty result.
  return Read(window, 0, 0, size->first, size->second);
}

ScreenWatch::ScreenWatch(const Connection& connection) : connection_(connection) {
  Display* display = connection.Raw();
  int damage_error = 0;
  // damage_ stays 0, which makes Ok false and tells the destructor that there is nothing to undo.
  if (XDamageQueryExtension(display, &damage_event_, &damage_error) == 0) return;
  damage_ = XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
  // Replaces this connection's whole event mask on the root, including one that a StartupWatch on
  // the same connection had set.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  // Once this returns the watch is in force, so a drawing made afterwards is reported.
  XSync(display, False);
}

ScreenWatch::~ScreenWatch() {
  if (damage_ == 0) return;
  Display* display = connection_.Raw();
  XDamageDestroy(display, damage_);
  XSelectInput(display, DefaultRootWindow(display), NoEventMask);
  // Reporting is switched off first; the round trip then brings in the last events, and True
  // throws them away with the rest of the queue.
  XSync(display, True);
}

bool ScreenWatch::Pending() const { return XPending(connection_.Raw()) > 0; }

std::vector<ScreenChange> ScreenWatch::Take() {
  Display* display = connection_.Raw();
  std::vector<ScreenChange> changes;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    // Extension events are numbered from a base that the server assigns, so the type is known only
    // at run time.
    if (event.type == damage_event_ + XDamageNotify) {
      const XRectangle& area = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
      changes.push_back({false, 0, {area.x, area.y, area.width, area.height}});
    } else if (event.type == MapNotify) {
      changes.push_back({true, event.xmap.window, {}});
    }
  }
  return changes;
}

void ScreenWatch::WaitForChange(std::chrono::milliseconds timeout) const {
  pollfd readable{ConnectionNumber(connection_.Raw()), POLLIN, 0};
  // Events that Xlib has already read off the socket no longer make it readable, so poll alone
  // could sleep through the whole timeout with changes waiting. It can also wake for an event that
  // Take drops, so an empty Take afterwards is normal.
  if (!Pending()) poll(&readable, 1, static_cast<int>(timeout.count()));
}

StartupWatch::StartupWatch(const Connection& connection)
    : connection_(connection),
      begin_(connection.Atom("_NET_STARTUP_INFO_BEGIN")),
      more_(connection.Atom("_NET_STARTUP_INFO")) {
  // Launchers and programs send the messages with PropertyChangeMask.
  XSelectInput(connection.Raw(), DefaultRootWindow(connection.Raw()), PropertyChangeMask);
  XSync(connection.Raw(), False);
}

StartupWatch::~StartupWatch() {
  XSelectInput(connection_.Raw(), DefaultRootWindow(connection_.Raw()), NoEventMask);
  XSync(connection_.Raw(), True);
}

// Pieces are collected per sending window, so messages from several windows may interleave, and an
// unfinished one waits in open_ for a later call. A text of 45 bytes comes as 20, 20 and 5 with a
// zero; one of exactly 40 needs a third piece that starts with the zero and adds nothing.
std::vector<std::string> StartupWatch::Take() {
  Display* display = connection_.Raw();
  std::vector<std::string> ended;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    // PropertyChangeMask also delivers property changes on the root, which are dropped here.
    if (event.type != ClientMessage || event.xclient.format != 8) continue;
    const XClientMessageEvent& message = event.xclient;
    if (message.message_type != begin_ && message.message_type != more_) continue;
    auto open = std::find_if(open_.begin(), open_.end(), [&](const auto& entry) { return entry.first == message.window; });
    if (message.message_type == begin_) {
      if (open == open_.end()) open = open_.insert(open_.end(), {message.window, ""});
      // A new beginning from a window discards whatever it had left unfinished.
      open->second.clear();
    } else if (open == open_.end()) {
      continue;  // the rest of a message whose beginning came before the watch
    }
    // The length is given explicitly because a full piece has no terminating zero.
    const std::string_view piece(message.data.b, 20);
    const std::size_t zero = piece.find('\0');
    // Without a zero the position is npos, and substr then takes all 20 bytes.
    open->second.append(piece.substr(0, zero));
    if (zero != std::string_view::npos) {
      ended.push_back(std::move(open->second));
      // With the entry gone, further pieces from this window are ignored until it sends a new
      // beginning.
      open_.erase(open);
    }
  }
  return ended;
}

void StartupWatch::WaitForEvent(std::chrono::milliseconds timeout) const {
  pollfd readable{ConnectionNumber(connection_.Raw()), POLLIN, 0};
  // As in ScreenWatch::WaitForChange, the queue is checked before the socket.
  if (XPending(connection_.Raw()) == 0) poll(&readable, 1, static_cast<int>(timeout.count()));
}

KeyWatch::KeyWatch(const Connection& connection, WindowId window) : connection_(connection), window_(window) {
  // Sets only this connection's mask on the window; the program that owns the window still
  // receives its keys.
  XSelectInput(connection.Raw(), window, KeyPressMask | KeyReleaseMask);
  XSync(connection.Raw(), False);
}

KeyWatch::~KeyWatch() {
  XSelectInput(connection_.Raw(), window_, NoEventMask);
  XSync(connection_.Raw(), True);
}

std::pair<int, int> KeyWatch::Count() {
  Display* display = connection_.Raw();
  // The round trip brings in the events the server sent before its reply, so keys it has already
  // delivered are counted.
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress) ++presses_;
    if (event.type == KeyRelease) ++releases_;
  }
  // Totals since the watch was made, not since the last call. A key still held after two repeats
  // counts 3 presses and 2 releases.
  return {presses_, releases_};
}

// Lives on the heap because the image keeps a pointer to info, whose address therefore must not
// change. Defined here so that the header needs no Xlib types.
struct ShmGrabber::Segment {
  XShmSegmentInfo info{};
  XImage* image = nullptr;
};

ShmGrabber::ShmGrabber(const Connection& connection, WindowId window, int width, int height)
    : connection_(connection), window_(window), segment_(std::make_unique<Segment>()) {
  Display* display = connection.Raw();
  const int screen = DefaultScreen(display);
  XShmSegmentInfo& info = segment_->info;
  // Created without data, because the size of the segment depends on the bytes_per_line that Xlib
  // chooses.
  XImage* image = segment_->image =
      XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                      ZPixmap, nullptr, &info, static_cast<unsigned>(width), static_cast<unsigned>(height));
  info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height),
                      IPC_CREAT | 0600);
  info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = False;
  XShmAttach(display, &info);
  // The server has to have attached before the segment is marked for removal below.
  XSync(display, False);
  // The mark takes effect when the last user detaches, so the memory is released even if the
  // process ends without running the destructor.
  shmctl(info.shmid, IPC_RMID, nullptr);
}

ShmGrabber::~ShmGrabber() {
  XShmDetach(connection_.Raw(), &segment_->info);
  XSync(connection_.Raw(), False);
  shmdt(segment_->info.shmaddr);
  // The pixels were in the segment just detached, not in memory of the image's own, so the image
  // must not keep pointing at them when it is destroyed.
  segment_->image->data = nullptr;
  XDestroyImage(segment_->image);
}

bool ShmGrabber::Available(const Connection& connection) { return XShmQueryExtension(connection.Raw()) != 0; }

std::size_t ShmGrabber::Grab() {
  XImage* image = segment_->image;
  if (XShmGetImage(connection_.Raw(), window_, image, 0, 0, AllPlanes) == False) return 0;
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
  // Setting the lowest bit keeps 0 free to mean failure; hashes 6 and 7 thus both give 7. The
  // standard promises equal hashes only within one run, so digests are not for storing.
  return std::hash<std::string_view>{}(std::string_view(image->data, bytes)) | 1;
}

std::size_t ShmGrabber::Grab(const Area& part) {
  XImage* image = segment_->image;
  // Cuts the part to the image, since the copying below does no bounds checks. X -10 with Width 30
  // leaves columns 0 to 19.
  const int left = std::max(part.X, 0), top = std::max(part.Y, 0);
  const int right = std::min(part.X + part.Width, image->width), bottom = std::min(part.Y + part.Height, image->height);
  if (right <= left || bottom <= top) return 0;
  // The whole window is fetched even for a small part; only the hashing is limited to it.
  if (XShmGetImage(connection_.Raw(), window_, image, 0, 0, AllPlanes) == False) return 0;
  const auto pixel_bytes = static_cast<std::size_t>(image->bits_per_pixel / 8);
  std::string rows;
  rows.reserve(static_cast<std::size_t>(right - left) * pixel_bytes * static_cast<std::size_t>(bottom - top));
  for (int row = top; row < bottom; ++row) {
    // Copies just the wanted columns, so that changes beside the part do not alter the digest.
    // With 400 bytes per line, 4 per pixel, left 5 and right 15, row 2 gives 40 bytes from offset
    // 820.
    rows.append(image->data + static_cast<std::size_t>(row) * static_cast<std::size_t>(image->bytes_per_line) +
                    static_cast<std::size_t>(left) * pixel_bytes,
                static_cast<std::size_t>(right - left) * pixel_bytes);
  }
  return std::hash<std::string>{}(rows) | 1;
}

}  // namespace xdriver
