#include "toolkit/x11/desktop.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/backend.h"

namespace toolkit {

namespace {

// The desktop's own largest factor: GNOME offers 1 to 4, and anything beyond
// a screen's size is cut down to it anyway.
constexpr int MaxFactor = 16;

// A number that fills the whole text; nothing for anything else.
template <class Number>
std::optional<Number> Parse(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);
  Number value{};
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc{} || end != view.data() + view.size() || view.empty()) return std::nullopt;
  return value;
}

}  // namespace

int DesktopScaleFactor(const char* gdk_scale, const char* xft_dpi, int screen_width, int screen_height,
                       int window_width, int window_height) {
  int factor = 1;
  if (const auto scale = Parse<int>(gdk_scale); scale && *scale >= 1) {
    factor = std::min(*scale, MaxFactor);
  } else if (const auto dpi = Parse<double>(xft_dpi); dpi && *dpi > 0) {
    factor = static_cast<int>(std::clamp(std::nearbyint(*dpi / 96.0), 1.0, double{MaxFactor}));
  }
  if (window_width > 0 && window_height > 0 && screen_width > 0 && screen_height > 0) {
    const int fits = std::min(screen_width / window_width, screen_height / window_height);
    factor = std::min(factor, std::max(fits, 1));
  }
  return factor;
}

int ScreenNamedBy(const char* display) {
  if (display == nullptr) return 0;
  const std::string_view name(display);
  // The host may hold colons of its own (IPv6); the display number follows the last.
  const std::size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return 0;
  const std::size_t dot = name.find('.', colon);
  if (dot == std::string_view::npos) return 0;
  const std::string screen(name.substr(dot + 1));
  const auto number = Parse<int>(screen.c_str());
  return number && *number > 0 ? *number : 0;
}

std::int16_t ButtonFromX(unsigned x_button) {
  switch (x_button) {
    case 1: return LeftButton;
    case 2: return MiddleButton;
    case 3: return RightButton;
    case 4: case 5: case 6: case 7: return 0;
    default: return OtherButton;
  }
}

}  // namespace toolkit
