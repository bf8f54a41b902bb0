// Text through FreeType. The face is the font file found when the program was
// built (VORREX_FONT_FILE), or one found through fontconfig when that file has
// gone since: only then is fontconfig loaded. Used by every backend; needs no
// display.
#include "toolkit/text.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_SIZES_H
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toolkit/errors.h"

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
// (Liberation Sans Bold: 356 at 16, 329 at 15, 327 at 14; DejaVu Sans Bold:
// 333 at 12, 300 at 11; FreeSans Bold: 333 at 15, 321 at 14). Arimo is the
// design Liberation Sans 2 was made from and, by a small margin only, fits at
// 15 in its current release (326): it takes Liberation's 14.
constexpr Substitute SubstituteFaces[] = {
    {"MS Sans Serif", 16}, {"Microsoft Sans Serif", 16}, {"Liberation Sans", 14},
    {"Arimo", 14},         {"DejaVu Sans", 11},          {"FreeSans", 14},
};
constexpr const char* FontPackages = "fonts-liberation2 or fonts-dejavu-core";
// Cached renderings per size before the cache starts afresh, so that texts
// that keep changing cannot grow it without bound.
constexpr std::size_t MaxCachedTexts = 512;
// A bold face reads bold at a small size only when its vertical stems are at
// least this wide; where the hinted face draws them thinner, its strokes are
// widened to it wherever that closes nothing (see Thicken).
constexpr int BoldStemPixels = 2;
// What a malformed UTF-8 sequence prints as.
constexpr char32_t ReplacementCharacter = 0xFFFD;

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

// The part of fontconfig that finds a face, loaded when it is first needed:
// with the font file known since the build, a start never needs it, and
// loading it with the XML parser it needs would cost every start a share
// of its time and memory.
struct Fontconfig {
  decltype(&FcInit) Init = nullptr;
  decltype(&FcFini) Fini = nullptr;
  decltype(&FcPatternCreate) PatternCreate = nullptr;
  decltype(&FcPatternDestroy) PatternDestroy = nullptr;
  decltype(&FcPatternAddString) PatternAddString = nullptr;
  decltype(&FcPatternAddInteger) PatternAddInteger = nullptr;
  decltype(&FcPatternAddBool) PatternAddBool = nullptr;
  decltype(&FcPatternGetString) PatternGetString = nullptr;
  decltype(&FcPatternGetInteger) PatternGetInteger = nullptr;
  decltype(&FcConfigSubstitute) ConfigSubstitute = nullptr;
  decltype(&FcDefaultSubstitute) DefaultSubstitute = nullptr;
  decltype(&FcFontMatch) FontMatch = nullptr;
  decltype(&FcStrCmpIgnoreCase) StrCmpIgnoreCase = nullptr;

  // Loads the library once for the program's life; throws StartupError
  // with the loader's reason when it or one of its functions is missing.
  static const Fontconfig& Load() {
    static const Fontconfig loaded = [] {
      Fontconfig fc;
      void* library = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
      bool complete = library != nullptr;
      const auto take = [&](auto& function, const char* name) {
        if (!complete) return;
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        complete = function != nullptr;
      };
      take(fc.Init, "FcInit");
      take(fc.Fini, "FcFini");
      take(fc.PatternCreate, "FcPatternCreate");
      take(fc.PatternDestroy, "FcPatternDestroy");
      take(fc.PatternAddString, "FcPatternAddString");
      take(fc.PatternAddInteger, "FcPatternAddInteger");
      take(fc.PatternAddBool, "FcPatternAddBool");
      take(fc.PatternGetString, "FcPatternGetString");
      take(fc.PatternGetInteger, "FcPatternGetInteger");
      take(fc.ConfigSubstitute, "FcConfigSubstitute");
      take(fc.DefaultSubstitute, "FcDefaultSubstitute");
      take(fc.FontMatch, "FcFontMatch");
      take(fc.StrCmpIgnoreCase, "FcStrCmpIgnoreCase");
      if (!complete) {
        const char* reason = dlerror();
        fc.Failure = OneLine(reason != nullptr ? reason : "libfontconfig.so.1");
      }
      return fc;
    }();
    if (!loaded.Failure.empty()) throw StartupError("cannot look for a font through fontconfig: " + loaded.Failure);
    return loaded;
  }

