/*
 * Builds immutable colours as four components, each clamped to 0–1 and tagged with a colour-space
 * name. Every factory makes a fresh object through NSColorAccess, the one place that writes the
 * private fields. White colours store the same value in all three channels. Conversions between
 * the four known spaces only relabel the stored components.
 */
#include "macos/NSColor.h"

#include <algorithm>
#include <functional>

const NSColorSpaceName NSCalibratedRGBColorSpace = "NSCalibratedRGBColorSpace";
const NSColorSpaceName NSDeviceRGBColorSpace = "NSDeviceRGBColorSpace";
const NSColorSpaceName NSCalibratedWhiteColorSpace = "NSCalibratedWhiteColorSpace";
const NSColorSpaceName NSDeviceWhiteColorSpace = "NSDeviceWhiteColorSpace";

struct NSColorAccess {
  static NSPtr<NSColor> make(CGFloat r, CGFloat g, CGFloat b, CGFloat a,
                             const NSColorSpaceName& space) {
    // 1.4 is stored as 1 and -0.2 as 0, so the getters never report anything outside 0–1.
    auto clamp = [](CGFloat v) { return std::min<CGFloat>(1, std::max<CGFloat>(0, v)); };
    auto* c = new NSColor();
    c->red_ = clamp(r);
    c->green_ = clamp(g);
    c->blue_ = clamp(b);
    c->alpha_ = clamp(a);
    c->space_ = space;
    return NSPtr<NSColor>::adopt(c);
  }
};

namespace {
NSPtr<NSColor> RGB(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  return NSColorAccess::make(r, g, b, a, NSCalibratedRGBColorSpace);
}
NSPtr<NSColor> White(CGFloat w, CGFloat a) {
  return NSColorAccess::make(w, w, w, a, NSCalibratedWhiteColorSpace);
}
}  // namespace

NSColor::NSColor() = default;
NSColor::~NSColor() = default;

NSPtr<NSColor> NSColor::clearColor() { return White(0, 0); }
NSPtr<NSColor> NSColor::whiteColor() { return White(1, 1); }
NSPtr<NSColor> NSColor::blackColor() { return White(0, 1); }
NSPtr<NSColor> NSColor::redColor() { return RGB(1, 0, 0, 1); }
NSPtr<NSColor> NSColor::greenColor() { return RGB(0, 1, 0, 1); }
NSPtr<NSColor> NSColor::blueColor() { return RGB(0, 0, 1, 1); }
NSPtr<NSColor> NSColor::grayColor() { return White(0.5, 1); }
NSPtr<NSColor> NSColor::windowBackgroundColor() { return White(0.93, 1); }

NSPtr<NSColor> NSColor::colorWithCalibratedRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  return RGB(r, g, b, a);
}
NSPtr<NSColor> NSColor::colorWithDeviceRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  return NSColorAccess::make(r, g, b, a, NSDeviceRGBColorSpace);
}
// Stored under the calibrated RGB name, like colorWithRed; the components are not converted.
NSPtr<NSColor> NSColor::colorWithSRGBRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  return RGB(r, g, b, a);
}
NSPtr<NSColor> NSColor::colorWithRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  return RGB(r, g, b, a);
}
NSPtr<NSColor> NSColor::colorWithCalibratedWhite(CGFloat w, CGFloat a) { return White(w, a); }
NSPtr<NSColor> NSColor::colorWithWhite(CGFloat w, CGFloat a) { return White(w, a); }

CGFloat NSColor::redComponent() const { return red_; }
CGFloat NSColor::greenComponent() const { return green_; }
CGFloat NSColor::blueComponent() const { return blue_; }
CGFloat NSColor::alphaComponent() const { return alpha_; }

void NSColor::getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const {
  if (red) *red = red_;
  if (green) *green = green_;
  if (blue) *blue = blue_;
  if (alpha) *alpha = alpha_;
}

const NSColorSpaceName& NSColor::colorSpaceName() const { return space_; }

NSPtr<NSColor> NSColor::colorUsingColorSpaceName(const NSColorSpaceName& name) const {
  // Names other than the four constants give nil. A known name yields a copy with identical
  // components under the new name, so white 0.5 asked for in RGB reports 0.5, 0.5, 0.5.
  if (name != NSCalibratedRGBColorSpace && name != NSDeviceRGBColorSpace &&
      name != NSCalibratedWhiteColorSpace && name != NSDeviceWhiteColorSpace) {
    return nullptr;
  }
  return NSColorAccess::make(red_, green_, blue_, alpha_, name);
}

NSPtr<NSColor> NSColor::colorWithAlphaComponent(CGFloat alpha) const {
  // The new alpha passes through the same clamp, so 2 becomes 1.
  return NSColorAccess::make(red_, green_, blue_, alpha, space_);
}

BOOL NSColor::isEqual(const NSObject* other) const {
  // Compares components exactly, plus the space name: the same red under calibrated and under
  // device RGB is not equal.
  auto* c = dynamic_cast<const NSColor*>(other);
  return c && c->red_ == red_ && c->green_ == green_ && c->blue_ == blue_ && c->alpha_ == alpha_ &&
         c->space_ == space_;
}

NSUInteger NSColor::hash() const {
  // The space is left out, so colours equal under isEqual still hash alike. Shifting each
  // component's hash by a different amount makes the result depend on which channel holds which
  // value.
  std::hash<double> h;
  return static_cast<NSUInteger>(h(red_) ^ (h(green_) << 1) ^ (h(blue_) << 2) ^ (h(alpha_) << 3));
}
