#pragma once
// The Wayland backend's one class, whose jobs are each in a file of its own
// beside it: wayland_backend.cpp its start and end (the globals it binds,
// what it frees), connection.cpp the reading of the connection and its
// faults, shell.cpp the talk with the compositor about the window
// (xdg-shell, its decoration, its activation), presenting.cpp the pictures
// in shared-memory buffers at the outputs' scale, seat.cpp the pointer, the
// keyboard and the cursor. Included by those files alone.
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/wayland/frame_buffer.h"
#include "toolkit/wayland/seat_events.h"
#include "xdg-activation-client-protocol.h"
#include "xdg-decoration-client-protocol.h"
#include "xdg-shell-client-protocol.h"
#ifdef VORREX_CURSOR_SHAPES
#include "cursor-shape-client-protocol.h"
#endif

namespace toolkit::wayland {

// The monotonic clock now; what is left from now to deadline (zero once it
// has passed), and whether it has.
timespec Now();
timespec Until(const timespec& deadline);
bool Passed(const timespec& deadline);

// The last line that libwayland wrote, made one line; KeepLibraryLine is
// the handler that keeps it.
std::string& LibraryLine();
void KeepLibraryLine(const char* format, va_list arguments);
// WAYLAND_DISPLAY, quoted, for the program's line.
std::string CompositorName();
// Gives the pages of the heap that start-up freed (the keymap's compile, the
// cursor theme) back to the system; glibc would keep them for later.
void ReturnFreedHeap();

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
  // The buffer committed last: the frame as the compositor has it.
  const ShmBuffer* committed_ = nullptr;
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;

  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* key_state_ = nullptr;
  // The keymap the compositor sent, compiled only once the window shows.
  int keymap_fd_ = -1;

  wl_surface* cursor_surface_ = nullptr;
#ifdef VORREX_CURSOR_SHAPES
  // Where the compositor offers cursor shapes, it draws the arrow itself,
  // and no cursor theme is loaded.
  wp_cursor_shape_manager_v1* cursor_shapes_ = nullptr;
  wp_cursor_shape_device_v1* cursor_shape_ = nullptr;  // the pointer's
#endif
};

class WaylandBackend final : public Backend, private WaylandObjects {
 public:
  WaylandBackend();

  void ShowWindow(FrameRows& first_frame, int width, int height, const char* title, const Image* icon) override;
  bool PollEvent(Event& event) override;
  bool WaitEvent() override;
  void Present(const Color* pixels, int width, int height, std::span<const Rect> changed) override;
  // The buffer committed last, at scale 1, where its pixels are the frame's:
  // nothing writes it before the next present draws into a free buffer.
  const Color* ShownFrame() const override;
  void Sleep(int milliseconds) override;
  // Wayland keeps the window's place from its clients: the compositor moves
  // it, after the press that SetMoveRegion names.
  Point WindowPosition() const override { return {}; }
  void MoveWindowTo(Point) override {}
  void SetMoveRegion(bool (*in_region)(float x, float y)) override { seat_events_.SetMoveRegion(in_region); }
  std::uintptr_t NativeHandle() const override { return 0; }

 private:
  // Reads what the compositor has sent and runs the listeners, which queue
  // the window's events, then asks for the move that a title press read
  // then still wants: waits up to timeout for something to come (nullptr:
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
  // Called at the end of each read of the connection: asks the compositor
  // for the move that a title press read then still wants.
  void AskForTheMove();
  // (Re)makes both buffers at scale, each missing the whole frame.
  void MakeBuffers(int scale);
  ShmBuffer* FreeBuffer();
  // Draws what buffer lacks of the frame, then shows it with changed as damage.
  void Show(ShmBuffer& buffer, const Color* pixels, std::span<const Rect> changed);
  // Draws the whole first frame into buffer, at the buffer's scale.
  void DrawFirstFrame(ShmBuffer& buffer, FrameRows& frame);
  // Shows buffer, drawn whole, with changed as damage.
  void Commit(ShmBuffer& buffer, std::span<const Rect> changed);
  void ScaleMayHaveChanged();
  // The window is on the output now, or no longer.
  void SetOnOutput(wl_output* output, bool on);
  void CompileKeymap();
  void Key(std::uint32_t code, bool pressed);
  void SetCursor(std::uint32_t serial);
  // Puts the theme's arrow at the window's scale on the cursor surface.
  void LoadArrow();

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

  int cursor_scale_ = 0;  // the arrow was last loaded at; 0 before the first enter
  Point cursor_hotspot_;

  SeatEvents seat_events_;
};

}  // namespace toolkit::wayland