 private:
  std::string Failure;
};

// The file of the installed bold face of that family, or "" when there is
// none; fontconfig has been initialised. fontconfig never fails a match, it
// substitutes: accept a result only when its family is the one asked for.
std::string FindFace(const Fontconfig& fc, std::string_view family) {
  const std::string wanted(family);
  std::string found;
  FcPattern* pattern = fc.PatternCreate();
  fc.PatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(wanted.c_str()));
  fc.PatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  fc.PatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  fc.PatternAddBool(pattern, FC_SCALABLE, FcTrue);
  fc.ConfigSubstitute(nullptr, pattern, FcMatchPattern);
  fc.DefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = fc.FontMatch(nullptr, pattern, &result);
  fc.PatternDestroy(pattern);
  if (match == nullptr) return found;
  FcChar8* file = nullptr;
  FcChar8* matched_family = nullptr;
  int weight = 0;
  if (fc.PatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      fc.PatternGetString(match, FC_FAMILY, 0, &matched_family) == FcResultMatch &&
      fc.PatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch && weight >= FC_WEIGHT_DEMIBOLD &&
      fc.StrCmpIgnoreCase(matched_family, reinterpret_cast<const FcChar8*>(wanted.c_str())) == 0) {
    found = reinterpret_cast<const char*>(file);
  }
  fc.PatternDestroy(match);
  return found;
}

struct FoundFace {
  std::string File;
  const Substitute* Face = nullptr;
};

// The first of the families that is installed, through fontconfig.
FoundFace FindFirstFace(const Substitute* first, const Substitute* end) {
  FoundFace found;
  const Fontconfig& fc = Fontconfig::Load();
  if (fc.Init() == FcFalse) return found;
  for (const Substitute* substitute = first; substitute != end && found.Face == nullptr; ++substitute) {
    found.File = FindFace(fc, substitute->Family);
    if (!found.File.empty()) found.Face = substitute;
  }
  // Only the file is needed from here on; the configuration and the font
  // lists are half a megabyte the program would otherwise keep.
  fc.Fini();
  return found;
}

// The code point that starts at text[at], moving at past it. A malformed
// sequence reads as ReplacementCharacter, one for each longest start of a
// sequence that could still have been well formed (Unicode's advice): a stray
// continuation byte, a byte that never occurs in UTF-8, a sequence cut short
// by a byte that cannot continue it or by the end of the text, an overlong
// form, a surrogate, a value past U+10FFFF. Never reads past the text.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  int continuations = 0;
  char32_t value = 0;
  // The second byte's range excludes the overlong forms, the surrogates and
  // what lies past U+10FFFF; later bytes take any continuation.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return ReplacementCharacter;
  }
  for (int i = 0; i < continuations; ++i) {
    if (at == text.size()) return ReplacementCharacter;
    const auto next = static_cast<unsigned char>(text[at]);
    if (next < low || next > high) return ReplacementCharacter;
    value = value << 6 | (next & 0x3Fu);
    ++at;
    low = 0x80;
    high = 0xBF;
  }
  return value;
}

std::string Reason(FT_Error error) {
  const char* reason = FT_Error_String(error);
  return reason != nullptr ? reason : "FreeType error " + std::to_string(error);
}

// One glyph as printed: its ink relative to the pen on the baseline.
struct Glyph {
  int Left = 0;  // from the pen to the ink's first column
  int Top = 0;   // from the baseline up to the ink's first row
  int Width = 0;
  int Rows = 0;
  int Advance = 0;                // pixels the pen moves on
  std::vector<std::uint8_t> Ink;  // Width × Rows, non-zero where there is ink
};

