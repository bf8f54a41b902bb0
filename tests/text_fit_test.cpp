// Every text the game prints fits its widget on one line at its size: in the
// face the program opens, and in every face that can stand in for it and is
// installed here. Measured with the real fonts against the widgets of Form1.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixture.h"

namespace {

using testing_support::FormTest;
using testing_support::SharedFonts;

// A rectangle [X1, X2) × [Y1, Y2) in a widget's drawing coordinates.
struct Area {
  int X1, Y1, X2, Y2;
};

enum class Where { Board, TitleBar, CloseBox, ScoreLabel };

// The "Replay" banner stands at x = outer width of the board − its width − 120.
constexpr int BannerX = -1;

struct FitCase {
  const char* Name;
  Where Widget;
  double Points;
  const char* Text;
  int X, Y;  // the text position it is printed at (BannerX: the banner's rule)
  int Line;  // lines printed before it from that position
};

// The lose and win texts take whatever size the board has: 12 pt after
// start-up, 8 pt after a replay.
const FitCase Cases[] = {
    {"start text", Where::Board, 12, "Trykk her for å begynne", 0, 0, 0},
    {"lose text, 12 pt", Where::Board, 12, "Du tapte! Trykk for å begynne", 0, 0, 0},
    {"lose text second line, 12 pt", Where::Board, 12, "Du kan også trykke høyre", 0, 0, 1},
    {"lose text third line, 12 pt", Where::Board, 12, "museknapp for å se replayen", 0, 0, 2},
    {"lose text, 8 pt", Where::Board, 8, "Du tapte! Trykk for å begynne", 0, 0, 0},
    {"lose text second line, 8 pt", Where::Board, 8, "Du kan også trykke høyre", 0, 0, 1},
    {"lose text third line, 8 pt", Where::Board, 8, "museknapp for å se replayen", 0, 0, 2},
    {"win text, 12 pt", Where::Board, 12, "DU HAR VUNNET!", 0, 0, 0},
    {"win text, 8 pt", Where::Board, 8, "DU HAR VUNNET!", 0, 0, 0},
    {"closing text", Where::Board, 12, "Trykk her for å begynne igjen", 0, 0, 0},
    {"closing text second line", Where::Board, 12, "Trykk høyre museknapp for å se replayen igjen", 0, 0, 1},
    {"replay banner", Where::Board, 12, "Replay", BannerX, 0, 0},
    {"title", Where::TitleBar, Form1::WindowFontSize, "Vorrex - Verdens beste spill", 11, 8, 0},
    {"close glyph", Where::CloseBox, Form1::WindowFontSize, "X", Form1::Width - 21, 8, 0},
    {"widest score label", Where::ScoreLabel, Form1::WindowFontSize, "Poeng: 1525 - Level: 50", 0, 0, 0},
};

// The bounding box of a mask's ink, in the mask's coordinates; empty when it has none.
Area InkBox(const toolkit::TextMask& mask) {
  Area box{mask.Width, mask.Height, 0, 0};
  for (int y = 0; y < mask.Height; ++y) {
    for (int x = 0; x < mask.Width; ++x) {
      if (mask.Ink[static_cast<std::size_t>(y * mask.Width + x)] == 0) continue;
      box = {std::min(box.X1, x), std::min(box.Y1, y), std::max(box.X2, x + 1), std::max(box.Y2, y + 1)};
    }
  }
  return box;
}

// The face under test: "" for the one the program opens, else a substitute's family.
class TextFit : public FormTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    if (GetParam().empty()) {
      fonts = &SharedFonts();
      return;
    }
    opened = toolkit::Fonts::OpenFamily(GetParam());
    if (opened == nullptr) GTEST_SKIP() << GetParam() << " is not installed";
    fonts = opened.get();
  }

  // Where a text may show in its widget.
  Area AreaOf(Where widget) const {
    const int W = form->Window.Width();
    switch (widget) {
      case Where::Board:
        return {0, 0, form->Picture1.Canvas().Width(), form->Picture1.Canvas().Height()};
      case Where::TitleBar:
        // The bar is drawn from (5, 5) to (W − 7, 23); the title ends before
        // the close box's outline at x = W − 24.
        return {5, 5, W - 24, 24};
      case Where::CloseBox:
        // Inside the box's outline, drawn from (W − 24, 7) to (W − 10, 21).
        return {W - 23, 8, W - 10, 21};
      case Where::ScoreLabel:
        // Label1 is clipped to the strip's drawing area.
        return {0, 0, std::min(form->Label1.OuterWidth(), form->Picture3.Canvas().Width()),
                std::min(form->Label1.OuterHeight(), form->Picture3.Canvas().Height())};
    }
    return {};
  }

  std::unique_ptr<toolkit::Fonts> opened;
  toolkit::Fonts* fonts = nullptr;
};

