// A view that shows an image over its bounds: drawing records the image
// (see NSGraphics.h). Main thread only.
#pragma once

#include "macos/NSView.h"

class NSImage;

class NSImageView : public NSView {
 public:
  static NSImageView* alloc();

  // Retained; nil by default. Setting it marks the view for display.
  NSImage* image() const;
  void setImage(NSImage* image);

  // Draws the whole image into the bounds (source over, fraction 1).
  void drawRect(NSRect dirtyRect) override;

 protected:
  NSImageView();
  ~NSImageView() override;
  void dealloc() override;

 private:
  NSImage* image_ = nullptr;  // retained
};
