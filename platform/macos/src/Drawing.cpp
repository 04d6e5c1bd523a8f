// What views draw: the current fill colour and the recorded operations.
#include <deque>
#include <mutex>

#include "Internal.h"
#include "macos/NSColor.h"
#include "macos/NSGraphics.h"
#include "macos/NSImage.h"
#include "macos/Testing.h"

namespace {

// Add keeps at most this many records and drops the oldest first, so the 1001st push evicts the
// first record.
constexpr size_t kMaxRecords = 1000;

// The view being drawn on this thread, set and restored by DrawingScope; outside any scope it is
// null, and records made then carry a null view.
thread_local const void* t_drawingView = nullptr;
// The fill colour of this thread's drawing; black until set.
thread_local CGFloat t_fill[4] = {0, 0, 0, 1};

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::deque<macos_test::DrawRecord>& Records() {
  // Allocated once and never destroyed, so calls made while statics are torn down still find a
  // live deque.
  static auto* records = new std::deque<macos_test::DrawRecord>();
  return *records;
}

// Appends and trims under the mutex, keeping the newest kMaxRecords records from all threads in
// call order.
void Add(const macos_test::DrawRecord& record) {
  std::lock_guard<std::mutex> lock(Mutex());
  Records().push_back(record);
  if (Records().size() > kMaxRecords) Records().pop_front();
}

}  // namespace

// Scopes nest: each saves the view it replaces and its destructor puts it back, so when an inner
// view's drawing ends the outer view is current again.
macos_internal::DrawingScope::DrawingScope(const void* view) : previous_(t_drawingView) {
  t_drawingView = view;
}

macos_internal::DrawingScope::~DrawingScope() { t_drawingView = previous_; }

void NSColor::set() const {
  // Stores the components getRed reports into the calling thread's fill only; other threads keep
  // their own colour.
  getRed(&t_fill[0], &t_fill[1], &t_fill[2], &t_fill[3]);
}

void NSColor::setFill() const { set(); }

void NSRectFill(NSRect rect) {
  macos_test::DrawRecord record;
  record.kind = macos_test::DrawRecord::Kind::Fill;
  record.view = static_cast<const NSView*>(t_drawingView);
  record.rect = rect;
  record.red = t_fill[0];
  record.green = t_fill[1];
  record.blue = t_fill[2];
  record.alpha = t_fill[3];
  // Fills are always logged as a copy operation, whatever colour is current.
  record.operation = NSCompositingOperationCopy;
  Add(record);
}

void NSImage::drawInRect(NSRect rect, NSRect fromRect, NSCompositingOperation op,
                         CGFloat fraction) const {
  macos_test::DrawRecord record;
  record.kind = macos_test::DrawRecord::Kind::Image;
  record.view = static_cast<const NSView*>(t_drawingView);
  record.rect = rect;
  // Records the draw without touching pixels, keeping this image's pointer with what CGImage() and
  // size() return at the time of the call.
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

// Clears the records shared by all threads but resets only the calling thread's fill to opaque
// black.
void macos_internal::ResetDrawRecords() {
  macos_test::ClearDrawRecords();
  t_fill[0] = t_fill[1] = t_fill[2] = 0;
  t_fill[3] = 1;
}
