#pragma once
// Text in the one face the program uses, a bold sans, at any size in points.
// Rendered without antialiasing, so every pixel of a printed text is either
// ink in the text colour or untouched. Where the face, hinted at a small size,
// draws its stems one pixel wide, its strokes are widened to two, so that the
// small texts read bold too, wherever that joins no two strokes and fills no
// counter: every glyph keeps the shape the hinted face gives it.
//
// The layout was made for a face that is not to be had here. Each face that
// stands in for it has its own pixel size per point size, chosen so that every
// text the game prints fits its widget on one line; sizes not in its table take
// the whole pixel size nearest to their size at 96 dpi.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace toolkit {

// One line of text: Width × Height bytes, non-zero where there is ink.
struct TextMask {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Ink;
};

// How the small texts' stems are drawn: widened to read bold (what the game
// prints), or as the face's hinting draws them (what the tests compare shapes
// against).
enum class Stems { Widened, AsHinted };

class Fonts {
 public:
  // Called once at start-up. Opens the font file chosen when the program was
  // built; only when that file is gone, finds a substitute through fontconfig.
  // Throws StartupError naming the font package when no usable face is installed.
  static std::unique_ptr<Fonts> Open(Stems stems = Stems::Widened);
  // The families that can stand in, in order of preference.
  static std::vector<std::string_view> Substitutes();
  // The installed bold face of one of those families, found through
  // fontconfig, or nullptr when none is installed. Open's fallback; tests
  // check every installed substitute with it.
  static std::unique_ptr<Fonts> OpenFamily(std::string_view family, Stems stems = Stems::Widened);
  virtual ~Fonts() = default;

  // The rendered text, UTF-8, one line. Rendered once and kept, so printing the
  // same text again allocates nothing.
  virtual const TextMask& Render(double points, std::string_view text) = 0;
  // Width in pixels of the text at that size: exactly the width Render gives.
  virtual int Width(double points, std::string_view text) = 0;
  // Distance in pixels from one printed line to the next.
  virtual int LineHeight(double points) = 0;
};

}  // namespace toolkit
