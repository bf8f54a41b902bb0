// Draws the game's images and desktop icons. Deterministic: the same program
// always writes the same BMP and SVG bytes and the same PNG pixels, so the
// committed files can be checked by redrawing (tests/assets_test.cpp does).
//   generate_assets <folder>
// writes tile.bmp, food.bmp, strip.bmp, icons/vorrex-{16,32,48,64,128,256}.png
// and icons/vorrex.svg.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/splitmix64.h"

namespace {

// ---------------------------------------------------------------------------
// Random numbers: splitmix64, so the output never depends on the library.

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() { return toolkit::SplitMix64(state_); }
  // Uniform in [0, 1).
  double Unit() { return toolkit::UnitInterval(Next()); }
  // Uniform in [-1, 1).
  double Signed() { return 2.0 * Unit() - 1.0; }

 private:
  std::uint64_t state_;
};

// ---------------------------------------------------------------------------
// Images in memory and on disk.

struct Rgb {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  bool operator==(const Rgb&) const = default;
};

struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<Rgb> Pixels;  // row by row from the top

  Picture(int width, int height)
      : Width(width), Height(height), Pixels(static_cast<std::size_t>(width * height)) {}
  Rgb& At(int x, int y) { return Pixels[static_cast<std::size_t>(y * Width + x)]; }
  const Rgb& At(int x, int y) const { return Pixels[static_cast<std::size_t>(y * Width + x)]; }
};

using Bytes = std::vector<std::uint8_t>;

void PutU16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void PutU32(Bytes& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

std::uint32_t RowStride(int width, int bytes_per_pixel) {
  return (static_cast<std::uint32_t>(width * bytes_per_pixel) + 3U) & ~3U;
}

// File header and BITMAPINFOHEADER; rows follow bottom-up, each padded to 4 bytes.
void PutBmpHeaders(Bytes& out, int width, int height, std::uint16_t bits, std::uint32_t palette_size) {
  const std::uint32_t pixel_offset = 14 + 40 + 4 * palette_size;
  const std::uint32_t image_size = RowStride(width, bits / 8) * static_cast<std::uint32_t>(height);
  out.push_back('B');
  out.push_back('M');
  PutU32(out, pixel_offset + image_size);
  PutU32(out, 0);
  PutU32(out, pixel_offset);
  PutU32(out, 40);
  PutU32(out, static_cast<std::uint32_t>(width));
  PutU32(out, static_cast<std::uint32_t>(height));
  PutU16(out, 1);
  PutU16(out, bits);
  PutU32(out, 0);  // BI_RGB, uncompressed
  PutU32(out, image_size);
  PutU32(out, 2835);  // 72 dpi
  PutU32(out, 2835);
  PutU32(out, palette_size);
  PutU32(out, palette_size);
}

Bytes EncodeBmp24(const Picture& picture) {
  Bytes out;
  PutBmpHeaders(out, picture.Width, picture.Height, 24, 0);
  const std::uint32_t padding = RowStride(picture.Width, 3) - static_cast<std::uint32_t>(picture.Width * 3);
  for (int y = picture.Height - 1; y >= 0; --y) {
    for (int x = 0; x < picture.Width; ++x) {
      const Rgb& p = picture.At(x, y);
      out.push_back(p.B);
      out.push_back(p.G);
      out.push_back(p.R);
    }
    out.insert(out.end(), padding, 0);
  }
  return out;
}

Bytes EncodeBmp8(int width, int height, const std::vector<Rgb>& palette, const std::vector<std::uint8_t>& indices) {
  Bytes out;
  PutBmpHeaders(out, width, height, 8, static_cast<std::uint32_t>(palette.size()));
  for (const Rgb& c : palette) {
    out.push_back(c.B);
    out.push_back(c.G);
    out.push_back(c.R);
    out.push_back(0);
  }
  const std::uint32_t padding = RowStride(width, 1) - static_cast<std::uint32_t>(width);
  for (int y = height - 1; y >= 0; --y) {
    const auto row = indices.begin() + y * width;
    out.insert(out.end(), row, row + width);
    out.insert(out.end(), padding, 0);
  }
  return out;
}

// ---------------------------------------------------------------------------
// PNG through libpng: 8-bit RGB, compressed. The bytes depend on the zlib
// that libpng uses; the decoded pixels do not.

void WritePng(const std::filesystem::path& path, const Picture& picture) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(picture.Width);
  png.height = static_cast<png_uint_32>(picture.Height);
  png.format = PNG_FORMAT_RGB;
  static_assert(sizeof(Rgb) == 3, "PNG_FORMAT_RGB reads the pixels as packed bytes");
  if (png_image_write_to_file(&png, path.c_str(), 0, picture.Pixels.data(), 0, nullptr) == 0) {
    throw std::runtime_error("cannot write " + path.string() + ": " + png.message);
  }
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// ---------------------------------------------------------------------------
// Noise and colour helpers.

// Value noise on a lattice of cells × cells points that wraps at the edges,
// so an image built from it tiles without seams.
class WrappingNoise {
 public:
  WrappingNoise(int cells_x, int cells_y, Random& random) : cells_x_(cells_x), cells_y_(cells_y) {
    values_.resize(static_cast<std::size_t>(cells_x * cells_y));
    for (double& v : values_) v = random.Signed();
  }

  // u and v in [0, 1) across the whole image.
  double At(double u, double v) const {
    const double fx = u * cells_x_;
    const double fy = v * cells_y_;
    const int x0 = static_cast<int>(std::floor(fx));
    const int y0 = static_cast<int>(std::floor(fy));
    const double tx = Smooth(fx - x0);
    const double ty = Smooth(fy - y0);
    const double top = Lerp(Value(x0, y0), Value(x0 + 1, y0), tx);
    const double bottom = Lerp(Value(x0, y0 + 1), Value(x0 + 1, y0 + 1), tx);
    return Lerp(top, bottom, ty);
  }

 private:
  static double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }
  static double Lerp(double a, double b, double t) { return a + (b - a) * t; }
  double Value(int x, int y) const {
    x = ((x % cells_x_) + cells_x_) % cells_x_;
    y = ((y % cells_y_) + cells_y_) % cells_y_;
    return values_[static_cast<std::size_t>(y * cells_x_ + x)];
  }

  int cells_x_;
  int cells_y_;
  std::vector<double> values_;
};

