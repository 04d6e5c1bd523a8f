/*
 * Implements Environment on macOS with no shared state: each call asks the platform afresh. The
 * screen size comes from the main NSScreen. The country, the first preferred language and the time
 * zone are each wrapped by OneMember into a one-member JSON object, which ToJson serialises. The
 * version is read from config.xml under the process path. The MAC address comes from walking the
 * IOKit registry from the primary Ethernet interface up to its parent controller.
 */
#include "utils/Environment.h"

#include <cstdio>

#include "include/cef_parser.h"
#include "include/cef_values.h"
#include "korvel/ConfigUtil.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "macos/AppKit.h"
#include "macos/IOKit.h"

namespace pontis {

namespace {

// The dictionary as compact JSON (members in key order), wide.
std::wstring ToJson(const CefRefPtr<CefDictionaryValue>& dictionary) {
  // CefWriteJSON takes a CefValue, not a dictionary, so the dictionary is wrapped first.
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(dictionary);
  return CefWriteJSON(value, JSON_WRITER_DEFAULT).ToWString();
}

// A null |utf8| becomes an empty string, so the key is always written: OneMember("timezone",
// nullptr, r) leaves r as {"timezone":""}.
void OneMember(const char* key, const char* utf8, std::wstring& result) {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  dictionary->SetString(key, CefString(std::string(utf8 ? utf8 : "")));
  result = ToJson(dictionary);
}

// Anything that is not an NSString, including a null object, yields "" rather than a null pointer.
const char* TextOf(NSObject* object) {
  auto* text = dynamic_cast<NSString*>(object);
  return text ? text->UTF8String() : "";
}

}  // namespace

void Environment::getSceenInfo(int& width, int& height) {
  NSScreen* screen = NSScreen::mainScreen();
  if (!screen) {
    width = height = 0;
    return;
  }
  const NSRect frame = screen->frame();
  // The cast truncates toward zero, so a width of 1440.7 points gives 1440.
  width = static_cast<int>(frame.size.width);
  height = static_cast<int>(frame.size.height);
}

void Environment::getCountryCode(std::wstring& result) {
  NSPtr<NSString> country = NSLocale::currentLocale()->objectForKey(NSLocaleCountryCode);
  OneMember("countrycode", country ? country->UTF8String() : "", result);
}

void Environment::getSysCurrentLang(std::wstring& result) {
  // The first of the user's preferred languages, not the locale's language:
  // the two differ when the region and the language were set apart.
  NSPtr<NSObject> languages =
      NSUserDefaults::standardUserDefaults()->objectForKey("AppleLanguages");
  // If "AppleLanguages" is missing or is not an array, the member is empty.
  auto* list = dynamic_cast<NSArray*>(languages.get());
  OneMember("langcode", list ? TextOf(list->objectAtIndex(0)) : "", result);
}

void Environment::getTimeZone(std::wstring& result) {
  NSPtr<NSTimeZone> zone = NSTimeZone::localTimeZone();
  // Both the zone and its name are checked, since either may be null.
  OneMember("timezone", zone && zone->name() ? zone->name()->UTF8String() : "", result);
}

void Environment::getAppVersion(std::wstring& result) {
  std::wstring path;
  FileUtil::ProcessPath(path);
  // The suffix is appended as is, with no separator added.
  path += L"Resources/config/config.xml";
  const std::string utf8Path = StringUtil::ToUTF8Str(path);
  ConfigUtil config(utf8Path);
  std::printf("getAppVersion %s", utf8Path.c_str());
  std::fflush(stdout);
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  dictionary->SetString("version",
                        config.QueryStringValue("/configuration/app/version", "0.0.0.0"));
  // An absent "versionint" gives 0, independently of whether "version" was found.
  dictionary->SetInt("versionInt", config.QueryIntValue("/configuration/app/versionint", 0));
  result = ToJson(dictionary);
}

bool Environment::GetEthernetMAC(std::wstring& result) {
  CFMutableDictionaryRef matching = IOServiceMatching(kIOEthernetInterfaceClass);
  if (!matching) {
    std::puts("IOServiceMatching returned a NULL dictionary.");
    return false;
  }
  CFMutableDictionaryRef propertyMatch = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (!propertyMatch) {
    std::puts("CFDictionaryCreateMutable returned a NULL dictionary.");
    CFRelease(matching);
    return false;
  }
  // Only the primary interface matches.
  CFDictionarySetValue(propertyMatch, CFSTR(kIOPrimaryInterface), kCFBooleanTrue);
  // |matching| retains |propertyMatch|, so this function's own reference can be released right
  // away.
  CFDictionarySetValue(matching, CFSTR(kIOPropertyMatchKey), propertyMatch);
  CFRelease(propertyMatch);

  io_iterator_t services = IO_OBJECT_NULL;
  // Consumes |matching|.
  const kern_return_t status =
      IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &services);
  if (status != KERN_SUCCESS) {
    std::printf("IOServiceGetMatchingServices returned 0x%08x\n", static_cast<unsigned>(status));
    // The iterator is released only if the failing call still set one.
    if (services != IO_OBJECT_NULL) IOObjectRelease(services);
    return false;
  }

  UInt8 address[kIOEthernetAddressSize] = {};
  bool found = false;
  // Each matched interface is released at the end of its pass. The MAC address property is read
  // from the interface's parent in the service plane, not from the interface itself.
  while (io_object_t service = IOIteratorNext(services)) {
    io_object_t controller = IO_OBJECT_NULL;
    const kern_return_t parentStatus =
        IORegistryEntryGetParentEntry(service, kIOServicePlane, &controller);
    if (parentStatus == KERN_SUCCESS) {
      CFTypeRef data = IORegistryEntryCreateCFProperty(controller, CFSTR(kIOMACAddress),
                                                       kCFAllocatorDefault, 0);
      if (data) {
        // An address shorter than six bytes is not one: nothing is read.
        if (CFGetTypeID(data) == CFDataGetTypeID() &&
            CFDataGetLength(static_cast<CFDataRef>(data)) >=
                kIOEthernetAddressSize) {
          // This prints the raw address data to stdout.
          CFShow(data);
          CFDataGetBytes(static_cast<CFDataRef>(data),
                         CFRangeMake(0, kIOEthernetAddressSize), address);
          found = true;  // a later interface's address wins
        }
        CFRelease(data);
      }
      IOObjectRelease(controller);
    } else {
      std::printf("IORegistryEntryGetParentEntry returned 0x%08x\n",
                  static_cast<unsigned>(parentStatus));
    }
    IOObjectRelease(service);
  }
  IOObjectRelease(services);
  // When no address is found, |result| is never touched.
  if (!found) return false;

  // 18 wide characters hold the 17 characters of "00:1c:42:ab:cd:ef" plus the terminating NUL.
  wchar_t text[18];
  std::swprintf(text, sizeof text / sizeof text[0], L"%02x:%02x:%02x:%02x:%02x:%02x", address[0],
                address[1], address[2], address[3], address[4], address[5]);
  result = text;
  return true;
}

}  // namespace pontis
