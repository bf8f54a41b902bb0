/*
 * Connects to the compositor, binds the globals that the window uses and, at the end, frees what
 * was made on the connection. The constructor asks for the registry and then waits on a sync;
 * during that wait the registry listener passes each announced global to Bind, which fills in the
 * handles. Only then can the constructor tell which required globals are absent. The handles live
 * in the base class, whose destructor also runs when the constructor throws half way, so it has to
 * expect handles that are still null.
 */
#include "toolkit/wayland/wayland_backend.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "toolkit/errors.h"
#include "toolkit/wayland/wayland_window.h"

namespace toolkit::wayland {

namespace {
// The newest version of each global that the listeners below handle.
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
constexpr std::uint32_t CompositorVersion = WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION;
#else
// Without the preferred-scale event in the installed headers, version 4 is the limit, the one that
// brought damage_buffer. A compositor offering 6 is then bound at 4.
constexpr std::uint32_t CompositorVersion = WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
#endif
constexpr std::uint32_t SeatVersion = 5, OutputVersion = 2;
}  // namespace

const wl_registry_listener WaylandBackend::RegistryListener = {
    .global =
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
          static_cast<WaylandBackend*>(data)->Bind(registry, name, interface, version);
        },
    .global_remove =
        [](void* data, wl_registry*, std::uint32_t name) {
          auto& self = *static_cast<WaylandBackend*>(data);
          // The name may belong to a global of another kind, in which case the loop finds nothing
          // and nothing changes.
          for (auto it = self.outputs_.begin(); it != self.outputs_.end(); ++it) {
            if (it->Name != name) continue;
            wl_output_destroy(it->Handle);
            self.outputs_.erase(it);
            // The scale is forgotten before it is worked out again, or the output that left would
            // still count. The return that follows is needed too: erase has invalidated the
            // iterator.
            self.scales_.RemoveOutput(name);
            self.ScaleMayHaveChanged();
            return;
          }
        },
};

WaylandBackend::WaylandBackend() {
  // libwayland writes its own lines on stderr (a protocol error, a socket
  // it cannot find); the program keeps the last one for its own line.
  wl_log_set_handler_client(KeepLibraryLine);
  LibraryLine().clear();
  // The launcher's token is this program's to spend; a program it starts
  // must not inherit it.
  if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token != nullptr) {
    // Copied before unsetenv, since getenv's pointer leads into the environment itself.
    activation_token_ = token;
    unsetenv("XDG_ACTIVATION_TOKEN");
  }
  // With nullptr libwayland takes the socket's name from WAYLAND_DISPLAY.
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) {
    const std::string why = LibraryLine().empty() ? std::strerror(errno) : LibraryLine();
    throw StartupError("cannot connect to the Wayland compositor " + CompositorName() + ": " + why);
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &RegistryListener, this);
  // The globals come before the answer to a sync asked after the registry.
  bool synced = false;
  // Static because libwayland keeps the pointer to a listener and does not copy the struct.
  static const wl_callback_listener Synced = {
      .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  // The callback writes to the local synced, so it must not outlive this constructor. As the later
  // local it is destroyed first, and also when AwaitStart throws, before the base disconnects the
  // display.
  const std::unique_ptr<wl_callback, void (*)(wl_callback*)> sync(wl_display_sync(display_), wl_callback_destroy);
  wl_callback_add_listener(sync.get(), &Synced, &synced);
  AwaitStart(synced, "did not answer");
  std::string missing;
  for (const auto& [global, name] : {std::pair<const void*, const char*>{compositor_, "wl_compositor"},
                                     {shm_, "wl_shm"},
                                     {wm_base_, "xdg_wm_base"}}) {
    // With both wl_shm and xdg_wm_base absent this gives "wl_shm, xdg_wm_base". The decoration
    // manager and the activation global are not in the list: ShowWindow does without them when
    // they are null.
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

// Objects go before those they were made from, and the connection goes last, since each destroy
// call needs its proxy's display.
WaylandObjects::~WaylandObjects() {
  // 0 is a valid descriptor, so -1 stands for none.
  if (keymap_fd_ >= 0) close(keymap_fd_);
  if (key_state_ != nullptr) xkb_state_unref(key_state_);
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  if (xkb_ != nullptr) xkb_context_unref(xkb_);
  if (cursor_surface_ != nullptr) wl_surface_destroy(cursor_surface_);
  DropBuffers();
  // xdg-shell makes this order a rule: the decoration before its toplevel, the toplevel before its
  // xdg_surface, that before the wl_surface, and xdg_wm_base after all its surfaces. Breaking it
  // is a protocol error.
  if (decoration_ != nullptr) zxdg_toplevel_decoration_v1_destroy(decoration_);
  if (toplevel_ != nullptr) xdg_toplevel_destroy(toplevel_);
  if (xdg_surface_ != nullptr) xdg_surface_destroy(xdg_surface_);
  if (surface_ != nullptr) wl_surface_destroy(surface_);
#ifdef VORREX_CURSOR_SHAPES
  if (cursor_shape_ != nullptr) wp_cursor_shape_device_v1_destroy(cursor_shape_);
  if (cursor_shapes_ != nullptr) wp_cursor_shape_manager_v1_destroy(cursor_shapes_);
#endif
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

// Runs for each global announced, also for those that appear after start-up. The null tests keep
// the first of each kind and ignore later ones; outputs have no such test, as there may be
// several.
void WaylandBackend::Bind(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto bind = [&](const wl_interface& type, std::uint32_t newest) {
    // Asking for more than the compositor offers is a protocol error, and binding more than the
    // listeners handle could bring events with no handler. A seat offered at 9 is bound at 5, one
    // offered at 3 at 3.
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
#ifdef VORREX_CURSOR_SHAPES
  } else if (what == wp_cursor_shape_manager_v1_interface.name && cursor_shapes_ == nullptr) {
    cursor_shapes_ = static_cast<wp_cursor_shape_manager_v1*>(bind(wp_cursor_shape_manager_v1_interface, 1));
#endif
  } else if (what == wl_output_interface.name) {
    auto* output = static_cast<wl_output*>(bind(wl_output_interface, OutputVersion));
    // Added before control returns to the dispatch, so that the output's first events find their
    // listener.
    wl_output_add_listener(output, &OutputListener, this);
    // The name is kept because global_remove gives nothing else to find the output by.
    outputs_.push_back({output, name});
    // An output counts as scale 1, the protocol's default, until it reports another.
    scales_.SetOutputScale(name, 1);
  }
}

}  // namespace toolkit::wayland

namespace toolkit {

std::unique_ptr<Backend> OpenWaylandBackend() { return std::make_unique<wayland::WaylandBackend>(); }

}  // namespace toolkit
