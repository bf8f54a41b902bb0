#include "toolkit/x11/scale_and_exposures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

namespace {

// The desktop's own largest factor: GNOME offers 1 to 4, and anything beyond
// a screen's size is cut down to it anyway.
constexpr int MaxFactor = 16;

// The text without the spaces and tabs around it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A number that fills the whole text; nothing for anything else.
template <class Number>
std::optional<Number> Parse(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view view = Trimmed(text);
  Number value{};
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc{} || end != view.data() + view.size() || view.empty()) return std::nullopt;
  return value;
}

// One component of a resource name with the binding before it: tight
// (".", or none at the start) or loose ("*", which stands for any number of
// levels, none included).
struct Component {
  bool Loose = false;
  std::string_view Text;
};

// "Xft*dpi" as {tight "Xft", loose "dpi"}; empty when there is no component
// or the name ends in a binding.
std::vector<Component> Components(std::string_view name) {
  std::vector<Component> components;
  bool loose = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '.' && name[i] != '*') continue;
    if (i > start) {
      components.push_back({loose, name.substr(start, i - start)});
      loose = false;
    } else if (i == name.size()) {
      return {};
    }
    if (i < name.size() && name[i] == '*') loose = true;
    start = i + 1;
  }
  return components;
}

// How closely an entry's components from `from` on match the query's levels
// from `level` on: one number a level, compared level by level from the
// left. A level that a loose binding passes over scores 0; one matched by a
// component scores more for its name than for its class than for "?", and
// more for a tight binding before it than for a loose one. Nothing when the
// entry does not match.
std::optional<std::vector<int>> Closeness(const std::vector<Component>& entry, std::size_t from,
                                          const std::vector<Component>& names, const std::vector<Component>& classes,
                                          std::size_t level) {
  if (from == entry.size() || level == names.size()) {
    if (from == entry.size() && level == names.size()) return std::vector<int>{};
    return std::nullopt;
  }
  const Component& component = entry[from];
  std::optional<std::vector<int>> best;
  const int kind = component.Text == names[level].Text     ? 3
                   : component.Text == classes[level].Text ? 2
                   : component.Text == "?"                 ? 1
                                                           : 0;
  if (kind > 0) {
    if (auto rest = Closeness(entry, from + 1, names, classes, level + 1)) {
      rest->insert(rest->begin(), 2 * kind + (component.Loose ? 0 : 1));
      best = std::move(rest);
    }
  }
  if (component.Loose) {
    if (auto rest = Closeness(entry, from, names, classes, level + 1)) {
      rest->insert(rest->begin(), 0);
      if (!best || *rest > *best) best = std::move(rest);
    }
  }
  return best;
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

std::string ResourceValue(std::string_view database, std::string_view name, std::string_view class_name) {
  const std::vector<Component> names = Components(name), classes = Components(class_name);
  if (names.empty() || names.size() != classes.size()) return {};
  std::optional<std::vector<int>> best;
  std::string value;
  while (!database.empty()) {
    const std::size_t end = std::min(database.find('\n'), database.size());
    const std::string_view line = database.substr(0, end);
    database.remove_prefix(std::min(end + 1, database.size()));
    const std::size_t colon = line.find(':');
    const std::string_view entry_name = Trimmed(line.substr(0, std::min(colon, line.size())));
    if (colon == std::string_view::npos || entry_name.empty() || entry_name.front() == '!') continue;
    const auto closeness = Closeness(Components(entry_name), 0, names, classes, 0);
    // Of two entries for the same resource the later one stands.
    if (!closeness || (best && *closeness < *best)) continue;
    best = closeness;
    value = Trimmed(line.substr(colon + 1));
  }
  return value;
}

bool Covers(std::span<const Rect> parts, const Rect& whole) {
  if (whole.Empty()) return true;
  // The parts' edges cut whole into cells, each of which lies wholly inside
  // or wholly outside every part: whole is covered when every cell is.
  std::vector<int> xs = {whole.X, whole.X + whole.Width}, ys = {whole.Y, whole.Y + whole.Height};
  for (const Rect& part : parts) {
    const Rect inside = Intersect(part, whole);
    if (inside.Empty()) continue;
    xs.insert(xs.end(), {inside.X, inside.X + inside.Width});
    ys.insert(ys.end(), {inside.Y, inside.Y + inside.Height});
  }
  for (auto* edges : {&xs, &ys}) {
    std::sort(edges->begin(), edges->end());
    edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
  }
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
      const bool inside = std::any_of(parts.begin(), parts.end(), [&](const Rect& part) {
        return part.X <= xs[i] && xs[i + 1] <= part.X + part.Width && part.Y <= ys[j] && ys[j + 1] <= part.Y + part.Height;
      });
      if (!inside) return false;
    }
  }
  return true;
}

}  // namespace toolkit
