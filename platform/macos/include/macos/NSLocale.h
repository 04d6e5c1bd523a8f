// The user's languages and region, taken from the POSIX locale environment.
#pragma once

#include <string>
#include <vector>

#include "macos/NSObject.h"

class NSString;

// The keys of NSLocale::objectForKey.
typedef std::string NSLocaleKey;
extern const NSLocaleKey NSLocaleIdentifier;    // NSString, "de_DE"
extern const NSLocaleKey NSLocaleLanguageCode;  // NSString, "de"
extern const NSLocaleKey NSLocaleCountryCode;   // NSString, "DE"

class NSLocale : public NSObject {
 public:
  // BCP 47 tags in order of preference ("en-US", "fr"). Read from LANGUAGE
  // (a ':'-separated list), then the first of LC_ALL, LC_MESSAGES, LANG that
  // is set; "en_US.UTF-8" becomes "en-US", and "C"/"POSIX" count as unset.
  // ["en"] when nothing usable is set. macos_test can override the list.
  static std::vector<std::string> preferredLanguages();

  // The locale of the user's region settings: LC_ALL, then LANG
  // ("de_DE.UTF-8" gives "de_DE"), else "en_US". macos_test can override it.
  static NSPtr<NSLocale> currentLocale();
  static NSPtr<NSLocale> localeWithLocaleIdentifier(const std::string& identifier);

  // "de_DE", "en", "pt_BR".
  std::string localeIdentifier() const;
  // "de"; empty if the identifier has no language part.
  std::string languageCode() const;
  // "DE"; empty when the identifier names no region.
  std::string countryCode() const;

  // The component as an NSString; nil for a key the locale has no value for
  // (a locale without a region has no NSLocaleCountryCode) and for keys not
  // listed above.
  NSPtr<NSString> objectForKey(const NSLocaleKey& key) const;

  BOOL isEqual(const NSObject* other) const override;
  NSUInteger hash() const override;

 protected:
  NSLocale();
  ~NSLocale() override;

 private:
  std::string identifier_;
};
