#include "toolkit/wayland/wayland_window.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "toolkit/errors.h"

namespace toolkit::wayland {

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
          // A title press's move is asked at the end of the read (AskForTheMove).
          static_cast<WaylandBackend*>(data)->seat_events_.PointerButton(
              button, state == WL_POINTER_BUTTON_STATE_PRESSED, serial);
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

void WaylandBackend::AskForTheMove() {
  const std::optional<std::uint32_t> press = seat_events_.MoveToAsk();
  if (!press) return;
  // At once, while the button is still down as far as anything read says:
  // the compositor takes the move from where the pointer is when this arrives.
  xdg_toplevel_move(toplevel_, seat_, *press);
  Flush();
}

void WaylandBackend::SetCapabilities(std::uint32_t capabilities) {
  const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (pointer && pointer_ == nullptr) {
    pointer_ = wl_seat_get_pointer(seat_);
    wl_pointer_add_listener(pointer_, &PointerListener, this);
  } else if (!pointer && pointer_ != nullptr) {
#ifdef VORREX_CURSOR_SHAPES
    // The pointer's cursor shape goes with it (it would be inert).
    if (cursor_shape_ != nullptr) wp_cursor_shape_device_v1_destroy(cursor_shape_);
    cursor_shape_ = nullptr;
#endif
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
  ReturnFreedHeap();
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
#ifdef VORREX_CURSOR_SHAPES
  // The compositor's own arrow, by name, where it offers cursor shapes.
  if (cursor_shapes_ != nullptr && pointer_ != nullptr) {
    if (cursor_shape_ == nullptr) cursor_shape_ = wp_cursor_shape_manager_v1_get_pointer(cursor_shapes_, pointer_);
    wp_cursor_shape_device_v1_set_shape(cursor_shape_, serial, WP_CURSOR_SHAPE_DEVICE_V1_SHAPE_DEFAULT);
    return;
  }
#endif
  // A plain arrow, from the cursor theme the desktop names, at the window's
  // scale; loaded at the first enter, not at start-up, and again only when
  // the scale changes: the cursor surface keeps its picture.
  if (cursor_scale_ != std::max(scale_, 1)) LoadArrow();
  if (cursor_surface_ == nullptr || pointer_ == nullptr) return;
  wl_pointer_set_cursor(pointer_, serial, cursor_surface_, cursor_hotspot_.X, cursor_hotspot_.Y);
}

void WaylandBackend::LoadArrow() {
  // Tried once a scale: a theme without the arrow is not read at every
  // enter; one that could not be loaded at all is tried again at the next.
  cursor_scale_ = std::max(scale_, 1);
  const char* theme = std::getenv("XCURSOR_THEME");
  const char* size_text = std::getenv("XCURSOR_SIZE");
  int size = size_text != nullptr ? std::atoi(size_text) : 0;
  if (size <= 0 || size > 256) size = 24;
  const int scale = cursor_scale_;
  // libwayland-cursor loads every cursor of the theme into one pool: about
  // half a megabyte for the one arrow shown.
  wl_cursor_theme* cursors =
      wl_cursor_theme_load(theme != nullptr && *theme != '\0' ? theme : "default", size * scale, shm_);
  if (cursors == nullptr) {
    cursor_scale_ = 0;
    return;
  }
  wl_cursor* cursor = wl_cursor_theme_get_cursor(cursors, "left_ptr");
  if (cursor == nullptr) cursor = wl_cursor_theme_get_cursor(cursors, "default");
  if (cursor != nullptr && cursor->image_count > 0) {
    wl_cursor_image* image = cursor->images[0];
    if (cursor_surface_ == nullptr) cursor_surface_ = wl_compositor_create_surface(compositor_);
    if (compositor_version_ >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) {
      wl_surface_set_buffer_scale(cursor_surface_, scale);
    }
    wl_surface_attach(cursor_surface_, wl_cursor_image_get_buffer(image), 0, 0);
    wl_surface_damage(cursor_surface_, 0, 0, static_cast<std::int32_t>(image->width),
                      static_cast<std::int32_t>(image->height));
    wl_surface_commit(cursor_surface_);
    cursor_hotspot_ = {static_cast<int>(image->hotspot_x) / scale, static_cast<int>(image->hotspot_y) / scale};
  }
  // The theme goes at once. The committed arrow stays the surface's picture:
  // a buffer may be destroyed before its release as long as its memory is
  // not written again, and the theme only unmaps it.
  wl_cursor_theme_destroy(cursors);
  ReturnFreedHeap();
}

}  // namespace toolkit::wayland
