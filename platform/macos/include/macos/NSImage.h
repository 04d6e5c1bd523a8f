// Images: their size, name and template flag, the bitmap of an image made
// from a CGImage, and the pixels of image files (see NSBitmapImageRep.h).
// Drawing is recorded (see NSGraphics.h), and drawn into an image that has
// the focus. One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "macos/CoreGraphics.h"
#include "macos/NSGeometry.h"
#include "macos/NSGraphics.h"
#include "macos/NSObject.h"

class NSData;
namespace macos_internal {
struct ImagePixels;
}

class NSImage : public NSObject {
 public:
  static NSImage* alloc();
  NSImage* init();
  NSImage* initWithSize(NSSize size);
  // nil (and the object released) when the file cannot be read, or is a
  // PNG, JPEG, GIF, BMP or TIFF file whose header gives no size. The size,
  // in points, is the header's pixel size at the file's resolution (72 per
  // inch unless it says otherwise); pixels are decoded when first needed.
  // Other formats give 0 by 0 and no pixels.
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
  // |rect| of the drawing view, recorded with the operation and fraction;
  // with an image focused (lockFocus), into that image's pixels.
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

  // ---- Pixels (appended) ----
 public:
  // TIFF data of the image's pixels (those of its file, or what was drawn
  // into it) at the image's resolution; nil for an image without pixels
  // (another format, a GIF, a file that does not decode, an image made from
  // a CGImage, or one never drawn into).
  NSPtr<NSData> TIFFRepresentation() const;
  // Until the matching unlockFocus, drawing on this thread (drawInRect,
  // NSRectFill) goes into the image: into its pixels, or into transparent
  // ones of one pixel per point (the size rounded up) when it has none.
  // Calls nest; the image is retained while focused.
  void lockFocus();
  void unlockFocus();

 private:
  std::shared_ptr<macos_internal::ImagePixels> pixels_;
};
