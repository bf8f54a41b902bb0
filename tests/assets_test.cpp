// The embedded images, measured: sizes, colours and the properties the game
// relies on (a tile that repeats without seams, one transparent food pixel);
// the desktop icons, which show the food sprite; and the generator, which
// must draw what is committed.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "toolkit/color.h"
#include "toolkit/image.h"

namespace {

using Channels = std::array<double, 3>;

int Channel(toolkit::Color c, std::size_t channel) {
  switch (channel) {
    case 0: return toolkit::Red(c);
    case 1: return toolkit::Green(c);
    default: return toolkit::Blue(c);
  }
}

Channels MeanColour(const toolkit::Image& image) {
  Channels sum{};
  for (toolkit::Color c : image.Pixels) {
    for (std::size_t ch = 0; ch < 3; ++ch) sum[ch] += Channel(c, ch);
  }
  for (double& s : sum) s /= static_cast<double>(image.Pixels.size());
  return sum;
}

// Sum over the channels of the absolute difference between two colours.
int Distance(toolkit::Color a, toolkit::Color b) {
  int d = 0;
  for (std::size_t ch = 0; ch < 3; ++ch) d += std::abs(Channel(a, ch) - Channel(b, ch));
  return d;
}

TEST(AssetsTest, ImagesHaveTheirSizesAndMeanColours) {
  struct Case {
    const char* name;
    std::span<const std::uint8_t> (*bytes)();
    int width;
    int height;
    bool check_mean;  // the food sprite's mean is not a property of its own
    Channels mean;
  };
  const Case cases[] = {
      {"background tile", assets::BackgroundTileBmp, 32, 32, true, {42, 85, 12}},
      {"food sprite", assets::FoodSpriteBmp, 9, 9, false, {}},
      {"stone strip", assets::StoneStripBmp, 329, 17, true, {96, 88, 75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const toolkit::Image image = toolkit::DecodeBmp(c.bytes());
    EXPECT_EQ(image.Width, c.width);
    EXPECT_EQ(image.Height, c.height);
    ASSERT_EQ(image.Pixels.size(), static_cast<std::size_t>(c.width * c.height));
    if (!c.check_mean) continue;
    const Channels mean = MeanColour(image);
    for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(mean[ch], c.mean[ch], 2.0) << "channel " << ch;
  }
}

TEST(AssetsTest, TileStaysCloseToItsMeanAndRepeatsWithoutSeams) {
  const toolkit::Image tile = toolkit::DecodeBmp(assets::BackgroundTileBmp());
  ASSERT_EQ(tile.Width, 32);
  ASSERT_EQ(tile.Height, 32);

  const Channels mean = MeanColour(tile);
  for (toolkit::Color c : tile.Pixels) {
    for (std::size_t ch = 0; ch < 3; ++ch) ASSERT_NEAR(Channel(c, ch), mean[ch], 20.5) << "channel " << ch;
  }

  // Neighbours across the wrap (last column to first, last row to first) must
  // differ no more than neighbours inside do, or the board shows a grid of seams.
  const int n = tile.Width;
  long inside = 0;
  long across = 0;
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b + 1 < n; ++b) {
      inside += Distance(tile.At(b, a), tile.At(b + 1, a)) + Distance(tile.At(a, b), tile.At(a, b + 1));
    }
    across += Distance(tile.At(n - 1, a), tile.At(0, a)) + Distance(tile.At(a, n - 1), tile.At(a, 0));
  }
  const double inside_mean = static_cast<double>(inside) / (2.0 * n * (n - 1));
  const double across_mean = static_cast<double>(across) / (2.0 * n);
  EXPECT_GT(inside_mean, 2.0) << "the tile should be noise, not a flat colour";
  EXPECT_LE(across_mean, 1.5 * inside_mean);
}

TEST(AssetsTest, FoodSpriteIsARedFruitWithOneTransparentPixel) {
  const toolkit::Image food = toolkit::DecodeBmp(assets::FoodSpriteBmp());
  ASSERT_EQ(food.Width, 9);
  ASSERT_EQ(food.Height, 9);

  int transparent = 0;
  for (int y = 0; y < food.Height; ++y) {
    for (int x = 0; x < food.Width; ++x) {
      if (food.At(x, y) == assets::FoodTransparentColor) {
        ++transparent;
        EXPECT_EQ(x, 6);
        EXPECT_EQ(y, 6);
      }
    }
  }
  EXPECT_EQ(transparent, 1);

  const std::array<toolkit::Color, 3> background{toolkit::Rgb(44, 86, 12), toolkit::Rgb(44, 82, 12),
                                                 toolkit::Rgb(28, 74, 4)};
  const std::array<std::array<int, 2>, 4> corners{{{0, 0}, {8, 0}, {0, 8}, {8, 8}}};
  for (const auto& [x, y] : corners) {
    const toolkit::Color c = food.At(x, y);
    EXPECT_NE(std::find(background.begin(), background.end(), c), background.end())
        << "corner (" << x << ", " << y << ") is not grass";
  }

  // The middle of the fruit lies within its reds.
  const toolkit::Color middle = food.At(4, 4);
  EXPECT_GE(toolkit::Red(middle), 180);
  EXPECT_LE(toolkit::Green(middle), 78);
  EXPECT_GE(toolkit::Blue(middle), 36);
  EXPECT_LE(toolkit::Blue(middle), 124);

  // A brown stem at the top middle, and somewhere at the top right a leaf
  // lighter than the grass.
  const toolkit::Color stem = food.At(4, 0);
  EXPECT_GT(toolkit::Red(stem), toolkit::Green(stem));
  EXPECT_GT(toolkit::Green(stem), toolkit::Blue(stem));
  EXPECT_LT(toolkit::Red(stem), 180);
  bool leaf = false;
  for (int y = 0; y < 2; ++y) {
    for (int x = 5; x < 9; ++x) {
      const toolkit::Color c = food.At(x, y);
      leaf = leaf || (toolkit::Green(c) >= 150 && toolkit::Green(c) > toolkit::Red(c));
    }
  }
  EXPECT_TRUE(leaf);
}

TEST(AssetsTest, StoneStripSpansItsRange) {
  const toolkit::Image strip = toolkit::DecodeBmp(assets::StoneStripBmp());
  const Channels low{50, 44, 30};
  const Channels high{137, 129, 118};
  std::array<int, 3> min_seen{255, 255, 255};
  std::array<int, 3> max_seen{0, 0, 0};
  for (toolkit::Color c : strip.Pixels) {
    for (std::size_t ch = 0; ch < 3; ++ch) {
      min_seen[ch] = std::min(min_seen[ch], Channel(c, ch));
      max_seen[ch] = std::max(max_seen[ch], Channel(c, ch));
    }
  }
  for (std::size_t ch = 0; ch < 3; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    EXPECT_NEAR(min_seen[ch], low[ch], 4.0);
    EXPECT_NEAR(max_seen[ch], high[ch], 4.0);
  }
}

// Two small BMP files of the two forms the decoder reads, 3 × 2 pixels each,
// rows bottom-up and padded to four bytes with 0xEE, so that a row read from
// the wrong place shows.
using Bytes = std::vector<std::uint8_t>;

// One line a header part or a row.
// clang-format off
const Bytes Bmp24{
    'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                   // file header: size, pixels at 54
    40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,     // 3 × 2, 1 plane, 24 bits, uncompressed
    24, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    3, 2, 1, 30, 20, 10, 255, 255, 255, 0xEE, 0xEE, 0xEE,             // the bottom row, blue green red
    0, 0, 255, 0, 255, 0, 255, 0, 0, 0xEE, 0xEE, 0xEE,                 // the top row
};
const std::vector<toolkit::Color> Bmp24Pixels{
    toolkit::Rgb(255, 0, 0), toolkit::Rgb(0, 255, 0),  toolkit::Rgb(0, 0, 255),
    toolkit::Rgb(1, 2, 3),   toolkit::Rgb(10, 20, 30), toolkit::Rgb(255, 255, 255),
};

const Bytes Bmp8{
    'B', 'M', 74, 0, 0, 0, 0, 0, 0, 0, 66, 0, 0, 0,                   // file header: size, pixels at 66
    40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0,      // 3 × 2, 1 plane, 8 bits, uncompressed
    8, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,  // 3 colours
    44, 2, 172, 0, 255, 128, 0, 0, 7, 8, 9, 0,                         // the palette, blue green red
    2, 2, 1, 0xEE,                                                     // the bottom row
    0, 1, 2, 0xEE,                                                     // the top row
};
const std::vector<toolkit::Color> Bmp8Pixels{
    toolkit::Rgb(172, 2, 44), toolkit::Rgb(0, 128, 255), toolkit::Rgb(9, 8, 7),
    toolkit::Rgb(9, 8, 7),    toolkit::Rgb(9, 8, 7),     toolkit::Rgb(0, 128, 255),
};
// clang-format on

TEST(BmpTest, DecodesBothFormsRowByRowFromTheTop) {
  for (const auto& [file, pixels] : {std::pair{&Bmp24, &Bmp24Pixels}, std::pair{&Bmp8, &Bmp8Pixels}}) {
    const toolkit::Image image = toolkit::DecodeBmp(*file);
    EXPECT_EQ(image.Width, 3);
    EXPECT_EQ(image.Height, 2);
    EXPECT_EQ(image.Pixels, *pixels);
  }
}

void Put16(Bytes& file, std::size_t at, std::uint16_t value) {
  for (std::size_t i = 0; i < 2; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void Put32(Bytes& file, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each case spoils one of the good files; every one must be refused with
// std::runtime_error, never read out of bounds nor allocate without bound.
TEST(BmpTest, RefusesMalformedFiles) {
  struct Case {
    const char* Name;
    const Bytes* File;
    void (*Spoil)(Bytes&);
  };
  const Case cases[] = {
      {"an empty file", &Bmp24, [](Bytes& b) { b.clear(); }},
      {"the headers cut short", &Bmp24, [](Bytes& b) { b.resize(30); }},
      {"not a BMP file", &Bmp24, [](Bytes& b) { b[0] = 'P'; }},
      {"a header shorter than BITMAPINFOHEADER", &Bmp24, [](Bytes& b) { Put32(b, 14, 12); }},
      {"a header longer than the file", &Bmp24, [](Bytes& b) { Put32(b, 14, 0xFFFFFFF0); }},
      {"the pixels starting past the end", &Bmp24, [](Bytes& b) { Put32(b, 10, 79); }},
      {"the pixels starting far past the end", &Bmp24, [](Bytes& b) { Put32(b, 10, 0xFFFFFFFF); }},
      {"the pixels starting inside the headers", &Bmp24, [](Bytes& b) { Put32(b, 10, 40); }},
      {"the pixels cut short", &Bmp24, [](Bytes& b) { b.pop_back(); }},
      {"16 bits a pixel", &Bmp24, [](Bytes& b) { Put16(b, 28, 16); }},
      {"32 bits a pixel", &Bmp24, [](Bytes& b) { Put16(b, 28, 32); }},
      {"1 bit a pixel", &Bmp8, [](Bytes& b) { Put16(b, 28, 1); }},
      {"two planes", &Bmp24, [](Bytes& b) { Put16(b, 26, 2); }},
      {"run-length compressed", &Bmp8, [](Bytes& b) { Put32(b, 30, 1); }},
      {"no columns", &Bmp24, [](Bytes& b) { Put32(b, 18, 0); }},
      {"no rows", &Bmp24, [](Bytes& b) { Put32(b, 22, 0); }},
      {"rows stored top-down", &Bmp24, [](Bytes& b) { Put32(b, 22, static_cast<std::uint32_t>(-2)); }},
      {"the most negative height", &Bmp24, [](Bytes& b) { Put32(b, 22, 0x80000000); }},
      {"a huge width", &Bmp24, [](Bytes& b) { Put32(b, 18, 0x7FFFFFFF); }},
      {"a huge height", &Bmp24, [](Bytes& b) { Put32(b, 22, 0x7FFFFFFF); }},
      // 65,536 rows of 196,608 bytes: 2^32 × 3 bytes, 0 in 32-bit arithmetic.
      {"rows times stride past 32 bits", &Bmp24,
       [](Bytes& b) {
         Put32(b, 18, 0x10000);
         Put32(b, 22, 0x10000);
       }},
      {"a palette of 257 colours", &Bmp8, [](Bytes& b) { Put32(b, 46, 257); }},
      {"a palette reaching into the pixels", &Bmp8, [](Bytes& b) { Put32(b, 46, 4); }},
      {"a pixel past the palette", &Bmp8, [](Bytes& b) { Put32(b, 46, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes file = *c.File;
    c.Spoil(file);
    EXPECT_THROW(toolkit::DecodeBmp(file), std::runtime_error);
  }
}

constexpr std::array<int, 6> IconSizes{16, 32, 48, 64, 128, 256};
const std::filesystem::path AssetsDir = VORREX_ASSETS_DIR;

std::string IconName(int size) { return "icons/vorrex-" + std::to_string(size) + ".png"; }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG decoded by libpng to 8-bit RGBA; empty Pixels when it cannot be read.
struct Rgba {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pixels;
};

Rgba DecodePng(const std::filesystem::path& path) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  Rgba picture;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    ADD_FAILURE() << "cannot read " << path << ": " << png.message;
    return picture;
  }
  png.format = PNG_FORMAT_RGBA;
  picture.Width = static_cast<int>(png.width);
  picture.Height = static_cast<int>(png.height);
  picture.Pixels.resize(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, picture.Pixels.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "cannot decode " << path << ": " << png.message;
    picture.Pixels.clear();
  }
  return picture;
}

// Every icon is the food sprite, each sprite pixel a block of whole pixels:
// icon pixel x shows sprite pixel floor(x · 9 / size), opaque.
TEST(AssetsTest, IconsAreTheFoodSpriteScaledUpPixelForPixel) {
  const toolkit::Image food = toolkit::DecodeBmp(assets::FoodSpriteBmp());
  for (const int size : IconSizes) {
    SCOPED_TRACE(IconName(size));
    const Rgba icon = DecodePng(AssetsDir / IconName(size));
    ASSERT_EQ(icon.Width, size);
    ASSERT_EQ(icon.Height, size);
    ASSERT_EQ(icon.Pixels.size(), static_cast<std::size_t>(size * size * 4));
    int wrong = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const toolkit::Color want = food.At(x * food.Width / size, y * food.Height / size);
        const std::uint8_t* got = &icon.Pixels[static_cast<std::size_t>((y * size + x) * 4)];
        if (toolkit::Rgb(got[0], got[1], got[2]) != want || got[3] != 255) {
          if (wrong++ == 0) ADD_FAILURE() << "first wrong pixel at (" << x << ", " << y << ")";
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The icons are blocks of few colours: deflate must shrink them to less than
// half their raw RGB pixels, headers included (stored blocks would make them
// larger than the raw pixels).
TEST(AssetsTest, IconsAreCompressed) {
  for (const int size : IconSizes) {
    SCOPED_TRACE(IconName(size));
    const std::uintmax_t raw = static_cast<std::uintmax_t>(size) * static_cast<std::uintmax_t>(size) * 3;
    EXPECT_LT(std::filesystem::file_size(AssetsDir / IconName(size)), raw / 2);
  }
}

// The scalable icon: one unit per sprite pixel, rows of rectangles that cover
// each of the 9 × 9 cells exactly once in the sprite's colour.
TEST(AssetsTest, ScalableIconDrawsTheSpriteCellByCell) {
  const toolkit::Image food = toolkit::DecodeBmp(assets::FoodSpriteBmp());
  const std::string svg = ReadFile(AssetsDir / "icons/vorrex.svg");
  EXPECT_NE(svg.find("viewBox=\"0 0 9 9\""), std::string::npos);
  const std::regex rect(R"re(<rect x="(\d+)" y="(\d+)" width="(\d+)" height="1" fill="#([0-9a-f]{6})"/>)re");
  std::array<int, 81> covered{};
  int rects = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator(); ++it, ++rects) {
    const int x = std::stoi((*it)[1]);
    const int y = std::stoi((*it)[2]);
    const int width = std::stoi((*it)[3]);
    const auto fill = static_cast<toolkit::Color>(std::stoul((*it)[4], nullptr, 16));
    ASSERT_LE(x + width, 9);
    ASSERT_LT(y, 9);
    for (int cell = x; cell < x + width; ++cell) {
      EXPECT_EQ(fill, food.At(cell, y)) << "cell (" << cell << ", " << y << ")";
      ++covered[static_cast<std::size_t>(y * 9 + cell)];
    }
  }
  EXPECT_GT(rects, 9) << "one rectangle per row at the least, and the sprite has more than one colour a row";
  for (std::size_t cell = 0; cell < covered.size(); ++cell) {
    EXPECT_EQ(covered[cell], 1) << "cell (" << cell % 9 << ", " << cell / 9 << ")";
  }
}

// generate_assets, run now, draws the committed files: the same bytes for the
// BMPs and the SVG, the same decoded pixels for the PNGs (their bytes follow
// the zlib at hand).
TEST(AssetsTest, GeneratorRedrawsTheCommittedFiles) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorrex-assets-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::string command = std::string("'") + VORREX_GENERATE_ASSETS + "' '" + folder.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  for (const char* name : {"tile.bmp", "food.bmp", "strip.bmp", "icons/vorrex.svg"}) {
    SCOPED_TRACE(name);
    const std::string drawn = ReadFile(folder / name);
    EXPECT_FALSE(drawn.empty());
    EXPECT_TRUE(drawn == ReadFile(AssetsDir / name)) << "redrawn file differs from the committed one";
  }
  for (const int size : IconSizes) {
    SCOPED_TRACE(IconName(size));
    const Rgba drawn = DecodePng(folder / IconName(size));
    const Rgba committed = DecodePng(AssetsDir / IconName(size));
    EXPECT_EQ(drawn.Width, committed.Width);
    EXPECT_EQ(drawn.Height, committed.Height);
    EXPECT_FALSE(drawn.Pixels.empty());
    EXPECT_TRUE(drawn.Pixels == committed.Pixels) << "redrawn pixels differ from the committed ones";
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
