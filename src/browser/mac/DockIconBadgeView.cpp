/*
 * Shows a status image and a count label over the Dock tile's frame. The image view and the label
 * are created the first time the view draws, and later draws only resize the image view. Every
 * draw then sets the label to the stored text and places it from the frame size and the text's
 * measured width.
 */
#include "browser/mac/DockIconBadgeView.h"

namespace pontis {

DockIconBadgeView* DockIconBadgeView::alloc() { return new DockIconBadgeView(); }
DockIconBadgeView::DockIconBadgeView() = default;
DockIconBadgeView::~DockIconBadgeView() = default;

void DockIconBadgeView::dealloc() {
  // Drops the subviews' references before the base class deallocates the view.
  imageView_ = nullptr;
  label_ = nullptr;
  NSView::dealloc();
}

void DockIconBadgeView::drawRect(NSRect) {
  const NSRect f = frame();
  NSPtr<NSString> text = NSString::stringWithUTF8String(labelText_.c_str());
  // Text that is not valid UTF-8 gives nil, so the label falls back to an empty string rather than
  // a null value.
  if (!text) text = NSString::string();
  if (!imageView_) {
    imageView_ = NSPtr<NSImageView>::adopt(NSImageView::alloc());
    imageView_->initWithFrame(f);
    NSPtr<NSImage> status = NSImage::imageNamed("status");
    imageView_->setImage(status.get());
    addSubview(imageView_.get());

    label_ = NSPtr<NSTextField>::adopt(NSTextField::alloc()->initWithFrame(NSZeroRect));
    label_->setBackgroundColor(NSColor::clearColor().get());
    label_->setTextColor(NSColor::whiteColor().get());
    label_->setDrawsBackground(NO);
    label_->setFont(NSFont::labelFontOfSize(32).get());
    label_->setBordered(NO);
    addSubview(label_.get());
  } else {
    // Keeps the image filling the tile when the frame has changed since the last draw.
    imageView_->setFrame(f);
  }
  label_->setStringValue(text.get());
  label_->sizeToFit();
  const NSSize textSize =
      text->sizeWithAttributes({{NSFontAttributeName, NSPtr<NSObject>(label_->font())}});
  const int count = text->intValue();
  // Counts of two or more digits, for example 12, use the larger factor. Text that is not a number
  // reads as 0 and uses 1.48. With a 128-wide frame and 40-wide text, x = (1.48 × 128 − 40) / 2 ≈
  // 74.7.
  const float k = count <= 9 ? 1.48f : 1.54f;
  label_->setFrameOrigin(NSMakePoint((k * f.size.width - textSize.width) * 0.5,
                                     f.size.height * 0.61));
}

}  // namespace pontis
