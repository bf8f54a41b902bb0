// The X11 backend's rules that need no display: its scale factor, the
// mouse's buttons and the server's pixel layout, as plain functions of what
// the desktop says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/x11/input_events.h"
#include "toolkit/x11/scale_and_exposures.h"
#include "toolkit/x11/startup_notification.h"
#include "toolkit/x11/pixels.h"

namespace {

struct ScaleCase {
  const char* Name;
  const char* GdkScale;  // nullptr: not set
  const char* XftDpi;    // nullptr: no such resource
  int ScreenWidth, ScreenHeight;
  int Factor;
};

void PrintTo(const ScaleCase& scale, std::ostream* out) { *out << scale.Name; }

class DesktopScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(DesktopScale, ComesFromGdkScaleThenXftDpiAndFitsTheScreen) {
  const ScaleCase& scale = GetParam();
  EXPECT_EQ(toolkit::DesktopScaleFactor(scale.GdkScale, scale.XftDpi, scale.ScreenWidth, scale.ScreenHeight, 362, 350),
            scale.Factor);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DesktopScale,
    ::testing::Values(ScaleCase{"NothingSet", nullptr, nullptr, 3840, 2160, 1},
                      ScaleCase{"GdkScale2", "2", nullptr, 3840, 2160, 2},
                      ScaleCase{"GdkScaleBeforeTheDpi", "1", "192", 3840, 2160, 1},
                      ScaleCase{"GdkScaleZeroFallsToTheDpi", "0", "192", 3840, 2160, 2},
                      ScaleCase{"GdkScaleNotANumberFallsToTheDpi", "big", "144", 3840, 2160, 2},
                      ScaleCase{"GdkScaleFractionFallsToTheDpi", "1.5", nullptr, 3840, 2160, 1},
                      ScaleCase{"GdkScaleNegative", "-2", nullptr, 3840, 2160, 1},
                      ScaleCase{"Dpi96", nullptr, "96", 3840, 2160, 1},
                      ScaleCase{"Dpi120RoundsDown", nullptr, "120", 3840, 2160, 1},
                      ScaleCase{"Dpi144HalfRoundsToEven", nullptr, "144", 3840, 2160, 2},
                      ScaleCase{"Dpi192", nullptr, "192", 3840, 2160, 2},
                      ScaleCase{"Dpi288", nullptr, "288", 3840, 2160, 3},
                      ScaleCase{"DpiWithAFraction", nullptr, "191.8", 3840, 2160, 2},
                      ScaleCase{"DpiWithSpaces", nullptr, " 192 ", 3840, 2160, 2},
                      ScaleCase{"DpiTiny", nullptr, "20", 3840, 2160, 1},
                      ScaleCase{"DpiZero", nullptr, "0", 3840, 2160, 1},
                      ScaleCase{"DpiGarbage", nullptr, "192dpi", 3840, 2160, 1},
                      ScaleCase{"DpiEmpty", nullptr, "", 3840, 2160, 1},
                      ScaleCase{"CutToTheScreen", "4", nullptr, 1920, 1080, 3},
                      ScaleCase{"HugeCutToTheScreen", "100000", nullptr, 3840, 2160, 6},
                      ScaleCase{"ScreenSmallerThanTheWindow", "2", nullptr, 320, 240, 1},
                      ScaleCase{"ScreenUnknown", "2", nullptr, 0, 0, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// What the root's RESOURCE_MANAGER gives Xft.dpi (class Xft.Dpi).
TEST(Resources, GiveXftDpiFromTheClosestEntry) {
  struct Lookup {
    const char* Database;
    const char* Value;  // "" when no entry matches
  };
  const Lookup lookups[] = {
      {"", ""},
      {"Xft.dpi:\t192\n", "192"},
      {"Xft.dpi: 144", "144"},
      {"  Xft.dpi  :  120  \n", "120"},
      {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", "192"},
      {"Xft.dpi:\t96\nXft.dpi:\t192\n", "192"},  // the later of two alike
      {"!Xft.dpi: 192\n", ""},                   // a comment
      {"Xft.dpi 192\n", ""},                     // no colon
      {"Xft.dpix: 192\nXft.dp: 96\nXft.dpi.more: 72\n", ""},
      {"dpi: 192\n", ""},  // tight at the start: it names the level Xft
      {"*dpi: 192\n", "192"},
      {"Xft*dpi: 144\n*dpi: 192\n", "144"},
      {"*dpi: 192\nXft*dpi: 144\n", "144"},
      {"Xft*dpi: 144\nXft.dpi: 96\n", "96"},
      {"Xft.Dpi: 144\nXft.dpi: 96\n", "96"},  // a name before a class
      {"Xft.dpi: 96\nXft.Dpi: 144\n", "96"},
      {"?.dpi: 144\nXft.Dpi: 96\n", "96"},  // level by level: Xft before ?
      {"?.dpi: 144\n*Dpi: 96\n", "144"},    // a level matched before a level passed over
      {"*Xft.dpi: 144\n", "144"},
      {"Xft.dpi:\n", ""},
      {"Gtk*dpi: 144\n", ""},
      {"Xft.: 144\n*: 96\n", ""},
  };
  for (const Lookup& lookup : lookups) {
    EXPECT_EQ(toolkit::ResourceValue(lookup.Database, "Xft.dpi", "Xft.Dpi"), lookup.Value)
        << "in \"" << lookup.Database << "\"";
  }
}

TEST(XButtons, MapToLeftMiddleRightTheWheelToNothingAndTheRestToOther) {
  struct Mapping {
    unsigned XButton;
    std::int16_t Button;
  };
  const Mapping mappings[] = {
      {1, toolkit::LeftButton},   {2, toolkit::MiddleButton}, {3, toolkit::RightButton},
      {4, 0},                     {5, 0},                     {6, 0},
      {7, 0},                     {8, toolkit::OtherButton},  {9, toolkit::OtherButton},
      {10, toolkit::OtherButton}, {31, toolkit::OtherButton}, {255, toolkit::OtherButton},
      {0, toolkit::OtherButton},  {4096, toolkit::OtherButton}};
  for (const Mapping& mapping : mappings) {
    EXPECT_EQ(toolkit::ButtonFromX(mapping.XButton), mapping.Button) << "X button " << mapping.XButton;
  }
}

// The start-up picture stays the window's background until the exposures
// have shown all of the window that the screen can: KWin exposes one pixel
// first, then the rest.
TEST(Exposures, CoverTheWindowOnlyWhenEveryPixelWasExposed) {
  using toolkit::Rect;
  struct Coverage {
    const char* Name;
    std::vector<Rect> Exposed;
    Rect Whole;
    bool Covered;
  };
  const Rect window{0, 0, 362, 350};
  const Coverage cases[] = {
      {"nothing exposed", {}, window, false},
      {"one expose of the whole", {{0, 0, 362, 350}}, window, true},
      {"the first pixel only", {{0, 0, 1, 1}}, window, false},
      {"the first pixel, then the rest", {{0, 0, 1, 1}, {1, 0, 361, 1}, {0, 1, 362, 349}}, window, true},
      {"overlapping halves", {{0, 0, 200, 350}, {150, 0, 212, 350}}, window, true},
      {"a gap of one column", {{0, 0, 180, 350}, {181, 0, 181, 350}}, window, false},
      {"a hole in the middle", {{0, 0, 362, 100}, {0, 101, 362, 249}, {0, 100, 100, 1}, {101, 100, 261, 1}}, window, false},
      {"larger than the window", {{-10, -10, 400, 400}}, window, true},
      {"the part on a small screen", {{0, 0, 320, 240}}, Rect{0, 0, 320, 240}, true},
      {"nothing of it on the screen", {}, Rect{0, 0, 0, 0}, true},
      {"parts outside only", {{362, 0, 10, 350}, {0, 350, 362, 10}}, window, false},
  };
  for (const Coverage& c : cases) {
    EXPECT_EQ(toolkit::Covers(c.Exposed, c.Whole), c.Covered) << c.Name;
  }
}

// The launcher's start-up notification ends with "remove: ID=..." in
// pieces of 20 bytes, the last ending in the zero byte; an ID with a space,
// a quote or a backslash is quoted, so that the launcher reads it whole.
TEST(StartupNotification, SaysRemoveWithTheIdInPiecesOfTwentyBytesEndedByAZero) {
  struct Removal {
    const char* Id;
    std::string Message;
  };
  const Removal cases[] = {
      {"launcher-42-host-vorrex-0_TIME123", "remove: ID=launcher-42-host-vorrex-0_TIME123"},
      {"a b", R"(remove: ID="a b")"},
      {R"(say "hi")", R"(remove: ID="say \"hi\"")"},
      {R"(back\slash)", R"(remove: ID="back\\slash")"},
      {"", R"(remove: ID="")"},
      // 20 bytes in all: the zero needs a piece of its own.
      {"123456789", "remove: ID=123456789"},
      // 19: the zero fills the first piece.
      {"12345678", "remove: ID=12345678"},
  };
  for (const Removal& c : cases) {
    const std::string message = toolkit::StartupRemoveMessage(c.Id);
    EXPECT_EQ(message, c.Message) << c.Id;
    const auto pieces = toolkit::StartupMessagePieces(message);
    ASSERT_EQ(pieces.size(), message.size() / 20 + 1) << c.Id;
    std::string joined;
    for (const auto& piece : pieces) joined.append(piece.data(), piece.size());
    // The message, its zero, then zeros up to the end of the last piece.
    EXPECT_EQ(joined, message + std::string(pieces.size() * 20 - message.size(), '\0')) << c.Id;
  }
}

// The pixel formats X servers use for true colour.
struct FormatCase {
  const char* Name;
  toolkit::PixelFormat Format;
  // The value of (0x12, 0x34, 0x56), of white and of (128, 128, 128).
  std::uint32_t Colour, White, Grey;
  // The bytes of (0x12, 0x34, 0x56) in an image.
  std::vector<std::uint8_t> Bytes;
};

void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.Name; }

class PixelFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PixelFormats, GiveEachColourItsValueAndBytes) {
  const FormatCase& format = GetParam();
  const toolkit::PixelWriter writer(format.Format);
  EXPECT_EQ(writer.Value(toolkit::Rgb(0x12, 0x34, 0x56)), format.Colour);
  EXPECT_EQ(writer.Value(toolkit::Rgb(255, 255, 255)), format.White);
  EXPECT_EQ(writer.Value(toolkit::Rgb(128, 128, 128)), format.Grey);
  EXPECT_EQ(writer.Value(toolkit::Rgb(0, 0, 0)),
            format.White & ~(format.Format.RedMask | format.Format.GreenMask | format.Format.BlueMask));
  const toolkit::Color pixel = toolkit::Rgb(0x12, 0x34, 0x56);
  std::vector<std::uint8_t> image(8, 0xEE);
  writer.Write(&pixel, 1, {0, 0, 1, 1}, 1, image.data(), 8, 0, 0);
  const std::size_t size = format.Bytes.size();
  EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)), format.Bytes);
  EXPECT_EQ(std::count(image.begin() + static_cast<std::ptrdiff_t>(size), image.end(), 0xEE),
            static_cast<std::ptrdiff_t>(8 - size))
      << "bytes written beyond the pixel";
}

