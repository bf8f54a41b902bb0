/*
 * Paints into a pixel buffer and keeps, in a parallel grid of tiles with two flags each, what a
 * clear has to restore and what the window has yet to be given. Shapes, images and text go through
 * Touch, which sets both flags; Clear restores just the drawn tiles and leaves them changed, and
 * TakeChanges turns changed tiles into rectangles and drops that flag. The two row ranges bound
 * those scans, so they must cover every tile carrying their flag. Print and Clear share the text
 * cursor with each other.
 */
#include "toolkit/surface.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "toolkit/text.h"

namespace toolkit {

namespace {
// Drawn since the last clear: differs from what a clear leaves.
constexpr std::uint8_t DrawnTile = 1;
// Changed since the window last took the changes.
constexpr std::uint8_t ChangedTile = 2;

// Rounds up, so a partial tile at the edge counts: with tiles of 16, 33 pixels need (33 + 15) / 16
// = 3.
constexpr int TilesFor(int pixels, int tile) { return (pixels + tile - 1) / tile; }

// Calls visit(first, end) for each run of tiles in the row that carry flag;
// visit may change the run's flags.
template <class Visit>
void ForEachRun(std::uint8_t* row, int columns, std::uint8_t flag, Visit visit) {
  for (int tx = 0; tx < columns;) {
    if ((row[tx] & flag) == 0) {
      ++tx;
      continue;
    }
    const int first = tx;
    while (tx < columns && (row[tx] & flag) != 0) ++tx;
    // tx is already past the run here, so flags that visit clears cannot disturb the scan.
    visit(first, tx);
  }
}
}  // namespace

// Members are initialised in the order of their declaration, so back_color_ has to be declared
// ahead of pixels_, and tile_columns_ ahead of tiles_. The tiles start changed but not drawn: the
// first TakeChanges covers the whole surface, while a Clear has nothing to restore.
Surface::Surface(int width, int height, Fonts* fonts)
    : width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), back_color_),
      fonts_(fonts),
      tile_columns_(TilesFor(width, TileSize)),
      tiles_(static_cast<std::size_t>(tile_columns_) * static_cast<std::size_t>(TilesFor(height, TileSize)),
             ChangedTile) {
  changed_rows_.Add(0, TilesFor(height, TileSize) - 1);
}

// Both corners are included. With tiles of 16, x from 10 to 20 marks tiles 0 and 1.
void Surface::Touch(int x1, int y1, int x2, int y2) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  // Also catches the rectangle of an empty text mask, whose right edge lies left of its left edge.
  if (x1 > x2 || y1 > y2) return;
  for (int ty = y1 / TileSize; ty <= y2 / TileSize; ++ty) {
    std::uint8_t* row = TileRow(ty);
    std::fill(row + x1 / TileSize, row + x2 / TileSize + 1, DrawnTile | ChangedTile);
  }
  drawn_rows_.Add(y1 / TileSize, y2 / TileSize);
  changed_rows_.Add(y1 / TileSize, y2 / TileSize);
}

// With drawn false the drawn flags go too, but drawn_rows_ keeps its range; a later Clear then
// scans those rows and finds no runs.
void Surface::TouchAll(bool drawn) {
  std::fill(tiles_.begin(), tiles_.end(), drawn ? DrawnTile | ChangedTile : ChangedTile);
  const int last_row = TilesFor(height_, TileSize) - 1;
  if (drawn) drawn_rows_.Add(0, last_row);
  changed_rows_.Add(0, last_row);
}

// Appends to out without ever growing its capacity, so the caller reserves the room. False means
// that some runs were left out; their flags are cleared all the same, so a second call will not
// bring them back.
bool Surface::TakeChanges(std::vector<Rect>& out) {
  const std::size_t first = out.size();
  bool fits = true;
  const TileRows rows = std::exchange(changed_rows_, TileRows{});
  for (int ty = rows.First; ty <= rows.Last; ++ty) {
    std::uint8_t* row = TileRow(ty);
    ForEachRun(row, tile_columns_, ChangedTile, [&](int first_tile, int end_tile) {
      // The drawn flag stays, because Clear still has to restore these tiles.
      std::for_each(row + first_tile, row + end_tile, [](std::uint8_t& tile) { tile &= DrawnTile; });
      const int x = first_tile * TileSize, y = ty * TileSize;
      const Rect run{x, y, std::min(end_tile * TileSize, width_) - x, std::min(y + TileSize, height_) - y};
      // The same run in the row of tiles above grows down instead.
      auto above = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), [&](const Rect& r) {
        return r.X == run.X && r.Width == run.Width && r.Y + r.Height == run.Y;
      });
      // With tiles of 16, tiles 1 and 2 changed in rows 0 and 1 give one rectangle at (16, 0), 32
      // wide, its height grown from 16 to 32.
      if (above != out.end()) {
        above->Height += run.Height;
      } else if (out.size() < out.capacity()) {
        out.push_back(run);
      } else {
        fits = false;
      }
    });
  }
  return fits;
}

