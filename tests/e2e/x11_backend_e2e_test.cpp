// The X11 backend itself on an Xvfb of the test's own, driven through XTest:
// what it hands the toolkit for keys and buttons, where the game could not
// tell (a key's auto-repeat between two ticks, a button it ignores).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/x11_desktop_test.h"
#include "toolkit/backend.h"
#include "toolkit/x11/x11_backend.h"
#include "tools/xdriver/window_manager_requests.h"

namespace e2e {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;
using toolkit::Event;

constexpr int Width = 120, Height = 90;

std::string Describe(const Event& event) {
  switch (event.Type) {
    case Event::Kind::MouseDown: return "MouseDown " + std::to_string(event.Button);
    case Event::Kind::MouseUp: return "MouseUp " + std::to_string(event.Button);
    case Event::Kind::MouseMove: return "MouseMove";
    case Event::Kind::KeyDown: return "KeyDown " + std::to_string(static_cast<int>(event.ArrowKey));
    case Event::Kind::KeyUp: return "KeyUp " + std::to_string(static_cast<int>(event.ArrowKey));
    case Event::Kind::Expose: return "Expose";
    case Event::Kind::Quit: return "Quit";
  }
  return "?";
}

std::string Describe(const std::vector<Event>& events) {
  std::string text;
  for (const Event& event : events) text += (text.empty() ? "" : ", ") + Describe(event);
  return "[" + text + "]";
}

class X11Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    char work_template[] = "/tmp/vorrex-x11-XXXXXX";
    ASSERT_NE(mkdtemp(work_template), nullptr);
    work_dir_ = work_template;
    ASSERT_TRUE(server_.Start(work_dir_, "800x600x24", 10s)) << server_.Error();
    xdriver::Connection::IgnoreErrors();
    connection_ = xdriver::Connection(server_.DisplayName());
    ASSERT_TRUE(connection_.IsOpen());
    setenv("DISPLAY", server_.DisplayName().c_str(), 1);
    unsetenv("GDK_SCALE");
    BeforeTheWindow();
    backend_ = toolkit::OpenX11Backend();
    struct Plain final : toolkit::FrameRows {
      void Draw(int, int count, toolkit::Color* rows) override {
        std::fill_n(rows, static_cast<std::size_t>(count) * Width, toolkit::Rgb(40, 80, 120));
      }
    } frame;
    backend_->ShowWindow(frame, Width, Height, "x11 backend test", nullptr);
    window_ = backend_->NativeHandle();
    // The first Expose: the window shows, and with no window manager it has
    // taken the keyboard.
    ASSERT_TRUE(TakeUntil("the first Expose", [](const Event& event) { return event.Type == Event::Kind::Expose; }));
    events_.clear();
    const auto corner = connection_.ToScreen(window_);
    ASSERT_TRUE(corner);
    corner_ = *corner;
  }

  virtual void BeforeTheWindow() {}

  void TearDown() override {
    backend_.reset();
    connection_.Close();
    server_.Process().Kill(SIGTERM, 5000ms);
    std::error_code ignored;
    if (!HasFailure()) std::filesystem::remove_all(work_dir_, ignored);
  }

  // Takes the backend's events into events_ until one of them is wanted.
  template <class Wanted>
  AssertionResult TakeUntil(std::string_view awaited, Wanted wanted) {
    return WaitUntil(awaited, SeenWithin, [&]() -> AssertionResult {
      Event event;
      bool found = false;
      while (backend_->PollEvent(event)) {
        events_.push_back(event);
        found = found || wanted(event);
      }
      if (found) return AssertionSuccess();
      return AssertionFailure() << "the events so far: " << Describe(events_);
    });
  }

  // The key events taken so far.
  std::vector<Event> KeyEvents() const {
    std::vector<Event> keys;
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(keys), [](const Event& event) {
      return event.Type == Event::Kind::KeyDown || event.Type == Event::Kind::KeyUp;
    });
    return keys;
  }

  static auto IsKey(Event::Kind kind, toolkit::Key key) {
    return [=](const Event& event) { return event.Type == kind && event.ArrowKey == key; };
  }

  void MovePointerInto(int x, int y) const {
    connection_.MovePointer(corner_.first + x, corner_.second + y);
    connection_.Sync();
  }

  std::filesystem::path work_dir_;
  XvfbServer server_;
  xdriver::Connection connection_;
  std::unique_ptr<toolkit::Backend> backend_;
  xdriver::WindowId window_ = 0;
  std::pair<int, int> corner_;
  std::vector<Event> events_;
};

// The server repeats a held key; a plain client sees a release and a press
// for each repeat, the backend none: one press, then the release.
TEST_F(X11Backend, GivesAHeldKeyOnePressAndOneReleaseThroughItsAutoRepeat) {
  xdriver::KeyWatch plain_client(connection_, window_);
  connection_.SetAutoRepeat(100ms, 20ms);
  MovePointerInto(10, 10);
  ASSERT_TRUE(connection_.Key(Arrow::Up, true));
  connection_.Sync();
  ASSERT_TRUE(WaitUntil("the server to repeat Up five times", SeenWithin, [&]() -> AssertionResult {
    Event event;
    while (backend_->PollEvent(event)) events_.push_back(event);
    const auto [presses, releases] = plain_client.Count();
    if (presses >= 6 && releases >= 5) return AssertionSuccess();
    return AssertionFailure() << presses << " presses and " << releases << " releases seen by a plain client";
  }));
  ASSERT_TRUE(connection_.Key(Arrow::Up, false));
  connection_.Sync();
  ASSERT_TRUE(TakeUntil("Up's release", IsKey(Event::Kind::KeyUp, toolkit::Key::Up)));
  const std::vector<Event> keys = KeyEvents();
  ASSERT_EQ(keys.size(), 2u) << Describe(keys);
  EXPECT_TRUE(IsKey(Event::Kind::KeyDown, toolkit::Key::Up)(keys[0])) << Describe(keys);
  EXPECT_TRUE(IsKey(Event::Kind::KeyUp, toolkit::Key::Up)(keys[1])) << Describe(keys);
}

