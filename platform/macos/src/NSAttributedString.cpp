/*
 * Defines the attribute key strings, an NSNumber backed by a double, and attributed strings that
 * keep one attribute dictionary per unit of their string's length. Lookups grow an effective range
 * outwards over neighbours that compare equal, within a clipped limit. Mutations clip their range
 * to the length, then rewrite each unit's dictionary in turn.
 */
#include "macos/NSAttributedString.h"

#include <algorithm>

#include "Internal.h"
#include "macos/NSNumber.h"
#include "macos/NSString.h"

const NSAttributedStringKey NSUnderlineStyleAttributeName = "NSUnderline";
const NSAttributedStringKey NSUnderlineColorAttributeName = "NSUnderlineColor";
const NSAttributedStringKey NSMarkedClauseSegmentAttributeName = "NSMarkedClauseSegment";
const NSAttributedStringKey NSTextInputReplacementRangeAttributeName =
    "NSTextInputReplacementRangeAttributeName";
const NSAttributedStringKey NSForegroundColorAttributeName = "NSColor";
const NSAttributedStringKey NSBackgroundColorAttributeName = "NSBackgroundColor";
const NSAttributedStringKey NSFontAttributeName = "NSFont";

// --- NSNumber ------------------------------------------------------------------

NSNumber::NSNumber() = default;
NSNumber::~NSNumber() = default;

// Sets the private value for the factory functions below.
struct NSNumberAccess {
  static NSNumber* make(double value) {
    auto* n = new NSNumber();
    n->value_ = value;
    return n;
  }
};

namespace {
NSPtr<NSNumber> MakeNumber(double value) {
  return NSPtr<NSNumber>::adopt(NSNumberAccess::make(value));
}
}  // namespace

NSPtr<NSNumber> NSNumber::numberWithInt(int value) { return MakeNumber(value); }
NSPtr<NSNumber> NSNumber::numberWithInteger(NSInteger value) {
  return MakeNumber(static_cast<double>(value));
}
NSPtr<NSNumber> NSNumber::numberWithDouble(double value) { return MakeNumber(value); }
// Stored as 1 or 0, so boolValue and intValue read it back as such.
NSPtr<NSNumber> NSNumber::numberWithBool(BOOL value) { return MakeNumber(value ? 1 : 0); }

int NSNumber::intValue() const { return static_cast<int>(value_); }
NSInteger NSNumber::integerValue() const { return static_cast<NSInteger>(value_); }
double NSNumber::doubleValue() const { return value_; }
float NSNumber::floatValue() const { return static_cast<float>(value_); }
BOOL NSNumber::boolValue() const { return value_ != 0; }

BOOL NSNumber::isEqual(const NSObject* other) const {
  auto* n = dynamic_cast<const NSNumber*>(other);
  return n && n->value_ == value_;
}
NSUInteger NSNumber::hash() const { return static_cast<NSUInteger>(std::hash<double>()(value_)); }

// --- NSAttributedString --------------------------------------------------------

namespace {

// True for the same pointer, both null included, or for two non-null values that isEqual finds
// equal.
bool SameValue(const NSPtr<NSObject>& a, const NSPtr<NSObject>& b) {
  if (a.get() == b.get()) return true;
  return a && b && a->isEqual(b.get());
}

// Walks both dictionaries in step, so equal dictionaries must list their keys in the same order.
bool SameAttributes(const NSAttributeDictionary& a, const NSAttributeDictionary& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !SameValue(ia->second, ib->second)) return false;
  }
  return true;
}

// The range [start, end) clipped to [0, length).
NSRange Clip(NSRange range, NSUInteger length) {
  NSUInteger start = std::min(range.location, length);
  // Comparing range.length with length - start avoids overflowing start + range.length: location 3
  // and the largest length on length 5 give start 3, end 5, so {3, 2}; a location past the end
  // gives an empty range at length.
  NSUInteger end = range.length > length - start ? length : start + range.length;
  return NSMakeRange(start, end - start);
}

}  // namespace

NSAttributedString::NSAttributedString() = default;
NSAttributedString::~NSAttributedString() = default;

NSAttributedString* NSAttributedString::alloc() { return new NSAttributedString(); }

NSAttributedString* NSAttributedString::initWithString(const NSString* string) {
  return initWithString(string, NSAttributeDictionary());
}

NSAttributedString* NSAttributedString::initWithString(const NSString* string,
                                                       const NSAttributeDictionary& attributes) {
  // The old string is released before re-initialising; a nil string becomes empty, and every unit
  // gets the same attributes.
  if (string_) string_->release();
  string_ = NSString::alloc()->initWithUTF8String(string ? string->UTF8String() : "");
  perUnit_.assign(string_->length(), attributes);
  return this;
}

