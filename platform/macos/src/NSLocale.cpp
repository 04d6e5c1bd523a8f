/*
 * Derives preferred languages and the current locale from POSIX environment variables, unless test
 * overrides stored under a mutex take precedence. A locale holds nothing but an identifier string.
 * Names such as "en_US.UTF-8" are parsed into a lowercase language and an uppercased two-letter
 * region. These are joined with "-" for language tags and with "_" for locale identifiers.
 * Language and country codes are recomputed from the identifier on each request, and equality and
 * hashing use the identifier alone.
 */
#include "macos/NSLocale.h"

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>

#include "Internal.h"
#include "macos/NSString.h"
#include "macos/Testing.h"

const NSLocaleKey NSLocaleIdentifier = "kCFLocaleIdentifierKey";
const NSLocaleKey NSLocaleLanguageCode = "kCFLocaleLanguageCodeKey";
const NSLocaleKey NSLocaleCountryCode = "kCFLocaleCountryCodeKey";

namespace {

std::mutex g_mutex;
// An empty optional means no override; an override holding an empty list is still returned as is.
std::optional<std::vector<std::string>> g_languages;  // guarded by g_mutex
// An empty string means no override.
std::string g_localeIdentifier;                       // guarded by g_mutex

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsLetters(const std::string& s) {
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return !s.empty();
}

bool IsLettersOrDigits(const std::string& s) {
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return !s.empty();
}

// Splits a POSIX locale name "ll_CC.codeset@modifier" into language and
// region; false for "C", "POSIX" and names that do not look like a locale.
bool ParseLocaleName(const std::string& name, std::string& language, std::string& region) {
  // Codeset and modifier are cut off first: "de_DE.UTF-8@euro" leaves "de_DE".
  std::string base = name.substr(0, name.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") return false;
  size_t sep = base.find_first_of("_-");
  language = base.substr(0, sep);
  region = sep == std::string::npos ? std::string() : base.substr(sep + 1);
  // The language must be 2 to 8 letters; if a separator is present, the region must be nonempty
  // letters or digits, so "en_" fails.
  if (!IsLetters(language) || language.size() < 2 || language.size() > 8) return false;
  if (sep != std::string::npos && !IsLettersOrDigits(region)) return false;
  // OR with 0x20 lowercases ASCII letters; only two-character regions are uppercased, so a
  // three-character region such as "419" is left as it is.
  for (char& c : language) c = static_cast<char>(c | 0x20);
  if (region.size() == 2) {
    for (char& c : region) c = static_cast<char>(c & ~0x20);
  }
  return true;
}

std::vector<std::string> LanguagesFromEnvironment() {
  std::vector<std::string> names;
  std::string list = Env("LANGUAGE");
  // LANGUAGE is a colon-separated list; empty entries are kept here and dropped later because
  // ParseLocaleName rejects them.
  for (size_t start = 0; !list.empty();) {
    size_t colon = list.find(':', start);
    names.push_back(list.substr(start, colon == std::string::npos ? colon : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // Only the first nonempty variable of these is added, after all LANGUAGE entries, so
  // LANGUAGE=fr:de with LANG=en_US.UTF-8 gives fr, de, en-US.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = Env(var);
    if (!value.empty()) {
      names.push_back(value);
      break;
    }
  }
  std::vector<std::string> tags;
  for (const std::string& name : names) {
    std::string language, region;
    if (!ParseLocaleName(name, language, region)) continue;
    std::string tag = region.empty() ? language : language + "-" + region;
    bool seen = false;
    // A duplicate tag is skipped, so each tag keeps its first position.
    for (const std::string& t : tags) seen = seen || t == tag;
    if (!seen) tags.push_back(tag);
  }
  // Falls back to English when no entry parses, including when every variable is unset or is "C".
  if (tags.empty()) tags.push_back("en");
  return tags;
}

std::string LocaleIdentifierFromEnvironment() {
  // Unlike the language list, LANGUAGE and LC_MESSAGES are not consulted here.
  for (const char* var : {"LC_ALL", "LANG"}) {
    std::string value = Env(var);
    if (value.empty()) continue;
    std::string language, region;
    if (ParseLocaleName(value, language, region)) {
      return region.empty() ? language : language + "_" + region;
    }
    break;  // the first one set decides, even if it is "C"
  }
  return "en_US";
}

}  // namespace

NSLocale::NSLocale() = default;
NSLocale::~NSLocale() = default;

std::vector<std::string> NSLocale::preferredLanguages() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The environment is read outside the lock and again on every call; nothing from it is cached.
    if (g_languages) return *g_languages;
  }
  return LanguagesFromEnvironment();
}

NSPtr<NSLocale> NSLocale::currentLocale() {
  std::string identifier;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    identifier = g_localeIdentifier;
  }
  if (identifier.empty()) identifier = LocaleIdentifierFromEnvironment();
  // Each call creates a new locale object, so compare locales with isEqual rather than by pointer.
  return localeWithLocaleIdentifier(identifier);
}

