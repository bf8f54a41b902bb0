// Every text the game prints fits its widget on one line at its size, and
// every glyph of it keeps the shape the face gives it: in the face the program
// opens, and in every face that can stand in for it and is installed here.
// Measured with the real fonts against the widgets of Form1.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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

  // The same face with its stems as the hinting draws them.
  std::unique_ptr<toolkit::Fonts> OpenAsHinted() const {
    return GetParam().empty() ? toolkit::Fonts::Open(toolkit::Stems::AsHinted)
                              : toolkit::Fonts::OpenFamily(GetParam(), toolkit::Stems::AsHinted);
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

// What a reader tells a glyph by: the enclosed background regions (the holes
// of "o", "e", "ø" and the ring of "å"), the separate pieces of ink (the dot of
// "i", the two of "å"), and on each row how many separate runs of ink cross it
// (the two arms of "X" above and below their crossing). Ink touches across
// corners; background flows only sideways and up and down, so that a stroke
// drawn as a diagonal staircase is one piece and encloses what lies behind it.
struct Shape {
  int Counters = 0;
  int Pieces = 0;
  std::vector<int> RunsPerRow;
  bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shape& shape) {
  out << shape.Counters << " counters, " << shape.Pieces << " pieces, runs per row";
  for (int runs : shape.RunsPerRow) out << ' ' << runs;
  return out;
}

Shape ShapeOf(const toolkit::TextMask& mask) {
  // Labelled on the mask with a one-pixel margin of background, so that the
  // background outside the glyph is one region.
  const int w = mask.Width + 2, h = mask.Height + 2;
  const auto ink = [&](int x, int y) {
    return x >= 1 && y >= 1 && x <= mask.Width && y <= mask.Height &&
           mask.Ink[static_cast<std::size_t>((y - 1) * mask.Width + x - 1)] != 0;
  };
  std::vector<bool> seen(static_cast<std::size_t>(w * h), false);
  // The number of regions of pixels that are ink (or background) as given,
  // each grown through the neighbours given as offsets.
  const auto regions = [&](bool of_ink, const std::vector<std::pair<int, int>>& neighbours) {
    std::fill(seen.begin(), seen.end(), false);
    int count = 0;
    std::vector<std::pair<int, int>> pending;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (ink(x, y) != of_ink || seen[static_cast<std::size_t>(y * w + x)]) continue;
        ++count;
        seen[static_cast<std::size_t>(y * w + x)] = true;
        pending.assign(1, {x, y});
        while (!pending.empty()) {
          const auto [px, py] = pending.back();
          pending.pop_back();
          for (const auto& [dx, dy] : neighbours) {
            const int nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || ink(nx, ny) != of_ink) continue;
            if (seen[static_cast<std::size_t>(ny * w + nx)]) continue;
            seen[static_cast<std::size_t>(ny * w + nx)] = true;
            pending.emplace_back(nx, ny);
          }
        }
      }
    }
    return count;
  };
  Shape shape;
  shape.Counters = regions(false, {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) - 1;
  shape.Pieces = regions(true, {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}});
  for (int y = 1; y <= mask.Height; ++y) {
    int runs = 0;
    for (int x = 1; x <= mask.Width; ++x) runs += ink(x, y) && !ink(x - 1, y) ? 1 : 0;
    shape.RunsPerRow.push_back(runs);
  }
  return shape;
}

// Every text the game prints, in any of its sizes; the score label may show
// every digit.
const char* const GameTexts[] = {
    "Trykk her for å begynne",
    "Du tapte! Trykk for å begynne",
    "Du kan også trykke høyre",
    "museknapp for å se replayen",
    "DU HAR VUNNET!",
    "Trykk her for å begynne igjen",
    "Trykk høyre museknapp for å se replayen igjen",
    "Replay",
    "Vorrex - Verdens beste spill",
    "X",
    "Poeng: 0 - Level: 0",
    "0123456789",
    "Label1",
};
// The sizes the game prints at: the window's texts, the board's after start-up
// and the board's after a replay.
constexpr double PrintedSizes[] = {Form1::WindowFontSize, 12, 8};

// The characters of a text, as UTF-8, spaces left out.
std::vector<std::string> CharactersOf(std::string_view text) {
  std::vector<std::string> characters;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    if (text[at] != ' ') characters.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return characters;
}

// Each character of those texts once, as UTF-8, spaces left out.
std::set<std::string> GameCharacters() {
  std::set<std::string> characters;
  for (const char* text : GameTexts) {
    for (std::string& character : CharactersOf(text)) characters.insert(std::move(character));
  }
  return characters;
}

bool InkAt(const toolkit::TextMask& mask, int x, int y) {
  return x >= 0 && y >= 0 && x < mask.Width && y < mask.Height &&
         mask.Ink[static_cast<std::size_t>(y * mask.Width + x)] != 0;
}

