// The toolkit's drawing operations on small surfaces, and the window's event
// processing: routing, nesting, key state and the repaint model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tests/event_words.h"
#include "tests/fixture.h"
#include "toolkit/errors.h"
#include "toolkit/headless.h"
#include "toolkit/input_events.h"
#include "toolkit/splitmix64.h"
#include "toolkit/surface.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

namespace {

using toolkit::Color;
using toolkit::Rgb;
using toolkit::Surface;

// The helpers below tell drawn from undrawn by colour alone, so these two must differ, and what a
// test wants Painted to find must not be drawn in Paper.
constexpr Color Paper = Rgb(10, 20, 30);
constexpr Color Ink = Rgb(200, 100, 50);

// A surface of the given size cleared to Paper.
Surface Blank(int width = 16, int height = 12) {
  Surface surface(width, height, &testing_support::SharedFonts());
  surface.SetBackColor(Paper);
  return surface;
}

// The pixels of the surface that differ from Paper, as "x,y" strings.
std::vector<std::string> Painted(const Surface& surface) {
  // The scan goes row by row from the top, so an expected list must be in that order: a pixel at
  // 7,1 comes before one at 2,3, whichever was drawn first.
  std::vector<std::string> painted;
  for (int y = 0; y < surface.Height(); ++y) {
    for (int x = 0; x < surface.Width(); ++x) {
      if (surface.Pixel(x, y) != Paper) painted.push_back(std::to_string(x) + "," + std::to_string(y));
    }
  }
  return painted;
}

// Bounding box of the pixels of one colour: {x1, y1, x2, y2}, or all -1.
std::array<int, 4> Bounds(const Surface& surface, Color color) {
  std::array<int, 4> box{-1, -1, -1, -1};
  for (int y = 0; y < surface.Height(); ++y) {
    for (int x = 0; x < surface.Width(); ++x) {
      if (surface.Pixel(x, y) != color) continue;
      // The first match seeds the box; against the starting -1 the minimum would stay at -1. The
      // far corner is a matching column and row itself, so the width is box[2] - box[0] + 1.
      if (box[0] < 0) box = {x, y, x, y};
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    }
  }
  return box;
}

// The published start of the sequence for two seeds: a change of a constant
// or a shift anywhere gives other numbers, and the food's places and the
// drawn assets with them.
TEST(SplitMix64, GivesThePublishedSequenceAndItsTopBitsAsAUnitNumber) {
  struct Case {
    std::uint64_t Seed;
    std::vector<std::uint64_t> Numbers;
  };
  const std::vector<Case> cases = {
      {0, {0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL, 0x06C45D188009454FULL}},
      {1234567,
       {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL, 4593380528125082431ULL,
        16408922859458223821ULL}},
  };
  for (const Case& c : cases) {
    std::uint64_t state = c.Seed;
    std::vector<std::uint64_t> numbers;
    for (std::size_t i = 0; i < c.Numbers.size(); ++i) numbers.push_back(toolkit::SplitMix64(state));
    EXPECT_EQ(numbers, c.Numbers) << "seed " << c.Seed;
  }
  EXPECT_EQ(toolkit::UnitInterval(0), 0.0);
  EXPECT_EQ(toolkit::UnitInterval(1ULL << 63), 0.5);
  // The largest number stays below 1, by the spacing of 2^-53.
  EXPECT_EQ(toolkit::UnitInterval(~0ULL), 1.0 - 0x1.0p-53);
}

// ------------------------------------------------------------ the backends' input

toolkit::Event MotionAt(int x, std::int16_t buttons) {
  toolkit::Event motion;
  motion.Type = toolkit::Event::Kind::MouseMove;
  motion.X = static_cast<float>(x);
  motion.Button = buttons;
  return motion;
}

TEST(InputKeys, AreHeldFromPressToReleaseAndAllLetGoWhenTheKeyboardGoes) {
  using toolkit::Key;
  struct Step {
    enum { Press, Release, LoseKeyboard } What;
    Key Which = Key::Left;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    std::vector<std::string> Seen;
  };
  const std::vector<Case> cases = {
      {"repeats of a held key count for nothing",
       {{Step::Press, Key::Up}, {Step::Press, Key::Up}, {Step::Press, Key::Up}, {Step::Release, Key::Up}},
       {"key down Up", "key up Up"}},
      {"a release of a key not held counts for nothing", {{Step::Release, Key::Down}}, {}},
      {"losing the keyboard releases the held keys in the order of Key",
       {{Step::Press, Key::Down}, {Step::Press, Key::Left}, {Step::LoseKeyboard}, {Step::Release, Key::Down}},
       {"key down Down", "key down Left", "key up Left", "key up Down"}},
      {"a press after the keyboard came back holds the key again",
       {{Step::Press, Key::Right}, {Step::LoseKeyboard}, {Step::LoseKeyboard}, {Step::Press, Key::Right}},
       {"key down Right", "key up Right", "key down Right"}},
  };
  for (const Case& c : cases) {
    toolkit::InputEvents input;
    for (const Step& step : c.Steps) {
      if (step.What == Step::LoseKeyboard) {
        input.ReleaseKeys();
      } else {
        input.ArrowKey(step.Which, step.What == Step::Press);
      }
    }
    EXPECT_EQ(testing_support::Drain(input, testing_support::Place::OfEveryPointerEvent), c.Seen) << c.Name;
  }
}

// A display server that floods the window between two reads fills the
// queue and no more: motions join the last one, a second Expose is not
// needed, and anything else pushes the oldest event out.
TEST(InputQueue, KeepsWithinItsCapacityAndLosesNeitherTheLatestMotionNorTheOrder) {
  constexpr std::size_t capacity = toolkit::InputEvents::Capacity;
  {
    toolkit::InputEvents input;
    input.ArrowKey(toolkit::Key::Left, true);
    for (int x = 0; x < static_cast<int>(2 * capacity); ++x) input.Pointer(MotionAt(x, 1));
    input.Pointer(MotionAt(7000, 0));  // the move's end: other buttons, so it joins nothing
    EXPECT_EQ(input.Size(), capacity);
    const std::vector<std::string> seen = testing_support::Drain(input, testing_support::Place::OfEveryPointerEvent);
    ASSERT_EQ(seen.size(), capacity);
    // The key went to make room for the end; the motions before the full
    // queue kept their places, the later ones came to the last of them.
    EXPECT_EQ(seen.front(), "move 1 at 0,0");
    EXPECT_EQ(seen[capacity - 3], "move 1 at " + std::to_string(capacity - 3) + ",0");
    EXPECT_EQ(seen[capacity - 2], "move 1 at " + std::to_string(2 * capacity - 1) + ",0");
    EXPECT_EQ(seen.back(), "move 0 at 7000,0");
  }
  {
    toolkit::InputEvents input;
    for (std::size_t i = 0; i + 1 < capacity; ++i) input.ArrowKey(toolkit::Key::Down, i % 2 == 0);
    input.Expose();
    EXPECT_EQ(input.Size(), capacity);
    input.Expose();  // one is queued already
    EXPECT_EQ(input.Size(), capacity);
    input.Close();   // the first press goes
    const std::vector<std::string> seen = testing_support::Drain(input, testing_support::Place::OfEveryPointerEvent);
    ASSERT_EQ(seen.size(), capacity);
    EXPECT_EQ(seen[0], "key up Down");
    EXPECT_EQ(seen[capacity - 3], "key down Down");
    EXPECT_EQ(seen[capacity - 2], "expose");
    EXPECT_EQ(seen.back(), "quit");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "expose"), 1);
  }
  {
    // Taking and queueing in turns goes round the ring many times over.
    toolkit::InputEvents input;
    toolkit::Event event;
    for (int x = 0; x < static_cast<int>(3 * capacity); ++x) {
      input.Pointer(MotionAt(x, 0));
      input.Pointer(MotionAt(x + 1, 2));
      ASSERT_TRUE(input.Pop(event));
      EXPECT_EQ(event.X, static_cast<float>(x));
      ASSERT_TRUE(input.Pop(event));
      EXPECT_EQ(event.Button, 2);
      EXPECT_FALSE(input.Pop(event));
    }
  }
}

