#include "toolkit/sdl/sdl_backend.h"

#include <SDL.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "toolkit/errors.h"

namespace toolkit {

namespace {

// Rectangles handed to the window system in one present; more become one.
constexpr std::size_t MaxPresentedParts = 256;

// The desktop entry's name. Wayland compositors and their task switchers
// find the window's name and icon through it (on X11 the window's class,
// the program's name, does that).
constexpr const char* AppId = "no.vorrex.Vorrex";

std::int16_t ButtonFromSdl(Uint8 sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return LeftButton;
    case SDL_BUTTON_RIGHT: return RightButton;
    case SDL_BUTTON_MIDDLE: return MiddleButton;
    default: return OtherButton;
  }
}

std::int16_t ButtonsHeld(Uint32 state) {
  int held = 0;
  if (state & SDL_BUTTON_LMASK) held |= LeftButton;
  if (state & SDL_BUTTON_RMASK) held |= RightButton;
  if (state & SDL_BUTTON_MMASK) held |= MiddleButton;
  if (state & (SDL_BUTTON_X1MASK | SDL_BUTTON_X2MASK)) held |= OtherButton;
  return static_cast<std::int16_t>(held);
}

std::int16_t ShiftOf(SDL_Keymod mod) {
  int shift = 0;
  if (mod & KMOD_SHIFT) shift |= ShiftKey;
  if (mod & KMOD_CTRL) shift |= CtrlKey;
  if (mod & KMOD_ALT) shift |= AltKey;
  return static_cast<std::int16_t>(shift);
}

bool ArrowKeyOf(SDL_Scancode code, Key& key) {
  switch (code) {
    case SDL_SCANCODE_LEFT: key = Key::Left; return true;
    case SDL_SCANCODE_RIGHT: key = Key::Right; return true;
    case SDL_SCANCODE_UP: key = Key::Up; return true;
    case SDL_SCANCODE_DOWN: key = Key::Down; return true;
    default: return false;
  }
}

// The game reads four keys and takes no text: Xlib need not parse the
// locale's Compose table, and nothing needs a session bus (SDL would look for
// an input method there, or even start a bus). Our process only; a Compose
// file the user names is kept. Where X11 is not tried first, xkbcommon reads
// the Compose table instead, and it reports /dev/null as an error on stderr:
// there the table is left to it (about 3 ms).
void LeaveOutTextInput(bool x11_first) {
  if (x11_first) setenv("XCOMPOSEFILE", "/dev/null", 0);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// SIGTERM and SIGINT end the program at once, as the close box does: it
// keeps nothing that could be lost. SDL's own handlers turn them into a quit
// event, which a signal that lands just before SDL starts to wait leaves
// unread until some other event comes.
void EndAtOnce(int) { _exit(0); }

void EndOnTerminationSignals() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  struct sigaction action {};
  action.sa_handler = EndAtOnce;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

class SdlBackend final : public Backend {
 public:
  SdlBackend() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    bool x11_first = driver != nullptr && std::strncmp(driver, "x11", 3) == 0;
    if (driver == nullptr || *driver == '\0') {
      const bool x11 = std::getenv("DISPLAY") != nullptr, wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
      if (!x11 && !wayland) throw StartupError("cannot open a display: DISPLAY is not set");
      // Only the window systems the environment names: when they fail SDL
      // would fall back to an offscreen window that nobody sees.
      SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "x11,wayland" : x11 ? "x11" : "wayland");
      x11_first = x11;
    }
    LeaveOutTextInput(x11_first);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", AppId, 1);
    // A plain framebuffer window surface: no OpenGL context, its threads and memory.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The desktop blanks and saves power as it would without the game.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // A press holds the pointer for the window by itself; a grab taken later,
    // when the press is handled, would outlast a quick click.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    EndOnTerminationSignals();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      const char* display = std::getenv("DISPLAY");
      throw StartupError(std::string("cannot open the display") +
                         (display != nullptr ? std::string(" \"") + display + "\"" : std::string()) + ": " +
                         SDL_GetError());
    }
    SDL_StopTextInput();
    wayland_ = std::strcmp(SDL_GetCurrentVideoDriver(), "wayland") == 0;
    if (wayland_) {
      // SDL's Wayland driver has no plain window surface: there the only one
      // is a texture that OpenGL draws.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
      // Where there is no GPU, Mesa's llvmpipe draws, with a thread for each
      // core. One texture of 362 × 350 a frame needs none of them: without
      // them the window shows sooner, and the process keeps to its own thread
      // and Mesa's shader cache's. Other drivers ignore this.
      setenv("LP_NUM_THREADS", "0", 0);
      SDL_AddEventWatch(WatchPointer, this);
    }
    // Short sleeps end close to their time instead of up to 50 µs late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  }
  ~SdlBackend() override {
    if (wayland_) SDL_DelEventWatch(WatchPointer, this);
    if (frame_surface_ != nullptr) SDL_FreeSurface(frame_surface_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  void ShowWindow(const Color* first_frame, int width, int height, const char* title, const Image* icon) override {
    CreateWindow(width, height, title, 1);
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr && wayland_) {
      throw StartupError(std::string("cannot show the game's picture on Wayland: no OpenGL window surface (") +
                         SDL_GetError() + ")");
    }
    if (surface == nullptr) {
      throw StartupError(std::string("the display cannot show the game's colours: ") + SDL_GetError());
    }
    if (SDL_ISPIXELFORMAT_INDEXED(surface->format->format) || surface->format->BitsPerPixel < 15) {
      throw StartupError("the display has " + std::to_string(int{surface->format->BitsPerPixel}) +
                         " bits per pixel and cannot show the game's colours; it needs 15 or more");
    }
    const Rect whole{0, 0, width, height};
    Copy(first_frame, width, height, whole, *surface);
    presented_surface_ = surface;
    // Before mapping, so that the window manager finds the icon when it first looks.
    if (icon != nullptr) SetIcon(*icon);
    if (wayland_ && move_region_ != nullptr) SDL_SetWindowHitTest(window_, HitTest, this);
    SDL_ShowWindow(window_);
    // SDL tells a Wayland compositor the window's fixed size only once the
    // window is shown: before its first picture, so that a tiling
    // compositor floats it at that size instead of stretching it over a tile.
    if (wayland_) SDL_SetWindowMinimumSize(window_, width * scale_, height * scale_);
    // SDL's OpenGL surface shows nothing while the window is hidden: the
    // first picture goes out once the window is shown, and that buffer is
    // what maps it.
    if (wayland_ && SDL_UpdateWindowSurface(window_) != 0) {
      throw StartupError(std::string("cannot show the game's picture on Wayland: ") + SDL_GetError());
    }
    // A window kept out of the task bar gets no focus by itself.
    SDL_RaiseWindow(window_);
  }

  bool PollEvent(Event& event) override {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      if (Translate(e, event)) return true;
    }
    return false;
  }

