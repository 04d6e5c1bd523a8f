// Colours: RGBA components with a colour-space name. Immutable; safe to read
// from any thread.
#pragma once

#include <string>

#include "macos/NSGeometry.h"
#include "macos/NSObject.h"

typedef std::string NSColorSpaceName;
extern const NSColorSpaceName NSCalibratedRGBColorSpace;
extern const NSColorSpaceName NSDeviceRGBColorSpace;
extern const NSColorSpaceName NSCalibratedWhiteColorSpace;
extern const NSColorSpaceName NSDeviceWhiteColorSpace;

class NSColor : public NSObject {
 public:
  // Each call makes a new object. clearColor is black with alpha 0.
  static NSPtr<NSColor> clearColor();
  static NSPtr<NSColor> whiteColor();
  static NSPtr<NSColor> blackColor();
  static NSPtr<NSColor> redColor();
  static NSPtr<NSColor> greenColor();
  static NSPtr<NSColor> blueColor();
  static NSPtr<NSColor> grayColor();
  // The default window background: grey 0.93.
  static NSPtr<NSColor> windowBackgroundColor();
  // Components are clamped to 0..1.
  static NSPtr<NSColor> colorWithCalibratedRed(CGFloat red, CGFloat green, CGFloat blue,
                                               CGFloat alpha);
  static NSPtr<NSColor> colorWithDeviceRed(CGFloat red, CGFloat green, CGFloat blue,
                                           CGFloat alpha);
  static NSPtr<NSColor> colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue,
                                         CGFloat alpha);
  static NSPtr<NSColor> colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
  static NSPtr<NSColor> colorWithCalibratedWhite(CGFloat white, CGFloat alpha);
  static NSPtr<NSColor> colorWithWhite(CGFloat white, CGFloat alpha);

  CGFloat redComponent() const;
  CGFloat greenComponent() const;
  CGFloat blueComponent() const;
  CGFloat alphaComponent() const;
  // Null pointers are skipped.
  void getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const;
  const NSColorSpaceName& colorSpaceName() const;
  // The same components named in another RGB or white space (no colour
  // management here); nil for an unknown name.
  NSPtr<NSColor> colorUsingColorSpaceName(const NSColorSpaceName& name) const;
  NSPtr<NSColor> colorWithAlphaComponent(CGFloat alpha) const;

  // Makes this the colour that drawing (NSRectFill) fills with, until the
  // next set; black before any. setFill does the same.
  void set() const;
  void setFill() const;

  BOOL isEqual(const NSObject* other) const override;
  NSUInteger hash() const override;

 protected:
  NSColor();
  ~NSColor() override;

 private:
  friend struct NSColorAccess;

  CGFloat red_ = 0, green_ = 0, blue_ = 0, alpha_ = 1;
  NSColorSpaceName space_;
};