TEST(SurfaceDrawing, LinesIncludeBothEndPoints) {
  Surface surface = Blank();
  surface.Line(2, 3, 5, 3, Ink);
  surface.Line(7, 1, 7, 2, Ink);
  surface.Line(9, 9, 11, 11, Ink);
  EXPECT_EQ(Painted(surface), (std::vector<std::string>{"7,1", "7,2", "2,3", "3,3", "4,3", "5,3", "9,9",
                                                        "10,10", "11,11"}));
}

TEST(SurfaceDrawing, BoxesIncludeTheirFarCornerAndFillOnlyWhenSolid) {
  Surface surface = Blank();
  surface.Box(1, 1, 4, 3, Ink);
  EXPECT_EQ(Bounds(surface, Ink), (std::array<int, 4>{1, 1, 4, 3}));
  EXPECT_EQ(surface.Pixel(2, 2), Paper) << "a transparent box is only outlined";

  surface.SetFillStyle(toolkit::FillStyle::Solid);
  surface.SetFillColor(Rgb(1, 2, 3));
  surface.Box(6, 6, 9, 9, Ink);
  // 7,8 lies inside the outline, which runs along 6 and 9, so it takes the fill colour; 9,9 is the
  // corner and keeps the outline's; 10,10 is the first pixel past the box.
  EXPECT_EQ(surface.Pixel(7, 8), Rgb(1, 2, 3));
  EXPECT_EQ(surface.Pixel(9, 9), Ink);
  EXPECT_EQ(surface.Pixel(10, 10), Paper);

  surface.FilledBox(12, 0, 14, 1, Ink);
  // The earlier boxes end at column 9, so the rightmost Ink is this box's own far corner.
  EXPECT_EQ(Bounds(surface, Ink)[2], 14);
  EXPECT_EQ(surface.Pixel(13, 1), Ink) << "a filled box ignores the fill settings";
}

