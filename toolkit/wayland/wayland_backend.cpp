#include "toolkit/wayland/wayland_backend.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdarg>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

#include "toolkit/errors.h"
#include "toolkit/wayland/frame_buffer.h"
#include "toolkit/wayland/seat_events.h"
#include "xdg-activation-client-protocol.h"
#include "xdg-decoration-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace toolkit {

namespace {

using wayland::BufferScale;
using wayland::SeatEvents;
using wayland::StaleParts;

// The desktop entry's name: compositors and their task switchers find the
// window's name and icon through it.
constexpr const char* AppId = "no.vorrex.Vorrex";

// The newest version of each global that the listeners below handle.
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
constexpr std::uint32_t CompositorVersion = WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION;
#else
constexpr std::uint32_t CompositorVersion = WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
#endif
constexpr std::uint32_t SeatVersion = 5, OutputVersion = 2;


timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// What is left from now to deadline; zero once it has passed.
timespec Until(const timespec& deadline) {
  const timespec now = Now();
  long long left = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
  if (left < 0) left = 0;
  return {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
}

bool Passed(const timespec& deadline) {
  const timespec left = Until(deadline);
  return left.tv_sec == 0 && left.tv_nsec == 0;
}

// The last line that libwayland wrote, made one line.
std::string& LibraryLine() {
  static std::string line;
  return line;
}

void KeepLibraryLine(const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string_view line = text;
  // Its own label for what ends the connection; the program's line says so already.
  if (line.starts_with("error: ")) line.remove_prefix(7);
  LibraryLine() = OneLine(line);
}

std::string CompositorName() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  return "\"" + OneLine(name != nullptr ? name : "") + "\"";
}

// One shared-memory buffer of the window's picture.
struct ShmBuffer {
  wl_buffer* Buffer = nullptr;
  std::uint32_t* Pixels = nullptr;
  // The compositor holds it from its commit until wl_buffer.release.
  bool Busy = false;
  // What the frame has that this buffer lacks.
  StaleParts Stale;
};

// Everything the backend makes on the connection, and the connection:
// freed by the destructor, in the order they hang on one another. A base of
// the backend, so that whatever its constructor made before it threw is
// freed as well.
struct WaylandObjects {
  WaylandObjects() = default;
  ~WaylandObjects();
  WaylandObjects(const WaylandObjects&) = delete;
  WaylandObjects& operator=(const WaylandObjects&) = delete;
  // Lets go of both buffers and their memory.
  void DropBuffers();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* wm_base_ = nullptr;
  zxdg_decoration_manager_v1* decoration_manager_ = nullptr;
  xdg_activation_v1* activation_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  struct Output {
    wl_output* Handle;
    std::uint32_t Name;
  };
  std::vector<Output> outputs_;

  wl_surface* surface_ = nullptr;
  xdg_surface* xdg_surface_ = nullptr;
  xdg_toplevel* toplevel_ = nullptr;
  zxdg_toplevel_decoration_v1* decoration_ = nullptr;

  std::array<ShmBuffer, 2> buffers_;
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;

  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* key_state_ = nullptr;
  // The keymap the compositor sent, compiled only once the window shows.
  int keymap_fd_ = -1;

  wl_cursor_theme* cursor_theme_ = nullptr;
  wl_surface* cursor_surface_ = nullptr;
};

class WaylandBackend final : public Backend, private WaylandObjects {
 public:
  WaylandBackend();

  void ShowWindow(const Color* first_frame, int width, int height, const char* title, const Image* icon) override;
  bool PollEvent(Event& event) override;
  bool WaitEvent() override;
  void Present(const Color* pixels, int width, int height, std::span<const Rect> changed) override;
  void Sleep(int milliseconds) override;
  // Wayland keeps the window's place from its clients: the compositor moves
  // it, after the press that SetMoveRegion names.
  Point WindowPosition() const override { return {}; }
  void MoveWindowTo(Point) override {}
  void SetMoveRegion(bool (*in_region)(float x, float y)) override { seat_events_.SetMoveRegion(in_region); }
  std::uintptr_t NativeHandle() const override { return 0; }