// The longest run of ink across the middle row of a glyph: its stem, for a
// glyph that is one vertical stroke.
int StemWidth(const Glyph& glyph) {
  int longest = 0;
  int run = 0;
  const std::size_t middle = static_cast<std::size_t>(glyph.Rows / 2) * static_cast<std::size_t>(glyph.Width);
  for (std::size_t x = 0; x < static_cast<std::size_t>(glyph.Width); ++x) {
    run = glyph.Ink[middle + x] != 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// What a reader tells a glyph by, which widening must leave as it is: the
// enclosed background regions (the holes of "o" and "ø", the ring of "å"), the
// separate pieces of ink (the dot of "i"), and on each row the number of
// separate runs of ink (the two arms of "X" above and below their crossing).
// Ink touches across corners, background only sideways and up and down, so
// that a diagonal drawn as a staircase is one stroke and closes what lies
// behind it.
struct Shape {
  int Counters = 0;
  int Pieces = 0;
  std::vector<int> RunsPerRow;
  bool operator==(const Shape&) const = default;
};

Shape ShapeOf(const Glyph& glyph) {
  // Labelled with a margin of one background pixel all round, so that the
  // background outside the glyph is one region.
  const int w = glyph.Width + 2;
  const int h = glyph.Rows + 2;
  const auto ink = [&](int x, int y) {
    return x >= 1 && y >= 1 && x <= glyph.Width && y <= glyph.Rows &&
           glyph.Ink[static_cast<std::size_t>((y - 1) * glyph.Width + x - 1)] != 0;
  };
  std::vector<bool> seen(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  std::vector<std::pair<int, int>> pending;
  // The regions of ink, or of background, each grown through the first reach
  // of the steps: sideways and up and down, then across the corners.
  const auto regions = [&](bool of_ink, int reach) {
    constexpr int Steps[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    std::fill(seen.begin(), seen.end(), false);
    int count = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (ink(x, y) != of_ink || seen[static_cast<std::size_t>(y * w + x)]) continue;
        ++count;
        seen[static_cast<std::size_t>(y * w + x)] = true;
        pending.assign(1, {x, y});
        while (!pending.empty()) {
          const auto [px, py] = pending.back();
          pending.pop_back();
          for (int step = 0; step < reach; ++step) {
            const int nx = px + Steps[step][0];
            const int ny = py + Steps[step][1];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || ink(nx, ny) != of_ink) continue;
            if (seen[static_cast<std::size_t>(ny * w + nx)]) continue;
            seen[static_cast<std::size_t>(ny * w + nx)] = true;
            pending.emplace_back(nx, ny);
          }
        }
      }
    }
    return count;
  };
  Shape shape;
  shape.Counters = regions(false, 4) - 1;
  shape.Pieces = regions(true, 8);
  for (int y = 1; y <= glyph.Rows; ++y) {
    int runs = 0;
    for (int x = 1; x <= glyph.Width; ++x) runs += ink(x, y) && !ink(x - 1, y) ? 1 : 0;
    shape.RunsPerRow.push_back(runs);
  }
  return shape;
}

// Whether inking the background pixel (x, y) keeps the glyph's pieces and
// counters, told from its eight neighbours alone: it does when the inked
// ones among them are one piece (touching across corners) and the
// background ones that share a side with it are one region (joined through
// sides). Widening a stem tries such a pixel nearly every time, and a count
// over the whole glyph for each would cost more than drawing the glyph;
// where this says no, only that count can tell (Thicken makes it).
bool KeepsRegions(const Glyph& glyph, int x, int y) {
  constexpr int Around[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  bool ink[8];
  for (int i = 0; i < 8; ++i) {
    const int nx = x + Around[i][0];
    const int ny = y + Around[i][1];
    ink[i] = nx >= 0 && ny >= 0 && nx < glyph.Width && ny < glyph.Rows &&
             glyph.Ink[static_cast<std::size_t>(ny * glyph.Width + nx)] != 0;
  }
  const auto regions = [&](bool of_ink) {
    bool seen[8] = {};
    int count = 0;
    for (int first = 0; first < 8; ++first) {
      if (ink[first] != of_ink || seen[first]) continue;
      int pending[8];
      int waiting = 0;
      pending[waiting++] = first;
      seen[first] = true;
      bool beside = false;  // shares a side with (x, y)
      while (waiting > 0) {
        const int at = pending[--waiting];
        beside = beside || Around[at][0] == 0 || Around[at][1] == 0;
        for (int next = 0; next < 8; ++next) {
          if (seen[next] || ink[next] != of_ink) continue;
          const int dx = std::abs(Around[at][0] - Around[next][0]);
          const int dy = std::abs(Around[at][1] - Around[next][1]);
          if (of_ink ? std::max(dx, dy) != 1 : dx + dy != 1) continue;
          seen[next] = true;
          pending[waiting++] = next;
        }
      }
      if (of_ink || beside) ++count;
    }
    return count;
  };
  return regions(true) == 1 && regions(false) == 1;
}

// Widens every run of ink thinner than BoldStemPixels, one pixel at a time,
// inside the glyph's box: to the right where that keeps the glyph's shape,
// else to the left, else not at all. So a stem one pixel wide becomes two,
// while a gap of one pixel between two strokes, or a counter one pixel wide,
// stays open. A run that is wide enough stays as it is.
void Thicken(Glyph& glyph) {
  const Shape shape = ShapeOf(glyph);
  const auto at = [&](int x, int y) -> std::uint8_t& {
    return glyph.Ink[static_cast<std::size_t>(y * glyph.Width + x)];
  };
  // Only row y's runs can change: they stay as many when exactly one
  // pixel beside the new one is ink, so that it lengthens a run.
  const auto keeps_runs = [&](int x, int y) {
    const bool left = x > 0 && at(x - 1, y) != 0;
    const bool right = x + 1 < glyph.Width && at(x + 1, y) != 0;
    return left != right;
  };
  const auto keeps_shape = [&](int x, int y) {
    if (!keeps_runs(x, y)) return false;
    const bool keeps_regions = KeepsRegions(glyph, x, y);
    at(x, y) = 1;
    if (keeps_regions || ShapeOf(glyph) == shape) return true;
    at(x, y) = 0;
    return false;
  };
  for (int y = 0; y < glyph.Rows; ++y) {
    for (int x = 0; x < glyph.Width;) {
      if (at(x, y) == 0) {
        ++x;
        continue;
      }
      int start = x;
      int end = x;
      while (end < glyph.Width && at(end, y) != 0) ++end;
      while (end - start < BoldStemPixels) {
        if (end < glyph.Width && at(end, y) == 0 && keeps_shape(end, y)) {
          ++end;
        } else if (start > 0 && at(start - 1, y) == 0 && keeps_shape(start - 1, y)) {
          --start;
        } else {
          break;
        }
      }
      x = end;
    }
  }
}

struct LibraryDone {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

class FreeTypeFonts final : public Fonts {
 public:
  FreeTypeFonts(std::string file, Stems stems) : file_(std::move(file)), stems_(stems) {
    FT_Library library = nullptr;
    if (const FT_Error error = FT_Init_FreeType(&library); error != 0) {
      throw StartupError("cannot start the font renderer: " + Reason(error));
    }
    library_.reset(library);
    FT_Face face = nullptr;
    if (const FT_Error error = FT_New_Face(library, file_.c_str(), 0, &face); error != 0) {
      throw StartupError("cannot open the font " + file_ + ": " + Reason(error));
    }
    face_.reset(face);
  }

  const TextMask& Render(double points, std::string_view text) override {
    Size& size = SizeFor(points);
    if (auto found = size.Texts.find(text); found != size.Texts.end()) return found->second;
    if (size.Texts.size() >= MaxCachedTexts) size.Texts.clear();
    TextMask mask;
    if (!text.empty()) {
      // Across, the text takes its pens' advances and whatever ink lies
      // beyond them on either side; down, one line.
      int left = 0;
      int right = 0;
      const int end = LayOut(size, text, [&](const Glyph& glyph, int pen) {
        if (glyph.Width == 0) return;
        left = std::min(left, pen + glyph.Left);
        right = std::max(right, pen + glyph.Left + glyph.Width);
      });
      mask.Width = std::max(right, end) - left;
      mask.Height = size.LineHeight;
      mask.Ink.resize(static_cast<std::size_t>(mask.Width) * static_cast<std::size_t>(mask.Height));
      LayOut(size, text, [&](const Glyph& glyph, int pen) {
        for (int row = 0; row < glyph.Rows; ++row) {
          const int y = size.Ascent - glyph.Top + row;
          if (y < 0 || y >= mask.Height) continue;
          const std::uint8_t* from = glyph.Ink.data() + static_cast<std::size_t>(row * glyph.Width);
          std::uint8_t* to = mask.Ink.data() + static_cast<std::size_t>(y * mask.Width + pen - left + glyph.Left);
          for (int column = 0; column < glyph.Width; ++column) to[column] |= from[column];
        }
      });
    }
    return size.Texts.emplace(std::string(text), std::move(mask)).first->second;
  }

  int Width(double points, std::string_view text) override { return Render(points, text).Width; }

  int LineHeight(double points) override { return SizeFor(points).LineHeight; }

  // Tells which substitute the file holds, from the family its face names,
  // and opens it at the sizes the window uses, so that a broken or unknown
  // font file fails at start-up and start-up itself finds them open.
  void Check(const Substitute* known) {
    substitute_ = known;
    if (substitute_ == nullptr) {
      const char* family = face_->family_name != nullptr ? face_->family_name : "";
      substitute_ = FindSubstitute(family);
      if (substitute_ == nullptr) {
        throw StartupError("the font " + file_ + " is of the family \"" + family +
                           "\", which has no sizes for this layout");
      }
    }
    for (double points : {8.25, 12.0, 8.0}) SizeFor(points);
  }

 private:
  struct Size {
    FT_Size Handle = nullptr;  // the face's scale at this size; the face owns it
    int Ascent = 0;            // from the line's top to the baseline
    int LineHeight = 0;
    int Embolden = 0;                           // pixels every glyph's box is widened by
    std::unordered_map<FT_UInt, Glyph> Glyphs;  // by glyph index
    std::unordered_map<std::string, TextMask, StringHash, std::equal_to<>> Texts;
  };

  // Places the text's glyphs one after the other, calling place(glyph, pen)
  // for each with the pen's position on the line; returns where the pen ends.
  // Each glyph stands the face's advance after the one before it, plus as much
  // of the widening for boldness (see GlyphAt) as keeps one pixel between the
  // two glyphs' boxes: the wider box takes a pixel from gaps that were wider
  // than one, and pushes the others apart.
  template <typename Place>
  int LayOut(Size& size, std::string_view text, Place place) {
    int pen = 0;
    const Glyph* previous = nullptr;
    int previous_pen = 0;
    for (std::size_t at = 0; at < text.size();) {
      const Glyph& glyph = GlyphFor(size, NextCodePoint(text, at));
      if (previous != nullptr && previous->Width > 0 && glyph.Width > 0) {
        const int clear = previous_pen + previous->Left + previous->Width + 1 - glyph.Left;
        pen += std::clamp(clear - pen, 0, size.Embolden);
      }
      place(glyph, pen);
      previous = &glyph;
      previous_pen = pen;
      pen += glyph.Advance;
    }
    return pen;
  }

  static int NominalPixels(double points) { return static_cast<int>(std::lround(points * 96 / 72)); }

  int PixelsFor(double points) const { return points == 12.0 ? substitute_->PixelsAt12Points : NominalPixels(points); }

  Size& SizeFor(double points) { return SizeAt(PixelsFor(points)); }

  // Sizes that map to the same pixel size share one scale and its renderings.
  Size& SizeAt(int pixels) {
    if (auto found = sizes_.find(pixels); found != sizes_.end()) return found->second;
    FT_Size handle = nullptr;
    FT_Error error = FT_New_Size(face_.get(), &handle);
    if (error == 0) error = FT_Activate_Size(handle);
    if (error == 0) error = FT_Set_Pixel_Sizes(face_.get(), 0, static_cast<FT_UInt>(pixels));
    if (error != 0) {
      if (handle != nullptr) FT_Done_Size(handle);
      throw StartupError("cannot open the font " + file_ + " at " + std::to_string(pixels) +
                         " pixels: " + Reason(error));
    }
    Size& size = sizes_[pixels];
    size.Handle = handle;
    // The line holds the face's whole ascender and descender, in whole pixels.
    const FT_Size_Metrics& metrics = handle->metrics;
    size.Ascent = static_cast<int>((metrics.ascender + 63) / 64);
    size.LineHeight = size.Ascent + static_cast<int>((-metrics.descender + 63) / 64);
    const FT_UInt stem = FT_Get_Char_Index(face_.get(), 'l');
    if (stem != 0 && stems_ == Stems::Widened) {
      size.Embolden = std::max(0, BoldStemPixels - StemWidth(GlyphAt(size, stem)));
    }
    // The measured "l" was drawn before the widening; the glyphs drawn with it start afresh.
    size.Glyphs.clear();
    return size;
  }

  const Glyph& GlyphFor(Size& size, char32_t code_point) {
    return GlyphAt(size, FT_Get_Char_Index(face_.get(), code_point));
  }

  // Hinted for monochrome and drawn in monochrome, so that every pixel is ink
  // or not and stems fall on whole pixels. Where the hinted stems are too thin
  // to read bold, the glyph's box is that many pixels wider on the right and
  // its strokes are widened into it (Thicken); its advance stays the face's
  // (LayOut spaces the wider boxes). The box is the same whether or not any
  // row takes the room, so that the glyphs of a text stand where they would
  // with every stroke widened. A glyph the face lacks (index 0) prints as the
  // face's own "missing" shape.
  const Glyph& GlyphAt(Size& size, FT_UInt index) {
    if (auto found = size.Glyphs.find(index); found != size.Glyphs.end()) return found->second;
    Glyph& glyph = size.Glyphs[index];
    FT_Face face = face_.get();
    FT_Activate_Size(size.Handle);
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return glyph;
    const FT_GlyphSlot slot = face->glyph;
    glyph.Advance = static_cast<int>((slot->advance.x + 32) / 64);
    if (slot->bitmap.width == 0 || slot->bitmap.rows == 0) return glyph;
    // One byte a pixel; a monochrome bitmap converts to 0 and 1.
    FT_Bitmap bitmap;
    FT_Bitmap_Init(&bitmap);
    if (FT_Bitmap_Convert(library_.get(), &slot->bitmap, &bitmap, 1) == 0) {
      const int drawn = static_cast<int>(bitmap.width);
      glyph.Left = slot->bitmap_left;
      glyph.Top = slot->bitmap_top;
      glyph.Width = drawn + size.Embolden;
      glyph.Rows = static_cast<int>(bitmap.rows);
      glyph.Ink.resize(static_cast<std::size_t>(glyph.Width) * static_cast<std::size_t>(glyph.Rows));
      // Ink where a pixel has at least half the bitmap's levels: every set
      // pixel of a monochrome one.
      const int levels = std::max(bitmap.num_grays, static_cast<unsigned short>(2));
      for (int row = 0; row < glyph.Rows; ++row) {
        const unsigned char* from = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        for (int x = 0; x < drawn; ++x) {
          glyph.Ink[static_cast<std::size_t>(row * glyph.Width + x)] = from[x] * 2 >= levels ? 1 : 0;
        }
      }
      if (size.Embolden > 0) Thicken(glyph);
    }
    FT_Bitmap_Done(library_.get(), &bitmap);
    return glyph;
  }

  std::string file_;  // the face's font file
  Stems stems_;
  std::unique_ptr<FT_LibraryRec_, LibraryDone> library_;
  std::unique_ptr<FT_FaceRec_, FaceDone> face_;  // destroyed before the library, with its sizes
  const Substitute* substitute_ = nullptr;
  std::map<int, Size> sizes_;  // by pixel size
};

std::unique_ptr<Fonts> OpenFile(std::string file, const Substitute* known, Stems stems) {
  auto fonts = std::make_unique<FreeTypeFonts>(std::move(file), stems);
  fonts->Check(known);
  return fonts;
}

}  // namespace

std::vector<std::string_view> Fonts::Substitutes() {
  std::vector<std::string_view> families;
  for (const Substitute& substitute : SubstituteFaces) families.push_back(substitute.Family);
  return families;
}

std::unique_ptr<Fonts> Fonts::OpenFamily(std::string_view family, Stems stems) {
  const Substitute* substitute = FindSubstitute(family);
  if (substitute == nullptr) return nullptr;
  FoundFace found = FindFirstFace(substitute, substitute + 1);
  if (found.Face == nullptr) return nullptr;
  return OpenFile(std::move(found.File), found.Face, stems);
}

std::unique_ptr<Fonts> Fonts::Open(Stems stems) {
#ifdef VORREX_FONT_FILE
  // Opening a known file takes well under a millisecond; fontconfig reads its
  // whole configuration first, which takes several, so it is asked only when
  // the file has gone since the program was built.
  if (access(VORREX_FONT_FILE, R_OK) == 0) return OpenFile(VORREX_FONT_FILE, nullptr, stems);
#endif
  FoundFace found = FindFirstFace(std::begin(SubstituteFaces), std::end(SubstituteFaces));
  if (found.Face == nullptr) {
    throw StartupError(std::string("no usable bold sans font is installed (install ") + FontPackages + ")");
  }
  return OpenFile(std::move(found.File), found.Face, stems);
}

}  // namespace toolkit
