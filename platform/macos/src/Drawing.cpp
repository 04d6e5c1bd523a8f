// What views draw: the current fill colour and the recorded operations.
#include <deque>
#include <mutex>

#include "ImageCodecs.h"
#include "Internal.h"
#include "macos/NSColor.h"
#include "macos/NSGraphics.h"
#include "macos/NSImage.h"
#include "macos/Testing.h"

namespace {

constexpr size_t kMaxRecords = 1000;

thread_local const void* t_drawingView = nullptr;
// The fill colour of this thread's drawing; black until set.
thread_local CGFloat t_fill[4] = {0, 0, 0, 1};

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::deque<macos_test::DrawRecord>& Records() {
  static auto* records = new std::deque<macos_test::DrawRecord>();
  return *records;
}

void Add(const macos_test::DrawRecord& record) {
  std::lock_guard<std::mutex> lock(Mutex());
  Records().push_back(record);
  if (Records().size() > kMaxRecords) Records().pop_front();
}

}  // namespace

macos_internal::DrawingScope::DrawingScope(const void* view) : previous_(t_drawingView) {
  t_drawingView = view;
}

macos_internal::DrawingScope::~DrawingScope() { t_drawingView = previous_; }

void NSColor::set() const {
  getRed(&t_fill[0], &t_fill[1], &t_fill[2], &t_fill[3]);
}

void NSColor::setFill() const { set(); }

void NSRectFill(NSRect rect) {
  const macos_internal::ImageFocus focus = macos_internal::FocusedImage();
  if (focus.image) {
    macos_internal::FillBitmap(focus.pixels->bitmap, focus.image->size(), rect, t_fill);
  }
  macos_test::DrawRecord record;
  record.kind = macos_test::DrawRecord::Kind::Fill;
  record.view = focus.image ? nullptr : static_cast<const NSView*>(t_drawingView);
  record.rect = rect;
  record.red = t_fill[0];
  record.green = t_fill[1];
  record.blue = t_fill[2];
  record.alpha = t_fill[3];
  record.operation = NSCompositingOperationCopy;
  Add(record);
}

void NSImage::drawInRect(NSRect rect, NSRect fromRect, NSCompositingOperation op,
                         CGFloat fraction) const {
  const macos_internal::ImageFocus focus = macos_internal::FocusedImage();
  if (focus.image) {
    if (const macos_internal::Bitmap* source = pixels_ ? pixels_->Get() : nullptr) {
      // An image drawn into itself reads what it was before.
      const macos_internal::Bitmap copy =
          source == &focus.pixels->bitmap ? *source : macos_internal::Bitmap();
      macos_internal::DrawBitmap(focus.pixels->bitmap, focus.image->size(), rect,
                                 source == &focus.pixels->bitmap ? copy : *source, size(),
                                 fromRect, op, fraction);
    }
  }
  macos_test::DrawRecord record;
  record.kind = macos_test::DrawRecord::Kind::Image;
  // Drawing into an image belongs to no view.
  record.view = focus.image ? nullptr : static_cast<const NSView*>(t_drawingView);
  record.rect = rect;
  record.image = this;
  record.cgImage = CGImage();
  record.imageSize = size();
  record.fromRect = fromRect;
  record.operation = op;
  record.fraction = fraction;
  Add(record);
}

std::vector<macos_test::DrawRecord> macos_test::DrawRecords() {
  std::lock_guard<std::mutex> lock(Mutex());
  return std::vector<DrawRecord>(Records().begin(), Records().end());
}

void macos_test::ClearDrawRecords() {
  std::lock_guard<std::mutex> lock(Mutex());
  Records().clear();
}

void macos_internal::ResetDrawRecords() {
  macos_test::ClearDrawRecords();
  t_fill[0] = t_fill[1] = t_fill[2] = 0;
  t_fill[3] = 1;
}
