#pragma once
// A rectangle of pixels: its top-left pixel and its size.

namespace toolkit {

struct Rect {
  int X = 0, Y = 0, Width = 0, Height = 0;

  bool Empty() const { return Width <= 0 || Height <= 0; }
};

// The part of a that lies in b; empty when there is none.
inline Rect Intersect(const Rect& a, const Rect& b) {
  const int x1 = a.X > b.X ? a.X : b.X, y1 = a.Y > b.Y ? a.Y : b.Y;
  const int x2 = a.X + a.Width < b.X + b.Width ? a.X + a.Width : b.X + b.Width;
  const int y2 = a.Y + a.Height < b.Y + b.Height ? a.Y + a.Height : b.Y + b.Height;
  return {x1, y1, x2 - x1, y2 - y1};
}

}  // namespace toolkit
