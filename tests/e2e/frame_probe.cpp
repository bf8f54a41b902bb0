// The X rig's start-up watch: StartGame waits for the game's window and its
// start text and, with GameLaunch::ProbeFrames, grabs every picture the
// server shows of the window until then (see ShownFrames in x11_desktop_test.h).
#include <algorithm>
#include <thread>

#include "tests/e2e/x11_desktop_test.h"
#include "tools/xdriver/window_manager_requests.h"

namespace e2e {

void X11DesktopTest::StartGame(const GameLaunch& launch) {
  shown_frames_.clear();
  startup_corners_.clear();
  std::optional<xdriver::ScreenWatch> watch;
  if (launch.ProbeFrames) {
    watch.emplace(connection_);
    ASSERT_TRUE(watch->Ok()) << "the server has no DAMAGE extension";
  }
  ASSERT_NO_FATAL_FAILURE(LaunchGame(DisplayName(), launch));
  // The watch ends with this function, and with it the events that came
  // after start-up.
  AwaitStartUp(launch, watch ? &*watch : nullptr);
}

void X11DesktopTest::AwaitStartUp(const GameLaunch& launch, xdriver::ScreenWatch* watch) {
  const auto launched = Clock::now();
  const auto deadline = launched + launch.Timeout;
  bool sized = false;
  for (;;) {
    // At a change, the server serves the harness alone until the window is
    // grabbed: the game cannot draw on in the meantime.
    const bool changed = watch != nullptr && watch->Pending();
    if (changed) xdriver::GrabServer(connection_);
    bool shown_anew = changed && TakeScreenChanges(*watch);
    if (window_ == 0) {
      window_ = FindGameWindow();
      // It has just become viewable, wherever in the tree it was mapped.
      shown_anew = window_ != 0;
    }
    if (watch != nullptr && shown_anew) {
      if (auto picture = CaptureShownPixels()) shown_frames_.push_back({Clock::now() - launched, std::move(*picture)});
    }
    if (changed) xdriver::UngrabServer(connection_);
    if (window_ != 0 && !sized) {
      const auto [width, height] = WindowSize();
      ASSERT_TRUE(width == game::WindowWidth * scale_ && height == game::WindowHeight * scale_)
          << "the game's window is " << width << " × " << height << ", not " << game::WindowWidth * scale_ << " × "
          << game::WindowHeight * scale_;
      sized = true;
    }
    if (window_ != 0) {
      const auto corner = WindowPosition();
      if (std::find(startup_corners_.begin(), startup_corners_.end(), corner) == startup_corners_.end()) {
        startup_corners_.push_back(corner);
      }
      // The start text is drawn last: once it shows, start-up is complete.
      // The window's own pixels can be whole while a window manager's frame
      // around it is still small (KWin maps it at 1 × 1 and sizes it after):
      // until the frame lets it show, a press there would land beside it.
      const auto text = CaptureRegion(game::TopLeftText);
      if (text && CountColor(*text, game::Yellow) > 0 && ShowsWhereTheScreenHasRoom()) break;
    }
    if (const auto status = game_.Poll()) {
      FAIL() << "vorrex ended with " << *status << (window_ == 0 ? " before its window appeared" : " during start-up")
             << "; stderr: " << game_.Stderr();
    }
    if (Clock::now() >= deadline) {
      FAIL() << (window_ == 0 ? "no viewable window of the game appeared" : "no start text showed on the board")
             << " within " << launch.Timeout.count() << " ms"
             << (window_ == 0 ? ""
                              : "; the window's top-left on the screen: " + ::testing::PrintToString(startup_corners_) +
                                    "; what shows of it: " + DescribeShownArea());
    }
    if (watch != nullptr) {
      // Wakes at the next event of the server, so that a picture is
      // grabbed as soon after the change as can be.
      watch->WaitForChange(PollPeriod);
    } else {
      std::this_thread::sleep_for(PollPeriod);
    }
  }
  // A window that does not fit on the screen cannot be read whole.
  const auto picture = CaptureScreenPixels();
  startup_picture_ = picture ? *picture : Snapshot{};
}

std::optional<Snapshot> X11DesktopTest::CaptureShownPixels() const {
  // A window manager may map its frame small and size it after: the pixels
  // of the client that the frame hides were never on any screen.
  const auto shown = connection_.ShownArea(window_);
  if (!shown || shown->Width == 0) return std::nullopt;
  return CaptureWindow(window_, shown->X, shown->Y, shown->Width, shown->Height);
}

std::optional<Area> X11DesktopTest::ScreenPartOfTheWindow() const {
  const auto window = GameWindowArea();
  if (!window) return std::nullopt;
  const auto [screen_width, screen_height] = ScreenSize();
  const int left = std::max(0, -window->X), top = std::max(0, -window->Y);
  const int right = std::min(window->Width, screen_width - window->X);
  const int bottom = std::min(window->Height, screen_height - window->Y);
  if (right <= left || bottom <= top) return Area{};
  return Area{left, top, right - left, bottom - top};
}

bool X11DesktopTest::ShowsWhereTheScreenHasRoom() const {
  const auto shown = connection_.ShownArea(window_);
  const auto room = ScreenPartOfTheWindow();
  return shown && room && shown->X == room->X && shown->Y == room->Y && shown->Width == room->Width &&
         shown->Height == room->Height;
}

std::string X11DesktopTest::DescribeShownArea() const {
  const auto shown = connection_.ShownArea(window_);
  if (!shown) return "none, the window is gone";
  return std::to_string(shown->Width) + " × " + std::to_string(shown->Height) + " at " +
         DescribePosition({shown->X, shown->Y});
}

bool X11DesktopTest::TakeScreenChanges(xdriver::ScreenWatch& watch) {
  const std::vector<xdriver::ScreenChange> changes = watch.Take();
  const bool mapped =
      std::any_of(changes.begin(), changes.end(), [](const xdriver::ScreenChange& change) { return change.Mapped; });
  if (window_ == 0 || mapped) return mapped;
  const Area window = GameWindowArea().value_or(Area{});
  return std::any_of(changes.begin(), changes.end(),
                     [&](const xdriver::ScreenChange& change) { return change.Damaged.Touches(window); });
}

}  // namespace e2e
