#include "toolkit/sdl/sdl_backend.h"

#include <SDL.h>
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/errors.h"
#include "toolkit/sdl/x11_window.h"

namespace toolkit {

namespace {

// Polling period of the window move: the pointer is read this often while the
// button is held, which costs next to nothing and follows the hand smoothly.
constexpr Uint32 MovePollMilliseconds = 8;
// Rectangles handed to the window system in one present; more become one.
constexpr std::size_t MaxPresentedParts = 256;

std::int16_t ButtonOf(Uint8 sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return LeftButton;
    case SDL_BUTTON_RIGHT: return RightButton;
    case SDL_BUTTON_MIDDLE: return MiddleButton;
    default: return static_cast<std::int16_t>(8 << (sdl_button - SDL_BUTTON_X1));
  }
}

std::int16_t ShiftOf(SDL_Keymod mod) {
  int shift = 0;
  if (mod & KMOD_SHIFT) shift |= ShiftMask;
  if (mod & KMOD_CTRL) shift |= CtrlMask;
  if (mod & KMOD_ALT) shift |= AltMask;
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

class SdlBackend final : public Backend {
 public:
  SdlBackend() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver == nullptr || *driver == '\0') {
      const bool x11 = std::getenv("DISPLAY") != nullptr, wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
      if (!x11 && !wayland) throw StartupError("cannot open a display: DISPLAY is not set");
      // Only the window systems the environment names: when they fail SDL
      // would fall back to an offscreen window that nobody sees.
      SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "x11,wayland" : x11 ? "x11" : "wayland");
    }
    // A plain framebuffer window surface: no OpenGL context, its threads and memory.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The press that focuses the window counts like any other.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      const char* display = std::getenv("DISPLAY");
      throw StartupError(std::string("cannot open the display") +
                         (display != nullptr ? std::string(" \"") + display + "\"" : std::string()) + ": " +
                         SDL_GetError());
    }
    // The window follows the pointer by polling it; motion events would only wake the idle loop.
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    // Short sleeps end close to their time instead of up to 50 µs late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  }
  ~SdlBackend() override {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  void ShowWindow(int width, int height, const char* title, const Image* icon) override {
    window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
    if (window_ == nullptr) throw StartupError(std::string("cannot create the window: ") + SDL_GetError());
    handle_ = PrepareX11Window(window_);
    // Before mapping, so that the window manager finds the icon when it first looks.
    if (icon != nullptr) SetIcon(*icon);
    SDL_ShowWindow(window_);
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
    const Rect shown{0, 0, std::min(width, surface->w), std::min(height, surface->h)};
    // A new window surface holds nothing yet.
    if (surface != presented_surface_ || changed.size() > parts_.size()) changed = std::span(&shown, 1);
    presented_surface_ = surface;
    const bool same_format =
        surface->format->format == SDL_PIXELFORMAT_RGB888 || surface->format->format == SDL_PIXELFORMAT_ARGB8888;
    const int bytes_per_pixel = surface->format->BytesPerPixel;
    int count = 0;
    SDL_LockSurface(surface);
    for (const Rect& part : changed) {
      const Rect clipped = Intersect(part, shown);
      if (clipped.Empty()) continue;
      const Color* from = pixels + clipped.Y * width + clipped.X;
      auto* to = static_cast<std::uint8_t*>(surface->pixels) + clipped.Y * surface->pitch + clipped.X * bytes_per_pixel;
      if (same_format) {
        for (int y = 0; y < clipped.Height; ++y) {
          std::memcpy(to + y * surface->pitch, from + y * width, static_cast<std::size_t>(clipped.Width) * sizeof(Color));
        }
      } else {
        SDL_ConvertPixels(clipped.Width, clipped.Height, SDL_PIXELFORMAT_RGB888, from,
                          width * static_cast<int>(sizeof(Color)), surface->format->format, to, surface->pitch);
      }
      parts_[static_cast<std::size_t>(count++)] = SDL_Rect{clipped.X, clipped.Y, clipped.Width, clipped.Height};
    }
    SDL_UnlockSurface(surface);
    if (count > 0) SDL_UpdateWindowSurfaceRects(window_, parts_.data(), count);
  }

  void Sleep(int milliseconds) override {
    if (milliseconds > 0) SDL_Delay(static_cast<Uint32>(milliseconds));
  }

  void MoveWindowWithMouse() override {
    int last_x = -1, last_y = -1;
    for (;;) {
      SDL_PumpEvents();
      SDL_Event quit;
      if (SDL_PeepEvents(&quit, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) return;  // handled by the caller
      int x = 0, y = 0;
      if (SDL_GetGlobalMouseState(&x, &y) == 0) return;  // every button is up
      if (x != last_x || y != last_y) {
        SDL_SetWindowPosition(window_, x - press_x_, y - press_y_);
        last_x = x;
        last_y = y;
      }
      SDL_Delay(MovePollMilliseconds);
    }
  }

  std::uintptr_t NativeHandle() const override { return handle_; }

 private:
  void SetIcon(const Image& icon) {
    // SDL copies the pixels, and only reads them.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<Color*>(icon.Pixels.data()), icon.Width, icon.Height, 32,
        icon.Width * static_cast<int>(sizeof(Color)), SDL_PIXELFORMAT_RGB888);
    if (surface == nullptr) return;  // a window without an icon still plays
    SDL_SetWindowIcon(window_, surface);
    SDL_FreeSurface(surface);
  }

  bool Translate(const SDL_Event& e, Event& event) {
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
        event.Type = Event::Kind::MouseDown;
        event.X = static_cast<float>(e.button.x);
        event.Y = static_cast<float>(e.button.y);
        event.Button = ButtonOf(e.button.button);
        event.Shift = ShiftOf(SDL_GetModState());
        press_x_ = e.button.x;
        press_y_ = e.button.y;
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
        return false;
      case SDL_QUIT:
        event.Type = Event::Kind::Quit;
        return true;
      default:
        return false;
    }
  }

  SDL_Window* window_ = nullptr;
  std::uintptr_t handle_ = 0;
  int press_x_ = 0, press_y_ = 0;
  const SDL_Surface* presented_surface_ = nullptr;
  std::array<SDL_Rect, MaxPresentedParts> parts_{};
};

}  // namespace

std::unique_ptr<Backend> OpenSdlBackend() { return std::make_unique<SdlBackend>(); }

}  // namespace toolkit
