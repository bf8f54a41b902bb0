// The real vorrex under Valgrind's memcheck, in its own Xvfb: a game lost,
// its replay, and the close box, with nothing definitely lost at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/e2e/x11_desktop_test.h"
#include "form/form1.h"

namespace e2e {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

using namespace game;

// The status valgrind ends with when it found a definite leak or a memory error.
constexpr int LeakFound = 99;
// Memcheck runs the game many times slower: every wait gets this long.
constexpr auto SlowWait = 60s;

// What memcheck says at the end of a run without a definite leak. It prints
// the second line instead of a summary when nothing at all is left.
AssertionResult SaysNothingDefinitelyLost(const std::string& log) {
  if (log.find("definitely lost: 0 bytes") != std::string::npos ||
      log.find("All heap blocks were freed -- no leaks are possible") != std::string::npos) {
    return AssertionSuccess();
  }
  return AssertionFailure() << "memcheck's log does not say \"definitely lost: 0 bytes\":\n" << log;
}

class VorrexUnderMemcheck : public X11DesktopTest {
 protected:
  AssertionResult WaitForBoardColor(std::string_view awaited, const game::BoardRegion& region, Color colour,
                                    int at_least) const {
    return WaitForColor(awaited, region, colour, at_least, SlowWait);
  }
};

TEST_F(VorrexUnderMemcheck, PlaysReplaysAndClosesWithNothingDefinitelyLost) {
  const auto valgrind = FindInPath("valgrind");
  if (!valgrind) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "valgrind is not installed, and CI needs it";
    GTEST_SKIP() << "valgrind is not installed: no leak check";
  }
  // The game's own process writes the log named after its pid; a child that
  // a library forks writes its own.
  const std::filesystem::path log_pattern = work_dir_ / "memcheck.%p.log";
  GameLaunch under_memcheck;
  under_memcheck.Wrapper = {valgrind->string(),
                            "--leak-check=full",
                            "--errors-for-leak-kinds=definite",
                            "--error-exitcode=" + std::to_string(LeakFound),
                            "--num-callers=40",
                            "--suppressions=" VORREX_E2E_SUPPRESSIONS,
                            "--log-file=" + log_pattern.string()};
  under_memcheck.Timeout = SlowWait;
  ASSERT_NO_FATAL_FAILURE(StartGame(under_memcheck));

  // A game along row 0, then up through the top edge to the last row, then
  // lost by turning back into its own neck: Left and Down held together turn
  // it twice in one tick, and every set of keys held on the way keeps it
  // moving up, however slowly the ticks come.
  ClickAt(BoardPressX, BoardPressY, LeftButton);
  ASSERT_TRUE(WaitForSnakeInCell(3, 0, SlowWait));
  PressKey(Arrow::Up);
  ASSERT_TRUE(WaitForBoardColor("the snake wrapped to the last row", game::LastRow, SnakeGrey, 16));
  PressKey(Arrow::Down);
  PressKey(Arrow::Left);
  ReleaseKey(Arrow::Up);
  ASSERT_TRUE(WaitForBoardColor("the lose text", game::TopLeftText, Yellow, 20));
  ReleaseKey(Arrow::Down);
  ReleaseKey(Arrow::Left);

  // The replay clears the lose text, then shows its banner from its fourth tick.
  ClickAt(BoardPressX, BoardPressY, RightButton);
  ASSERT_TRUE(WaitForBoardColor("the lose text to be cleared", {0, 0, game::BoardWidth, 60}, Yellow, 0));
  ASSERT_TRUE(WaitForBoardColor("the Replay banner", game::ReplayBanner, Yellow, 20));

  // The close box, in the middle of the replay: the program ends from inside its loop.
  ClickAt(CloseX, CloseY, LeftButton);
  const auto status = game_.WaitForExit(SlowWait);
  ASSERT_TRUE(status) << "vorrex still runs " << SlowWait.count() << " s after the close box";
  const std::string log = FileText(work_dir_ / ("memcheck." + std::to_string(game_.Pid()) + ".log"));
  const AssertionResult nothing_lost = SaysNothingDefinitelyLost(log);
  EXPECT_TRUE(nothing_lost);
  // A log that shows a leak is printed once, above.
  EXPECT_TRUE(status->ExitedWith(0)) << *status << (status->ExitedWith(LeakFound) ? ": memcheck found errors" : "")
                                     << (nothing_lost ? "; its log:\n" + log : std::string());
  EXPECT_EQ(game_.Stderr(), "");
}

}  // namespace
}  // namespace e2e
