#include "tools/xdriver/window_manager_requests.h"

// Xlib after every other header: see xdriver.h.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

namespace xdriver {

void SendClientMessage(const Connection& connection, WindowId to, WindowId about, const char* type,
                       const std::vector<long>& data, bool to_window_manager) {
  Display* const display = connection.Raw();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  // Items past the fifth are dropped and absent ones stay zero: two items fill l[0] and l[1] and
  // leave l[2] to l[4] at 0.
  for (std::size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
  // With an empty mask the server delivers the event to the client that created the window; with
  // the substructure masks it goes to clients that selected either one on it, as a window manager
  // does on the root.
  const long mask = to_window_manager ? SubstructureRedirectMask | SubstructureNotifyMask : NoEventMask;
  XSendEvent(display, to, False, mask, &event);
  XSync(display, False);
}

void SetResourceManager(const Connection& connection, const std::string& resources) {
  Display* const display = connection.Raw();
  // Replaces the whole property, so earlier resources are not merged in. The length counts bytes
  // without a terminating null.
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  XSync(display, False);
}

void DestroyWindow(const Connection& connection, WindowId window) {
  XDestroyWindow(connection.Raw(), window);
  XSync(connection.Raw(), False);
}

void WithdrawWindow(const Connection& connection, WindowId window) {
  XWithdrawWindow(connection.Raw(), window, DefaultScreen(connection.Raw()));
  XSync(connection.Raw(), False);
}

WindowId SelectionOwner(const Connection& connection, const char* name) {
  return XGetSelectionOwner(connection.Raw(), XInternAtom(connection.Raw(), name, False));
}

int ScreenNumber(const Connection& connection) { return DefaultScreen(connection.Raw()); }

WindowId MapPlainWindow(const Connection& connection) {
  Display* const display = connection.Raw();
  XSetWindowAttributes attributes{};
  const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, 0, &attributes);
  // It asks for no keyboard, so that no window manager gives it the focus:
  // one that is still focusing it when it goes fails to focus the next one.
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  // The hints go in before the map, since a window manager may read them as soon as it learns of
  // the window.
  XSetWMHints(display, window, &hints);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

void GrabServer(const Connection& connection) { XGrabServer(connection.Raw()); }

void UngrabServer(const Connection& connection) {
  XUngrabServer(connection.Raw());
  // Without the flush the ungrab could wait in Xlib's buffer while other clients stay blocked.
  XFlush(connection.Raw());
}

void SetScreenSaverTimeout(const Connection& connection, int seconds) {
  XSetScreenSaver(connection.Raw(), seconds, 0, PreferBlanking, AllowExposures);
  XSync(connection.Raw(), False);
}

std::optional<ScreenSaverState> QueryScreenSaver(const Connection& connection, bool& has_extension) {
  Display* const display = connection.Raw();
  int event_base = 0, error_base = 0;
  has_extension = XScreenSaverQueryExtension(display, &event_base, &error_base) != 0;
  if (!has_extension) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  // Both failures return nothing with has_extension still true, which tells them from a missing
  // extension.
  if (info == nullptr || XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) == 0) {
    if (info != nullptr) XFree(info);
    return std::nullopt;
  }
  ScreenSaverState state;
  state.State = info->state == ScreenSaverOn         ? ScreenSaverState::On
                : info->state == ScreenSaverOff      ? ScreenSaverState::Off
                : info->state == ScreenSaverDisabled ? ScreenSaverState::Disabled
                                                     : ScreenSaverState::Cycling;
  state.IdleMs = info->idle;
  // Its meaning follows State: time left until the saver starts while Off, time since it started
  // while On.
  state.TilOrSinceMs = info->til_or_since;
  XFree(info);
  return state;
}

WindowManagerStandIn::WindowManagerStandIn(const Connection& connection) : connection_(connection) {
  Display* const display = connection.Raw();
  Window root = DefaultRootWindow(display);
  // This replaces whatever the connection had selected on the root. The substructure mask brings
  // in the requests, the property mask the timestamps that ServerTime needs.
  XSelectInput(display, root, SubstructureNotifyMask | PropertyChangeMask);
  XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&root), 1);
  XSync(display, False);
}

WindowManagerStandIn::~WindowManagerStandIn() {
  Display* const display = connection_.Raw();
  XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
  XSelectInput(display, DefaultRootWindow(display), NoEventMask);
  // True discards the events still queued, so none selected here reach a later reader of the
  // connection.
  XSync(display, True);
}

void WindowManagerStandIn::Read() {
  Display* const display = connection_.Raw();
  // The round trip brings in every event the server sent before its reply, so the loop can stop at
  // an empty queue without blocking.
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == PropertyNotify) last_time_ = event.xproperty.time;
    if (event.type != ClientMessage || event.xclient.format != 32) continue;
    Message message{event.xclient.message_type, {event.xclient.window, {}}};
    for (std::size_t i = 0; i < message.Sent.Data.size(); ++i) message.Sent.Data[i] = event.xclient.data.l[i];
    heard_.push_back(message);
  }
}

std::vector<WindowManagerStandIn::Request> WindowManagerStandIn::Take(const char* type) {
  Read();
  const unsigned long wanted = XInternAtom(connection_.Raw(), type, False);
  std::vector<Request> taken;
  // Messages of other types stay queued in order: with A, B, A heard, taking A returns two and
  // leaves B.
  std::erase_if(heard_, [&](const Message& message) {
    if (message.Type != wanted) return false;
    taken.push_back(message.Sent);
    return true;
  });
  return taken;
}

unsigned long WindowManagerStandIn::ServerTime() {
  Display* const display = connection_.Raw();
  // Appending zero items keeps the value yet still raises PropertyNotify. Type and format must
  // match the existing property, or the server refuses the append.
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                  XA_WINDOW, 32, PropModeAppend, nullptr, 0);
  // The sync's reply comes after the change's event.
  Read();
  return last_time_;
}

}  // namespace xdriver
