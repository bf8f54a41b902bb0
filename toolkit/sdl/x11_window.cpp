#include "toolkit/sdl/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xresource.h>
#include <X11/extensions/XInput2.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "toolkit/x11/desktop.h"

namespace toolkit {

namespace {

// The one window of the program, for the error handler, which Xlib calls
// with nothing of ours.
::Window TheWindow = 0;
bool WindowGone = false;

int LostDisplay(Display*) {
  std::fputs("vorrex: lost the connection to the display\n", stderr);
  std::_Exit(1);
}

// Requests on the window after another program destroyed it fail; the
// DestroyNotify that follows ends the program as the close box does. Any
// other error is a fault, told in one line.
int FailedRequest(Display* display, XErrorEvent* error) {
  const bool on_the_window = error->error_code == BadWindow || error->error_code == BadDrawable ||
                             error->error_code == BadMatch;
  if (on_the_window && TheWindow != 0 && error->resourceid == TheWindow) {
    WindowGone = true;
    return 0;
  }
  char text[128] = "";
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "vorrex: the X server refused a request: %s (request %d.%d)\n", text,
               int{error->request_code}, int{error->minor_code});
  std::_Exit(1);
}

std::int16_t ShiftOf(unsigned state) {
  int shift = 0;
  if (state & ShiftMask) shift |= ShiftKey;
  if (state & ControlMask) shift |= CtrlKey;
  if (state & Mod1Mask) shift |= AltKey;
  return static_cast<std::int16_t>(shift);
}

// The core protocol reports only the first five buttons as held; any other
// button counts as held for as long as it might be.
std::int16_t ButtonsHeld(unsigned state) {
  int held = OtherButton;
  if (state & Button1Mask) held |= LeftButton;
  if (state & Button2Mask) held |= MiddleButton;
  if (state & Button3Mask) held |= RightButton;
  return static_cast<std::int16_t>(held);
}

float InWindow(int position, int scale) {
  // Every screen pixel of a scaled-up pixel is that pixel.
  return std::floor(static_cast<float>(position) / static_cast<float>(scale));
}

// The kind and the pointer's place of a button, motion or crossing event.
template <class PointerEvent>
void PointerAt(const PointerEvent& x, int scale, Event::Kind kind, Event& event) {
  event.Type = kind;
  event.X = InWindow(x.x, scale);
  event.Y = InWindow(x.y, scale);
  event.Screen = {x.x_root, x.y_root};
}

}  // namespace

struct X11Window::Impl {
  Display* Connection = nullptr;
  ::Window Handle = 0;
  ::Window Root = 0;
  Pixmap Background = 0;
};

X11Window::X11Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// TheWindow stays: closing the program destroys a window that may already be gone.
X11Window::~X11Window() { DropBackground(); }

std::unique_ptr<X11Window> X11Window::Attach(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->Connection = info.info.x11.display;
  impl->Handle = info.info.x11.window;
  XWindowAttributes attributes;
  impl->Root = XGetWindowAttributes(impl->Connection, impl->Handle, &attributes) != 0
                   ? attributes.root
                   : DefaultRootWindow(impl->Connection);
  TheWindow = impl->Handle;
  WindowGone = false;
  XSetIOErrorHandler(LostDisplay);
  XSetErrorHandler(FailedRequest);

  // SDL marks the position as chosen by the user; without that mark the
  // window manager places the window. Static gravity makes a move's position
  // the window's own, whatever frame the window manager puts around it.
  if (XSizeHints* hints = XAllocSizeHints(); hints != nullptr) {
    long supplied = 0;
    if (XGetWMNormalHints(impl->Connection, impl->Handle, hints, &supplied) != 0) {
      hints->flags &= ~(USPosition | PPosition);
      hints->flags |= PWinGravity;
      hints->win_gravity = StaticGravity;
      XSetWMNormalHints(impl->Connection, impl->Handle, hints);
    }
    XFree(hints);
  }
  // SDL asks for the pointer's motion through XInput 2, for touch screens,
  // and then X sends it that way whenever the press that grabbed the pointer
  // came by a window manager's hands; SDL passes such events on only for a
  // moment. The core protocol's motion tells the buttons held.
  int opcode = 0, first_event = 0, first_error = 0, major = 2, minor = 2;  // as SDL asks: X refuses a second, other one
  if (XQueryExtension(impl->Connection, "XInputExtension", &opcode, &first_event, &first_error) &&
      XIQueryVersion(impl->Connection, &major, &minor) == Success) {
    unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof none), none};
    XISelectEvents(impl->Connection, impl->Handle, &mask, 1);
  }
  // Pointer crossings tell the buttons held when another program takes the pointer away.
  XSelectInput(impl->Connection, impl->Handle,
               attributes.your_event_mask | EnterWindowMask | LeaveWindowMask);
  return std::unique_ptr<X11Window>(new X11Window(std::move(impl)));
}