// The keys held when the keyboard goes to another window are released for
// the game at once: their real releases go elsewhere.
TEST_F(X11Backend, ReleasesTheHeldKeysWhenTheKeyboardGoesElsewhere) {
  MovePointerInto(10, 10);
  ASSERT_TRUE(connection_.Key(Arrow::Up, true));
  ASSERT_TRUE(connection_.Key(Arrow::Left, true));
  connection_.Sync();
  ASSERT_TRUE(TakeUntil("Left held", IsKey(Event::Kind::KeyDown, toolkit::Key::Left)));
  // The pointer off the window, so that the root's focus does not hand the
  // keys back to it.
  connection_.MovePointer(2, 2);
  connection_.Focus(connection_.Root());
  const AssertionResult released = TakeUntil("Left released", IsKey(Event::Kind::KeyUp, toolkit::Key::Left));
  connection_.Key(Arrow::Up, false);
  connection_.Key(Arrow::Left, false);
  connection_.Sync();
  ASSERT_TRUE(released);
  const std::vector<Event> keys = KeyEvents();
  const auto up_released = std::find_if(keys.begin(), keys.end(), IsKey(Event::Kind::KeyUp, toolkit::Key::Up));
  EXPECT_NE(up_released, keys.end()) << "Up still held for the game: " << Describe(keys);
  EXPECT_EQ(keys.size(), 4u) << Describe(keys);
}

// X numbers the buttons; the toolkit has left, middle, right and the rest,
// and the wheel's steps are no presses at all.
TEST_F(X11Backend, TellsEachButtonAsTheToolkitNamesIt) {
  struct Press {
    unsigned XButton;
    std::int16_t Button;  // 0: no event at all
  };
  const Press presses[] = {{1, toolkit::LeftButton},  {2, toolkit::MiddleButton}, {3, toolkit::RightButton},
                           {4, 0},                    {5, 0},                     {6, 0},
                           {7, 0},                    {8, toolkit::OtherButton},  {9, toolkit::OtherButton}};
  MovePointerInto(30, 20);
  for (const Press& press : presses) {
    SCOPED_TRACE("X button " + std::to_string(press.XButton));
    events_.clear();
    connection_.Button(press.XButton, true);
    connection_.Button(press.XButton, false);
    // Then a left click, which always comes: everything before it is this button's.
    connection_.Button(1, true);
    connection_.Button(1, false);
    connection_.Sync();
    ASSERT_TRUE(TakeUntil("the left click after it", [&, ups = 0](const Event& event) mutable {
      ups += event.Type == Event::Kind::MouseUp && event.Button == toolkit::LeftButton ? 1 : 0;
      return ups == (press.XButton == 1 ? 2 : 1);
    }));
    std::vector<Event> buttons;
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(buttons), [](const Event& event) {
      return event.Type == Event::Kind::MouseDown || event.Type == Event::Kind::MouseUp;
    });
    const std::size_t clicks = press.Button == 0 ? 1 : 2;
    ASSERT_EQ(buttons.size(), 2 * clicks) << Describe(buttons);
    if (press.Button == 0) continue;
    EXPECT_EQ(buttons[0].Type, Event::Kind::MouseDown);
    EXPECT_EQ(buttons[0].Button, press.Button);
    EXPECT_EQ(buttons[1].Type, Event::Kind::MouseUp);
    EXPECT_EQ(buttons[1].Button, press.Button);
    EXPECT_EQ(buttons[0].X, 30);
    EXPECT_EQ(buttons[0].Y, 20);
    EXPECT_EQ(buttons[0].Screen, (toolkit::Point{corner_.first + 30, corner_.second + 20}));
  }
}

// With a window manager the window asks it for the keyboard once it shows,
// with the server's time of its map: a request without a time is a buggy
// client's, and a window manager that takes a time of its own for it may
// hand the focus over after the user's first press.
class X11BackendBesideAWindowManager : public X11Backend {
 protected:
  void BeforeTheWindow() override {
    window_manager_.emplace(connection_);
    before_map_ = window_manager_->ServerTime();
  }
  void TearDown() override {
    window_manager_.reset();
    X11Backend::TearDown();
  }

  std::optional<xdriver::WindowManagerStandIn> window_manager_;
  unsigned long before_map_ = 0;
};

TEST_F(X11BackendBesideAWindowManager, AsksForTheKeyboardWithTheServersTimeOfItsMap) {
  std::vector<xdriver::WindowManagerStandIn::Request> requests;
  ASSERT_TRUE(WaitUntil("the request for the keyboard", SeenWithin, [&]() -> AssertionResult {
    for (const auto& request : window_manager_->Take("_NET_ACTIVE_WINDOW")) requests.push_back(request);
    if (!requests.empty()) return AssertionSuccess();
    return AssertionFailure() << "no _NET_ACTIVE_WINDOW";
  }));
  const unsigned long after_map = window_manager_->ServerTime();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.About, window_);
  EXPECT_EQ(request.Data[0], 1) << "the source: 1 is the program itself, 2 a pager";
  const auto time = static_cast<unsigned long>(request.Data[1]);
  EXPECT_NE(time, 0u) << "asked without a time";
  EXPECT_GE(time, before_map_);
  EXPECT_LE(time, after_map);
  EXPECT_TRUE(connection_.HasTitle(window_, "x11 backend test")) << "the title that told the time";
}

}  // namespace
}  // namespace e2e
