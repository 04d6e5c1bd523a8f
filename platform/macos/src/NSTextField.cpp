/*
 * Provides rough text metrics and two simple views. NSFont measures text with a fixed table of
 * widths per character class, as fractions of the point size, and a line height of 1.2 times the
 * size. NSString::sizeWithAttributes and NSTextField::sizeToFit both measure through it.
 * NSTextField and NSImageView each hold retained references to their objects and release them in
 * dealloc.
 */
#include "macos/NSTextField.h"

#include <cmath>
#include <functional>

#include "Internal.h"
#include "macos/NSAttributedString.h"
#include "macos/NSColor.h"
#include "macos/NSFont.h"
#include "macos/NSImage.h"
#include "macos/NSImageView.h"
#include "macos/NSString.h"

// --- NSFont ---------------------------------------------------------------------------

struct NSFontAccess {
  // Sets size and name directly on a new font and hands out the new object's only reference.
  static NSPtr<NSFont> make(CGFloat size, const char* name) {
    NSFont* font = new NSFont();
    font->size_ = size;
    font->name_ = name;
    return NSPtr<NSFont>::adopt(font);
  }
};

NSFont::NSFont() = default;
NSFont::~NSFont() = default;

NSPtr<NSFont> NSFont::systemFontOfSize(CGFloat size) {
  // A size of zero or less falls back to 13 points.
  return NSFontAccess::make(size > 0 ? size : 13, ".SFNSText");
}

NSPtr<NSFont> NSFont::labelFontOfSize(CGFloat size) {
  // A size of zero or less falls back to 10 points.
  return NSFontAccess::make(size > 0 ? size : 10, ".SFNSText");
}

CGFloat NSFont::pointSize() const { return size_; }
const std::string& NSFont::fontName() const { return name_; }

// Any character from U+0100 up counts as a full em; 'M' at 13 points is 0.833 × 13 ≈ 10.83.
CGFloat NSFont::advanceOfCharacter(char32_t c) const {
  CGFloat em;
  if (c >= 0x100) {
    em = 1.0;
  } else if (c == ' ' || c == '.' || c == ',' || c == ':' || c == ';' || c == '!' || c == '\'' ||
             c == '|' || c == '/' || c == 'f' || c == 't') {
    em = 0.278;
  } else if (c == 'i' || c == 'j' || c == 'l') {
    em = 0.222;
  } else if (c == 'm' || c == 'w' || c == 'M' || c == 'W' || c == '@' || c == '%') {
    em = 0.833;
  } else if (c >= 'A' && c <= 'Z') {
    em = 0.667;
  } else {
    em = 0.556;
  }
  return em * size_;
}

// "Hi" at 13 points measures (0.667 + 0.222) × 13 ≈ 11.56 wide and 15.6 high; newlines are
// measured like any other character, so text is treated as one line.
NSSize NSFont::sizeOfText(const std::string& text) const {
  CGFloat width = 0;
  for (char16_t unit : macos_internal::UTF8ToUTF16(text)) {
    // A surrogate pair is one wide character: count it once.
    if (unit >= 0xDC00 && unit <= 0xDFFF) continue;
    // A high surrogate stands for its whole pair and takes the one-em width of characters above
    // U+00FF.
    width += advanceOfCharacter(unit >= 0xD800 && unit <= 0xDBFF ? 0x10000 : unit);
  }
  return NSMakeSize(width, size_ * 1.2);
}

BOOL NSFont::isEqual(const NSObject* other) const {
  auto* font = dynamic_cast<const NSFont*>(other);
  return font && font->size_ == size_ && font->name_ == name_;
}

NSUInteger NSFont::hash() const {
  // Uses the same two fields as isEqual, so equal fonts hash alike.
  return static_cast<NSUInteger>(std::hash<std::string>()(name_) ^ std::hash<double>()(size_));
}

NSSize NSString::sizeWithAttributes(const NSAttributeDictionary& attributes) const {
  NSPtr<NSFont> font;
  auto it = attributes.find(NSFontAttributeName);
  // A font attribute that is not an NSFont is treated as absent, and the 12-point system font is
  // used instead.
  if (it != attributes.end()) font.reset(dynamic_cast<NSFont*>(it->second.get()));
  if (!font) font = NSFont::systemFontOfSize(12);
  return font->sizeOfText(UTF8String());
}