TEST(SurfaceDrawing, BlitIsAPlainCopyClippedAtEveryEdge) {
  toolkit::Image image;
  image.Width = 3;
  image.Height = 3;
  // Nine distinct colours, none equal to Paper: a copied pixel shows up in Painted, and its red
  // value less one is its index in the image, row by row.
  for (int i = 0; i < 9; ++i) image.Pixels.push_back(Rgb(i + 1, 0, 0));

  struct Case {
    const char* name;
    int x, y, width, height;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"inside", 2, 2, 3, 3, {"2,2", "3,2", "4,2", "2,3", "3,3", "4,3", "2,4", "3,4", "4,4"}},
      {"left edge", -2, 0, 3, 3, {"0,0", "0,1", "0,2"}},
      {"top edge", 0, -2, 3, 3, {"0,0", "1,0", "2,0"}},
      {"right edge", 14, 0, 3, 3, {"14,0", "15,0", "14,1", "15,1", "14,2", "15,2"}},
      {"bottom edge", 0, 11, 3, 3, {"0,11", "1,11", "2,11"}},
      {"source larger than the image", 5, 5, 11, 11,
       {"5,5", "6,5", "7,5", "5,6", "6,6", "7,6", "5,7", "6,7", "7,7"}},
  };
  // A fresh 16 × 12 surface for each case: at x = 14 two of the three columns remain, at y = 11
  // one row does.
  for (const Case& c : cases) {
    Surface surface = Blank();
    surface.Blit(image, c.x, c.y, c.width, c.height, 0, 0);
    EXPECT_EQ(Painted(surface), c.expected) << c.name;
  }
  Surface surface = Blank();
  // Two columns and one row fall off, so pixel 0,0 must come from column 2, row 1 of the image:
  // index 1 · 3 + 2 = 5, whose red is 6. The cases above check which pixels changed, not their
  // colours, and would miss a copy that starts from the image's corner.
  surface.Blit(image, -2, -1, 3, 3, 0, 0);
  EXPECT_EQ(surface.Pixel(0, 0), Rgb(6, 0, 0)) << "the clipped part starts at the right source pixel";
}

TEST(SurfaceDrawing, ClearRestoresTheBackgroundPictureNotTheBackColour) {
  Surface surface = Blank();
  surface.FilledBox(0, 0, 3, 3, Ink);
  // What is on the surface at this moment becomes the picture that Clear brings back: the Ink box
  // drawn before it stays, the box drawn after it goes.
  surface.SetPictureFromDrawing();
  surface.FilledBox(8, 8, 10, 10, Rgb(9, 9, 9));
  // A position away from the origin, so that the zeros below show that Clear moved it.
  surface.SetTextPosition(5, 6);
  surface.Clear();
  EXPECT_EQ(surface.Pixel(2, 2), Ink);
  EXPECT_EQ(surface.Pixel(9, 9), Paper);
  EXPECT_EQ(surface.TextX(), 0);
  EXPECT_EQ(surface.TextY(), 0);
}

