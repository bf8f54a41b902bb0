// What the real window takes from the desktop: its scale factor and the
// mouse's buttons, as plain functions of what the desktop says.
#include <gtest/gtest.h>

#include "toolkit/backend.h"
#include "toolkit/x11/desktop.h"

namespace {

// One row of the scale table: what the desktop says and the factor expected from it. Name also
// ends the test's name, so each row needs its own, made of characters GoogleTest accepts there.
struct ScaleCase {
  const char* Name;
  const char* GdkScale;  // nullptr: not set
  const char* XftDpi;    // nullptr: no such resource
  int ScreenWidth, ScreenHeight;
  int Factor;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would show as raw bytes.
void PrintTo(const ScaleCase& scale, std::ostream* out) { *out << scale.Name; }

class DesktopScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(DesktopScale, ComesFromGdkScaleThenXftDpiAndFitsTheScreen) {
  const ScaleCase& scale = GetParam();
  // 362 × 350 is the unscaled size that, times the factor, has to fit the screen. On 1920 × 1080 a
  // wanted 4 is cut to 3: 1920 / 362 gives 5, 1080 / 350 gives 3, and the smaller one counts.
  EXPECT_EQ(toolkit::DesktopScaleFactor(scale.GdkScale, scale.XftDpi, scale.ScreenWidth, scale.ScreenHeight, 362, 350),
            scale.Factor);
}

// A whole GDK_SCALE above zero wins, even over a larger dpi; "0", "big", "1.5" and "-2" are passed
// over. The dpi is then divided by 96 and rounded: 120 gives 1.25 and so 1, 144 gives 1.5 and so
// 2. Unusable text and tiny values give 1. A screen too small for the window still gives 1, while
// one of 0 × 0 cuts nothing.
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

TEST(DisplayNames, TellTheScreenTheyName) {
  struct Named {
    const char* Display;
    int Screen;
  };
  // The screen is the number after the dot that follows the last colon, so neither the dots of
  // "a.b.c:7" nor the colons of "::1:0.1" mislead. A missing, empty or malformed number gives 0.
  const Named names[] = {{nullptr, 0},      {"", 0},           {":0", 0},         {":0.0", 0},
                         {":1.1", 1},       {"host:2.3", 3},   {"::1:0.1", 1},    {"[::1]:5.2", 2},
                         {":0.", 0},        {":0.x", 0},       {":0.-1", 0},      {"unix/path.sock:1", 0},
                         {"a.b.c:7", 0},    {"a.b.c:7.4", 4}};
  for (const Named& named : names) {
    EXPECT_EQ(toolkit::ScreenNamedBy(named.Display), named.Screen) << (named.Display ? named.Display : "(null)");
  }
}

TEST(XButtons, MapToLeftMiddleRightTheWheelToNothingAndTheRestToOther) {
  struct Mapping {
    unsigned XButton;
    std::int16_t Button;
  };
  // X reports the wheel as buttons 4 to 7, which give 0 here. Numbers no mouse button has, such as
  // 0 and 4096, still count as OtherButton.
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

}  // namespace
