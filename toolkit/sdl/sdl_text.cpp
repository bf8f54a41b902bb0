// Text through SDL_ttf. The face is the font file found when the program was
// built (VORREX_FONT_FILE), or one found through fontconfig when that file has
// gone since. Used by both backends; needs no video driver.
#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>

#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace toolkit {

namespace {

// A face that can stand in for the one the layout was made for, and the pixel
// size it prints 12 pt at. Every other size takes the nominal whole pixel size
// at 96 dpi: 8 pt and 8.25 pt both become 11 pixels.
struct Substitute {
  std::string_view Family;
  int PixelsAt12Points;
};

// In order of preference: the face the layout was made for, at its nominal
// 16 pixels, then faces that are wider than it at 12 pt. Each of those prints
// 12 pt at the largest pixel size at which the widest text on the board,
// "Trykk høyre museknapp for å se replayen igjen", fits its 327 pixels
// (Liberation Sans Bold: 355 at 16, 328 at 15, 326 at 14; DejaVu Sans Bold:
// 333 at 12, 300 at 11; FreeSans Bold: 333 at 15, 321 at 14). Arimo is the
// design Liberation Sans 2 was made from and, by a small margin only, fits at
// 15 in its current release (325): it takes Liberation's 14.
constexpr Substitute SubstituteFaces[] = {
    {"MS Sans Serif", 16}, {"Microsoft Sans Serif", 16}, {"Liberation Sans", 14},
    {"Arimo", 14},         {"DejaVu Sans", 11},          {"FreeSans", 14},
};
constexpr const char* FontPackages = "fonts-liberation2 or fonts-dejavu-core";
// Cached renderings per size before the cache starts afresh, so that texts
// that keep changing cannot grow it without bound.
constexpr std::size_t MaxCachedTexts = 512;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

bool SameFamily(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

const Substitute* FindSubstitute(std::string_view family) {
  for (const Substitute& substitute : SubstituteFaces) {
    if (SameFamily(substitute.Family, family)) return &substitute;
  }
  return nullptr;
}

// The file of the installed bold face of that family, or "" when there is
// none; fontconfig has been initialised. fontconfig never fails a match, it
// substitutes: accept a result only when its family is the one asked for.
std::string FindFace(std::string_view family) {
  const std::string wanted(family);
  std::string found;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(wanted.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return found;
  FcChar8* file = nullptr;
  FcChar8* matched_family = nullptr;
  int weight = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      FcPatternGetString(match, FC_FAMILY, 0, &matched_family) == FcResultMatch &&
      FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch && weight >= FC_WEIGHT_DEMIBOLD &&
      FcStrCmpIgnoreCase(matched_family, reinterpret_cast<const FcChar8*>(wanted.c_str())) == 0) {
    found = reinterpret_cast<const char*>(file);
  }
  FcPatternDestroy(match);
  return found;
}

struct FoundFace {
  std::string File;
  const Substitute* Face = nullptr;
};

// The first of the families that is installed, through fontconfig.
FoundFace FindFirstFace(const Substitute* first, const Substitute* end) {
  FoundFace found;
  if (FcInit() == FcFalse) return found;
  for (const Substitute* substitute = first; substitute != end && found.Face == nullptr; ++substitute) {
    found.File = FindFace(substitute->Family);
    if (!found.File.empty()) found.Face = substitute;
  }
  // Only the file is needed from here on; the configuration and the font
  // lists are half a megabyte the program would otherwise keep.
  FcFini();
  return found;
}

class TtfFonts final : public Fonts {
 public:
  // TTF_Init has been called for this instance; the destructor balances it.
  explicit TtfFonts(std::string file) : file_(std::move(file)) {}
  ~TtfFonts() override {
    for (auto& [pixels, size] : sizes_) TTF_CloseFont(size.Face);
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

  // Tells which substitute the file holds, from the family its face names,
  // and opens it at the sizes the window uses, so that a broken or unknown
  // font file fails at start-up and start-up itself finds them open.
  void Check(const Substitute* known) {
    substitute_ = known;
    if (substitute_ == nullptr) {
      TTF_Font* face = SizeAt(NominalPixels(8.25)).Face;
      const char* family = TTF_FontFaceFamilyName(face);
      substitute_ = FindSubstitute(family != nullptr ? family : "");
      if (substitute_ == nullptr) {
        throw StartupError("the font " + file_ + " is of the family \"" + (family != nullptr ? family : "") +
                           "\", which has no sizes for this layout");
      }
    }
    for (double points : {8.25, 12.0, 8.0}) SizeFor(points);
  }

 private:
  struct Size {
    TTF_Font* Face = nullptr;
    std::unordered_map<std::string, TextMask, StringHash, std::equal_to<>> Texts;
  };

  static int NominalPixels(double points) { return static_cast<int>(std::lround(points * 96 / 72)); }

  int PixelsFor(double points) const {
    return points == 12.0 ? substitute_->PixelsAt12Points : NominalPixels(points);
  }

  Size& SizeFor(double points) { return SizeAt(PixelsFor(points)); }

  // Sizes that map to the same pixel size share one face and its renderings.
  Size& SizeAt(int pixels) {
    if (auto found = sizes_.find(pixels); found != sizes_.end()) return found->second;
    // At 72 dpi a point is a pixel.
    TTF_Font* face = TTF_OpenFontDPI(file_.c_str(), pixels, 72, 72);
    if (face == nullptr) throw StartupError("cannot open the font " + file_ + ": " + TTF_GetError());
    TTF_SetFontHinting(face, TTF_HINTING_MONO);
    Size& size = sizes_[pixels];
    size.Face = face;
    return size;
  }

  std::string file_;  // the face's font file
  const Substitute* substitute_ = nullptr;
  std::map<int, Size> sizes_;  // by pixel size
};

std::unique_ptr<Fonts> OpenFile(std::string file, const Substitute* known) {
  if (TTF_Init() != 0) throw StartupError(std::string("cannot start the font renderer: ") + TTF_GetError());
  auto fonts = std::make_unique<TtfFonts>(std::move(file));
  fonts->Check(known);
  return fonts;
}

}  // namespace

std::vector<std::string_view> Fonts::Substitutes() {
  std::vector<std::string_view> families;
  for (const Substitute& substitute : SubstituteFaces) families.push_back(substitute.Family);
  return families;
}

std::unique_ptr<Fonts> Fonts::OpenFamily(std::string_view family) {
  const Substitute* substitute = FindSubstitute(family);
  if (substitute == nullptr) return nullptr;
  FoundFace found = FindFirstFace(substitute, substitute + 1);
  if (found.Face == nullptr) return nullptr;
  return OpenFile(std::move(found.File), found.Face);
}

std::unique_ptr<Fonts> Fonts::Open() {
#ifdef VORREX_FONT_FILE
  // Opening a known file takes well under a millisecond; fontconfig reads its
  // whole configuration first, which takes several, so it is asked only when
  // the file has gone since the program was built.
  if (access(VORREX_FONT_FILE, R_OK) == 0) return OpenFile(VORREX_FONT_FILE, nullptr);
#endif
  FoundFace found = FindFirstFace(std::begin(SubstituteFaces), std::end(SubstituteFaces));
  if (found.Face == nullptr) {
    throw StartupError(std::string("no usable bold sans font is installed (install ") + FontPackages + ")");
  }
  return OpenFile(std::move(found.File), found.Face);
}

}  // namespace toolkit
