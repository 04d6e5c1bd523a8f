// Small value structures passed across the engine's interfaces.
#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_

#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

class CefPoint {
 public:
  CefPoint() = default;
  CefPoint(int x, int y) : x(x), y(y) {}
  void Set(int x_val, int y_val) { x = x_val; y = y_val; }
  bool operator==(const CefPoint& o) const { return x == o.x && y == o.y; }
  bool operator!=(const CefPoint& o) const { return !(*this == o); }
  int x = 0;
  int y = 0;
};

class CefSize {
 public:
  CefSize() = default;
  CefSize(int width, int height) : width(width), height(height) {}
  void Set(int w, int h) { width = w; height = h; }
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const CefSize& o) const {
    return width == o.width && height == o.height;
  }
  bool operator!=(const CefSize& o) const { return !(*this == o); }
  int width = 0;
  int height = 0;
};

class CefRect {
 public:
  CefRect() = default;
  CefRect(int x, int y, int width, int height)
      : x(x), y(y), width(width), height(height) {}
  void Set(int x_val, int y_val, int w, int h) {
    x = x_val; y = y_val; width = w; height = h;
  }
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool Contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool Contains(const CefPoint& p) const { return Contains(p.x, p.y); }
  bool operator==(const CefRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const CefRect& o) const { return !(*this == o); }
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