// The picture keeps each distinct row once: rows that repeat, as a tiled
// background's do, must come back as themselves, and rows that differ from
// an earlier one in a single pixel (at either end, or between the few pixels
// that tell rows apart quickly) must not be taken for it.
TEST(SurfaceDrawing, ClearRestoresEveryRowOfAPictureWhoseRowsRepeat) {
  constexpr int Width = 101, Height = 29, Period = 4;
  Surface surface = Blank(Width, Height);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) surface.FilledBox(x, y, x, y, Rgb(x * 7, (y % Period) * 50, x % 3));
  }
  surface.FilledBox(0, 9, 0, 9, Ink);                              // row 9 as row 5 but its first pixel
  surface.FilledBox(Width - 1, 14, Width - 1, 14, Ink);            // row 14 as row 10 but its last pixel
  for (int x = 1; x < Width; x += 3) surface.FilledBox(x, 18, x, 18, Ink);  // row 18 as row 10 but here and there
  surface.FilledBox(0, Height - 1, Width - 1, Height - 1, Paper);  // a last row of the back colour
  std::vector<Color> picture;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) picture.push_back(surface.Pixel(x, y));
  }
  surface.SetPictureFromDrawing();
  for (int round = 0; round < 2; ++round) {
    surface.FilledBox(0, 0, Width - 1, Height - 1, Rgb(1, 2, 3));
    surface.Clear();
    for (int y = 0; y < Height; ++y) {
      for (int x = 0; x < Width; ++x) {
        ASSERT_EQ(surface.Pixel(x, y), picture[static_cast<std::size_t>(y * Width + x)])
            << x << "," << y << " after clear " << round + 1;
      }
    }
  }
  // A new picture replaces the old one whole.
  surface.FilledBox(0, 0, Width - 1, Height - 1, Ink);
  surface.SetPictureFromDrawing();
  surface.FilledBox(3, 3, 20, 20, Paper);
  surface.Clear();
  EXPECT_EQ(surface.Pixel(3, 3), Ink);
  EXPECT_EQ(surface.Pixel(20, 20), Ink);
}

TEST(SurfaceText, PrintDrawsInkOnlyAndMovesToTheNextLine) {
  Surface surface = Blank(200, 60);
  surface.SetTextColor(Ink);
  surface.SetFontSize(12);
  surface.SetTextPosition(7, 3);
  surface.Print("Hå");
  const auto box = Bounds(surface, Ink);
  ASSERT_GE(box[0], 0) << "something was printed";
  // An exact comparison with Ink catches blended glyph edges as well as a filled background, since
  // either would leave a third colour.
  for (const std::string& pixel : Painted(surface)) {
    const auto comma = pixel.find(',');
    EXPECT_EQ(surface.Pixel(std::stoi(pixel.substr(0, comma)), std::stoi(pixel.substr(comma + 1))), Ink)
        << "no background box, no antialiasing";
  }
  // Ink may begin to the right of the text position, because a glyph can have room on its left,
  // but not before it.
  EXPECT_GE(box[0], 7);
  EXPECT_EQ(surface.TextX(), 0);
  EXPECT_EQ(surface.TextY(), 3 + testing_support::SharedFonts().LineHeight(12));
}

TEST(SurfaceText, CarriageReturnStartsANewLineAtTheLeftEdge) {
  Surface joined = Blank(200, 60), apart = Blank(200, 60);
  for (Surface* s : {&joined, &apart}) {
    s->SetTextColor(Ink);
    s->SetFontSize(8.25);
    s->SetTextPosition(30, 0);
  }
  joined.Print("Ab\rCd");
  // Print ends its line itself, so the second call starts at x = 0 one line down, which is where
  // the carriage return has to put "Cd".
  apart.Print("Ab");
  apart.Print("Cd");
  for (int y = 0; y < 60; ++y) {
    // ASSERT stops at the first differing pixel, where EXPECT could report 12,000 of them.
    for (int x = 0; x < 200; ++x) ASSERT_EQ(joined.Pixel(x, y), apart.Pixel(x, y)) << x << "," << y;
  }
  EXPECT_EQ(joined.TextY(), apart.TextY());
  EXPECT_LT(Bounds(joined, Ink)[0], 30) << "the second line starts at x = 0";
}

