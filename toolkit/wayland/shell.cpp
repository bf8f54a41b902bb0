#include "toolkit/wayland/wayland_window.h"

#include <string>

#include "toolkit/errors.h"

namespace toolkit::wayland {

namespace {
// The desktop entry's name: compositors and their task switchers find the
// window's name and icon through it.
constexpr const char* AppId = "no.vorrex.Vorrex";
}  // namespace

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

void WaylandBackend::ShowWindow(FrameRows& first_frame, int width, int height, const char* title, const Image*) {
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
  DrawFirstFrame(buffers_[0], first_frame);
  const Rect whole{0, 0, width, height};
  Commit(buffers_[0], std::span(&whole, 1));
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

}  // namespace toolkit::wayland
