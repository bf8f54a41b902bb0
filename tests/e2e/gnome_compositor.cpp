// mutter's headless session (gnome.h) as a compositor of the Wayland tests:
// with no Xwayland, the game's native side; with its Xwayland and DISPLAY
// set, the X side as GNOME's players run it (a GNOME session sets DISPLAY,
// so the game takes X11), its window placed, moved and closed by the same
// mutter.
// mutter tells nobody where its windows are or what they are called, so the
// game's window is found by its frame on the screen, as in the nested mutter.
#include "tests/e2e/compositor.h"
#include "tests/e2e/gnome.h"

namespace e2e::wayland {

namespace {

constexpr unsigned AltL = 0xffe9, F4 = 0xffc1;

class Gnome final : public Compositor {
 public:
  explicit Gnome(bool xwayland) : side_(xwayland ? gnome::Side::Xwayland : gnome::Side::Wayland) {}

  ::testing::AssertionResult Start(Session& session) override {
    const gnome::SessionPlace place{session.WorkDir, session.RuntimeDir, session.Home, session.AsUser};
    const ::testing::AssertionResult started = gnome_.Start(place, side_);
    if (!started) return started;
    session.WaylandDisplay = gnome_.WaylandDisplay();
    session.BusEntry = gnome_.BusEntry();
    session.XEntries = gnome_.XEnvironment();
    return ::testing::AssertionSuccess();
  }

  void Stop() override { gnome_.Stop(); }

  std::optional<WindowRect> FindWindow(const char* /*app_id*/) const override {
    const auto screen = Capture(0, 0, gnome::ScreenWidth, gnome::ScreenHeight);
    if (!screen) return std::nullopt;
    return FindFrame(*screen);
  }
  bool FindsByAppId() const override { return false; }

  std::optional<Snapshot> Capture(int x, int y, int width, int height) const override {
    return gnome_.Capture(x, y, width, height);
  }
  std::pair<int, int> OutputSize() const override { return {gnome::ScreenWidth, gnome::ScreenHeight}; }

  bool MovePointer(int x, int y) override { return gnome_.MovePointer(x, y); }
  bool Button(unsigned button, bool down) override { return gnome_.Button(button, down); }
  bool Key(Arrow key, bool down) override { return gnome_.Key(KeysymOf(key), down); }
  bool Hold(bool held) override { return gnome_.Hold(held); }

  // Alt+F4, mutter's shortcut for closing the focused window; the game's
  // window has the focus from its start, as a new window does.
  bool CloseWindow(const char* app_id) override {
    if (!FindWindow(app_id)) return false;
    const bool sent = gnome_.Key(AltL, true) && gnome_.Key(F4, true);
    gnome_.Key(F4, false);
    gnome_.Key(AltL, false);
    return sent;
  }
  // The game's own window only: on the Xwayland, the game moves itself.
  std::string LosesAPressRightAfterAMove() const override {
    return side_ == gnome::Side::Wayland ? MutterLosesAPressRightAfterAMove(gnome_.MutterVersion()) : std::string();
  }
  bool GameOnXwayland() const override { return side_ == gnome::Side::Xwayland; }
  // While mutter moves a window of Wayland's it takes no shortcut, and the
  // keys are gone when the move ends; while it moves an X window, Alt+F4
  // still closes it (mutter 43, 48 and 50 alike).
  bool ClosesDuringAMove() const override { return side_ == gnome::Side::Xwayland; }

 private:
  gnome::Side side_;
  gnome::HeadlessGnome gnome_;
};

}  // namespace

std::unique_ptr<Compositor> MakeGnome(bool xwayland) { return std::make_unique<Gnome>(xwayland); }

}  // namespace e2e::wayland