TEST(SurfaceText, TextWidthMatchesThePrintedPixels) {
  for (double points : {8.0, 8.25, 12.0}) {
    for (const char* text : {"Replay", "Poeng: 1525 - Level: 50", "X"}) {
      Surface surface = Blank(300, 40);
      surface.SetTextColor(Ink);
      surface.SetFontSize(points);
      surface.Print(text);
      const auto box = Bounds(surface, Ink);
      const int width = surface.TextWidth(text);
      // The ink is box[2] - box[0] + 1 wide, so this asks for a measured width of at least that.
      // The next two bounds tie the width to the last ink column: for a width of 40 it may be 36
      // to 40.
      EXPECT_GT(width, box[2] - box[0]) << text << " at " << points;
      EXPECT_LE(box[2], width) << text << " at " << points;
      EXPECT_LE(width - (box[2] + 1), 3) << "at most a little spacing after the ink";
    }
  }
  Surface surface = Blank();
  EXPECT_EQ(surface.TextWidth(""), 0);
  surface.Print("");
  EXPECT_TRUE(Painted(surface).empty());
}

TEST(SurfaceText, LargerSizesPrintLarger) {
  Surface small = Blank(300, 40), large = Blank(300, 40);
  small.SetFontSize(8);
  large.SetFontSize(12);
  // TextWidth measures at the surface's current size, so nothing has to be printed first.
  EXPECT_LT(small.TextWidth("Replay"), large.TextWidth("Replay"));
}

// Text that is not well-formed UTF-8 prints, and measures, as the same text
// with U+FFFD in place of each longest start of a sequence that could still
// have been well formed; nothing past the text's end is read.
TEST(Text, MalformedUtf8PrintsAsReplacementCharacters) {
  const std::string R = "\uFFFD";
  struct Case {
    const char* Name;
    std::string_view Text;
    std::string Printed;
  };
  // How the counts come about: E2 82 could still begin a three-byte character, so the two bytes
  // give one U+FFFD. The second byte must be at least A0 after E0, at most 9F after ED and at most
  // 8F after F4; in those cases the first byte therefore stands alone, and the bytes after it are
  // strays with a U+FFFD apiece. C0 can begin nothing well formed.
  const Case cases[] = {
      {"a stray continuation byte", "x\x80y", "x" + R + "y"},
      {"two stray continuation bytes", "x\x80\xBFy", "x" + R + R + "y"},
      {"a byte that never occurs", "x\xFFy", "x" + R + "y"},
      {"an overlong two-byte form", "\xC0\xAF", R + R},
      {"an overlong three-byte form", "\xE0\x80\xAF", R + R + R},
      {"a surrogate", "\xED\xA0\x80", R + R + R},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"a sequence cut short by a letter", "\xE2\x82y", R + "y"},
      {"a sequence cut short at the end", "å\xC3", "å" + R},
      {"a four-byte sequence cut short at the end", "x\xF0\x9F\x98", "x" + R},
      // The view ends inside "å": its second byte lies beyond the end.
      {"a sequence cut short at the end of the view", std::string_view("x\xC3\xA5", 2), "x" + R},
  };
  toolkit::Fonts& fonts = testing_support::SharedFonts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A copy: the next rendering may start the cache afresh.
    const toolkit::TextMask malformed = fonts.Render(12, c.Text);
    const toolkit::TextMask& printed = fonts.Render(12, c.Printed);
    // Ink holds the rows one after another, so equal ink means the same picture only when the
    // widths agree too.
    EXPECT_EQ(malformed.Width, printed.Width);
    EXPECT_EQ(malformed.Height, printed.Height);
    EXPECT_TRUE(malformed.Ink == printed.Ink);
  }
}

// å and ø are letters of their own: as wide as a and o, and drawn otherwise.
TEST(Text, LettersWithMarksPrintAsThemselves) {
  toolkit::Fonts& fonts = testing_support::SharedFonts();
  for (double points : {8.25, 12.0}) {
    for (const auto& [marked, plain] : {std::pair{"å", "a"}, std::pair{"ø", "o"}}) {
      SCOPED_TRACE(std::string(marked) + " at " + std::to_string(points));
      // A copy, because two more renderings follow. The plain letter's mask is a reference, last
      // read before U+FFFD is rendered; a new check that uses it must stay above that line.
      const toolkit::TextMask with_mark = fonts.Render(points, marked);
      const toolkit::TextMask& without = fonts.Render(points, plain);
      EXPECT_EQ(with_mark.Width, without.Width);
      EXPECT_FALSE(with_mark.Ink == without.Ink);
      // Differing from the plain letter is not enough: a replacement character would differ from
      // it as well.
      EXPECT_FALSE(with_mark.Ink == fonts.Render(points, "\uFFFD").Ink);
    }
  }
}

