// Text through SDL_ttf, the face found through fontconfig. Used by both
// backends; needs no video driver.
#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <map>
#include <string>
#include <unordered_map>

#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace toolkit {

namespace {

// In order of preference: the face the layout was made for, then faces with
// its metrics or close to them.
constexpr const char* PreferredFamilies[] = {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans",
                                             "Arimo", "DejaVu Sans", "FreeSans"};
constexpr const char* FontPackages = "fonts-liberation2 or fonts-dejavu-core";
// Cached renderings per size before the cache starts afresh, so that texts
// that keep changing cannot grow it without bound.
constexpr std::size_t MaxCachedTexts = 512;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// fontconfig never fails a match, it substitutes: accept a result only when
// its family is the one asked for.
bool FindFace(std::string& file_found) {
  if (FcInit() == FcFalse) return false;
  for (const char* family : PreferredFamilies) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) continue;
    FcChar8* file = nullptr;
    FcChar8* matched_family = nullptr;
    int weight = 0;
    const bool usable = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
                        FcPatternGetString(match, FC_FAMILY, 0, &matched_family) == FcResultMatch &&
                        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
                        weight >= FC_WEIGHT_DEMIBOLD &&
                        FcStrCmpIgnoreCase(matched_family, reinterpret_cast<const FcChar8*>(family)) == 0;
    if (usable) {
      file_found = reinterpret_cast<const char*>(file);
    }
    FcPatternDestroy(match);
    if (usable) return true;
  }
  return false;
}

class TtfFonts final : public Fonts {
 public:
  explicit TtfFonts(std::string file) : file_(std::move(file)) {}
  ~TtfFonts() override {
    for (auto& [size, font] : fonts_) TTF_CloseFont(font.Face);
    TTF_Quit();
  }

  const TextMask& Render(double points, std::string_view text) override {
    Size& size = SizeFor(points);
    if (auto found = size.Texts.find(text); found != size.Texts.end()) return found->second;
    if (size.Texts.size() >= MaxCachedTexts) size.Texts.clear();
    TextMask mask;
    if (!text.empty()) {
      const std::string line(text);
      SDL_Surface* rendered = TTF_RenderUTF8_Solid(size.Face, line.c_str(), SDL_Color{255, 255, 255, 255});
      if (rendered != nullptr) {
        // An 8-bit surface: index 0 is the background, anything else is ink.
        mask.Width = rendered->w;
        mask.Height = rendered->h;
        mask.Ink.resize(static_cast<std::size_t>(mask.Width) * static_cast<std::size_t>(mask.Height));
        for (int y = 0; y < mask.Height; ++y) {
          const auto* row = static_cast<const std::uint8_t*>(rendered->pixels) + y * rendered->pitch;
          for (int x = 0; x < mask.Width; ++x) {
            mask.Ink[static_cast<std::size_t>(y * mask.Width + x)] = row[x] != 0 ? 1 : 0;
          }
        }
        SDL_FreeSurface(rendered);
      }
    }
    return size.Texts.emplace(std::string(text), std::move(mask)).first->second;
  }

  int Width(double points, std::string_view text) override { return Render(points, text).Width; }

  int LineHeight(double points) override { return TTF_FontHeight(SizeFor(points).Face); }


  // Opens the face at the sizes the window uses, so that a broken font file
  // fails at start-up and start-up itself finds them open.
  void Check() {
    for (double points : {8.25, 12.0, 8.0}) SizeFor(points);
  }

 private:
  struct Size {
    TTF_Font* Face = nullptr;
    std::unordered_map<std::string, TextMask, StringHash, std::equal_to<>> Texts;
  };

  Size& SizeFor(double points) {
    // Sizes in quarter points: a face opened at 4·pt points and 24 dpi has the
    // pixel size of pt points at 96 dpi, and 8.25 pt stays exact.
    const int quarters = static_cast<int>(std::lround(points * 4));
    auto found = fonts_.find(quarters);
    if (found != fonts_.end()) return found->second;
    TTF_Font* face = TTF_OpenFontDPI(file_.c_str(), quarters, 24, 24);
    if (face == nullptr) {
      throw StartupError("cannot open the font " + file_ + ": " + TTF_GetError());
    }
    TTF_SetFontHinting(face, TTF_HINTING_MONO);
    Size& size = fonts_[quarters];
    size.Face = face;
    return size;
  }

  std::string file_;  // the face's font file
  std::map<int, Size> fonts_;
};

}  // namespace

std::unique_ptr<Fonts> Fonts::Open() {
  std::string file;
  const bool found = FindFace(file);
  // Only the file is needed from here on; the configuration and the font
  // lists are half a megabyte the program would otherwise keep.
  FcFini();
  if (!found) {
    throw StartupError(std::string("no usable bold sans font is installed (install ") + FontPackages + ")");
  }
  if (TTF_Init() != 0) throw StartupError(std::string("cannot start the font renderer: ") + TTF_GetError());
  auto fonts = std::make_unique<TtfFonts>(std::move(file));
  fonts->Check();
  return fonts;
}

}  // namespace toolkit
