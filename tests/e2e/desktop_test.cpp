/*
 * Drives the game through a desktop's pointer and judges it by the pixels and the window rectangle
 * that the desktop reports. Free functions compare pictures, describe what differs and check how
 * the process ended; DesktopTest's methods build on them and on primitives such as
 * CaptureOutputPixels and GameWindowArea. Positions inside the window are in unscaled picture
 * pixels: they are multiplied by Scale() on their way to the pointer, and Capture shrinks what
 * comes back. Input is followed by a wait for its visible effect where the next step depends on
 * it, so a drag presses, waits for the title bar's moving colour, moves, releases and waits for
 * the normal colour.
 */
#include "tests/e2e/desktop_test.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace e2e {

// The values are X11's keysyms for the four arrow keys.
unsigned KeysymOf(Arrow key) {
  switch (key) {
    case Arrow::Left: return 0xff51;
    case Arrow::Up: return 0xff52;
    case Arrow::Right: return 0xff53;
    case Arrow::Down: return 0xff54;
  }
  // Reached only by a value outside the enumerators; 0 is X's NoSymbol.
  return 0;
}

std::string DescribeColor(Color color) {
  std::ostringstream text;
  text << "(" << toolkit::Red(color) << ", " << toolkit::Green(color) << ", " << toolkit::Blue(color) << ")";
  return text.str();
}

std::string DescribePosition(std::pair<int, int> at) {
  return "(" + std::to_string(at.first) + ", " + std::to_string(at.second) + ")";
}