void Surface::SetBackColor(Color color) {
  back_color_ = color;
  std::fill(pixels_.begin(), pixels_.end(), color);
  // A clear leaves the back colour only where there is no background picture.
  TouchAll(!picture_row_.empty());
}

// Stores each distinct row once, and for every y the offset of its row in picture_rows_. Rows A,
// A, B at width 100 give offsets 0, 0, 100 and 200 stored pixels.
void Surface::SetPictureFromDrawing() {
  // The picture is taken before the window's first frame, so this must cost
  // little: rows are told apart by a hash of a few pixels spread over them,
  // and a row is taken for an earlier one only when all its pixels match.
  const auto width = static_cast<std::size_t>(width_);
  // A width of 320 samples every 10th pixel; the minimum of 1 keeps the hash loop advancing on
  // surfaces narrower than 32.
  const std::size_t step = std::max<std::size_t>(1, width / 32);
  std::vector<std::uint64_t> hashes(static_cast<std::size_t>(height_));
  std::vector<int> first_of_kind;  // the first row of each distinct kind, in order
  picture_row_.resize(static_cast<std::size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    const Color* row = Row(y);
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (std::size_t x = 0; x < width; x += step) hash = (hash ^ row[x]) * 1099511628211u;
    hashes[static_cast<std::size_t>(y)] = hash;
    const auto same = std::find_if(first_of_kind.begin(), first_of_kind.end(), [&](int earlier) {
      return hashes[static_cast<std::size_t>(earlier)] == hash && std::equal(row, row + width, Row(earlier));
    });
    // For a new kind, same is the end, whose index is the place the row takes when it is pushed
    // next; pushing first could invalidate same.
    picture_row_[static_cast<std::size_t>(y)] = static_cast<std::uint32_t>(same - first_of_kind.begin()) *
                                                static_cast<std::uint32_t>(width);
    if (same == first_of_kind.end()) first_of_kind.push_back(y);
  }
  picture_rows_.resize(first_of_kind.size() * width);
  for (std::size_t k = 0; k < first_of_kind.size(); ++k) {
    std::copy_n(Row(first_of_kind[k]), width, picture_rows_.begin() + static_cast<std::ptrdiff_t>(k * width));
  }
  // The pixels now equal what a clear would restore, so nothing counts as drawn. The changed flag
  // stays, since the window may not have these pixels yet.
  for (std::uint8_t& tile : tiles_) tile &= ChangedTile;
  drawn_rows_ = {};
}

void Surface::Clear() {
  // Only the tiles drawn since the last clear differ from what it leaves.
  const TileRows rows = std::exchange(drawn_rows_, TileRows{});
  if (rows.First <= rows.Last) changed_rows_.Add(rows.First, rows.Last);
  for (int ty = rows.First; ty <= rows.Last; ++ty) {
    std::uint8_t* row = TileRow(ty);
    ForEachRun(row, tile_columns_, DrawnTile, [&](int first_tile, int end_tile) {
      // Assigning drops the drawn flag and sets the changed one, so that the window also gets the
      // restored pixels.
      std::fill(row + first_tile, row + end_tile, ChangedTile);
      const int x1 = first_tile * TileSize, x2 = std::min(end_tile * TileSize, width_);
      for (int y = ty * TileSize; y < std::min((ty + 1) * TileSize, height_); ++y) {
        Color* to = pixels_.data() + Index(x1, y);
        if (picture_row_.empty()) {
          std::fill(to, to + (x2 - x1), back_color_);
        } else {
          const Color* from = picture_rows_.data() + picture_row_[static_cast<std::size_t>(y)] + x1;
          std::copy(from, from + (x2 - x1), to);
        }
      }
    });
  }
  text_x_ = 0;
  text_y_ = 0;
}

// Clips but marks no tiles: callers call Touch for the area first.
void Surface::PutPixel(int x, int y, Color color) {
  if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[Index(x, y)] = color;
}

