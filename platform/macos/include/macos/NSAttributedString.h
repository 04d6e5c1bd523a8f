// Text with attributes over ranges of it, as input methods hand marked text
// to a text input client. Ranges count UTF-16 units, as NSString::length.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "macos/NSObject.h"
#include "macos/NSRange.h"

class NSString;

typedef std::string NSAttributedStringKey;
// The attributes at one place. Values are retained by the map's NSPtrs.
typedef std::map<NSAttributedStringKey, NSPtr<NSObject>> NSAttributeDictionary;

extern const NSAttributedStringKey NSUnderlineStyleAttributeName;   // NSNumber (NSUnderlineStyle)
extern const NSAttributedStringKey NSUnderlineColorAttributeName;   // NSColor
extern const NSAttributedStringKey NSMarkedClauseSegmentAttributeName;  // NSNumber
extern const NSAttributedStringKey NSTextInputReplacementRangeAttributeName;
extern const NSAttributedStringKey NSForegroundColorAttributeName;  // NSColor
extern const NSAttributedStringKey NSBackgroundColorAttributeName;  // NSColor
extern const NSAttributedStringKey NSFontAttributeName;

typedef NSInteger NSUnderlineStyle;
enum : NSUnderlineStyle {
  NSUnderlineStyleNone = 0x00,
  NSUnderlineStyleSingle = 0x01,
  NSUnderlineStyleThick = 0x02,
  NSUnderlineStyleDouble = 0x09,
};

class NSAttributedString : public NSObject {
 public:
  static NSAttributedString* alloc();
  // A nil string gives empty text.
  NSAttributedString* initWithString(const NSString* string);
  NSAttributedString* initWithString(const NSString* string, const NSAttributeDictionary& attributes);

  // The plain text; owned by the attributed string.
  NSString* string() const;
  NSUInteger length() const;

  // The attributes at index; past the end: empty. When given, *effectiveRange
  // receives the longest range around index, inside rangeLimit, over which the
  // attributes are the same (values compared with isEqual).
  NSAttributeDictionary attributesAtIndex(NSUInteger index, NSRangePointer longestEffectiveRange,
                                          NSRange rangeLimit) const;
  NSAttributeDictionary attributesAtIndex(NSUInteger index, NSRangePointer effectiveRange) const;
  // One attribute's value (nil when absent), with the same range rule.
  NSObject* attribute(const NSAttributedStringKey& name, NSUInteger index,
                      NSRangePointer longestEffectiveRange, NSRange rangeLimit) const;

 protected:
  NSAttributedString();
  ~NSAttributedString() override;
  void dealloc() override;

  NSString* string_ = nullptr;                  // retained
  std::vector<NSAttributeDictionary> perUnit_;  // one entry per UTF-16 unit
};

class NSMutableAttributedString : public NSAttributedString {
 public:
  static NSMutableAttributedString* alloc();
  NSMutableAttributedString* initWithString(const NSString* string);

  // Ranges reaching past the end are cut at the end.
  void addAttribute(const NSAttributedStringKey& name, NSObject* value, NSRange range);
  void removeAttribute(const NSAttributedStringKey& name, NSRange range);
  void setAttributes(const NSAttributeDictionary& attributes, NSRange range);

 protected:
  NSMutableAttributedString();
  ~NSMutableAttributedString() override;
};