// A window with one 10 × 10 child widget at (20, 20) with a border.
class WindowEvents : public ::testing::Test {
 protected:
  // The border takes one pixel on each side, so the child covers 20 to 29 both ways and its
  // drawing area 21 to 28.
  WindowEvents() : window(backend, &testing_support::SharedFonts(), 64, 48, "test"),
                   child(20, 20, 10, 10, toolkit::Widget::Border::FlatSingle, nullptr) {
    window.AddChild(child);
    window.Show();
  }
  // after is a number of the backend's sleeps, not a time: 0 makes the press due at the first
  // event processing, 1 at the first one after a sleep.
  void Press(int after, float x, float y, std::int16_t button = toolkit::LeftButton) {
    backend.PressAt(after, x, y, button);
  }
  // Must stand before the window, which is built from it: members are constructed in the order
  // they are declared.
  toolkit::HeadlessBackend backend;
  toolkit::Window window;
  toolkit::Widget child;
};

TEST_F(WindowEvents, PressesGoToTheWidgetUnderThePointerInItsOwnCoordinates) {
  std::vector<std::string> seen;
  child.MouseDown = [&](const toolkit::MouseDownArgs& a) {
    seen.push_back("child " + std::to_string(a.Button) + " " + std::to_string(a.X) + " " + std::to_string(a.Y));
  };
  window.MouseDown = [&](const toolkit::MouseDownArgs& a) {
    seen.push_back("window " + std::to_string(a.Button) + " " + std::to_string(a.X) + " " + std::to_string(a.Y));
  };
  // The child's coordinates start inside its border: 25.5 - 20 - 1 = 4.5 and 21 - 20 - 1 = 0. The
  // other two presses miss the child by one pixel, at 19 on its left and at 30 past its far
  // corner, so the window gets them with their coordinates unchanged.
  Press(0, 25.5f, 21, toolkit::RightButton);
  Press(0, 19, 21, toolkit::MiddleButton);
  Press(0, 30, 30);
  window.RunEventLoop();
  EXPECT_EQ(seen, (std::vector<std::string>{"child 2 4.500000 0.000000", "window 4 19.000000 21.000000",
                                            "window 1 30.000000 30.000000"}));
}

TEST_F(WindowEvents, HandlersNestThreeDeepAndTheOuterOnesResumeInOrder) {
  // Each press handler runs its own loop that processes events, as a game does.
  std::vector<std::string> trace;
  int depth = 0, counter = 0;
  window.MouseDown = [&](const toolkit::MouseDownArgs&) {
    const int level = ++depth;
    trace.push_back("enter " + std::to_string(level));
    for (int tick = 0; tick < 2; ++tick) {
      // The counter is shared by the levels while level belongs to one handler, so an outer
      // handler that resumes shows the ticks that went by inside the nested ones.
      ++counter;
      window.Sleep(10);
      // A press that the sleep has made due runs its handler inside this call, so the trace line
      // below waits until the nested handler has left.
      window.ProcessPendingEvents();
      trace.push_back("level " + std::to_string(level) + " sees " + std::to_string(counter));
    }
    trace.push_back("leave " + std::to_string(level));
    --depth;
  };
  Press(0, 1, 1);
  Press(1, 1, 1);  // during the first level's first tick
  Press(2, 1, 1);  // during the second level's first tick
  window.RunEventLoop();
  // Levels 1, 2 and 3 raise the counter to 1, 2 and 3 before the first of them gets past its event
  // processing. Level 3 then ends its ticks at 3 and 4, level 2 resumes at 4 and adds one, and
  // level 1 resumes at 5 and adds one.
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "enter 1", "enter 2", "enter 3", "level 3 sees 3", "level 3 sees 4", "leave 3",
                       "level 2 sees 4", "level 2 sees 5", "leave 2", "level 1 sees 5", "level 1 sees 6",
                       "leave 1"}));
}

