// Images: their size, name and template flag, and the bitmap of an image
// made from a CGImage. Files are not decoded; drawing is recorded (see
// NSGraphics.h). Main thread only.
#pragma once

#include <string>

#include "macos/CoreGraphics.h"
#include "macos/NSGeometry.h"
#include "macos/NSGraphics.h"
#include "macos/NSObject.h"

class NSImage : public NSObject {
 public:
  static NSImage* alloc();
  NSImage* init();
  NSImage* initWithSize(NSSize size);
  // nil (and the object released) when the file cannot be read. The size is
  // read from a PNG or GIF header (one point per pixel); other formats give
  // 0 by 0.
  NSImage* initWithContentsOfFile(const std::string& path);
  // An image of the bitmap (retained) shown at |size| points; a zero size
  // takes the bitmap's pixel size.
  NSImage* initWithCGImage(CGImageRef image, NSSize size);
  // The bitmap given to initWithCGImage, or null. Not retained for the caller.
  CGImageRef CGImage() const;

  // The main bundle's resource <name>, <name>.png, .tiff, .icns, .jpg, .gif or
  // .pdf, tried in that order; nil when none exists. As in Cocoa the image is
  // cached by name: later calls answer the same object (the cache keeps it
  // for the life of the process, so changes such as setSize stick).
  static NSPtr<NSImage> imageNamed(const std::string& name);

  NSSize size() const;
  void setSize(NSSize size);
  BOOL isTemplate() const;
  void setTemplate(BOOL flag);
  // The name given by imageNamed; empty otherwise.
  const std::string& name() const;
  // A +1 copy with the same size and template flag, and no name.
  NSImage* copy() const;

  // Draws the part |fromRect| of the image (NSZeroRect: all of it) into
  // |rect| of the drawing view, recorded with the operation and fraction.
  void drawInRect(NSRect rect, NSRect fromRect, NSCompositingOperation op,
                  CGFloat fraction) const;

 protected:
  NSImage();
  ~NSImage() override;
  void dealloc() override;

 private:
  NSSize size_{};
  BOOL template_ = NO;
  std::string name_;
  CGImageRef cgImage_ = nullptr;  // retained
};
