// Boxed numbers, as attribute values and user-info entries need them.
#pragma once

#include "macos/NSObject.h"

class NSNumber : public NSObject {
 public:
  static NSPtr<NSNumber> numberWithInt(int value);
  static NSPtr<NSNumber> numberWithInteger(NSInteger value);
  static NSPtr<NSNumber> numberWithDouble(double value);
  static NSPtr<NSNumber> numberWithBool(BOOL value);

  // Conversions as C casts from the stored double.
  int intValue() const;
  NSInteger integerValue() const;
  double doubleValue() const;
  float floatValue() const;
  BOOL boolValue() const;

  BOOL isEqual(const NSObject* other) const override;
  NSUInteger hash() const override;

 protected:
  NSNumber();
  ~NSNumber() override;

 private:
  friend struct NSNumberAccess;
  double value_ = 0;
};
