/*
 * Keeps a windowless browser's view geometry and paints it. Query asks the client's render handler
 * for screen info, view rect, root screen rect and screen point, stores the answers in the
 * browser's record, and turns the logical view size into a device size. Paint fills a reused
 * buffer with the premultiplied background colour and hands it to OnPaint as one dirty rect over
 * the whole view. Device sizes start at zero, so nothing is painted until Query has run.
 */
#include "libcef/browser/osr_view.h"

#include <cmath>

#include "libcef/browser/browser_impl.h"

namespace cef_runtime {

namespace {

// Larger views are not painted: width * height * 4 must stay far from the
// address space, and no screen is this large.
constexpr int kMaxDeviceSize = 16384;

// The colour as a little-endian BGRA word with premultiplied alpha, as the
// engine's paint buffers hold it.
uint32_t PremultipliedBgra(uint32_t argb) {
  const uint32_t a = argb >> 24;
  // Rounds to the nearest value, e.g. c=255 and a=128 gives (32640+127)/255 = 128; c*a stays at or
  // below 65025.
  auto channel = [a](uint32_t c) { return (c * a + 127) / 255; };
  const uint32_t r = channel((argb >> 16) & 0xFF);
  const uint32_t g = channel((argb >> 8) & 0xFF);
  const uint32_t b = channel(argb & 0xFF);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// Returns 0 for a non-positive logical size, -1 past kMaxDeviceSize, else the ceiling, e.g. 801 at
// scale 1.5 gives ceil(1201.5) = 1202; Paint skips both 0 and -1.
int DeviceSize(int logical, float scale) {
  if (logical <= 0) return 0;
  const double size = std::ceil(static_cast<double>(logical) * scale);
  return size > kMaxDeviceSize ? -1 : static_cast<int>(size);
}

}  // namespace

CefRefPtr<CefRenderHandler> WindowlessView::Handler() {
  CefRefPtr<CefClient> client = browser_->GetClient();
  return client ? client->GetRenderHandler() : nullptr;
}

bool WindowlessView::Query() {
  CefRefPtr<CefRenderHandler> handler = Handler();
  CefRefPtr<CefBrowser> browser(browser_);
  cef_engine::ViewGeometry g;
  // What the engine assumes until the client says otherwise.
  CefScreenInfo info(1.0f, 24, 8, false, CefRect(), CefRect());
  CefRect view;
  if (handler) {
    // Each flag records whether that handler call returned true.
    g.screen_info_answered = handler->GetScreenInfo(browser, info);
    g.view_rect_answered = handler->GetViewRect(browser, view);
    g.root_screen_rect_answered = handler->GetRootScreenRect(browser, g.root_screen_rect);
    g.screen_point_answered =
        handler->GetScreenPoint(browser, 0, 0, g.screen_x, g.screen_y);
  }
  g.screen_info = info;
  g.view_rect = view;
  const float scale = info.device_scale_factor;
  // Unanswered screen info, or a NaN, infinite or non-positive scale, falls back to 1.0 so
  // DeviceSize never scales by a bad factor.
  scale_ = g.screen_info_answered && std::isfinite(scale) && scale > 0 ? scale : 1.0f;
  // An unanswered view rect counts as empty, giving device size 0 and no painting.
  view_rect_ = g.view_rect_answered ? view : CefRect();
  const int width = DeviceSize(view_rect_.width, scale_);
  const int height = DeviceSize(view_rect_.height, scale_);
  // Compares device pixels, so a scale change that leaves both sizes equal reports no change.
  const bool changed = width != device_width_ || height != device_height_;
  device_width_ = width;
  device_height_ = height;
  browser_->UpdateRecord([&g](cef_engine::BrowserInfo& record) {
    // rounds counts geometry queries, carried on from the previous record.
    g.rounds = record.geometry.rounds + 1;
    record.geometry = g;
  });
  return changed;
}

void WindowlessView::Paint(cef_paint_element_type_t type) {
  if (device_width_ <= 0 || device_height_ <= 0) return;
  CefRefPtr<CefRenderHandler> handler = Handler();
  if (!handler) return;
  const uint32_t pixel = PremultipliedBgra(background_);
  // size_t arithmetic keeps width*height from overflowing int.
  buffer_.assign(static_cast<size_t>(device_width_) * static_cast<size_t>(device_height_),
                 pixel);
  CefRenderHandler::RectList dirty{CefRect(0, 0, device_width_, device_height_)};
  cef_engine::PaintRecord paint;
  paint.type = type;
  paint.dirty_rects = dirty;
  paint.width = device_width_;
  paint.height = device_height_;
  paint.first_pixel = pixel;
  // The paint is logged in the browser's record before the handler sees the buffer.
  browser_->UpdateRecord(
      [&paint](cef_engine::BrowserInfo& record) { record.paints.push_back(paint); });
  handler->OnPaint(CefRefPtr<CefBrowser>(browser_), type, dirty, buffer_.data(),
                   device_width_, device_height_);
}

void WindowlessView::Created() {
  Query();
  Paint(PET_VIEW);
}

void WindowlessView::Resized() {
  Query();
  Paint(PET_VIEW);
}

void WindowlessView::ScreenInfoChanged() {
  if (Query()) Paint(PET_VIEW);
}

void WindowlessView::Invalidate(cef_paint_element_type_t type) {
  if (type == PET_VIEW) Paint(PET_VIEW);
}

void WindowlessView::SetBackground(uint32_t argb) {
  background_ = argb;
  Paint(PET_VIEW);
}

void WindowlessView::ResetBackground() {
  // Skips the repaint when the background already is the default.
  if (background_ == kDefaultBackground) return;
  SetBackground(kDefaultBackground);
}

}  // namespace cef_runtime