  bool WaitEvent() override {
    if (SDL_WaitEvent(nullptr) == 0) {
      throw StartupError(std::string("lost the window system: ") + SDL_GetError());
    }
    return true;
  }

  // Copies and sends only the changed parts: on X11 the frame travels to the
  // server, and a tick changes a few cells of it.
  void Present(const Color* pixels, int width, int height, std::span<const Rect> changed) override {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;
    const Rect whole{0, 0, width, height};
    // A new window surface holds nothing yet.
    if (surface != presented_surface_ || changed.size() > parts_.size()) changed = std::span(&whole, 1);
    presented_surface_ = surface;
    int count = 0;
    for (const Rect& part : changed) {
      const Rect clipped = Intersect(part, whole);
      if (clipped.Empty()) continue;
      Copy(pixels, width, height, clipped, *surface);
      parts_[static_cast<std::size_t>(count++)] =
          SDL_Rect{clipped.X * scale_, clipped.Y * scale_, clipped.Width * scale_, clipped.Height * scale_};
    }
    if (count > 0) SDL_UpdateWindowSurfaceRects(window_, parts_.data(), count);
  }

  void Sleep(int milliseconds) override {
    if (milliseconds <= 0) return;
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal that does not end the program cuts the sleep short; the rest is slept.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
  }

  Point WindowPosition() const override {
    int x = 0, y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    return {x, y};
  }

  // The compositor moves the window (SetMoveRegion).
  void MoveWindowTo(Point) override {}