// --- NSTextField -------------------------------------------------------------------------

NSTextField* NSTextField::alloc() { return new NSTextField(); }

// Each member starts with one owned reference: detach passes the NSPtr's reference to the raw
// member, and dealloc releases it.
NSTextField::NSTextField()
    : value_(NSString::alloc()->init()),
      textColor_(NSColor::blackColor().detach()),
      backgroundColor_(NSColor::whiteColor().detach()),
      font_(NSFont::systemFontOfSize(13).detach()) {}

NSTextField::~NSTextField() = default;

void NSTextField::dealloc() {
  for (NSObject** owned : {reinterpret_cast<NSObject**>(&value_),
                           reinterpret_cast<NSObject**>(&textColor_),
                           reinterpret_cast<NSObject**>(&backgroundColor_),
                           reinterpret_cast<NSObject**>(&font_)}) {
    if (*owned) (*owned)->release();
    *owned = nullptr;
  }
  NSView::dealloc();
}

NSTextField* NSTextField::initWithFrame(NSRect frame) {
  NSView::initWithFrame(frame);
  return this;
}

NSString* NSTextField::stringValue() const { return value_; }

void NSTextField::setStringValue(const NSString* value) {
  // Copies the text, so the field never shares the caller's string; null becomes empty.
  NSString* copy = NSString::alloc()->initWithUTF8String(value ? value->UTF8String() : "");
  // If the copy fails, the field still ends up with an empty string, so value_ is never null.
  if (!copy) copy = NSString::alloc()->init();
  value_->release();
  value_ = copy;
  setNeedsDisplay(YES);
}

void NSTextField::setStringValue(const std::string& value) {
  NSPtr<NSString> s = NSString::stringWithUTF8String(value.c_str());
  setStringValue(s.get());
}

int NSTextField::intValue() const { return value_->intValue(); }

namespace {
// Retains before releasing, so assigning the object already held keeps it alive.
template <class T>
void Assign(T*& slot, T* value) {
  if (value) value->retain();
  if (slot) slot->release();
  slot = value;
}
}  // namespace

NSColor* NSTextField::textColor() const { return textColor_; }
void NSTextField::setTextColor(NSColor* color) { Assign(textColor_, color); }
NSColor* NSTextField::backgroundColor() const { return backgroundColor_; }
void NSTextField::setBackgroundColor(NSColor* color) { Assign(backgroundColor_, color); }
NSFont* NSTextField::font() const { return font_; }
void NSTextField::setFont(NSFont* font) { Assign(font_, font); }
BOOL NSTextField::drawsBackground() const { return drawsBackground_; }
void NSTextField::setDrawsBackground(BOOL flag) { drawsBackground_ = flag; }
BOOL NSTextField::isBordered() const { return bordered_; }
void NSTextField::setBordered(BOOL flag) { bordered_ = flag; }
BOOL NSTextField::isEditable() const { return editable_; }
void NSTextField::setEditable(BOOL flag) { editable_ = flag; }

// Pads the measured text by 4 horizontally and 2 vertically after rounding up; "Hi" at 13 points
// gives 16 by 18.
void NSTextField::sizeToFit() {
  NSPtr<NSFont> font(font_);
  if (!font) font = NSFont::systemFontOfSize(13);
  const NSSize text = font->sizeOfText(value_->UTF8String());
  setFrameSize(NSMakeSize(std::ceil(text.width) + 4, std::ceil(text.height) + 2));
}

// --- NSImageView ------------------------------------------------------------------------

NSImageView* NSImageView::alloc() { return new NSImageView(); }
NSImageView::NSImageView() = default;
NSImageView::~NSImageView() = default;

void NSImageView::dealloc() {
  if (image_) image_->release();
  image_ = nullptr;
  NSView::dealloc();
}

NSImage* NSImageView::image() const { return image_; }

void NSImageView::setImage(NSImage* image) {
  Assign(image_, image);
  setNeedsDisplay(YES);
}

// Draws the image stretched over the whole bounds; with no image nothing is drawn.
void NSImageView::drawRect(NSRect) {
  if (image_)
    image_->drawInRect(bounds(), NSZeroRect, NSCompositingOperationSourceOver, 1.0);
}
