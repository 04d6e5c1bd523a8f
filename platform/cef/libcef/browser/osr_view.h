// The view of a windowless browser as the engine sees it: the geometry its
// render handler answers and the pixels it is given. There is no layout:
// every paint is the page's background colour over the whole view, which is
// enough for sizes, scale and pixel formats. UI thread only. Private to the
// runtime.
#ifndef CEF_LIBCEF_BROWSER_OSR_VIEW_H_
#define CEF_LIBCEF_BROWSER_OSR_VIEW_H_

#include <cstdint>
#include <vector>

#include "include/cef_render_handler.h"

namespace cef_runtime {

class BrowserHostImpl;

class WindowlessView {
 public:
  // The page's background before a page sets one: opaque white (ARGB).
  static constexpr uint32_t kDefaultBackground = 0xFFFFFFFF;

  explicit WindowlessView(BrowserHostImpl* browser) : browser_(browser) {}

  // The browser was made: ask for the geometry and paint.
  void Created();
  // WasResized: ask again and paint the view at its (new) size.
  void Resized();
  // NotifyScreenInfoChanged: ask again; paint when the device size changed.
  void ScreenInfoChanged();
  // Invalidate: paint the whole view again. There is no popup widget, so a
  // popup invalidation paints nothing.
  void Invalidate(cef_paint_element_type_t type);
  // The page asked for a repaint in a new background colour (ARGB).
  void SetBackground(uint32_t argb);
  // A new document starts: back to the default background.
  void ResetBackground();

 private:
  // Asks the render handler; answers whether the device size changed.
  bool Query();
  void Paint(cef_paint_element_type_t type);
  CefRefPtr<CefRenderHandler> Handler();

  BrowserHostImpl* const browser_;  // owns this
  CefRect view_rect_;
  float scale_ = 1.0f;
  int device_width_ = 0;
  int device_height_ = 0;
  uint32_t background_ = kDefaultBackground;
  // Reused from paint to paint, as the engine does: a client must copy
  // what it keeps.
  std::vector<uint32_t> buffer_;
};

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_BROWSER_OSR_VIEW_H_
