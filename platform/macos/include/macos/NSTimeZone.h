// Time zones, by their IANA names.
#pragma once

#include <string>

#include "macos/NSObject.h"

class NSString;

class NSTimeZone : public NSObject {
 public:
  // The zone of this machine: what macos_test set, else the TZ environment
  // variable (a leading ':' dropped; a path below a "zoneinfo/" folder gives
  // the name after it), else the zone that /etc/localtime links to, else the
  // first line of /etc/timezone, else "GMT". Read afresh on every call.
  static NSPtr<NSTimeZone> localTimeZone();
  static NSPtr<NSTimeZone> systemTimeZone();
  // nil for an empty name.
  static NSPtr<NSTimeZone> timeZoneWithName(const std::string& name);

  // "Europe/Berlin". Valid as long as the zone lives.
  NSString* name() const;

  BOOL isEqual(const NSObject* other) const override;
  NSUInteger hash() const override;

 protected:
  NSTimeZone();
  ~NSTimeZone() override;

 private:
  NSPtr<NSString> name_;
};
