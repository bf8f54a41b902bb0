// The X11 backend's rules that need no display: its scale factor, what the
// pointer and the keyboard become for the window, and the server's pixel
// layout, as plain functions of what the desktop and the server say.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/event_words.h"
#include "toolkit/backend.h"
#include "toolkit/x11/pixels.h"
#include "toolkit/x11/scale_and_exposures.h"
#include "toolkit/x11/startup_notification.h"
#include "toolkit/x11/x11_input.h"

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

// ------------------------------------------------------------ the input

constexpr xcb_window_t TheWindow = 0x400001, AnotherWindow = 0x600001;

// The arrow keys where a PC keyboard has them (keycode: keysyms), two
// keysyms a keycode from keycode 8 on.
std::vector<xcb_keysym_t> PcKeyboardMap() {
  std::vector<xcb_keysym_t> keysyms(2 * (255 - 8 + 1), 0);
  const std::pair<int, xcb_keysym_t> arrows[] = {{113, 0xff51}, {114, 0xff53}, {111, 0xff52}, {116, 0xff54}};
  for (const auto& [code, keysym] : arrows) keysyms[static_cast<std::size_t>(2 * (code - 8))] = keysym;
  // Keycode 38 has Left only as its second keysym, which is not the key's own.
  keysyms[2 * (38 - 8) + 1] = 0xff51;
  return keysyms;
}
constexpr std::uint8_t LeftCode = 113, UpCode = 111;

// An X event of the given kind as the server sends it.
template <class XEvent>
xcb_generic_event_t As(const XEvent& event) {
  // xcb reads every event into the larger generic one, the rest zero.
  static_assert(sizeof(XEvent) <= sizeof(xcb_generic_event_t));
  xcb_generic_event_t generic{};
  std::memcpy(&generic, &event, sizeof event);
  return generic;
}

// A press or release of the X button at x, y in the window, which lies at
// 100, 200 on the screen.
xcb_generic_event_t Button(bool press, std::uint8_t button, std::int16_t x, std::int16_t y, std::uint16_t state = 0,
                           xcb_window_t window = TheWindow, std::uint8_t same_screen = 1) {
  xcb_button_press_event_t event{};
  event.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
  event.detail = button;
  event.event = window;
  event.event_x = x;
  event.event_y = y;
  event.root_x = static_cast<std::int16_t>(x + 100);
  event.root_y = static_cast<std::int16_t>(y + 200);
  event.state = state;
  event.same_screen = same_screen;
  return As(event);
}

xcb_generic_event_t Motion(std::int16_t x, std::int16_t y, std::uint16_t state) {
  xcb_motion_notify_event_t event{};
  event.response_type = XCB_MOTION_NOTIFY;
  event.event = TheWindow;
  event.event_x = x;
  event.event_y = y;
  event.root_x = static_cast<std::int16_t>(x + 100);
  event.root_y = static_cast<std::int16_t>(y + 200);
  event.state = state;
  event.same_screen = 1;
  return As(event);
}

// An enter or a leave; flags 2: the pointer is on the window's screen.
xcb_generic_event_t Crossing(bool enter, std::uint16_t state, std::uint8_t flags = 2) {
  xcb_enter_notify_event_t event{};
  event.response_type = enter ? XCB_ENTER_NOTIFY : XCB_LEAVE_NOTIFY;
  event.event = TheWindow;
  event.event_x = 5;
  event.event_y = 6;
  event.root_x = 105;
  event.root_y = 206;
  event.state = state;
  event.same_screen_focus = flags;
  return As(event);
}

xcb_generic_event_t KeyEvent(bool press, std::uint8_t code, xcb_window_t window = TheWindow) {
  xcb_key_press_event_t event{};
  event.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
  event.detail = code;
  event.event = window;
  return As(event);
}

xcb_generic_event_t FocusOut(std::uint8_t detail) {
  xcb_focus_out_event_t event{};
  event.response_type = XCB_FOCUS_OUT;
  event.detail = detail;
  event.event = TheWindow;
  return As(event);
}

struct XInputCase {
  const char* Name;
  int Scale;
  std::vector<xcb_generic_event_t> Events;
  std::vector<std::string> Seen;
};

void PrintTo(const XInputCase& c, std::ostream* out) { *out << c.Name; }

class XInput : public ::testing::TestWithParam<XInputCase> {};

TEST_P(XInput, BecomesTheWindowsEventsInTheirOrder) {
  toolkit::X11Input input;
  const std::vector<xcb_keysym_t> map = PcKeyboardMap();
  input.SetKeyboardMap(map, 2, 8);
  input.SetWindow(TheWindow, GetParam().Scale);
  for (const xcb_generic_event_t& event : GetParam().Events) EXPECT_TRUE(input.Take(event));
  EXPECT_EQ(Drain(input, testing_support::Place::OfEveryPointerEvent), GetParam().Seen);
}

constexpr std::uint16_t LeftHeld = XCB_BUTTON_MASK_1, ShiftHeld = XCB_MOD_MASK_SHIFT;

