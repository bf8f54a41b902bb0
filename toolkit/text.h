#pragma once
// Text in the one face the program uses, a bold sans, at any size in points
// (96 pixels per inch). Rendered without antialiasing, so every pixel of a
// printed text is either ink in the text colour or untouched.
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

class Fonts {
 public:
  // Finds the face through fontconfig, preferring a face metric-compatible with
  // the one the layout was made for. Throws StartupError naming the font
  // package when no usable face is installed.
  static std::unique_ptr<Fonts> Open();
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