TEST_F(WindowEvents, KeysAreHeldAsTheDeliveredEventsLeaveThem) {
  backend.HoldKey(toolkit::Key::Up, 2, 3);
  std::vector<bool> held;
  window.MouseDown = [&](const toolkit::MouseDownArgs&) {
    for (int tick = 1; tick <= 4; ++tick) {
      // Read before the tick's sleep, so it shows what the previous event processing left. Up goes
      // down ahead of sleep 2 and is released after sleep 3: the processing in tick 1 delivers the
      // press, seen in ticks 2 and 3, and the one in tick 3 the release, seen in tick 4.
      held.push_back(window.KeyHeld(toolkit::Key::Up));
      window.Sleep(1);
      window.ProcessPendingEvents();
    }
  };
  Press(0, 1, 1);
  window.RunEventLoop();
  EXPECT_EQ(held, (std::vector<bool>{false, true, true, false}));
  EXPECT_FALSE(window.KeyHeld(toolkit::Key::Down));
}

TEST_F(WindowEvents, WhatIsDrawnAndClearedBetweenTwoEventPassesNeverReachesTheScreen) {
  toolkit::Surface& canvas = window.Canvas();
  canvas.SetBackColor(Paper);
  // Brings the screen up to date with the new background first, so that the count taken next is a
  // baseline for the drawing below.
  window.ProcessPendingEvents();
  const int presents = backend.PresentCount();
  canvas.FilledBox(0, 0, 5, 5, Ink);
  canvas.Clear();
  EXPECT_EQ(backend.ScreenPixel(2, 2), Paper) << "nothing is shown before events are processed";
  window.ProcessPendingEvents();
  EXPECT_EQ(backend.ScreenPixel(2, 2), Paper);
  canvas.FilledBox(0, 0, 5, 5, Ink);
  EXPECT_EQ(backend.ScreenPixel(2, 2), Paper);
  window.ProcessPendingEvents();
  EXPECT_EQ(backend.ScreenPixel(2, 2), Ink);
  // Greater, not one more: whether the pass after the cleared drawing presents anything is left
  // open. The exact count is asked for below, where nothing was drawn in between.
  EXPECT_GT(backend.PresentCount(), presents);
  const int unchanged = backend.PresentCount();
  window.ProcessPendingEvents();
  EXPECT_EQ(backend.PresentCount(), unchanged) << "nothing changed, nothing to show";
}

TEST_F(WindowEvents, ChildWidgetsShowTheirBorderAndDrawingArea) {
  window.Canvas().SetBackColor(Paper);
  child.Canvas().SetBackColor(Ink);
  window.ProcessPendingEvents();
  // The corners of both areas are probed: 20 and 29 are the border's outermost pixels, 21 and 28
  // the drawing area's, and 30,30 is the window's own again.
  EXPECT_EQ(backend.ScreenPixel(20, 20), Rgb(0, 0, 0));
  EXPECT_EQ(backend.ScreenPixel(29, 25), Rgb(0, 0, 0));
  EXPECT_EQ(backend.ScreenPixel(21, 21), Ink);
  EXPECT_EQ(backend.ScreenPixel(28, 28), Ink);
  EXPECT_EQ(backend.ScreenPixel(30, 30), Paper);
}

TEST_F(WindowEvents, EndingFromANestedLoopUnwindsEveryLevel) {
  int resumed = 0;
  window.MouseDown = [&](const toolkit::MouseDownArgs&) {
    for (int tick = 0; tick < 3; ++tick) {
      window.Sleep(1);
      window.ProcessPendingEvents();
      // Reached when the event processing returns normally; an exception that ends the program
      // passes it by.
      ++resumed;
    }
  };
  bool unloaded = false;
  window.Unload = [&] { unloaded = true; };
  Press(0, 1, 1);
  Press(2, 1, 1);
  backend.QuitAt(3);
  // The first handler's tick 0 completes after sleep 1. In its tick 1, sleep 2 makes the second
  // press due, and that handler's first sleep is number 3, where the quit arrives. ProgramEnd then
  // leaves through both handlers and the event loop, so resumed stays at 1.
  EXPECT_THROW(window.RunEventLoop(), toolkit::ProgramEnd);
  EXPECT_TRUE(unloaded);
  EXPECT_EQ(resumed, 1) << "only the tick before the nested press resumed";
}