// Two glyphs side by side, one text row a pixel row, "#" for ink: for the
// message of a failed comparison.
std::string SideBySide(const toolkit::TextMask& left, const toolkit::TextMask& right) {
  std::string picture;
  for (int y = 0; y < std::max(left.Height, right.Height); ++y) {
    for (const toolkit::TextMask* mask : {&left, &right}) {
      picture += "   ";
      for (int x = 0; x < std::max(left.Width, right.Width); ++x) picture += InkAt(*mask, x, y) ? '#' : '.';
    }
    picture += '\n';
  }
  return picture;
}

// The bold the game prints widens thin stems, and only that: every glyph keeps
// the counters, the pieces and the runs per row that the face's own hinted
// rendering has, so the "X" keeps its four arms and "ø", "å", "e", "a" their
// holes, and it keeps all of that rendering's ink.
TEST_P(TextFit, EveryGlyphKeepsTheShapeOfTheHintedFace) {
  const std::unique_ptr<toolkit::Fonts> hinted = OpenAsHinted();
  ASSERT_NE(hinted, nullptr);
  int changed = 0;
  for (double points : PrintedSizes) {
    for (const std::string& character : GameCharacters()) {
      SCOPED_TRACE(testing::Message() << "\"" << character << "\" at " << points << " pt");
      const toolkit::TextMask bold = fonts->Render(points, character);
      const toolkit::TextMask& plain = hinted->Render(points, character);
      ASSERT_EQ(bold.Height, plain.Height);
      const Shape bold_shape = ShapeOf(bold);
      const Shape plain_shape = ShapeOf(plain);
      EXPECT_EQ(bold_shape, plain_shape) << "bold, then hinted:\n" << SideBySide(bold, plain);
      bool kept = true;
      for (int y = 0; y < plain.Height; ++y) {
        for (int x = 0; x < plain.Width; ++x) kept = kept && (!InkAt(plain, x, y) || InkAt(bold, x, y));
      }
      EXPECT_TRUE(kept) << "the bold glyph lacks ink of the hinted one:\n" << SideBySide(bold, plain);
      changed += bold_shape == plain_shape && kept ? 0 : 1;
    }
  }
  EXPECT_EQ(changed, 0) << "glyphs whose shape the bold changes";
}

// Glyphs side by side stay apart as far as the face keeps them apart: each
// text as printed has the counters of the face's own hinted rendering of it,
// and at least its pieces (the bold spaces its wider glyphs a pixel further
// apart where they would touch; the face's own spacing lets some touch).
TEST_P(TextFit, PrintedTextsKeepTheirCountersAndGaps) {
  const std::unique_ptr<toolkit::Fonts> hinted = OpenAsHinted();
  ASSERT_NE(hinted, nullptr);
  for (const FitCase& fit : Cases) {
    SCOPED_TRACE(testing::Message() << fit.Name << ", \"" << fit.Text << "\"");
    const Shape printed = ShapeOf(fonts->Render(fit.Points, fit.Text));
    const Shape plain = ShapeOf(hinted->Render(fit.Points, fit.Text));
    EXPECT_EQ(printed.Counters, plain.Counters);
    EXPECT_GE(printed.Pieces, plain.Pieces);
  }
}

// The vertical stems of every glyph are at least two pixels wide: of "l",
// "D" and "1", the sides of "n" and "u", the bowl of "o". A stem is a column
// that the hinted glyph inks over at least half the height of its ink (and
// four rows); it is measured across, in the printed glyph, on the middle row of
// that run.
TEST_P(TextFit, EveryGlyphsStemsAreTwoPixelsWide) {
  const std::unique_ptr<toolkit::Fonts> hinted = OpenAsHinted();
  ASSERT_NE(hinted, nullptr);
  int stems = 0;
  for (double points : PrintedSizes) {
    for (const std::string& character : GameCharacters()) {
      SCOPED_TRACE(testing::Message() << "\"" << character << "\" at " << points << " pt");
      const toolkit::TextMask bold = fonts->Render(points, character);
      const toolkit::TextMask& plain = hinted->Render(points, character);
      const Area ink = InkBox(plain);
      for (int x = ink.X1; x < ink.X2; ++x) {
        int longest = 0, top = 0;
        for (int y = ink.Y1, run = 0; y < ink.Y2; ++y) {
          run = InkAt(plain, x, y) ? run + 1 : 0;
          if (run > longest) longest = run, top = y + 1 - run;
        }
        if (longest < 4 || 2 * longest < ink.Y2 - ink.Y1) continue;
        ++stems;
        // Across the stem on each of its rows, in the printed glyph; the
        // middle one of those widths, so that a row where a bowl or an arm
        // meets the stem counts no more than it shows.
        std::vector<int> widths;
        for (int y = top; y < top + longest; ++y) {
          int left = x, right = x;
          while (InkAt(bold, left - 1, y)) --left;
          while (InkAt(bold, right + 1, y)) ++right;
          widths.push_back(right - left + 1);
        }
        std::nth_element(widths.begin(), widths.begin() + longest / 2, widths.end());
        EXPECT_GE(widths[static_cast<std::size_t>(longest / 2)], 2)
            << "the stem in column " << x << "; printed, then hinted:\n"
            << SideBySide(bold, plain);
      }
    }
  }
  EXPECT_GT(stems, 0) << "the texts have stems";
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
