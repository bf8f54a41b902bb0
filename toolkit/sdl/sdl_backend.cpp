#include "toolkit/sdl/sdl_backend.h"

#include <SDL.h>
#include <sys/prctl.h>

#include <algorithm>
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
    if ((driver == nullptr || *driver == '\0') && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
      throw StartupError("cannot open a display: DISPLAY is not set");
    }
    // A plain framebuffer window surface: no OpenGL context, its threads and memory.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The press that focuses the window counts like any other.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      throw StartupError(std::string("cannot open a display: ") + SDL_GetError());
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

  void Present(const Color* pixels, int width, int height) override {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;
    const int rows = std::min(height, surface->h), columns = std::min(width, surface->w);
    SDL_LockSurface(surface);
    if (surface->format->format == SDL_PIXELFORMAT_RGB888 || surface->format->format == SDL_PIXELFORMAT_ARGB8888) {
      for (int y = 0; y < rows; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch, pixels + y * width,
                    static_cast<std::size_t>(columns) * sizeof(Color));
      }
    } else {
      SDL_ConvertPixels(columns, rows, SDL_PIXELFORMAT_RGB888, pixels, width * static_cast<int>(sizeof(Color)),
                        surface->format->format, surface->pixels, surface->pitch);
    }
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window_);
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
};

}  // namespace

std::unique_ptr<Backend> OpenSdlBackend() { return std::make_unique<SdlBackend>(); }

}  // namespace toolkit
