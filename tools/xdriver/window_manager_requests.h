#pragma once
// What the end-to-end tests ask of an X server beside the driver's own
// requests (xdriver.h): what a window manager, a task bar or a settings
// daemon does to a window or the root, the screen saver, a server grab and
// a plain window of the tests' own. Called by the end-to-end rig only; Xlib
// stays in window_manager_requests.cpp.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tools/xdriver/xdriver.h"

namespace xdriver {

// A client message of type about the window about, sent to the window to:
// to the window itself (as a window manager sends WM_DELETE_WINDOW), or, with
// to_window_manager, to the root for the window manager (as a task bar asks
// for _NET_CLOSE_WINDOW). Up to five items of data; synced.
void SendClientMessage(const Connection& connection, WindowId to, WindowId about, const char* type,
                       const std::vector<long>& data, bool to_window_manager);
// Sets the root's RESOURCE_MANAGER, as a desktop's settings daemon does.
void SetResourceManager(const Connection& connection, const std::string& resources);
void DestroyWindow(const Connection& connection, WindowId window);
// Unmaps the window and tells the window manager so, as a program that
// withdraws its window does; synced.
void WithdrawWindow(const Connection& connection, WindowId window);
// The owner of the selection name, or 0.
WindowId SelectionOwner(const Connection& connection, const char* name);
// The connection's screen number, as in WM_S<number>.
int ScreenNumber(const Connection& connection);
// A plain 16 × 16 window at the root's top-left that takes no keyboard, mapped and synced.
WindowId MapPlainWindow(const Connection& connection);

// Only this connection is served between the two; Ungrab sends it at once.
void GrabServer(const Connection& connection);
void UngrabServer(const Connection& connection);

// The server's screen saver: a timeout in seconds, 0 for never.
void SetScreenSaverTimeout(const Connection& connection, int seconds);
struct ScreenSaverState {
  enum { Off, On, Cycling, Disabled } State = Off;
  unsigned long IdleMs = 0, TilOrSinceMs = 0;
};
// Nothing when the server has no MIT-SCREEN-SAVER or cannot be asked;
// has_extension then says which.
std::optional<ScreenSaverState> QueryScreenSaver(const Connection& connection, bool& has_extension);

// A window manager in name only, for a server that runs none: the root is
// named its check window (_NET_SUPPORTING_WM_CHECK), so that programs send
// it their requests, and the requests sent to the root are heard as a
// window manager hears them. Reads through the connection's own event
// queue, which it then owns; the check goes with it.
class WindowManagerStandIn {
 public:
  explicit WindowManagerStandIn(const Connection& connection);
  ~WindowManagerStandIn();
  WindowManagerStandIn(const WindowManagerStandIn&) = delete;
  WindowManagerStandIn& operator=(const WindowManagerStandIn&) = delete;

  struct Request {
    WindowId About = 0;
    std::array<long, 5> Data{};
  };
  // The client messages of type sent to the root since the last call.
  std::vector<Request> Take(const char* type);
  // The server's time now, from a change of nothing to the root.
  unsigned long ServerTime();

 private:
  void Read();

  const Connection& connection_;
  struct Message {
    unsigned long Type = 0;
    Request Sent;
  };
  std::vector<Message> heard_;
  unsigned long last_time_ = 0;
};

}  // namespace xdriver
