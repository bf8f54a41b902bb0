// The baseline of the start-up measurement: the least an SDL2 window costs.
// SDL_Init, a borderless window of the game's size on the plain X11
// framebuffer that the game uses too, one fill, one update, then the event
// loop until the window is closed (SIGTERM closes it as it closes the game).
//
// Built a second time with WITH_TTF, it also prints one line of text with
// SDL_ttf before its first frame, the font opened by the path it is given:
// the baseline of a program that draws its text itself through SDL.
//
//   minimal_sdl_window            minimal_sdl_ttf_window FONT_FILE
#include <SDL.h>

#include <cstdio>

#ifdef WITH_TTF
#include <SDL_ttf.h>

namespace {

// The title line in the game's size and face, monochrome as the game's text.
bool PrintTitle(SDL_Surface* surface, const char* file) {
  if (TTF_Init() != 0) return false;
  TTF_Font* font = TTF_OpenFontDPI(file, 33, 24, 24);
  if (font == nullptr) return false;
  SDL_Surface* text = TTF_RenderUTF8_Solid(font, "Vorrex - Verdens beste spill", SDL_Color{255, 255, 255, 255});
  if (text == nullptr) return false;
  SDL_Rect at{11, 8, 0, 0};
  SDL_BlitSurface(text, nullptr, surface, &at);
  SDL_FreeSurface(text);
  TTF_CloseFont(font);
  return true;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef WITH_TTF
  if (argc != 2) {
    std::fputs("usage: minimal_sdl_ttf_window FONT_FILE\n", stderr);
    return 2;
  }
#else
  (void)argc;
  (void)argv;
#endif
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "minimal_sdl_window: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("minimal", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 362, 350,
                                        SDL_WINDOW_BORDERLESS);
  SDL_Surface* surface = window == nullptr ? nullptr : SDL_GetWindowSurface(window);
  if (surface == nullptr) {
    std::fprintf(stderr, "minimal_sdl_window: %s\n", SDL_GetError());
    return 1;
  }
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 255, 197, 168));
#ifdef WITH_TTF
  if (!PrintTitle(surface, argv[1])) {
    std::fprintf(stderr, "minimal_sdl_window: no font\n");
    return 1;
  }
#endif
  SDL_UpdateWindowSurface(window);
  SDL_Event event;
  while (SDL_WaitEvent(&event) != 0 && event.type != SDL_QUIT) {
  }
  SDL_DestroyWindow(window);
#ifdef WITH_TTF
  TTF_Quit();
#endif
  SDL_Quit();
  return 0;
}
