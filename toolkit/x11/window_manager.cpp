#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/x11/startup_notification.h"
#include "toolkit/x11/x11_window.h"

namespace toolkit::x11 {

namespace {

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

}  // namespace

void X11Backend::SetProperty(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::size_t count, const void* data) {
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, property, type, format, static_cast<std::uint32_t>(count),
                      data);
}

void X11Backend::SetProperties(int width, int height, const char* title, const Image* icon) {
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

void X11Backend::TakeMessage(const xcb_client_message_event_t& message) {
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

void X11Backend::TakeKeyboard() {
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
  activate.data.data32[1] = map_time_;
  SendToWindowManager(activate);
}

void X11Backend::EndStartupNotification() {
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

void X11Backend::SendToWindowManager(const xcb_client_message_event_t& message) {
  xcb_send_event(c_, 0, screen_.root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
}

void X11Backend::WindowGone() {
  gone_ = true;
  input_.Close();
}

Point X11Backend::WindowPosition() const {
  if (const auto origin = input_.Origin()) return *origin;
  const Owned<xcb_translate_coordinates_reply_t> reply(
      xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window_, screen_.root, 0, 0), nullptr));
  return reply != nullptr ? Point{reply->dst_x, reply->dst_y} : Point{};
}

void X11Backend::MoveWindowTo(Point top_left) {
  if (window_ == 0 || gone_) return;
  const std::array<std::uint32_t, 2> position = {static_cast<std::uint32_t>(top_left.X),
                                                 static_cast<std::uint32_t>(top_left.Y)};
  xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position.data());
  xcb_flush(c_);
}

}  // namespace toolkit::x11