// Keeps the list of every present.
class ListingBackend : public toolkit::HeadlessBackend {
 public:
  std::vector<std::vector<toolkit::Rect>> Lists;
  std::vector<std::vector<Color>> Screens;
  void Present(const Color* pixels, int width, int height, std::span<const toolkit::Rect> changed) override {
    HeadlessBackend::Present(pixels, width, height, changed);
    Lists.emplace_back(changed.begin(), changed.end());
    Screens.push_back(Screen());
  }
};

// What a backend's lent frame must give: compared with it, the window sends
// the very lists it sends with its own copy of the frame shown, none with a
// pixel twice where changed parts overlap (the window's canvas under a child
// and the child's own change), and once the backend stops lending (a new
// scale), the whole frame and from then its own copy, until it lends again.
TEST(WindowPresents, ALentShownFrameGivesTheListsOfTheWindowsOwnCopy) {
  constexpr int Width = 64, Height = 48;
  constexpr std::size_t StopsLending = 3, LendsAgain = 5;
  auto run = [&](ListingBackend& backend, bool lends) {
    toolkit::Window window(backend, &testing_support::SharedFonts(), Width, Height, "test");
    toolkit::Widget child(20, 20, 10, 10, toolkit::Widget::Border::FlatSingle, nullptr);
    window.AddChild(child);
    backend.LendsScreen(lends);
    Surface& canvas = window.Canvas();
    canvas.SetBackColor(Paper);
    child.Canvas().SetBackColor(Paper);
    window.Show();
    window.ProcessPendingEvents();
    const std::vector<std::function<void()>> steps = {
        [&] {
          canvas.FilledBox(16, 16, 34, 34, Ink);
          child.Canvas().FilledBox(2, 2, 5, 5, Ink);
        },
        // The same pixels again, and a change the child's covers in part.
        [&] {
          canvas.FilledBox(16, 16, 34, 34, Ink);
          child.Canvas().FilledBox(0, 0, 7, 3, Rgb(1, 2, 3));
          canvas.FilledBox(18, 22, 40, 23, Rgb(4, 5, 6));
        },
        [&] { child.Canvas().FilledBox(4, 4, 7, 7, Rgb(7, 8, 9)); },
        [&] { canvas.FilledBox(0, 0, 3, 3, Ink); },
        [&] { canvas.FilledBox(2, 2, 8, 8, Paper); },
        [&] { child.Canvas().Clear(); },
        [&] { canvas.FilledBox(30, 30, 50, 40, Rgb(9, 9, 9)); },
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (lends && i == StopsLending) backend.LendsScreen(false);
      if (lends && i == LendsAgain) backend.LendsScreen(true);
      steps[i]();
      window.ProcessPendingEvents();
    }
    ASSERT_EQ(backend.Lists.size(), steps.size()) << "every step presented a change";
  };
  ListingBackend copied, lent;
  run(copied, false);
  run(lent, true);
  ASSERT_EQ(lent.Lists.size(), copied.Lists.size());
  for (std::size_t i = 0; i < lent.Lists.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(lent.Screens[i], copied.Screens[i]);
    std::vector<int> listed(Width * Height);
    long area = 0;
    for (const toolkit::Rect& part : copied.Lists[i]) {
      area += long{part.Width} * part.Height;
      for (int y = part.Y; y < part.Y + part.Height; ++y) {
        for (int x = part.X; x < part.X + part.Width; ++x) ++listed[static_cast<std::size_t>(y * Width + x)];
      }
    }
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](int n) { return n > 1; }), 0)
        << "pixels listed twice";
    EXPECT_LT(area, Width * Height / 4);
    if (i == StopsLending) {
      ASSERT_EQ(lent.Lists[i].size(), 1u);
      EXPECT_EQ(lent.Lists[i][0].Width * lent.Lists[i][0].Height, Width * Height)
          << "nothing to compare with: the whole frame";
      continue;
    }
    ASSERT_EQ(lent.Lists[i].size(), copied.Lists[i].size());
    for (std::size_t j = 0; j < lent.Lists[i].size(); ++j) {
      const toolkit::Rect a = lent.Lists[i][j], b = copied.Lists[i][j];
      EXPECT_TRUE(a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height) << "part " << j;
    }
  }
}

}  // namespace
