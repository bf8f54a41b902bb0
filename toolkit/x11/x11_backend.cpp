#include "toolkit/x11/x11_backend.h"

#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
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
#include "toolkit/x11/scale_and_exposures.h"
#include "toolkit/x11/server_data.h"
#include "toolkit/x11/x11_window.h"

namespace toolkit::x11 {

namespace {
// What the window hears of: its exposures and its end, the pointer's
// presses, motions with a button held and crossings, the keys, the focus.
constexpr std::uint32_t WindowEvents =
    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
    XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
    XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
}  // namespace

X11Backend::X11Backend()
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

X11Backend::~X11Backend() {
  // Ending the connection frees everything the server holds for us; a
  // window that another program destroyed is not waited for.
  if (shared_ != nullptr) shmdt(shared_);
}

void X11Backend::ShowWindow(FrameRows& first_frame, int width, int height, const char* title, const Image* icon) {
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
  // The window manager is asked for the keyboard with the server's time of
  // the map, not with none: a change of nothing to the title tells that time.
  const std::uint32_t hearing_properties = WindowEvents | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c_, window_, XCB_CW_EVENT_MASK, &hearing_properties);
  xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  AttachSharedImage();
  PutFirstFrame(background_, first_frame, width, height);
  input_.SetWindow(window_, scale_);
  xcb_map_window(c_, window_);
  xcb_flush(c_);
  shown_ = true;
}

xcb_get_keyboard_mapping_cookie_t X11Backend::AskKeyboardMap() {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  return xcb_get_keyboard_mapping(c_, setup->min_keycode,
                                  static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
}

void X11Backend::TakeKeyboardMap(xcb_get_keyboard_mapping_cookie_t cookie) {
  const Owned<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(c_, cookie, nullptr));
  if (reply == nullptr) {
    input_.SetKeyboardMap({}, 0, 0);
    return;
  }
  const auto length = static_cast<std::size_t>(std::max(xcb_get_keyboard_mapping_keysyms_length(reply.get()), 0));
  input_.SetKeyboardMap({xcb_get_keyboard_mapping_keysyms(reply.get()), length}, reply->keysyms_per_keycode,
                        xcb_get_setup(c_)->min_keycode);
}

void X11Backend::TakeStartReplies() {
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

void X11Backend::Translate(const xcb_generic_event_t& x) {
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
    case XCB_PROPERTY_NOTIFY: {
      // The first change comes before the map's Expose, and is the only one heard.
      const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(x);
      if (change.window != window_ || map_time_ != XCB_CURRENT_TIME) return;
      map_time_ = change.time;
      xcb_change_window_attributes(c_, window_, XCB_CW_EVENT_MASK, &WindowEvents);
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

}  // namespace toolkit::x11

namespace toolkit {

std::unique_ptr<Backend> OpenX11Backend() { return std::make_unique<x11::X11Backend>(); }

}  // namespace toolkit
