// The baseline of the start-up measurement: the least an SDL2 window costs.
// SDL_Init, a borderless window of the game's size on the plain X11
// framebuffer that the game uses too, one fill, one update, then the event
// loop until the window is closed (SIGTERM closes it as it closes the game).
//
// Built a second time with WITH_FONTS, it also pays for the font stack before
// its first frame, as the game does: the face found through fontconfig, opened
// with SDL_ttf, one line of text printed. That tells the cost of the fonts
// from the game's own.
#include <SDL.h>

#include <cstdio>

#ifdef WITH_FONTS
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <string>

namespace {

// The file of the bold face of the family, or "" when fontconfig has none.
std::string BoldFace(const char* family) {
  std::string file;
  if (FcInit() == FcFalse) return file;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<const char*>(path);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  FcFini();
  return file;
}

bool PrintTitle(SDL_Surface* surface) {
  const std::string file = BoldFace("Liberation Sans");
  if (file.empty() || TTF_Init() != 0) return false;
  TTF_Font* font = TTF_OpenFontDPI(file.c_str(), 33, 24, 24);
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

int main() {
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
#ifdef WITH_FONTS
  if (!PrintTitle(surface)) {
    std::fprintf(stderr, "minimal_sdl_window: no font\n");
    return 1;
  }
#endif
  SDL_UpdateWindowSurface(window);
  SDL_Event event;
  while (SDL_WaitEvent(&event) != 0 && event.type != SDL_QUIT) {
  }
  SDL_DestroyWindow(window);
#ifdef WITH_FONTS
  TTF_Quit();
#endif
  SDL_Quit();
  return 0;
}