void NSAttributedString::dealloc() {
  if (string_) string_->release();
  string_ = nullptr;
  perUnit_.clear();
  NSObject::dealloc();
}

NSString* NSAttributedString::string() const { return string_; }
NSUInteger NSAttributedString::length() const { return perUnit_.size(); }

NSAttributeDictionary NSAttributedString::attributesAtIndex(NSUInteger index,
                                                            NSRangePointer effectiveRange,
                                                            NSRange rangeLimit) const {
  // Past the end: an empty dictionary and an effective range of zero length at index.
  if (index >= perUnit_.size()) {
    if (effectiveRange) *effectiveRange = NSMakeRange(index, 0);
    return NSAttributeDictionary();
  }
  const NSAttributeDictionary& at = perUnit_[index];
  if (effectiveRange) {
    // The range starts as {index, 1} and grows while neighbours have equal attributes, never past
    // the clipped limit; with units A A B, index 1 and the full limit it becomes {0, 2}. An index
    // outside the limit keeps {index, 1}.
    NSRange limit = Clip(rangeLimit, perUnit_.size());
    NSUInteger start = index, end = index + 1;
    if (NSLocationInRange(index, limit)) {
      while (start > limit.location && SameAttributes(perUnit_[start - 1], at)) --start;
      while (end < NSMaxRange(limit) && SameAttributes(perUnit_[end], at)) ++end;
    }
    *effectiveRange = NSMakeRange(start, end - start);
  }
  return at;
}

NSAttributeDictionary NSAttributedString::attributesAtIndex(NSUInteger index,
                                                            NSRangePointer effectiveRange) const {
  return attributesAtIndex(index, effectiveRange, NSMakeRange(0, perUnit_.size()));
}

// The same walk as attributesAtIndex, comparing only the value of name; units lacking it on both
// sides count as equal.
NSObject* NSAttributedString::attribute(const NSAttributedStringKey& name, NSUInteger index,
                                        NSRangePointer effectiveRange, NSRange rangeLimit) const {
  auto valueAt = [&](NSUInteger i) -> NSObject* {
    auto it = perUnit_[i].find(name);
    return it == perUnit_[i].end() ? nullptr : it->second.get();
  };
  if (index >= perUnit_.size()) {
    if (effectiveRange) *effectiveRange = NSMakeRange(index, 0);
    return nullptr;
  }
  NSObject* value = valueAt(index);
  if (effectiveRange) {
    auto same = [&](NSUInteger i) {
      NSObject* v = valueAt(i);
      return v == value || (v && value && v->isEqual(value));
    };
    NSRange limit = Clip(rangeLimit, perUnit_.size());
    NSUInteger start = index, end = index + 1;
    if (NSLocationInRange(index, limit)) {
      while (start > limit.location && same(start - 1)) --start;
      while (end < NSMaxRange(limit) && same(end)) ++end;
    }
    *effectiveRange = NSMakeRange(start, end - start);
  }
  return value;
}

NSMutableAttributedString::NSMutableAttributedString() = default;
NSMutableAttributedString::~NSMutableAttributedString() = default;

NSMutableAttributedString* NSMutableAttributedString::alloc() {
  return new NSMutableAttributedString();
}

NSMutableAttributedString* NSMutableAttributedString::initWithString(const NSString* string) {
  NSAttributedString::initWithString(string);
  return this;
}

void NSMutableAttributedString::addAttribute(const NSAttributedStringKey& name, NSObject* value,
                                             NSRange range) {
  // Parts of range past the end are dropped through Clip, so an out-of-range call changes nothing.
  NSRange r = Clip(range, perUnit_.size());
  for (NSUInteger i = r.location; i < NSMaxRange(r); ++i) perUnit_[i][name] = NSPtr<NSObject>(value);
}

void NSMutableAttributedString::removeAttribute(const NSAttributedStringKey& name, NSRange range) {
  NSRange r = Clip(range, perUnit_.size());
  for (NSUInteger i = r.location; i < NSMaxRange(r); ++i) perUnit_[i].erase(name);
}

// Replaces each unit's whole dictionary, dropping keys that attributes does not have.
void NSMutableAttributedString::setAttributes(const NSAttributeDictionary& attributes,
                                              NSRange range) {
  NSRange r = Clip(range, perUnit_.size());
  for (NSUInteger i = r.location; i < NSMaxRange(r); ++i) perUnit_[i] = attributes;
}