std::uint8_t ToByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Per-channel planes of doubles, turned into bytes only at the end.
using Plane = std::vector<double>;

double Mean(const Plane& plane) {
  double sum = 0;
  for (double v : plane) sum += v;
  return sum / static_cast<double>(plane.size());
}

// ---------------------------------------------------------------------------
// Background tile: grass of small blotches, wrapping in both directions.

Picture DrawTile() {
  constexpr int kSize = 32;
  constexpr std::array<double, 3> kMean{42, 85, 12};
  constexpr double kReach = 19;  // every channel stays this close to the mean
  Random random(0x6A055);

  const WrappingNoise coarse(4, 4, random);
  const WrappingNoise medium(8, 8, random);
  const WrappingNoise fine(16, 16, random);
  const WrappingNoise tint(4, 4, random);

  // Light and dark blotches, one to two pixels across, measured on the torus.
  struct Blotch {
    double X, Y, Radius, Strength;
  };
  std::vector<Blotch> blotches;
  for (int i = 0; i < 140; ++i) {
    blotches.push_back({random.Unit() * kSize, random.Unit() * kSize, 0.8 + random.Unit() * 1.2,
                        random.Signed() * 1.1});
  }

  std::vector<double> light(kSize * kSize);
  std::vector<double> hue(kSize * kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double u = (x + 0.5) / kSize;
      const double v = (y + 0.5) / kSize;
      double l = 0.25 * coarse.At(u, v) + 0.3 * medium.At(u, v) + 0.3 * fine.At(u, v);
      for (const Blotch& b : blotches) {
        double dx = std::abs(x + 0.5 - b.X);
        double dy = std::abs(y + 0.5 - b.Y);
        dx = std::min(dx, kSize - dx);
        dy = std::min(dy, kSize - dy);
        const double d = std::sqrt(dx * dx + dy * dy) / b.Radius;
        if (d < 1) l += b.Strength * (1 - d * d);
      }
      l += 0.15 * random.Signed();
      light[static_cast<std::size_t>(y * kSize + x)] = l;
      hue[static_cast<std::size_t>(y * kSize + x)] = tint.At(u, v) + 0.3 * random.Signed();
    }
  }

  // Lighter grass leans yellow, darker grass leans blue-green, as in shade.
  std::array<Plane, 3> channels;
  constexpr std::array<double, 3> kLightStep{9, 17, 6};
  constexpr std::array<double, 3> kHueStep{5, -2, -3};
  for (std::size_t c = 0; c < 3; ++c) {
    channels[c].resize(light.size());
    for (std::size_t i = 0; i < light.size(); ++i) {
      channels[c][i] = kMean[c] + kLightStep[c] * light[i] + kHueStep[c] * hue[i];
    }
  }

  // Centre each channel on its mean and keep it within reach of it; clamping
  // moves the mean a little, so repeat until both hold.
  for (std::size_t c = 0; c < 3; ++c) {
    for (int round = 0; round < 20; ++round) {
      const double shift = kMean[c] - Mean(channels[c]);
      for (double& v : channels[c]) v = std::clamp(v + shift, kMean[c] - kReach, kMean[c] + kReach);
    }
  }

  Picture tile(kSize, kSize);
  for (std::size_t i = 0; i < tile.Pixels.size(); ++i) {
    tile.Pixels[i] = {ToByte(channels[0][i]), ToByte(channels[1][i]), ToByte(channels[2][i])};
  }
  return tile;
}