::testing::AssertionResult IsOneLine(const std::string& text) {
  // The one newline has to be the last character and have text before it: "a\n" passes, while "a",
  // "\n" and "a\nb\n" fail.
  if (text.size() > 1 && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "stderr is not one line: \"" << text << "\"";
}

int CountColor(const Snapshot& snapshot, Color colour) {
  return static_cast<int>(std::count(snapshot.Pixels.begin(), snapshot.Pixels.end(), colour));
}

::testing::AssertionResult SamePicture(const Snapshot& seen, const Snapshot& expected) {
  // Sizes are compared first because the loop uses one index for both pixel arrays. Left and Top
  // are left out, so equal pictures taken at different places count as the same.
  if (seen.Width != expected.Width || seen.Height != expected.Height) {
    return ::testing::AssertionFailure() << "a picture of " << seen.Width << " × " << seen.Height << ", not "
                                         << expected.Width << " × " << expected.Height;
  }
  long differing = 0;
  std::string first;
  for (int y = 0; y < seen.Height; ++y) {
    for (int x = 0; x < seen.Width; ++x) {
      // Pixels lie row by row: in a picture 362 wide, (2, 1) is at index 364.
      const auto at = static_cast<std::size_t>(y * seen.Width + x);
      if (seen.Pixels[at] == expected.Pixels[at]) continue;
      // The count goes on over the whole picture, but only the first difference is put into words.
      if (differing++ == 0) {
        first = DescribeColor(seen.Pixels[at]) + " at (" + std::to_string(x) + ", " + std::to_string(y) + ") where " +
                DescribeColor(expected.Pixels[at]) + " belongs";
      }
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " of " << seen.Pixels.size() << " pixels differ, the first "
                                       << first;
}

::testing::AssertionResult SamePart(const Snapshot& seen, const Snapshot& whole) {
  // Both pictures share one coordinate system, in which seen's Left and Top say where it lies.
  // Touching the far edge is allowed: Left 10 and Width 5 fit a whole from 0 with Width 15. The
  // check also keeps the reads from whole below inside its pixels.
  if (seen.Left < whole.Left || seen.Top < whole.Top || seen.Left + seen.Width > whole.Left + whole.Width ||
      seen.Top + seen.Height > whole.Top + whole.Height) {
    return ::testing::AssertionFailure() << "a part of " << seen.Width << " × " << seen.Height << " at "
                                         << DescribePosition({seen.Left, seen.Top}) << ", beyond a picture of "
                                         << whole.Width << " × " << whole.Height;
  }
  long differing = 0;
  std::string first;
  for (int y = seen.Top; y < seen.Top + seen.Height; ++y) {
    for (int x = seen.Left; x < seen.Left + seen.Width; ++x) {
      if (seen.At(x, y) == whole.At(x, y)) continue;
      if (differing++ == 0) {
        first = DescribeColor(seen.At(x, y)) + " at " + DescribePosition({x, y}) + " where " +
                DescribeColor(whole.At(x, y)) + " belongs";
      }
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " of " << seen.Pixels.size()
                                       << " pixels shown differ, the first " << first;
}

::testing::AssertionResult EndedWithStatusZeroSilently(ChildProcess& game, std::chrono::milliseconds within) {
  // No status means the game outlived the wait. The exit status is judged before stderr, so a game
  // that fails with a message is reported by its status; stdout is not looked at.
  const auto status = game.WaitForExit(within);
  if (!status) return ::testing::AssertionFailure() << "vorrex still runs " << within.count() << " ms later";
  if (!status->ExitedWith(0)) return ::testing::AssertionFailure() << "vorrex ended with " << *status;
  if (!game.Stderr().empty()) {
    return ::testing::AssertionFailure() << "vorrex said on stderr: \"" << game.Stderr() << "\"";
  }
  return ::testing::AssertionSuccess();
}

std::pair<int, int> PointBeside(const Area& window, int screen_width, int screen_height) {
  // With a margin, so that no frame a window manager draws is hit; clear of
  // the bottom edge, where a task bar may be.
  const Area around{window.X - 20, window.Y - 20, window.Width + 40, window.Height + 40};
  // Tried in this order. With an 800 × 600 screen and a 362 × 350 window at (219, 125), the
  // widened area spans x 199 to 600, so the first candidate, (760, 200), is taken.
  const std::pair<int, int> candidates[] = {
      {screen_width - 40, screen_height / 3}, {40, screen_height / 3}, {screen_width / 2, 30}};
  for (const auto& [x, y] : candidates) {
    if (!around.Contains(x, y)) return {x, y};
  }
  // When the window covers all three candidates the first is returned all the same, so on a small
  // screen the point may lie on the window.
  return candidates[0];
}

namespace game {

namespace {
// The frame's lines as the game draws them: 0 is the left edge, 3 the top
// edge, 7 the right edge.
Color FrameLineColour(std::size_t line) { return NewForm::FrameLines(WindowWidth, WindowHeight)[line].Colour; }
}  // namespace

// The colours come from NewForm's own list, so a changed colour is followed here, but the indices
// 0, 3 and 7 hold only while FrameLines keeps its order.
Color FrameLeftLine() { return FrameLineColour(0); }
Color FrameTopLine() { return FrameLineColour(3); }
Color FrameRightLine() { return FrameLineColour(7); }

const std::vector<PicturePoint>& StartUpPoints() {
  // Built at the first call and kept until the program ends, so the returned reference stays
  // valid. The points are in unscaled window pixels.
  static const std::vector<PicturePoint> points = {
      {"title bar right of the title", TitleBarProbeX, TitleBarProbeY, NewForm::TitleBarNormal},
      {"title bar left of the title", 7, 20, NewForm::TitleBarNormal},
      {"back colour above the score strip", 8, 28, Form1::BackColor},
      {"back colour below the board", 180, 338, Form1::BackColor},
      {"top frame line", 100, 0, FrameTopLine()},
      {"close box fill", 345, 18, CloseBoxFill},
      {"close box outline", 338, 14, Black},
  };
  return points;
}

// Both ends are inclusive, hence the - 1: X 10 with Width 5 reads "10…14".
std::string Describe(const BoardRegion& region) {
  return "board x " + std::to_string(region.X) + "…" + std::to_string(region.X + region.Width - 1) + ", y " +
         std::to_string(region.Y) + "…" + std::to_string(region.Y + region.Height - 1);
}

}  // namespace game

// Without a window this gives (0, 0), which a window in the screen's corner gives too; a caller
// that must tell them apart asks GameWindowArea, as WaitForWindowAt does.
std::pair<int, int> DesktopTest::WindowPosition() const {
  const auto window = GameWindowArea();
  return window ? std::pair{window->X, window->Y} : std::pair{0, 0};
}

std::pair<int, int> DesktopTest::WindowSize() const {
  const auto window = GameWindowArea();
  return window ? std::pair{window->Width, window->Height} : std::pair{0, 0};
}

std::optional<Snapshot> DesktopTest::Capture(int x, int y, int width, int height) const {
  const auto shown = CaptureOutputPixels(x, y, width, height);
  const int scale = PixelScale();
  // An unreadable picture is passed on as nothing, and at scale 1 there is nothing to shrink.
  if (!shown || scale == 1) return shown;
  // One pixel of each block.
  Snapshot logical{x, y, width, height, {}};
  logical.Pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      // Takes the top-left pixel of each block; the block's other pixels are not compared. At
      // scale 2 with a shown picture 8 wide, row 1, column 3 reads index 1 * 2 * 8 + 3 * 2 = 22.
      logical.Pixels.push_back(shown->Pixels[static_cast<std::size_t>(row * scale * shown->Width + column * scale)]);
    }
  }
  return logical;
}

void DesktopTest::MovePointerTo(int x, int y) {
  const auto window = GameWindowArea();
  ASSERT_TRUE(window) << "no game window to point at";
  // Only the offset inside the window is scaled, since the window's corner is already in screen
  // pixels: a corner at 100 and x 31 at scale 2 give 162.
  MovePointerToScreen(window->X + x * Scale(), window->Y + y * Scale());
}

void DesktopTest::ClickAt(int x, int y, unsigned button) {
  // A fatal failure leaves only the function it happens in, so each call is wrapped; otherwise the
  // press would go on at wherever the pointer happened to be.
  ASSERT_NO_FATAL_FAILURE(MovePointerTo(x, y));
  ASSERT_NO_FATAL_FAILURE(PressButton(button));
  ASSERT_NO_FATAL_FAILURE(ReleaseButton(button));
}

std::pair<int, int> DesktopTest::DesktopPoint() const {
  const auto [screen_width, screen_height] = ScreenSize();
  // With no game window a default Area stands in, so a point comes back either way.
  return PointBeside(GameWindowArea().value_or(Area{}), screen_width, screen_height);
}

::testing::AssertionResult DesktopTest::WaitForColorIn(std::string_view awaited, int x, int y, int width, int height,
                                                       Color colour, int at_least,
                                                       std::chrono::milliseconds timeout) const {
  return WaitUntil(awaited, timeout, [&]() -> ::testing::AssertionResult {
    const auto pixels = Capture(x, y, width, height);
    if (!pixels) return ::testing::AssertionFailure() << "the window cannot be read";
    const int count = CountColor(*pixels, colour);
    // Zero asks for the colour to be gone. It needs its own case, as count >= 0 would hold for any
    // picture.
    if (at_least == 0 ? count == 0 : count >= at_least) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " pixels of " << DescribeColor(colour) << " in window x " << x
                                         << "…" << x + width - 1 << ", y " << y << "…" << y + height - 1;
  });
}

::testing::AssertionResult DesktopTest::WaitForColor(std::string_view awaited, const game::BoardRegion& region,
                                                     Color colour, int at_least,
                                                     std::chrono::milliseconds timeout) const {
  // Regions are relative to the board, so its corner is added to reach window pixels.
  return WaitForColorIn(awaited, game::BoardLeft + region.X, game::BoardTop + region.Y, region.Width, region.Height,
                        colour, at_least, timeout);
}

::testing::AssertionResult DesktopTest::WaitForSnakeInCell(int column, int row,
                                                           std::chrono::milliseconds timeout) const {
  return WaitForColor("the snake in cell (" + std::to_string(column) + ", " + std::to_string(row) + ")",
                      game::CellCore(column, row), game::SnakeGrey, 16, timeout);
}

::testing::AssertionResult DesktopTest::WaitForTitleBar(Color colour) const {
  return WaitUntil("the title bar in " + DescribeColor(colour), SeenWithin, [&]() -> ::testing::AssertionResult {
    // One pixel stands for the whole bar. It is the same probe point that StartUpPoints expects in
    // the normal colour.
    const auto pixel = Capture(game::TitleBarProbeX, game::TitleBarProbeY, 1, 1);
    if (!pixel) return ::testing::AssertionFailure() << "the window cannot be read";
    if (pixel->Pixels[0] == colour) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the title bar in " << DescribeColor(pixel->Pixels[0]);
  });
}

::testing::AssertionResult DesktopTest::WaitForWindowAt(int x, int y, std::chrono::milliseconds timeout,
                                                        int within) const {
  return WaitUntil("the window at " + DescribePosition({x, y}), timeout, [&]() -> ::testing::AssertionResult {
    const auto window = GameWindowArea();
    if (!window) return ::testing::AssertionFailure() << "no window";
    // The tolerance applies to each axis by itself and includes its limit: with within 2 and (100,
    // 50) awaited, (102, 48) passes and (103, 50) does not.
    if (std::abs(window->X - x) <= within && std::abs(window->Y - y) <= within) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window at " << DescribePosition({window->X, window->Y});
  });
}

// Drags the window until its top-left corner is at x, y of the screen. The pointer keeps its
// offset from that corner throughout, so each pointer position fixes where the window has to be.
void DesktopTest::DragWindowTo(int x, int y) {
  constexpr int Steps = 8;
  const auto [start_x, start_y] = WindowPosition();
  const int press_x = game::TitleBarX * Scale(), press_y = game::TitleBarY * Scale();
  ASSERT_NO_FATAL_FAILURE(MovePointerToScreen(start_x + press_x, start_y + press_y));
  ASSERT_NO_FATAL_FAILURE(PressButton(LeftButton));
  // The moving colour shows that the game has taken the press; moving earlier could outrun the
  // start of the drag.
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
  for (int step = 1; step <= Steps; ++step) {
    // Multiplying before dividing makes the last step land exactly on the target. From 0 to 20 the
    // steps are 2, 5, 7, 10, 12, 15, 17 and 20.
    const int want_x = start_x + (x - start_x) * step / Steps, want_y = start_y + (y - start_y) * step / Steps;
    ASSERT_NO_FATAL_FAILURE(MovePointerToScreen(want_x + press_x, want_y + press_y));
    const auto followed = WaitForWindowAt(want_x, want_y);
    // The assertion below leaves the function, so the button is let go first; it would otherwise
    // stay held down.
    if (!followed) ReleaseButton(LeftButton);
    ASSERT_TRUE(followed) << "while dragging the window to " << DescribePosition({x, y});
  }
  ASSERT_NO_FATAL_FAILURE(ReleaseButton(LeftButton));
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
}

void DesktopTest::StartGameAlongRowZero(int columns) {
  ASSERT_NO_FATAL_FAILURE(ClickAt(game::BoardPressX, game::BoardPressY, LeftButton));
  // Waits for the cells in the order the snake reaches them, so on return it has been seen in the
  // last one. With columns 0 this only clicks.
  for (int column = 1; column <= columns; ++column) ASSERT_TRUE(WaitForSnakeInCell(column, 0));
}

void DesktopTest::BeginActivity(GameActivity activity) {
  switch (activity) {
    case GameActivity::Idle: break;
    case GameActivity::Playing: ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3)); break;
    // Returns with the button still down: the caller has to release it.
    case GameActivity::HoldingTheTitleBar:
      ASSERT_NO_FATAL_FAILURE(MovePointerTo(game::TitleBarX, game::TitleBarY));
      ASSERT_NO_FATAL_FAILURE(PressButton(LeftButton));
      ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
      break;
  }
}

void DesktopTest::ExpectTheStartUpPicture() const {
  using namespace game;
  const auto window = GameWindowArea();
  ASSERT_TRUE(window) << "no game window";
  // The window's area is in screen pixels, so the expected size is scaled, while the picture read
  // below is already unscaled.
  EXPECT_EQ(window->Width, WindowWidth * Scale());
  EXPECT_EQ(window->Height, WindowHeight * Scale());
  const auto picture = Capture();
  ASSERT_TRUE(picture);
  for (const PicturePoint& point : StartUpPoints()) {
    // Comparing descriptions makes a failure print both colours as (red, green, blue), and EXPECT
    // lets the remaining points be checked too.
    EXPECT_EQ(DescribeColor(picture->At(point.X, point.Y)), DescribeColor(point.Colour))
        << point.What << " at " << DescribePosition({point.X, point.Y});
  }
  const auto text = CaptureRegion(TopLeftText);
  ASSERT_TRUE(text);
  // A lower bound on yellow pixels shows that text is there without fixing the shape of its
  // letters.
  EXPECT_GE(CountColor(*text, Yellow), 100) << "the start text in " << Describe(TopLeftText);
  // "Poeng: 0 - Level: 0" on the score strip, inside Picture3's border.
  const auto strip = Capture(Form1::StripArea.X, Form1::StripArea.Y, Form1::StripArea.Width, Form1::StripArea.Height);
  ASSERT_TRUE(strip);
  EXPECT_GE(CountColor(*strip, Yellow), 30) << "the score text on the strip";
  EXPECT_EQ(game_.Stderr(), "");
}

void DesktopTest::EndTheGame(int signal) {
  // The game is ended before its output is read, so what it wrote up to then can be shown with a
  // failure.
  game_.Kill(signal);
  if (HasFailure() && game_.Pid() > 0) {
    std::cerr << "vorrex's stderr:\n" << game_.Stderr() << "vorrex's stdout:\n" << game_.Stdout();
  }
}

void DesktopTest::KeepTheFolderOfAFailure() {
  // An empty path means there is no folder to keep or remove.
  if (work_dir_.empty()) return;
  if (HasFailure()) {
    std::cerr << "kept " << work_dir_.string() << "\n";
    return;
  }
  // With an error code remove_all reports trouble instead of throwing, so a failed clean-up does
  // not fail a test that passed.
  std::error_code ignored;
  std::filesystem::remove_all(work_dir_, ignored);
}

}  // namespace e2e
