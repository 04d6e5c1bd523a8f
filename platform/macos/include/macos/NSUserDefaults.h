// The user's defaults: the application's own values, over the values of the
// global domain that the system supplies. Thread-safe, as in Cocoa.
#pragma once

#include <string>

#include "macos/NSObject.h"

class NSArray;
class NSString;

// The global domain answers
//   "AppleLanguages"  an NSArray of NSString: NSLocale::preferredLanguages()
//                     (the environment, or what macos_test set; may be empty)
//   "AppleLocale"     an NSString: the current locale's identifier
// read afresh on every call. Values the application sets hide them.
class NSUserDefaults : public NSObject {
 public:
  // Made when the library loads; lives for the process.
  static NSUserDefaults* standardUserDefaults();

  // The application's value for the key, else the global domain's, else nil.
  // The result is retained for the caller (another thread may replace the
  // value meanwhile).
  NSPtr<NSObject> objectForKey(const std::string& key) const;
  // The same when the value is of that class, else nil.
  NSPtr<NSString> stringForKey(const std::string& key) const;
  NSPtr<NSArray> arrayForKey(const std::string& key) const;

  // Sets the application's value; nil removes it.
  void setObject(NSObject* value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  // Nothing is stored on disk in this layer; always YES.
  BOOL synchronize();

 protected:
  NSUserDefaults();
  ~NSUserDefaults() override;
};