INSTANTIATE_TEST_SUITE_P(
    Cases, XInput,
    ::testing::Values(
        XInputCase{"APressAndItsReleaseWithTheShiftState",
                   1,
                   {Button(true, 1, 10, 20, ShiftHeld), Button(false, 1, 12, 20, LeftHeld)},
                   {"down 1 at 10,20 screen 110,220 shift 1", "up 1 at 12,20"}},
        XInputCase{"TheWheelsStepsAreNoPresses",
                   1,
                   {Button(true, 4, 1, 1), Button(false, 4, 1, 1), Button(true, 7, 1, 1), Button(true, 3, 1, 1)},
                   {"down 2 at 1,1 screen 101,201"}},
        XInputCase{"OtherWindowsAndScreensCountForNothing",
                   1,
                   {Button(true, 1, 1, 1, 0, AnotherWindow), Button(true, 1, 1, 1, 0, TheWindow, 0),
                    KeyEvent(true, LeftCode, AnotherWindow), Crossing(true, 0, 0)},
                   {}},
        XInputCase{"EveryScreenPixelOfAScaledPixelIsThatPixel",
                   2,
                   {Button(true, 1, 21, 41), Motion(1, 0, LeftHeld)},
                   {"down 1 at 10,20 screen 121,241", "move 9 at 0,0"}},
        // A button beyond the fifth may be held: the core protocol cannot say.
        XInputCase{"CrossingsAreMotionsWithTheButtonsHeld",
                   1,
                   {Crossing(false, LeftHeld), Crossing(true, 0)},
                   {"move 9 at 5,6", "move 8 at 5,6"}},
        XInputCase{"AKeyIsHeldFromItsPressToItsReleaseThroughTheRepeats",
                   1,
                   {KeyEvent(true, LeftCode), KeyEvent(true, LeftCode), KeyEvent(true, LeftCode),
                    KeyEvent(false, LeftCode), KeyEvent(false, LeftCode)},
                   {"key down Left", "key up Left"}},
        XInputCase{"OnlyAKeysFirstKeysymMakesItAnArrow",
                   1,
                   {KeyEvent(true, 38), KeyEvent(true, 9), KeyEvent(false, 38)},
                   {}},
        XInputCase{"TheFocusLeavingReleasesTheKeysHeld",
                   1,
                   {KeyEvent(true, UpCode), KeyEvent(true, LeftCode), FocusOut(XCB_NOTIFY_DETAIL_NONLINEAR),
                    KeyEvent(false, UpCode), KeyEvent(true, UpCode)},
                   {"key down Up", "key down Left", "key up Left", "key up Up", "key down Up"}},
        XInputCase{"TheFocusMovingIntoAWindowInsideKeepsThem",
                   1,
                   {KeyEvent(true, UpCode), FocusOut(XCB_NOTIFY_DETAIL_INFERIOR)},
                   {"key down Up"}}));

TEST(XInput, LeavesEveryOtherEventToTheBackendAndKnowsWhereTheWindowWas) {
  toolkit::X11Input input;
  input.SetWindow(TheWindow, 1);
  EXPECT_FALSE(input.Origin().has_value());
  const std::uint8_t others[] = {XCB_EXPOSE, XCB_CLIENT_MESSAGE, XCB_DESTROY_NOTIFY, XCB_FOCUS_IN, XCB_MAPPING_NOTIFY};
  for (const std::uint8_t other : others) {
    xcb_generic_event_t event{};
    event.response_type = other;
    EXPECT_FALSE(input.Take(event)) << "event " << int{other};
  }
  // The send-event bit does not change what an event is.
  xcb_generic_event_t sent = Motion(1, 2, 0);
  sent.response_type |= 0x80;
  EXPECT_TRUE(input.Take(sent));
  ASSERT_TRUE(input.Origin().has_value());
  EXPECT_EQ(*input.Origin(), (toolkit::Point{100, 200}));
  EXPECT_EQ(Drain(input, testing_support::Place::OfEveryPointerEvent), std::vector<std::string>{"move 8 at 1,2"});
}

// A keyboard map of no keysyms, or one that the server gets wrong, leaves no arrow keys.
TEST(XInput, AKeyboardMapWithNoKeysymsHasNoArrows) {
  toolkit::X11Input input;
  input.SetWindow(TheWindow, 1);
  const std::vector<xcb_keysym_t> map = PcKeyboardMap();
  input.SetKeyboardMap(map, 2, 8);
  input.SetKeyboardMap({}, 0, 8);
  EXPECT_TRUE(input.Take(KeyEvent(true, LeftCode)));
  EXPECT_TRUE(Drain(input, testing_support::Place::OfEveryPointerEvent).empty());
  // A map past keycode 255 is read up to it.
  input.SetKeyboardMap(map, 2, 200);
  EXPECT_TRUE(input.Take(KeyEvent(true, 255)));
  EXPECT_TRUE(Drain(input, testing_support::Place::OfEveryPointerEvent).empty());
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