std::uintptr_t X11Window::Handle() const { return static_cast<std::uintptr_t>(impl_->Handle); }

std::string X11Window::XftDpi() const {
  const char* resources = XResourceManagerString(impl_->Connection);
  if (resources == nullptr) return {};
  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources);
  if (database == nullptr) return {};
  char* type = nullptr;
  XrmValue value{};
  std::string dpi;
  if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) != 0 && value.addr != nullptr) {
    dpi.assign(value.addr, value.size > 0 && value.addr[value.size - 1] == '\0' ? value.size - 1 : value.size);
  }
  XrmDestroyDatabase(database);
  return dpi;
}

void X11Window::SetBackground(const SDL_Surface& surface) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(impl_->Connection, impl_->Handle, &attributes) == 0) return;
  // SDL's window surface has the window's own pixel layout.
  XImage* image = XCreateImage(impl_->Connection, attributes.visual, static_cast<unsigned>(attributes.depth),
                               ZPixmap, 0, static_cast<char*>(surface.pixels), static_cast<unsigned>(surface.w),
                               static_cast<unsigned>(surface.h), 32, surface.pitch);
  if (image == nullptr) return;  // the window then shows its picture at the first repaint
  const Pixmap pixmap = XCreatePixmap(impl_->Connection, impl_->Handle, static_cast<unsigned>(surface.w),
                                      static_cast<unsigned>(surface.h), static_cast<unsigned>(attributes.depth));
  GC gc = XCreateGC(impl_->Connection, pixmap, 0, nullptr);
  XPutImage(impl_->Connection, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(surface.w),
            static_cast<unsigned>(surface.h));
  XFreeGC(impl_->Connection, gc);
  image->data = nullptr;  // the surface's pixels stay SDL's
  XDestroyImage(image);
  XSetWindowBackgroundPixmap(impl_->Connection, impl_->Handle, pixmap);
  impl_->Background = pixmap;
}

void X11Window::DropBackground() {
  if (impl_->Background == 0) return;
  // Later exposures are painted by the program; the server need not keep a copy.
  if (!WindowGone) XSetWindowBackgroundPixmap(impl_->Connection, impl_->Handle, None);
  XFreePixmap(impl_->Connection, impl_->Background);
  impl_->Background = 0;
}

Point X11Window::Position() const {
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(impl_->Connection, impl_->Handle, impl_->Root, 0, 0, &x, &y, &child);
  return {x, y};
}

void X11Window::MoveTo(Point top_left) {
  XMoveWindow(impl_->Connection, impl_->Handle, top_left.X, top_left.Y);
  XFlush(impl_->Connection);
}

bool X11Window::Translate(const SDL_SysWMmsg& message, int scale, Event& event) const {
  if (message.subsystem != SDL_SYSWM_X11) return false;
  const XEvent& x = message.msg.x11.event;
  if (x.xany.window != impl_->Handle) return false;
  switch (x.type) {
    case ButtonPress:
    case ButtonRelease: {
      const std::int16_t button = ButtonFromX(x.xbutton.button);
      if (button == 0) return false;  // the wheel
      PointerAt(x.xbutton, scale, x.type == ButtonPress ? Event::Kind::MouseDown : Event::Kind::MouseUp, event);
      event.Button = button;
      event.Shift = ShiftOf(x.xbutton.state);
      return x.xbutton.same_screen != 0;
    }
    case MotionNotify:
      PointerAt(x.xmotion, scale, Event::Kind::MouseMove, event);
      event.Button = ButtonsHeld(x.xmotion.state);
      return x.xmotion.same_screen != 0;
    case EnterNotify:
    case LeaveNotify:
      // A crossing tells the buttons held like a motion, also when another
      // program takes the pointer for a moment or keeps its release.
      PointerAt(x.xcrossing, scale, Event::Kind::MouseMove, event);
      event.Button = ButtonsHeld(x.xcrossing.state);
      return x.xcrossing.same_screen != 0;
    case DestroyNotify:
      WindowGone = true;
      event.Type = Event::Kind::Quit;
      return true;
    default:
      return false;
  }
}

bool X11Window::Gone() const { return WindowGone; }

}  // namespace toolkit