// ---------------------------------------------------------------------------
// Food sprite: a red fruit with a stem and a leaf, drawn by hand.

struct Swatch {
  char Key;
  Rgb Colour;
};

// Index 0 is the transparent colour; no other entry may share it.
constexpr std::array<Swatch, 14> kFoodPalette{{
    {'T', {172, 2, 44}},    // the one transparent pixel, a shadow tone inside the fruit
    {'.', {44, 86, 12}},    // grass
    {',', {44, 82, 12}},    // grass, a shade darker
    {':', {28, 74, 4}},     // grass in the fruit's shadow
    {'a', {180, 2, 36}},    // deepest red, the shaded lower right
    {'b', {200, 8, 48}},
    {'c', {220, 20, 60}},
    {'d', {236, 34, 76}},   // the lit body
    {'e', {246, 52, 96}},
    {'p', {252, 78, 124}},  // pink highlight
    {'s', {120, 72, 28}},   // stem
    {'S', {88, 52, 20}},    // stem, shaded side
    {'l', {140, 208, 64}},  // leaf
    {'L', {100, 170, 40}},  // leaf, darker vein side
}};

constexpr bool OnlyFirstSwatchIsTransparent() {
  for (std::size_t i = 1; i < kFoodPalette.size(); ++i) {
    const Rgb c = kFoodPalette[i].Colour;
    if (c.R == 172 && c.G == 2 && c.B == 44) return false;
  }
  return true;
}
static_assert(OnlyFirstSwatchIsTransparent(), "only the 'T' swatch may use the transparent colour");

// Light falls from the upper left: highlights there and a rim of reflected
// light along the left and lower edges; the fruit's shadow falls lower right.
constexpr std::array<std::string_view, 9> kFoodMap{
    "..,.s.ll,",
    ".,.,SLl..",
    ",.cdadc,.",
    ".dpeddcb,",
    ".pedddba:",
    ".pdddcba:",
    ",edddbTa:",
    ".,pdcba:,",
    "..,ppa::,",
};

struct Sprite {
  std::vector<Rgb> Palette;
  std::vector<std::uint8_t> Indices;  // 9 × 9, row by row from the top
};

Sprite DrawFood() {
  Sprite sprite;
  for (const Swatch& s : kFoodPalette) sprite.Palette.push_back(s.Colour);
  for (std::string_view row : kFoodMap) {
    if (row.size() != kFoodMap.size()) throw std::logic_error("food map rows must be 9 wide");
    for (char key : row) {
      const auto found = std::find_if(kFoodPalette.begin(), kFoodPalette.end(),
                                      [key](const Swatch& s) { return s.Key == key; });
      if (found == kFoodPalette.end()) throw std::logic_error(std::string("no colour for '") + key + "'");
      sprite.Indices.push_back(static_cast<std::uint8_t>(found - kFoodPalette.begin()));
    }
  }
  return sprite;
}

Picture FoodAsPicture(const Sprite& sprite) {
  Picture picture(9, 9);
  for (std::size_t i = 0; i < picture.Pixels.size(); ++i) picture.Pixels[i] = sprite.Palette[sprite.Indices[i]];
  return picture;
}

// Nearest-neighbour: output pixel x shows source pixel floor(x · 9 / size).
Picture ScaleUp(const Picture& source, int size) {
  Picture out(size, size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) out.At(x, y) = source.At(x * source.Width / size, y * source.Height / size);
  }
  return out;
}