constexpr toolkit::PixelFormat Format(int depth, int bits, bool msb, std::uint32_t red, std::uint32_t green,
                                      std::uint32_t blue) {
  return {depth, bits, 32, msb, red, green, blue};
}

INSTANTIATE_TEST_SUITE_P(
    Table, PixelFormats,
    ::testing::Values(
        FormatCase{"Depth24",
                   Format(24, 32, false, 0xFF0000, 0xFF00, 0xFF),
                   0x123456,
                   0xFFFFFF,
                   0x808080,
                   {0x56, 0x34, 0x12, 0x00}},
        FormatCase{"Depth24MostSignificantFirst",
                   Format(24, 32, true, 0xFF0000, 0xFF00, 0xFF),
                   0x123456,
                   0xFFFFFF,
                   0x808080,
                   {0x00, 0x12, 0x34, 0x56}},
        FormatCase{"Depth24Bgr",
                   Format(24, 32, false, 0xFF, 0xFF00, 0xFF0000),
                   0x563412,
                   0xFFFFFF,
                   0x808080,
                   {0x12, 0x34, 0x56, 0x00}},
        FormatCase{"Depth24Packed",
                   Format(24, 24, false, 0xFF0000, 0xFF00, 0xFF),
                   0x123456,
                   0xFFFFFF,
                   0x808080,
                   {0x56, 0x34, 0x12}},
        FormatCase{"Depth32AlphaOpaque",
                   Format(32, 32, false, 0xFF0000, 0xFF00, 0xFF),
                   0xFF123456,
                   0xFFFFFFFF,
                   0xFF808080,
                   {0x56, 0x34, 0x12, 0xFF}},
        // 0x12 = 18 → 2 of 31, 0x34 = 52 → 13 of 63, 0x56 = 86 → 10 of 31.
        FormatCase{"Depth16", Format(16, 16, false, 0xF800, 0x07E0, 0x001F), 0x11AA, 0xFFFF, 0x8410, {0xAA, 0x11}},
        FormatCase{"Depth16MostSignificantFirst",
                   Format(16, 16, true, 0xF800, 0x07E0, 0x001F),
                   0x11AA,
                   0xFFFF,
                   0x8410,
                   {0x11, 0xAA}},
        FormatCase{"Depth15", Format(15, 16, false, 0x7C00, 0x03E0, 0x001F), 0x08CA, 0x7FFF, 0x4210, {0xCA, 0x08}},
        // 10 bits a channel: 0x12 → 72, 0x34 → 209, 0x56 → 345.
        FormatCase{"Depth30",
                   Format(30, 32, false, 0x3FF00000, 0xFFC00, 0x3FF),
                   0x04834559,
                   0x3FFFFFFF,
                   0x20280A02,
                   {0x59, 0x45, 0x83, 0x04}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A part of the frame written at a scale: each pixel a block, rows padded,
// nothing written outside the part's blocks.
TEST(PixelWriterScale, MakesEveryPixelABlockOfTheScale) {
  const toolkit::PixelWriter writer(Format(16, 16, false, 0xF800, 0x07E0, 0x001F));
  constexpr int Scale = 3, ImageWidth = 9, ImageHeight = 6;
  const int stride = writer.BytesPerLine(ImageWidth);
  ASSERT_EQ(stride, 20) << "9 pixels of 16 bits padded to 32 bits";
  // A frame of 3 × 2; the part is its right two columns.
  const toolkit::Color frame[] = {toolkit::Rgb(255, 255, 255), toolkit::Rgb(255, 0, 0), toolkit::Rgb(0, 255, 0),
                                  toolkit::Rgb(0, 0, 0),       toolkit::Rgb(0, 0, 255), toolkit::Rgb(255, 255, 0)};
  std::vector<std::uint8_t> image(static_cast<std::size_t>(stride * ImageHeight), 0xEE);
  writer.Write(frame, 3, {1, 0, 2, 2}, Scale, image.data(), stride, Scale, 0);
  for (int y = 0; y < ImageHeight; ++y) {
    for (int x = 0; x < ImageWidth; ++x) {
      const std::size_t at = static_cast<std::size_t>(y * stride + 2 * x);
      const unsigned value = unsigned{image[at]} | unsigned{image[at + 1]} << 8;
      const unsigned expected = x < Scale ? 0xEEEE : writer.Value(frame[(y / Scale) * 3 + x / Scale]);
      EXPECT_EQ(value, expected) << "image pixel (" << x << ", " << y << ")";
    }
  }
}

}  // namespace