TEST_P(TextFit, EveryTextFitsItsWidgetOnOneLine) {
  for (const FitCase& fit : Cases) {
    SCOPED_TRACE(fit.Name);
    const toolkit::TextMask& mask = fonts->Render(fit.Points, fit.Text);
    const int line_height = fonts->LineHeight(fit.Points);
    const Area ink = InkBox(mask);
    ASSERT_LT(ink.X1, ink.X2) << "the text has ink";

    const int width = fonts->Width(fit.Points, fit.Text);
    const int x = fit.X == BannerX ? form->Picture1.OuterWidth() - width - 120 : fit.X;
    const int y = fit.Y + fit.Line * line_height;
    const Area area = AreaOf(fit.Widget);
    // Across, the text's measured width counts, the width the layout places
    // texts by; down, its ink, since a line's height includes room that no
    // glyph of the text may use.
    EXPECT_GE(x + ink.X1, area.X1) << "ink starts at x = " << x + ink.X1;
    EXPECT_LE(x + width, area.X2) << "the text ends at x = " << x + width - 1 << ", width " << width;
    EXPECT_GE(y + ink.Y1, area.Y1) << "ink starts at y = " << y + ink.Y1;
    EXPECT_LE(y + ink.Y2, area.Y2) << "ink ends at y = " << y + ink.Y2 - 1 << ", line height " << line_height;
  }
}

// Lines printed one under the other stand one line height apart: the ink of
// one line must not reach the ink of the line below it.
TEST_P(TextFit, StackedLinesDoNotTouch) {
  struct Stacked {
    const char* Upper;
    const char* Lower;
  };
  const Stacked pairs[] = {
      {"Du tapte! Trykk for å begynne", "Du kan også trykke høyre"},
      {"Du kan også trykke høyre", "museknapp for å se replayen"},
      {"Trykk her for å begynne igjen", "Trykk høyre museknapp for å se replayen igjen"},
  };
  for (double points : {12.0, 8.0}) {
    const int line_height = fonts->LineHeight(points);
    for (const Stacked& pair : pairs) {
      const Area upper = InkBox(fonts->Render(points, pair.Upper));
      const Area lower = InkBox(fonts->Render(points, pair.Lower));
      EXPECT_LE(upper.Y2, line_height + lower.Y1)
          << "\"" << pair.Upper << "\" over \"" << pair.Lower << "\" at " << points << " pt";
    }
  }
}

// The width of the stem of the glyph that follows a text's first characters:
// the narrowest run of ink, over the rows, that starts at the glyph's first
// column. Glyphs stand where they stand in the text's beginning alone, so the
// glyph's ink is the first that lies right of the beginning's ink.
int StemWidthAfter(const toolkit::TextMask& text, const toolkit::TextMask& beginning) {
  const auto at = [&](int x, int y) { return text.Ink[static_cast<std::size_t>(y * text.Width + x)] != 0; };
  const auto has_ink = [&](int x) {
    for (int y = 0; y < text.Height; ++y) {
      if (at(x, y)) return true;
    }
    return false;
  };
  int first = InkBox(beginning).X2;
  while (first < text.Width && !has_ink(first)) ++first;
  int narrowest = text.Width;
  for (int y = 0; y < text.Height && first < text.Width; ++y) {
    if (!at(first, y)) continue;
    int run = 0;
    for (int x = first; x < text.Width && at(x, y); ++x) ++run;
    narrowest = std::min(narrowest, run);
  }
  return narrowest;
}

// The window's small bold texts read bold: the stems of the "l"s in the title
// and in the score label are two pixels wide, not the one pixel that a bold
// face hinted at 11 pixels may draw, nor three.
TEST_P(TextFit, TitleAndLabelStemsAreTwoPixelsWide) {
  struct Stem {
    const char* Text;
    const char* Before;  // the text up to an "l"
  };
  const Stem stems[] = {
      {"Vorrex - Verdens beste spill", "Vorrex - Verdens beste spi"},
      {"Vorrex - Verdens beste spill", "Vorrex - Verdens beste spil"},
      {"Poeng: 0 - Level: 0", "Poeng: 0 - Leve"},
      {"Poeng: 1525 - Level: 50", "Poeng: 1525 - Leve"},
  };
  for (const Stem& stem : stems) {
    // A copy: the next rendering may start the cache afresh.
    const toolkit::TextMask text = fonts->Render(Form1::WindowFontSize, stem.Text);
    const toolkit::TextMask& before = fonts->Render(Form1::WindowFontSize, stem.Before);
    EXPECT_EQ(StemWidthAfter(text, before), 2) << "the \"l\" after \"" << stem.Before << "\"";
  }
}

std::vector<std::string> Faces() {
  std::vector<std::string> faces{""};
  for (std::string_view family : toolkit::Fonts::Substitutes()) faces.emplace_back(family);
  return faces;
}

INSTANTIATE_TEST_SUITE_P(Faces, TextFit, ::testing::ValuesIn(Faces()), [](const auto& info) {
  std::string name = info.param.empty() ? std::string("TheProgramsFace") : info.param;
  std::erase(name, ' ');
  return name;
});

}  // namespace