  // Only Wayland keeps the window's place from the program, so only there
  // does a press in the region go to the compositor's own move.
  void SetMoveRegion(bool (*in_region)(float x, float y)) override {
    move_region_ = in_region;
    if (wayland_ && window_ != nullptr) SDL_SetWindowHitTest(window_, in_region != nullptr ? HitTest : nullptr, this);
  }

  std::uintptr_t NativeHandle() const override { return 0; }

 private:
  // The window, hidden, scale times the size of its picture. Never above or
  // left of the screen's top-left, so that the title bar can always be
  // reached; the window manager, where there is one, places it itself.
  void CreateWindow(int width, int height, const char* title, int scale) {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    scale_ = scale;
    SDL_Rect bounds{0, 0, 0, 0};
    SDL_GetDisplayBounds(0, &bounds);
    const int x = bounds.x + std::max(0, (bounds.w - width * scale) / 2);
    const int y = bounds.y + std::max(0, (bounds.h - height * scale) / 2);
    window_ = SDL_CreateWindow(title, x, y, width * scale, height * scale,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
    if (window_ == nullptr && wayland_) {
      // SDL makes every Wayland window an OpenGL one.
      throw StartupError(std::string("cannot show the game's picture on Wayland: no OpenGL window (") +
                         SDL_GetError() + ")");
    }
    if (window_ == nullptr) throw StartupError(std::string("cannot create the window: ") + SDL_GetError());
  }

  // Copies part of the frame into the window surface, each pixel a scale ×
  // scale block.
  void Copy(const Color* pixels, int width, int height, const Rect& part, SDL_Surface& surface) {
    if (scale_ == 1 && (surface.format->format == SDL_PIXELFORMAT_RGB888 ||
                        surface.format->format == SDL_PIXELFORMAT_ARGB8888)) {
      const Rect shown = Intersect(part, {0, 0, surface.w, surface.h});
      if (shown.Empty()) return;
      for (int y = 0; y < shown.Height; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(surface.pixels) + (shown.Y + y) * surface.pitch + shown.X * 4,
                    pixels + (shown.Y + y) * width + shown.X, static_cast<std::size_t>(shown.Width) * sizeof(Color));
      }
      return;
    }
    if (frame_surface_ == nullptr || frame_surface_->pixels != pixels) {
      if (frame_surface_ != nullptr) SDL_FreeSurface(frame_surface_);
      // SDL only reads the frame through this surface.
      frame_surface_ = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<Color*>(pixels), width, height, 32,
                                                          width * static_cast<int>(sizeof(Color)),
                                                          SDL_PIXELFORMAT_RGB888);
      if (frame_surface_ == nullptr) throw StartupError(std::string("cannot draw in the window: ") + SDL_GetError());
      SDL_SetSurfaceBlendMode(frame_surface_, SDL_BLENDMODE_NONE);
    }
    SDL_Rect from{part.X, part.Y, part.Width, part.Height};
    SDL_Rect to{part.X * scale_, part.Y * scale_, part.Width * scale_, part.Height * scale_};
    const int copied = scale_ == 1 ? SDL_BlitSurface(frame_surface_, &from, &surface, &to)
                                   : SDL_BlitScaled(frame_surface_, &from, &surface, &to);
    if (copied != 0) throw StartupError(std::string("cannot draw in the window: ") + SDL_GetError());
  }

  void SetIcon(const Image& icon) {
    // SDL copies the pixels, and only reads them.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<Color*>(icon.Pixels.data()), icon.Width, icon.Height, 32,
        icon.Width * static_cast<int>(sizeof(Color)), SDL_PIXELFORMAT_RGB888);
    if (surface == nullptr) return;  // a window without an icon still plays
    SDL_SetWindowIcon(window_, surface);
    SDL_FreeSurface(surface);
  }

  // SDL asks at every left press and release on Wayland, as it reads them.
  // A press in the region becomes the compositor's move, and SDL then keeps
  // the press from the program: it is queued here in its place, so that the
  // window handles it as any press in the title band and holds still until
  // the move is over. The compositor takes the pointer for its move, release
  // included; where it has not (the release came first, or it moves no tiled
  // window), the next call is the press's release, which SDL would drop too.
  static SDL_HitTestResult SDLCALL HitTest(SDL_Window* window, const SDL_Point* point, void* data) {
    auto& self = *static_cast<SdlBackend*>(data);
    const float x = static_cast<float>(point->x / self.scale_), y = static_cast<float>(point->y / self.scale_);
    SDL_Event e{};
    e.button.windowID = SDL_GetWindowID(window);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = point->x;
    e.button.y = point->y;
    if (self.release_pending_) {
      self.release_pending_ = false;
      e.type = SDL_MOUSEBUTTONUP;
      e.button.state = SDL_RELEASED;
      SDL_PushEvent(&e);
      return SDL_HITTEST_NORMAL;
    }
    if (self.move_region_ == nullptr || !self.move_region_(x, y)) return SDL_HITTEST_NORMAL;
    self.release_pending_ = true;
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.state = SDL_PRESSED;
    SDL_PushEvent(&e);
    return SDL_HITTEST_DRAGGABLE;
  }

  // Sees every event as SDL queues it, in the order of the hit tests: the
  // pointer leaving the window for the compositor's move, or coming back
  // after it, means that the release went to the compositor.
  static int SDLCALL WatchPointer(void* data, SDL_Event* e) {
    if (e->type == SDL_WINDOWEVENT &&
        (e->window.event == SDL_WINDOWEVENT_LEAVE || e->window.event == SDL_WINDOWEVENT_ENTER)) {
      static_cast<SdlBackend*>(data)->release_pending_ = false;
    }
    return 1;
  }

  bool Translate(const SDL_Event& e, Event& event) {
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        // Where the window system has no X11: the window moves only by the
        // window system's own means, so the screen position is the window's.
        event.Type = e.type == SDL_MOUSEBUTTONDOWN ? Event::Kind::MouseDown : Event::Kind::MouseUp;
        event.X = static_cast<float>(e.button.x / scale_);
        event.Y = static_cast<float>(e.button.y / scale_);
        event.Screen = {e.button.x, e.button.y};
        event.Button = ButtonFromSdl(e.button.button);
        event.Shift = ShiftOf(SDL_GetModState());
        return true;
      case SDL_MOUSEMOTION:
        // After the compositor's move SDL counts no button held, as it never
        // saw the press: the first motion ends the window's move.
        event.Type = Event::Kind::MouseMove;
        event.X = static_cast<float>(e.motion.x / scale_);
        event.Y = static_cast<float>(e.motion.y / scale_);
        event.Screen = {e.motion.x, e.motion.y};
        event.Button = ButtonsHeld(e.motion.state);
        return true;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (e.key.repeat != 0 || !ArrowKeyOf(e.key.keysym.scancode, event.ArrowKey)) return false;
        event.Type = e.type == SDL_KEYDOWN ? Event::Kind::KeyDown : Event::Kind::KeyUp;
        return true;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
          event.Type = Event::Kind::Expose;
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          event.Type = Event::Kind::Quit;
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_ENTER) {
          // The compositor gives the pointer back at the end of its move,
          // often where it was on the window when the move began, so that
          // SDL reports no motion: this is the first sign, with no button
          // held, that the move is over.
          int x = 0, y = 0;
          const Uint32 held = SDL_GetMouseState(&x, &y);
          event.Type = Event::Kind::MouseMove;
          event.X = static_cast<float>(x / scale_);
          event.Y = static_cast<float>(y / scale_);
          event.Screen = {x, y};
          event.Button = ButtonsHeld(held);
          return true;
        }
        return false;
      case SDL_QUIT:
        event.Type = Event::Kind::Quit;
        return true;
      default:
        return false;
    }
  }

  SDL_Window* window_ = nullptr;
  bool wayland_ = false;
  bool (*move_region_)(float x, float y) = nullptr;
  // A press in the move region went to the compositor, and neither its
  // release nor the compositor's taking the pointer has been seen since.
  bool release_pending_ = false;
  int scale_ = 1;
  const SDL_Surface* presented_surface_ = nullptr;
  SDL_Surface* frame_surface_ = nullptr;  // the composed frame, for SDL's blits
  std::array<SDL_Rect, MaxPresentedParts> parts_{};
};

}  // namespace

std::unique_ptr<Backend> OpenSdlBackend() { return std::make_unique<SdlBackend>(); }

}  // namespace toolkit
