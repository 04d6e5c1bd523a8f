/*
 * Serves as the status item view when the item has no button of its own. It sizes its frame to the
 * image at init and draws the image centred in its bounds. Left and right mouse presses are passed
 * to an unretained delegate and are not handled here.
 */
#include "browser/mac/StatusItemButton.h"

namespace pontis {

StatusItemButton* StatusItemButton::alloc() { return new StatusItemButton(); }
StatusItemButton::StatusItemButton() = default;
StatusItemButton::~StatusItemButton() = default;

StatusItemButton* StatusItemButton::initWithImage(NSImage* image) {
  // A null image gives a zero-sized frame.
  const NSSize size = image ? image->size() : NSZeroSize;
  NSView::initWithFrame(NSMakeRect(0, 0, size.width, size.height));
  setImage(image);
  return this;
}

void StatusItemButton::dealloc() {
  image_ = nullptr;
  NSView::dealloc();
}

void StatusItemButton::setImage(NSImage* image) {
  image_.reset(image);
  // Every image change schedules a redraw, whether or not the image differs.
  setNeedsDisplay(YES);
}

void StatusItemButton::drawRect(NSRect) {
  if (!image_) return;
  const NSRect b = bounds();
  const NSSize size = image_->size();
  // Bounds of 22 × 22 with a 16 × 16 image put the image's origin at (3, 3).
  image_->drawInRect(NSMakeRect((b.size.width - size.width) * 0.5,
                                (b.size.height - size.height) * 0.5, size.width, size.height),
                     NSZeroRect, NSCompositingOperationSourceOver, 1.0);
}

void StatusItemButton::mouseDown(NSEvent*) {
  // Without a delegate, presses are ignored.
  if (delegate_) delegate_->statusItemButtonLeftClick(this);
}

void StatusItemButton::rightMouseDown(NSEvent*) {
  if (delegate_) delegate_->statusItemButtonRightClick(this);
}

}  // namespace pontis