// The scalable icon: the sprite as squares of one unit, each run of equal
// pixels in a row one rectangle, edges kept sharp at every size.
std::string FoodAsSvg(const Picture& sprite) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(sprite.Width) +
                    " " + std::to_string(sprite.Height) + "\" shape-rendering=\"crispEdges\">\n";
  for (int y = 0; y < sprite.Height; ++y) {
    for (int x = 0; x < sprite.Width;) {
      const Rgb colour = sprite.At(x, y);
      int end = x + 1;
      while (end < sprite.Width && sprite.At(end, y) == colour) ++end;
      char fill[8];
      std::snprintf(fill, sizeof fill, "#%02x%02x%02x", colour.R, colour.G, colour.B);
      svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
             std::to_string(end - x) + "\" height=\"1\" fill=\"" + fill + "\"/>\n";
      x = end;
    }
  }
  return svg + "</svg>\n";
}

// ---------------------------------------------------------------------------
// Score strip: grey-brown stone crossed by faint diagonal lines.

// Maps a plane onto [lo, hi] with the given mean: values below a pivot go
// linearly onto [lo, mean], values above onto [mean, hi]; the pivot is found
// by bisection so that the mean comes out right.
Plane Remap(const Plane& field, double lo, double mean, double hi) {
  const auto [min_it, max_it] = std::minmax_element(field.begin(), field.end());
  const double fmin = *min_it;
  const double fmax = *max_it;
  auto apply = [&](double pivot) {
    Plane out(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
      const double f = field[i];
      out[i] = f < pivot ? lo + (mean - lo) * (f - fmin) / (pivot - fmin)
                         : mean + (hi - mean) * (f - pivot) / (fmax - pivot);
    }
    return out;
  };
  double low = fmin + 1e-9 * (fmax - fmin);
  double high = fmax - 1e-9 * (fmax - fmin);
  for (int i = 0; i < 60; ++i) {
    const double pivot = 0.5 * (low + high);
    // A higher pivot pushes more values below the mean, lowering the result.
    (Mean(apply(pivot)) > mean ? low : high) = pivot;
  }
  return apply(0.5 * (low + high));
}

Picture DrawStrip() {
  constexpr int kWidth = 329;
  constexpr int kHeight = 17;
  constexpr std::array<double, 3> kLow{50, 44, 30};
  constexpr std::array<double, 3> kMean{96, 88, 75};
  constexpr std::array<double, 3> kHigh{137, 129, 118};
  constexpr int kLineSpacing = 8;
  Random random(0x5701E);

  // Lattices sized to the strip's aspect so the grain is round, not stretched.
  const WrappingNoise coarse(40, 2, random);
  const WrappingNoise medium(82, 4, random);
  const WrappingNoise fine(164, 8, random);

  Plane field(static_cast<std::size_t>(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double u = (x + 0.5) / kWidth;
      const double v = (y + 0.5) / kHeight;
      double f = 0.45 * coarse.At(u, v) + 0.3 * medium.At(u, v) + 0.25 * fine.At(u, v);
      f += 0.35 * random.Signed() * random.Unit();  // grit
      // Two sets of diagonal grooves: a dark line with a lit edge below it.
      for (const int d : {(x + y) % kLineSpacing, ((x - y) % kLineSpacing + kLineSpacing) % kLineSpacing}) {
        if (d == 0) f -= 0.22;
        if (d == 1) f += 0.08;
      }
      field[static_cast<std::size_t>(y * kWidth + x)] = f;
    }
  }

  Picture strip(kWidth, kHeight);
  std::array<Plane, 3> channels;
  for (std::size_t c = 0; c < 3; ++c) channels[c] = Remap(field, kLow[c], kMean[c], kHigh[c]);
  for (std::size_t i = 0; i < strip.Pixels.size(); ++i) {
    strip.Pixels[i] = {ToByte(channels[0][i]), ToByte(channels[1][i]), ToByte(channels[2][i])};
  }
  return strip;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: generate_assets <output folder>\n";
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder / "icons");
    WriteFile(folder / "tile.bmp", EncodeBmp24(DrawTile()));
    const Sprite food = DrawFood();
    WriteFile(folder / "food.bmp", EncodeBmp8(9, 9, food.Palette, food.Indices));
    WriteFile(folder / "strip.bmp", EncodeBmp24(DrawStrip()));
    const Picture food_picture = FoodAsPicture(food);
    for (const int size : {16, 32, 48, 64, 128, 256}) {
      WritePng(folder / "icons" / ("vorrex-" + std::to_string(size) + ".png"), ScaleUp(food_picture, size));
    }
    const std::string svg = FoodAsSvg(food_picture);
    WriteFile(folder / "icons" / "vorrex.svg", Bytes(svg.begin(), svg.end()));
  } catch (const std::exception& error) {
    std::cerr << "generate_assets: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