NSPtr<NSLocale> NSLocale::localeWithLocaleIdentifier(const std::string& identifier) {
  NSPtr<NSLocale> locale = NSPtr<NSLocale>::adopt(new NSLocale());
  locale->identifier_ = identifier;
  return locale;
}

std::string NSLocale::localeIdentifier() const { return identifier_; }

std::string NSLocale::languageCode() const {
  // Takes the letters before the first "_", "-" or "@": "en_US" and "zh-Hans" both give their
  // leading language. A prefix containing anything but letters gives empty.
  std::string language = identifier_.substr(0, identifier_.find_first_of("_-@"));
  return IsLetters(language) ? language : std::string();
}

std::string NSLocale::countryCode() const {
  size_t sep = identifier_.find_first_of("_-");
  if (sep == std::string::npos) return std::string();
  // "zh_Hans_CN": the region is the last part that is not a script.
  std::string rest = identifier_.substr(sep + 1);
  rest = rest.substr(0, rest.find('@'));
  size_t last = rest.find_last_of("_-");
  std::string region = last == std::string::npos ? rest : rest.substr(last + 1);
  // A region is two letters or three digits: "zh_Hans_CN" gives "CN" and "es_419" gives "419", but
  // "zh_Hans" gives empty because "Hans" has four letters.
  bool isRegion = (region.size() == 2 && IsLetters(region)) ||
                  (region.size() == 3 && IsLettersOrDigits(region) &&
                   region.find_first_not_of("0123456789") == std::string::npos);
  return isRegion ? region : std::string();
}

NSPtr<NSString> NSLocale::objectForKey(const NSLocaleKey& key) const {
  std::string value;
  if (key == NSLocaleIdentifier) {
    value = localeIdentifier();
  } else if (key == NSLocaleLanguageCode) {
    value = languageCode();
  } else if (key == NSLocaleCountryCode) {
    value = countryCode();
  }
  // Unknown keys and empty values both give nullptr.
  if (value.empty()) return nullptr;
  return NSString::stringWithUTF8String(value.c_str());
}

BOOL NSLocale::isEqual(const NSObject* other) const {
  const auto* locale = dynamic_cast<const NSLocale*>(other);
  return locale && locale->identifier_ == identifier_;
}

NSUInteger NSLocale::hash() const { return std::hash<std::string>()(identifier_); }

// Clears both overrides, so later calls read the environment again.
void macos_internal::ResetLocaleOverrides() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_languages.reset();
  g_localeIdentifier.clear();
}

void macos_test::SetPreferredLanguages(const std::vector<std::string>& languages) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_languages = languages;
}

void macos_test::ResetPreferredLanguages() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_languages.reset();
}

void macos_test::SetCurrentLocaleIdentifier(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_localeIdentifier = identifier;
}