 private:
  // Reads what the compositor has sent and runs the listeners, which queue
  // the window's events: waits up to timeout for something to come (nullptr:
  // for as long as it takes). Throws when the compositor is gone: a
  // StartupError before the window shows, a PlayError after.
  void ReadConnection(const timespec* timeout);
  [[noreturn]] void Lost();
  // A start-up fault until the window shows, a fault of play from then on.
  [[noreturn]] void Fail(const std::string& why) const;
  // Reads the connection until done, for as long as start-up waits for an
  // answer; then throws that the compositor otherwise.
  void AwaitStart(const bool& done, const char* otherwise);
  void Flush();

  void Bind(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
  void SetCapabilities(std::uint32_t capabilities);
  // (Re)makes both buffers at scale, each missing the whole frame.
  void MakeBuffers(int scale);
  ShmBuffer* FreeBuffer();
  // Draws what buffer lacks of the frame, then shows it with changed as damage.
  void Show(ShmBuffer& buffer, const Color* pixels, std::span<const Rect> changed);
  void ScaleMayHaveChanged();
  // The window is on the output now, or no longer.
  void SetOnOutput(wl_output* output, bool on);
  void CompileKeymap();
  void Key(std::uint32_t code, bool pressed);
  void SetCursor(std::uint32_t serial);

  static const wl_registry_listener RegistryListener;
  static const wl_output_listener OutputListener;
  static const wl_seat_listener SeatListener;
  static const wl_pointer_listener PointerListener;
  static const wl_keyboard_listener KeyboardListener;
  static const wl_surface_listener SurfaceListener;
  static const wl_buffer_listener BufferListener;
  static const xdg_wm_base_listener WmBaseListener;
  static const xdg_surface_listener XdgSurfaceListener;
  static const xdg_toplevel_listener ToplevelListener;

  std::uint32_t compositor_version_ = 0;
  // XDG_ACTIVATION_TOKEN, until the window shows.
  std::string activation_token_;
  bool configured_ = false;
  bool shown_ = false;

  int width_ = 0, height_ = 0;
  BufferScale scales_;
  int scale_ = 0;  // of the buffers; 0 before there are any
  // A present found both buffers held: a release asks for the whole window
  // again, and the next present damages all of it.
  bool present_owed_ = false;

  std::uint32_t keymap_size_ = 0;
  std::array<std::uint32_t, 4> modifiers_{};  // depressed, latched, locked, group

  int cursor_scale_ = 0;
  Point cursor_hotspot_;

  SeatEvents seat_events_;
};

// ------------------------------------------------------------------ listeners

const wl_registry_listener WaylandBackend::RegistryListener = {
    .global =
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
          static_cast<WaylandBackend*>(data)->Bind(registry, name, interface, version);
        },
    .global_remove =
        [](void* data, wl_registry*, std::uint32_t name) {
          auto& self = *static_cast<WaylandBackend*>(data);
          for (auto it = self.outputs_.begin(); it != self.outputs_.end(); ++it) {
            if (it->Name != name) continue;
            wl_output_destroy(it->Handle);
            self.outputs_.erase(it);
            self.scales_.RemoveOutput(name);
            self.ScaleMayHaveChanged();
            return;
          }
        },
};

const wl_output_listener WaylandBackend::OutputListener = {
    .geometry = [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
                   const char*, std::int32_t) {},
    .mode = [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
    .done =
        [](void* data, wl_output*) {
          // The output's new scale counts from here.
          static_cast<WaylandBackend*>(data)->ScaleMayHaveChanged();
        },
    .scale =
        [](void* data, wl_output* output, std::int32_t factor) {
          auto& self = *static_cast<WaylandBackend*>(data);
          for (const Output& known : self.outputs_) {
            if (known.Handle == output) self.scales_.SetOutputScale(known.Name, factor);
          }
        },
    .name = [](void*, wl_output*, const char*) {},
    .description = [](void*, wl_output*, const char*) {},
};

const wl_seat_listener WaylandBackend::SeatListener = {
    .capabilities =
        [](void* data, wl_seat*, std::uint32_t capabilities) {
          static_cast<WaylandBackend*>(data)->SetCapabilities(capabilities);
        },
    .name = [](void*, wl_seat*, const char*) {},
};

const wl_pointer_listener WaylandBackend::PointerListener = {
    .enter =
        [](void* data, wl_pointer*, std::uint32_t serial, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
          auto& self = *static_cast<WaylandBackend*>(data);
          self.SetCursor(serial);
          // Surface coordinates are the window's own pixels at any buffer scale.
          self.seat_events_.PointerEnter(std::floor(static_cast<float>(wl_fixed_to_double(x))),
                                         std::floor(static_cast<float>(wl_fixed_to_double(y))));
        },
    .leave = [](void* data, wl_pointer*, std::uint32_t,
                wl_surface*) { static_cast<WaylandBackend*>(data)->seat_events_.PointerLeave(); },
    .motion =
        [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
          static_cast<WaylandBackend*>(data)->seat_events_.PointerMotion(
              std::floor(static_cast<float>(wl_fixed_to_double(x))),
              std::floor(static_cast<float>(wl_fixed_to_double(y))));
        },
    .button =
        [](void* data, wl_pointer*, std::uint32_t serial, std::uint32_t, std::uint32_t button, std::uint32_t state) {
          auto& self = *static_cast<WaylandBackend*>(data);
          if (!self.seat_events_.PointerButton(button, state == WL_POINTER_BUTTON_STATE_PRESSED)) return;
          // At once, while the button is surely still down: the compositor
          // takes the move from where the pointer is when this arrives.
          xdg_toplevel_move(self.toplevel_, self.seat_, serial);
          self.Flush();
        },
    .axis = [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    .frame = [](void*, wl_pointer*) {},
    .axis_source = [](void*, wl_pointer*, std::uint32_t) {},
    .axis_stop = [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    .axis_discrete = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    .axis_value120 = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

const wl_keyboard_listener WaylandBackend::KeyboardListener = {
    .keymap =
        [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
          auto& self = *static_cast<WaylandBackend*>(data);
          if (self.keymap_fd_ >= 0) close(self.keymap_fd_);
          self.keymap_fd_ = -1;
          if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
            close(fd);
            return;
          }
          self.keymap_fd_ = fd;
          self.keymap_size_ = size;
          if (self.shown_) self.CompileKeymap();
        },
    // Keys already held as the keyboard comes were pressed elsewhere.
    .enter = [](void* data, wl_keyboard*, std::uint32_t, wl_surface*,
                wl_array*) { static_cast<WaylandBackend*>(data)->seat_events_.KeyboardEnter(); },
    .leave = [](void* data, wl_keyboard*, std::uint32_t,
                wl_surface*) { static_cast<WaylandBackend*>(data)->seat_events_.KeyboardLeave(); },
    .key =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
          // Any state but a release holds the key: a compositor's repeat too.
          static_cast<WaylandBackend*>(data)->Key(key, state != WL_KEYBOARD_KEY_STATE_RELEASED);
        },
    .modifiers =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
           std::uint32_t locked, std::uint32_t group) {
          auto& self = *static_cast<WaylandBackend*>(data);
          self.modifiers_ = {depressed, latched, locked, group};
          if (self.key_state_ == nullptr) return;  // applied when the keymap is compiled
          xkb_state_update_mask(self.key_state_, depressed, latched, locked, 0, 0, group);
          auto held = [&](const char* name) {
            return xkb_state_mod_name_is_active(self.key_state_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
          };
          self.seat_events_.SetShift(static_cast<std::int16_t>((held(XKB_MOD_NAME_SHIFT) ? ShiftKey : 0) |
                                                               (held(XKB_MOD_NAME_CTRL) ? CtrlKey : 0) |
                                                               (held(XKB_MOD_NAME_ALT) ? AltKey : 0)));
        },
    // The game reads held keys, not typed ones: it repeats nothing.
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_surface_listener WaylandBackend::SurfaceListener = {
    .enter = [](void* data, wl_surface*,
                wl_output* output) { static_cast<WaylandBackend*>(data)->SetOnOutput(output, true); },
    .leave = [](void* data, wl_surface*,
                wl_output* output) { static_cast<WaylandBackend*>(data)->SetOnOutput(output, false); },
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
    .preferred_buffer_scale =
        [](void* data, wl_surface*, std::int32_t factor) {
          auto& self = *static_cast<WaylandBackend*>(data);
          self.scales_.SetPreferred(factor);
          self.ScaleMayHaveChanged();
        },
    .preferred_buffer_transform = [](void*, wl_surface*, std::uint32_t) {},
#endif
};

const wl_buffer_listener WaylandBackend::BufferListener = {
    .release =
        [](void* data, wl_buffer* released) {
          auto& self = *static_cast<WaylandBackend*>(data);
          for (ShmBuffer& buffer : self.buffers_) {
            if (buffer.Buffer == released) buffer.Busy = false;
          }
          if (self.present_owed_) self.seat_events_.Expose();
        },
};

const xdg_wm_base_listener WaylandBackend::WmBaseListener = {
    .ping = [](void*, xdg_wm_base* wm_base, std::uint32_t serial) { xdg_wm_base_pong(wm_base, serial); },
};

const xdg_surface_listener WaylandBackend::XdgSurfaceListener = {
    .configure =
        [](void* data, xdg_surface* surface, std::uint32_t serial) {
          auto& self = *static_cast<WaylandBackend*>(data);
          xdg_surface_ack_configure(surface, serial);
          self.configured_ = true;
          // The window keeps its size and look whatever the state: a commit
          // of the picture it has answers the configure. The first one is
          // answered by the first picture.
          if (self.shown_) wl_surface_commit(self.surface_);
        },
};

const xdg_toplevel_listener WaylandBackend::ToplevelListener = {
    // A size the compositor suggests is not taken: the window has one size.
    .configure = [](void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {},
    .close = [](void* data, xdg_toplevel*) { static_cast<WaylandBackend*>(data)->seat_events_.Close(); },
    .configure_bounds = [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    .wm_capabilities = [](void*, xdg_toplevel*, wl_array*) {},
};

// ------------------------------------------------------------------ start and end

WaylandBackend::WaylandBackend() {
  // libwayland writes its own lines on stderr (a protocol error, a socket
  // it cannot find); the program keeps the last one for its own line.
  wl_log_set_handler_client(KeepLibraryLine);
  LibraryLine().clear();
  // The launcher's token is this program's to spend; a program it starts
  // must not inherit it.
  if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token != nullptr) {
    activation_token_ = token;
    unsetenv("XDG_ACTIVATION_TOKEN");
  }
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) {
    const std::string why = LibraryLine().empty() ? std::strerror(errno) : LibraryLine();
    throw StartupError("cannot connect to the Wayland compositor " + CompositorName() + ": " + why);
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &RegistryListener, this);
  // The globals come before the answer to a sync asked after the registry.
  bool synced = false;
  static const wl_callback_listener Synced = {
      .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  const std::unique_ptr<wl_callback, void (*)(wl_callback*)> sync(wl_display_sync(display_), wl_callback_destroy);
  wl_callback_add_listener(sync.get(), &Synced, &synced);
  AwaitStart(synced, "did not answer");
  std::string missing;
  for (const auto& [global, name] : {std::pair<const void*, const char*>{compositor_, "wl_compositor"},
                                     {shm_, "wl_shm"},
                                     {wm_base_, "xdg_wm_base"}}) {
    if (global == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
  }
  if (!missing.empty()) throw StartupError("the Wayland compositor has no " + missing + ": it cannot show the window");
  // The keymap is compiled from the compositor's text alone.
  xkb_ = xkb_context_new(
      static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  // A keymap that does not compile leaves the keys as they were: xkbcommon's
  // own lines about it would be more than the one line of an ending.
  if (xkb_ != nullptr) xkb_context_set_log_fn(xkb_, [](xkb_context*, xkb_log_level, const char*, va_list) {});
}

WaylandObjects::~WaylandObjects() {
  if (keymap_fd_ >= 0) close(keymap_fd_);
  if (key_state_ != nullptr) xkb_state_unref(key_state_);
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  if (xkb_ != nullptr) xkb_context_unref(xkb_);
  if (cursor_surface_ != nullptr) wl_surface_destroy(cursor_surface_);
  if (cursor_theme_ != nullptr) wl_cursor_theme_destroy(cursor_theme_);
  DropBuffers();
  if (decoration_ != nullptr) zxdg_toplevel_decoration_v1_destroy(decoration_);
  if (toplevel_ != nullptr) xdg_toplevel_destroy(toplevel_);
  if (xdg_surface_ != nullptr) xdg_surface_destroy(xdg_surface_);
  if (surface_ != nullptr) wl_surface_destroy(surface_);
  if (pointer_ != nullptr) wl_pointer_destroy(pointer_);
  if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  for (const Output& output : outputs_) wl_output_destroy(output.Handle);
  if (decoration_manager_ != nullptr) zxdg_decoration_manager_v1_destroy(decoration_manager_);
  if (activation_ != nullptr) xdg_activation_v1_destroy(activation_);
  if (wm_base_ != nullptr) xdg_wm_base_destroy(wm_base_);
  if (shm_ != nullptr) wl_shm_destroy(shm_);
  if (compositor_ != nullptr) wl_compositor_destroy(compositor_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
}

void WaylandBackend::Bind(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto bind = [&](const wl_interface& type, std::uint32_t newest) {
    return wl_registry_bind(registry, name, &type, std::min(version, newest));
  };
  const std::string_view what = interface;
  if (what == wl_compositor_interface.name && compositor_ == nullptr) {
    compositor_version_ = std::min(version, CompositorVersion);
    compositor_ = static_cast<wl_compositor*>(bind(wl_compositor_interface, CompositorVersion));
  } else if (what == wl_shm_interface.name && shm_ == nullptr) {
    shm_ = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
  } else if (what == xdg_wm_base_interface.name && wm_base_ == nullptr) {
    wm_base_ = static_cast<xdg_wm_base*>(bind(xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(wm_base_, &WmBaseListener, this);
  } else if (what == zxdg_decoration_manager_v1_interface.name && decoration_manager_ == nullptr) {
    decoration_manager_ = static_cast<zxdg_decoration_manager_v1*>(bind(zxdg_decoration_manager_v1_interface, 1));
  } else if (what == xdg_activation_v1_interface.name && activation_ == nullptr) {
    activation_ = static_cast<xdg_activation_v1*>(bind(xdg_activation_v1_interface, 1));
  } else if (what == wl_seat_interface.name && seat_ == nullptr) {
    // The first seat: a desktop with more than one is rare, and the game
    // has one player.
    seat_ = static_cast<wl_seat*>(bind(wl_seat_interface, SeatVersion));
    wl_seat_add_listener(seat_, &SeatListener, this);
  } else if (what == wl_output_interface.name) {
    auto* output = static_cast<wl_output*>(bind(wl_output_interface, OutputVersion));
    wl_output_add_listener(output, &OutputListener, this);
    outputs_.push_back({output, name});
    scales_.SetOutputScale(name, 1);
  }
}

void WaylandBackend::SetCapabilities(std::uint32_t capabilities) {
  const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (pointer && pointer_ == nullptr) {
    pointer_ = wl_seat_get_pointer(seat_);
    wl_pointer_add_listener(pointer_, &PointerListener, this);
  } else if (!pointer && pointer_ != nullptr) {
    wl_pointer_destroy(pointer_);
    pointer_ = nullptr;
  }
  if (keyboard && keyboard_ == nullptr) {
    keyboard_ = wl_seat_get_keyboard(seat_);
    wl_keyboard_add_listener(keyboard_, &KeyboardListener, this);
  } else if (!keyboard && keyboard_ != nullptr) {
    seat_events_.KeyboardLeave();
    wl_keyboard_destroy(keyboard_);
    keyboard_ = nullptr;
  }
}

void WaylandBackend::ShowWindow(const Color* first_frame, int width, int height, const char* title, const Image*) {
  // The icon comes from the desktop entry that the app id names: the
  // toplevel icon protocol is newer than the oldest system the game runs on.
  width_ = width;
  height_ = height;
  surface_ = wl_compositor_create_surface(compositor_);
  wl_surface_add_listener(surface_, &SurfaceListener, this);
  xdg_surface_ = xdg_wm_base_get_xdg_surface(wm_base_, surface_);
  xdg_surface_add_listener(xdg_surface_, &XdgSurfaceListener, this);
  toplevel_ = xdg_surface_get_toplevel(xdg_surface_);
  xdg_toplevel_add_listener(toplevel_, &ToplevelListener, this);
  xdg_toplevel_set_title(toplevel_, title);
  xdg_toplevel_set_app_id(toplevel_, AppId);
  // One size: a tiling compositor floats the window instead of stretching it.
  xdg_toplevel_set_min_size(toplevel_, width, height);
  xdg_toplevel_set_max_size(toplevel_, width, height);
  if (decoration_manager_ != nullptr) {
    // The window paints its own frame: the compositor is to draw none.
    decoration_ = zxdg_decoration_manager_v1_get_toplevel_decoration(decoration_manager_, toplevel_);
    zxdg_toplevel_decoration_v1_set_mode(decoration_, ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
  }
  // The first commit has no picture; the compositor answers it with the
  // first configure, and only then may a buffer be attached: the one that
  // maps the window, with the finished picture.
  wl_surface_commit(surface_);
  AwaitStart(configured_, "did not configure the window");
  MakeBuffers(scales_.Current());
  const Rect whole{0, 0, width, height};
  Show(buffers_[0], first_frame, std::span(&whole, 1));
  shown_ = true;
  // The window shows: with the launcher's token the compositor may give it
  // the focus, and the launcher stops waiting.
  if (activation_ != nullptr && !activation_token_.empty()) {
    xdg_activation_v1_activate(activation_, activation_token_.c_str(), surface_);
    Flush();
  }
  activation_token_.clear();
  if (keymap_fd_ >= 0) CompileKeymap();
}

// ------------------------------------------------------------------ the connection

void WaylandBackend::AwaitStart(const bool& done, const char* otherwise) {
  timespec deadline = Now();
  deadline.tv_sec += StartupAnswerSeconds;
  while (!done) {
    if (Passed(deadline)) {
      throw StartupError("the Wayland compositor " + CompositorName() + " " + otherwise + " within " +
                         std::to_string(StartupAnswerSeconds) + " s");
    }
    const timespec left = Until(deadline);
    ReadConnection(&left);
  }
}

void WaylandBackend::Lost() {
  const int error = wl_display_get_error(display_);
  // What libwayland said names the cause better than its errno, which for
  // a message it could not read is one that means nothing here.
  std::string why = LibraryLine().empty() ? std::strerror(error != 0 ? error : EPIPE) : LibraryLine();
  if (error == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
    why = std::string("protocol error ") + std::to_string(code) + " on " +
          (interface != nullptr ? interface->name : "an object") +
          (LibraryLine().empty() ? "" : " (" + LibraryLine() + ")");
  }
  Fail("lost the Wayland compositor: " + why);
}

void WaylandBackend::Fail(const std::string& why) const {
  if (!shown_) throw StartupError(why);
  throw PlayError(why);
}

void WaylandBackend::Flush() {
  // Also from the listeners, which must not throw: a full socket keeps the
  // rest for the next read of the connection, which waits until it can be
  // written as well, and finds a connection that is gone.
  wl_display_flush(display_);
}

void WaylandBackend::ReadConnection(const timespec* timeout) {
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) Lost();
  }
  short wanted = POLLIN;
  if (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) {
      wl_display_cancel_read(display_);
      Lost();
    }
    wanted |= POLLOUT;
  }
  pollfd connection{wl_display_get_fd(display_), wanted, 0};
  const int ready = ppoll(&connection, 1, timeout, nullptr);
  if (ready <= 0 || (connection.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
    wl_display_cancel_read(display_);
    // A signal that does not end the program cuts the wait short.
    if (ready < 0 && errno != EINTR) Lost();
  } else if (wl_display_read_events(display_) < 0) {
    Lost();
  }
  if (wl_display_dispatch_pending(display_) < 0) Lost();
}

bool WaylandBackend::PollEvent(Event& event) {
  if (seat_events_.Empty()) {
    static constexpr timespec Now{};
    ReadConnection(&Now);
  }
  return seat_events_.Pop(event);
}

bool WaylandBackend::WaitEvent() {
  while (seat_events_.Empty()) ReadConnection(nullptr);
  return true;
}

void WaylandBackend::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec deadline = Now();
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // The connection is read while the tick sleeps, so that a press in the
  // title band reaches the compositor as a move at once, not a tick late;
  // the events wait in the queue for the tick's event pass.
  do {
    const timespec left = Until(deadline);
    ReadConnection(&left);
  } while (!Passed(deadline));
}

// ------------------------------------------------------------------ the picture

void WaylandBackend::MakeBuffers(int scale) {
  DropBuffers();
  scale_ = scale;
  const std::size_t pixels = static_cast<std::size_t>(width_ * scale) * static_cast<std::size_t>(height_ * scale);
  const std::size_t bytes = pixels * sizeof(std::uint32_t);
  const int fd = memfd_create("vorrex-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes * buffers_.size())) != 0) {
    if (fd >= 0) close(fd);
    Fail(std::string("cannot make the window's picture memory: ") + std::strerror(errno));
  }
  mapping_bytes_ = bytes * buffers_.size();
  mapping_ = mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    close(fd);
    Fail(std::string("cannot map the window's picture memory: ") + std::strerror(errno));
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(mapping_bytes_));
  close(fd);  // the compositor has its own descriptor once the request is sent
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    ShmBuffer& buffer = buffers_[i];
    buffer.Buffer = wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(bytes * i), width_ * scale,
                                              height_ * scale, width_ * scale * 4, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(buffer.Buffer, &BufferListener, this);
    buffer.Pixels = static_cast<std::uint32_t*>(mapping_) + pixels * i;
    buffer.Busy = false;
    buffer.Stale.Clear();
    buffer.Stale.AddWhole();
  }
  // The buffers hold the pool's memory for as long as they live.
  wl_shm_pool_destroy(pool);
  if (compositor_version_ >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) wl_surface_set_buffer_scale(surface_, scale);
}

void WaylandObjects::DropBuffers() {
  // A buffer the compositor still shows may go: it keeps what it has.
  for (ShmBuffer& buffer : buffers_) {
    if (buffer.Buffer != nullptr) wl_buffer_destroy(buffer.Buffer);
    buffer.Buffer = nullptr;
    buffer.Pixels = nullptr;
  }
  if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
  mapping_ = nullptr;
}

ShmBuffer* WaylandBackend::FreeBuffer() {
  for (ShmBuffer& buffer : buffers_) {
    if (!buffer.Busy) return &buffer;
  }
  return nullptr;
}

void WaylandBackend::Show(ShmBuffer& buffer, const Color* pixels, std::span<const Rect> changed) {
  buffer.Stale.ForEach(width_, height_,
                       [&](const Rect& part) { wayland::CopyScaled(pixels, width_, part, scale_, buffer.Pixels); });
  buffer.Stale.Clear();
  wl_surface_attach(surface_, buffer.Buffer, 0, 0);
  const Rect whole{0, 0, width_, height_};
  for (const Rect& part : changed) {
    const Rect shown = Intersect(part, whole);
    if (shown.Empty()) continue;
    if (compositor_version_ >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
      wl_surface_damage_buffer(surface_, shown.X * scale_, shown.Y * scale_, shown.Width * scale_,
                               shown.Height * scale_);
    } else {
      wl_surface_damage(surface_, shown.X, shown.Y, shown.Width, shown.Height);
    }
  }
  wl_surface_commit(surface_);
  buffer.Busy = true;
  Flush();
}

void WaylandBackend::Present(const Color* pixels, int width, int height, std::span<const Rect> changed) {
  if (!shown_ || width != width_ || height != height_) return;
  const Rect whole{0, 0, width, height};
  if (scales_.Current() != scale_) {
    // The buffers are made anew at the new scale: all of them is damage.
    MakeBuffers(scales_.Current());
    changed = std::span(&whole, 1);
  }
  for (ShmBuffer& buffer : buffers_) buffer.Stale.Add(changed);
  ShmBuffer* buffer = FreeBuffer();
  if (buffer == nullptr) {
    present_owed_ = true;
    return;
  }
  // The damage is what differs from the picture the compositor has.
  Show(*buffer, pixels, present_owed_ ? std::span(&whole, 1) : changed);
  present_owed_ = false;
}

void WaylandBackend::SetOnOutput(wl_output* output, bool on) {
  for (const Output& known : outputs_) {
    if (known.Handle != output) continue;
    if (on) {
      scales_.Enter(known.Name);
    } else {
      scales_.Leave(known.Name);
    }
  }
  ScaleMayHaveChanged();
}

void WaylandBackend::ScaleMayHaveChanged() {
  // The window is shown again at the new scale by the next present.
  if (shown_ && scales_.Current() != scale_) seat_events_.Expose();
}

// ------------------------------------------------------------------ the keyboard and the cursor

void WaylandBackend::CompileKeymap() {
  const int fd = keymap_fd_;
  keymap_fd_ = -1;
  // The size is the compositor's word: a page mapped past the file's end
  // would end the program when read.
  struct stat file {};
  if (fstat(fd, &file) != 0 || keymap_size_ == 0 || static_cast<std::uint64_t>(file.st_size) < keymap_size_) {
    close(fd);
    return;
  }
  void* text = mmap(nullptr, keymap_size_, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (text == MAP_FAILED) return;
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(xkb_, static_cast<const char*>(text),
                                                  strnlen(static_cast<const char*>(text), keymap_size_),
                                                  XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, keymap_size_);
  if (keymap == nullptr) return;  // the keys stay as they were
  xkb_state* state = xkb_state_new(keymap);
  if (state == nullptr) {
    xkb_keymap_unref(keymap);
    return;
  }
  if (key_state_ != nullptr) xkb_state_unref(key_state_);
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  key_state_ = state;
  xkb_state_update_mask(key_state_, modifiers_[0], modifiers_[1], modifiers_[2], 0, 0, modifiers_[3]);
}

void WaylandBackend::Key(std::uint32_t code, bool pressed) {
  if (keymap_fd_ >= 0) CompileKeymap();
  if (keymap_ == nullptr) return;
  // xkb numbers keys as X does, 8 above the Linux input codes. The key's
  // symbol without modifiers: its press and its release name the same key.
  const xkb_keycode_t key = code + 8;
  xkb_layout_index_t layout = xkb_state_key_get_layout(key_state_, key);
  if (layout == XKB_LAYOUT_INVALID) layout = 0;
  const xkb_keysym_t* symbols = nullptr;
  const int count = xkb_keymap_key_get_syms_by_level(keymap_, key, layout, 0, &symbols);
  for (int i = 0; i < count; ++i) {
    switch (symbols[i]) {
      case XKB_KEY_Left: seat_events_.ArrowKey(toolkit::Key::Left, pressed); return;
      case XKB_KEY_Right: seat_events_.ArrowKey(toolkit::Key::Right, pressed); return;
      case XKB_KEY_Up: seat_events_.ArrowKey(toolkit::Key::Up, pressed); return;
      case XKB_KEY_Down: seat_events_.ArrowKey(toolkit::Key::Down, pressed); return;
      default: break;
    }
  }
}

void WaylandBackend::SetCursor(std::uint32_t serial) {
  // A plain arrow, from the cursor theme the desktop names, at the window's
  // scale; loaded at the first enter, not at start-up.
  if (cursor_theme_ == nullptr || cursor_scale_ != scale_) {
    if (cursor_theme_ != nullptr) wl_cursor_theme_destroy(cursor_theme_);
    const char* theme = std::getenv("XCURSOR_THEME");
    const char* size_text = std::getenv("XCURSOR_SIZE");
    int size = size_text != nullptr ? std::atoi(size_text) : 0;
    if (size <= 0 || size > 256) size = 24;
    cursor_scale_ = std::max(scale_, 1);
    cursor_theme_ =
        wl_cursor_theme_load(theme != nullptr && *theme != '\0' ? theme : "default", size * cursor_scale_, shm_);
    if (cursor_theme_ == nullptr) return;
    wl_cursor* cursor = wl_cursor_theme_get_cursor(cursor_theme_, "left_ptr");
    if (cursor == nullptr) cursor = wl_cursor_theme_get_cursor(cursor_theme_, "default");
    if (cursor == nullptr || cursor->image_count == 0) return;
    wl_cursor_image* image = cursor->images[0];
    if (cursor_surface_ == nullptr) cursor_surface_ = wl_compositor_create_surface(compositor_);
    if (compositor_version_ >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) {
      wl_surface_set_buffer_scale(cursor_surface_, cursor_scale_);
    }
    wl_surface_attach(cursor_surface_, wl_cursor_image_get_buffer(image), 0, 0);
    wl_surface_damage(cursor_surface_, 0, 0, static_cast<std::int32_t>(image->width),
                      static_cast<std::int32_t>(image->height));
    wl_surface_commit(cursor_surface_);
    cursor_hotspot_ = {static_cast<int>(image->hotspot_x) / cursor_scale_,
                       static_cast<int>(image->hotspot_y) / cursor_scale_};
  }
  if (cursor_surface_ == nullptr || pointer_ == nullptr) return;
  wl_pointer_set_cursor(pointer_, serial, cursor_surface_, cursor_hotspot_.X, cursor_hotspot_.Y);
}

}  // namespace

std::unique_ptr<Backend> OpenWaylandBackend() { return std::make_unique<WaylandBackend>(); }

}  // namespace toolkit