// Corners may come in either order and are included. Clipping precedes the loop, which writes
// without further checks.
void Surface::Fill(int x1, int y1, int x2, int y2, Color color) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  if (x1 > x2 || y1 > y2) return;
  Touch(x1, y1, x2, y2);
  for (int y = y1; y <= y2; ++y) {
    Color* row = pixels_.data() + Index(0, y);
    std::fill(row + x1, row + x2 + 1, color);
  }
}

// A slanted line marks its whole bounding box, more tiles than it crosses, which costs only some
// extra copying.
void Surface::Line(int x1, int y1, int x2, int y2, Color color) {
  if (x1 == x2 || y1 == y2) {
    Fill(x1, y1, x2, y2, color);
    return;
  }
  Touch(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
  // Bresenham, end points included.
  const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
  const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    PutPixel(x1, y1, color);
    if (x1 == x2 && y1 == y2) break;
    // Both tests use the same value, so one step can move both ways. From (0, 0) to (3, 1) the
    // error starts at 2 and the points are (0, 0), (1, 0), (2, 1), (3, 1).
    const int twice = 2 * error;
    if (twice >= dy) { error += dy; x1 += sx; }
    if (twice <= dx) { error += dx; y1 += sy; }
  }
}

// The inside goes first so that the outline stays on top; with any style but Solid it is left as
// it was.
void Surface::Box(int x1, int y1, int x2, int y2, Color outline) {
  if (fill_style_ == FillStyle::Solid) Fill(x1, y1, x2, y2, fill_color_);
  Fill(x1, y1, x2, y1, outline);
  Fill(x1, y2, x2, y2, outline);
  Fill(x1, y1, x1, y2, outline);
  Fill(x2, y1, x2, y2, outline);
}

void Surface::FilledBox(int x1, int y1, int x2, int y2, Color color) {
  Fill(x1, y1, x2, y2, color);
}

void Surface::Blit(const Image& image, int x, int y, int width, int height, int source_x, int source_y) {
  // Clip the source to the image and the destination to the surface.
  if (source_x < 0) { x -= source_x; width += source_x; source_x = 0; }
  if (source_y < 0) { y -= source_y; height += source_y; source_y = 0; }
  // An x of -5 with width 20 and source_x 0 becomes x 0, width 15, source_x 5. The limits below
  // need these shifted values, so they come last.
  if (x < 0) { source_x -= x; width += x; x = 0; }
  if (y < 0) { source_y -= y; height += y; y = 0; }
  width = std::min({width, image.Width - source_x, width_ - x});
  height = std::min({height, image.Height - source_y, height_ - y});
  if (width <= 0 || height <= 0) return;
  Touch(x, y, x + width - 1, y + height - 1);
  for (int row = 0; row < height; ++row) {
    const Color* from = image.Pixels.data() +
        static_cast<std::size_t>((source_y + row) * image.Width + source_x);
    std::copy(from, from + width, pixels_.data() + Index(x, y + row));
  }
}

// Each '\r' ends a line, and so does the end of the text: "A\rB" leaves the cursor at column 0,
// two line heights down. Only the first line starts at the old text_x_.
void Surface::Print(std::string_view text) {
  for (;;) {
    const std::size_t end = text.find('\r');
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && fonts_ != nullptr) {
      // The mask belongs to the fonts' cache, which a later Render may empty, so it is used up
      // before the next line is rendered.
      const TextMask& mask = fonts_->Render(font_size_, line);
      Touch(text_x_, text_y_, text_x_ + mask.Width - 1, text_y_ + mask.Height - 1);
      for (int row = 0; row < mask.Height; ++row) {
        const int y = text_y_ + row;
        if (y < 0 || y >= height_) continue;
        const std::uint8_t* ink = mask.Ink.data() + static_cast<std::size_t>(row * mask.Width);
        for (int column = 0; column < mask.Width; ++column) {
          if (ink[column] != 0) PutPixel(text_x_ + column, y, text_color_);
        }
      }
    }
    text_x_ = 0;
    if (fonts_ != nullptr) text_y_ += fonts_->LineHeight(font_size_);
    if (end == std::string_view::npos) return;
    text = text.substr(end + 1);
  }
}

// Measures the text as one line, without splitting at '\r' as Print does.
int Surface::TextWidth(std::string_view text) const {
  return fonts_ == nullptr ? 0 : fonts_->Width(font_size_, text);
}

}  // namespace toolkit
