// The system information the shell reads: locale components, user defaults,
// the local time zone, and the IOKit registry's Ethernet interfaces.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "macos/AppKit.h"
#include "macos/IOKit.h"
#include "macos/Testing.h"

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // Saves the old value before changing anything, and a null value unsets the variable; only the
  // pointer to name is kept, so name must outlive this object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts the saved value back, or unsets the variable if it had none, so each scope leaves the
  // environment as it found it.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class SystemInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { macos_test::ResetAll(); }
  void TearDown() override {
    macos_test::ResetAll();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // A folder laid out like /sys/class/net.
  std::string NetFolder() {
    // Made once per test on first use; mkdtemp fills in the XXXXXX in place, and TearDown removes
    // the whole folder.
    if (folder_.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "net-XXXXXX").string();
      EXPECT_NE(nullptr, ::mkdtemp(pattern.data()));
      folder_ = pattern;
    }
    return folder_;
  }
  // Each file is written with a trailing newline, and the device and wireless subfolders are made
  // only when asked for; the interface test below shows that order and the primary flag depend on
  // them.
  void AddLink(const std::string& name, const std::string& type, const std::string& address,
               int index, bool device, bool wireless) {
    const std::string dir = NetFolder() + "/" + name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/type") << type << "\n";
    std::ofstream(dir + "/address") << address << "\n";
    std::ofstream(dir + "/ifindex") << index << "\n";
    if (device) std::filesystem::create_directories(dir + "/device");
    if (wireless) std::filesystem::create_directories(dir + "/wireless");
  }

  std::string folder_;
};

// Makes the constant strings of the IOKit keys, which live for the process,
// so that object counts taken afterwards see only what a test leaks.
void MakeKeyConstants() {
  for (CFStringRef key : {CFSTR(kIOProviderClassKey), CFSTR(kIOPropertyMatchKey), CFSTR(kIOBSDNameKey),
                          CFSTR(kIOPrimaryInterface), CFSTR(kIOMACAddress)})
    EXPECT_NE(nullptr, key);
}

std::string Text(NSObject* object) {
  // A nil or non-string object gives a placeholder instead of being dereferenced, so a mismatch
  // shows up in the assertion output.
  auto* s = dynamic_cast<NSString*>(object);
  return s ? s->UTF8String() : "(not a string)";
}

TEST_F(SystemInfoTest, LocaleComponentsByKey) {
  // de_DE gives DE as the country and de as the language, and the whole identifier is kept as
  // well.
  macos_test::SetCurrentLocaleIdentifier("de_DE");
  NSPtr<NSLocale> locale = NSLocale::currentLocale();
  EXPECT_EQ(Text(locale->objectForKey(NSLocaleCountryCode).get()), "DE");
  EXPECT_EQ(Text(locale->objectForKey(NSLocaleLanguageCode).get()), "de");
  EXPECT_EQ(Text(locale->objectForKey(NSLocaleIdentifier).get()), "de_DE");
  // A locale without a region has no country: nil, not an empty string.
  macos_test::SetCurrentLocaleIdentifier("fr");
  EXPECT_EQ(nullptr, NSLocale::currentLocale()->objectForKey(NSLocaleCountryCode));
  EXPECT_EQ(nullptr, NSLocale::currentLocale()->objectForKey("no such key"));
}

TEST_F(SystemInfoTest, AppleLanguagesFollowThePreferredLanguages) {
  NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
  {
    // LANGUAGE holds a colon-separated list; each entry comes back in the same order, with its
    // underscore turned into a hyphen, and index 2 lies past the end and gives nil.
    ScopedEnv language("LANGUAGE", "zh_CN:en_US");
    NSPtr<NSArray> languages = defaults->arrayForKey("AppleLanguages");
    ASSERT_TRUE(languages);
    ASSERT_EQ(2u, languages->count());
    EXPECT_EQ(Text(languages->objectAtIndex(0)), "zh-CN");
    EXPECT_EQ(Text(languages->objectAtIndex(1)), "en-US");
    EXPECT_EQ(nullptr, languages->objectAtIndex(2));
  }
  // Languages set through macos_test are returned exactly as given.
  macos_test::SetPreferredLanguages({"zh-Hans-CN"});
  EXPECT_EQ(Text(defaults->arrayForKey("AppleLanguages")->firstObject()), "zh-Hans-CN");
  // An empty list still yields an array, with no entries, rather than nil.
  macos_test::SetPreferredLanguages({});
  NSPtr<NSObject> empty = defaults->objectForKey("AppleLanguages");
  ASSERT_TRUE(dynamic_cast<NSArray*>(empty.get()));
  EXPECT_EQ(0u, static_cast<NSArray*>(empty.get())->count());
  EXPECT_EQ(nullptr, static_cast<NSArray*>(empty.get())->objectAtIndex(0));
}

TEST_F(SystemInfoTest, ApplicationValuesHideTheGlobalDomainUntilReset) {
  NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
  macos_test::SetPreferredLanguages({"en"});
  // A value that the application sets under AppleLanguages hides the system's list: arrayForKey
  // returns nil for a string, while stringForKey returns it.
  defaults->setObject(NSString::stringWithUTF8String("not a list").get(), "AppleLanguages");
  EXPECT_EQ(nullptr, defaults->arrayForKey("AppleLanguages"));
  EXPECT_EQ(Text(defaults->stringForKey("AppleLanguages").get()), "not a list");
  // Removing the application's value makes the preferred-language list visible again.
  defaults->removeObjectForKey("AppleLanguages");
  EXPECT_TRUE(defaults->arrayForKey("AppleLanguages"));

  // The baseline is taken after the earlier objects exist, so only Other's value is counted, and
  // ResetAll must release it.
  const long before = macos_test::LiveObjectCount();
  defaults->setObject(NSString::stringWithUTF8String("x").get(), "Other");
  EXPECT_EQ(Text(defaults->objectForKey("Other").get()), "x");
  macos_test::ResetAll();
  EXPECT_EQ(nullptr, defaults->objectForKey("Other"));
  EXPECT_EQ(before, macos_test::LiveObjectCount());
}

TEST_F(SystemInfoTest, LocalTimeZone) {
  struct Case {
    const char* tz;
    const char* expected;
  } cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {":America/New_York", "America/New_York"},
      {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
      {":/usr/share/zoneinfo/Etc/UTC", "Etc/UTC"},
  };
  // Each case drops a leading colon and a leading zoneinfo folder, leaving just the zone name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedEnv tz("TZ", c.tz);
    NSPtr<NSTimeZone> zone = NSTimeZone::localTimeZone();
    ASSERT_TRUE(zone);
    EXPECT_STREQ(c.expected, zone->name()->UTF8String());
  }
  {
    // Without TZ the system's zone: never empty.
    ScopedEnv tz("TZ", nullptr);
    EXPECT_STRNE("", NSTimeZone::localTimeZone()->name()->UTF8String());
  }
  ScopedEnv tz("TZ", "Europe/Berlin");
  // The macos_test override wins over TZ; setting it to an empty name clears it, so TZ applies
  // again.
  macos_test::SetLocalTimeZoneName("Australia/Adelaide");
  EXPECT_STREQ("Australia/Adelaide", NSTimeZone::localTimeZone()->name()->UTF8String());
  macos_test::SetLocalTimeZoneName("");
  EXPECT_STREQ("Europe/Berlin", NSTimeZone::localTimeZone()->name()->UTF8String());
}

TEST_F(SystemInfoTest, CoreFoundationDictionariesRetainAndRelease) {
  MakeKeyConstants();
  // Counted after the key constants exist, so the difference covers only the two dictionaries made
  // here.
  const long before = macos_test::LiveObjectCount();
  CFStringRef key = CFSTR(kIOPrimaryInterface);
  EXPECT_EQ(key, CFSTR("IOPrimaryInterface"));  // one object per text
  CFMutableDictionaryRef inner = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(inner, key, kCFBooleanTrue);
  // IOServiceMatching returns a new mutable dictionary that already holds one entry, which is why
  // the count below is 2 once the property match is added.
  CFMutableDictionaryRef outer = IOServiceMatching("IOEthernetInterface");
  CFDictionarySetValue(outer, CFSTR(kIOPropertyMatchKey), inner);
  CFRelease(inner);  // the outer dictionary keeps it
  EXPECT_EQ(2, CFDictionaryGetCount(outer));
  CFTypeRef got = CFDictionaryGetValue(outer, CFSTR(kIOPropertyMatchKey));
  ASSERT_NE(nullptr, got);
  // The nested value keeps its dictionary type and still holds its one entry.
  EXPECT_EQ(CFDictionaryGetTypeID(), CFGetTypeID(got));
  EXPECT_EQ(kCFBooleanTrue,
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(static_cast<const NSDictionary*>(got)), key));
  CFRelease(outer);
  EXPECT_EQ(before, macos_test::LiveObjectCount());  // both gone
}

TEST_F(SystemInfoTest, InterfacesReadFromAFolderLikeSysClassNet) {
  // lo and tun0, whose type is not 1, are absent from the four results; eth1's unreadable address
  // is kept as an empty address.
  AddLink("lo", "772", "00:00:00:00:00:00", 1, false, false);
  AddLink("ifb0", "1", "de:bc:36:fb:b7:a1", 2, false, false);
  AddLink("wlan0", "1", "aa:bb:cc:dd:ee:01", 3, true, true);
  AddLink("eth1", "1", "not an address", 5, true, false);
  AddLink("eth0", "1", "00:1C:42:ab:cd:ef", 6, true, false);
  AddLink("tun0", "65534", "", 7, false, false);
  macos_test::SetNetworkInterfaceFolder(NetFolder());
  // Links with a device folder come first, ordered by index (wlan0 at 3, eth1 at 5, eth0 at 6),
  // followed by ifb0, which has no device folder.
  std::vector<macos_test::NetworkInterface> got = macos_test::NetworkInterfaces();
  ASSERT_EQ(4u, got.size());
  // Interfaces of a device first, by index; virtual ones after them.
  EXPECT_EQ("wlan0", got[0].name);
  EXPECT_FALSE(got[0].primary);  // wireless
  EXPECT_EQ("eth1", got[1].name);
  EXPECT_TRUE(got[1].primary);   // the first wired one, address or not
  EXPECT_TRUE(got[1].address.empty());
  EXPECT_EQ("eth0", got[2].name);
  EXPECT_FALSE(got[2].primary);
  EXPECT_EQ((std::vector<unsigned char>{0x00, 0x1c, 0x42, 0xab, 0xcd, 0xef}), got[2].address);
  EXPECT_EQ("ifb0", got[3].name);
  EXPECT_FALSE(got[3].primary);
}

// The search for the primary interface's controller address, step by step,
// as the shell makes it.
TEST_F(SystemInfoTest, PrimaryInterfaceAndItsControllerAddress) {
  // Each entry is a name, its address bytes and two flags; the first flag marks en0 as the
  // primary, and the second is the one that the next test shows decides whether a controller
  // parent exists.
  macos_test::SetNetworkInterfaces({
      {"en1", {1, 2, 3, 4, 5, 6}, false, true},
      {"en0", {0x00, 0x1c, 0x42, 0xab, 0xcd, 0xef}, true, true},
  });
  MakeKeyConstants();
  // Both counts are taken after the key constants exist, so they measure only what this search
  // opens and doesn't give back.
  const long handles = macos_test::IOKitHandleCount();
  const long objects = macos_test::LiveObjectCount();

  // The match is an Ethernet class dictionary with a nested property dictionary that asks for the
  // primary interface.
  CFMutableDictionaryRef matching = IOServiceMatching(kIOEthernetInterfaceClass);
  CFMutableDictionaryRef propertyMatch = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(propertyMatch, CFSTR(kIOPrimaryInterface), kCFBooleanTrue);
  CFDictionarySetValue(matching, CFSTR(kIOPropertyMatchKey), propertyMatch);
  // matching now holds propertyMatch; matching itself is handed to IOServiceGetMatchingServices
  // and isn't released here, yet the object count still balances at the end.
  CFRelease(propertyMatch);
  io_iterator_t iterator = IO_OBJECT_NULL;
  ASSERT_EQ(KERN_SUCCESS, IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &iterator));
  // Only en0 has the primary property, so it is the only service found.
  io_object_t service = IOIteratorNext(iterator);
  ASSERT_NE(IO_OBJECT_NULL, service);
  EXPECT_TRUE(IOObjectConformsTo(service, "IONetworkInterface"));
  CFTypeRef name = IORegistryEntryCreateCFProperty(service, CFSTR(kIOBSDNameKey), kCFAllocatorDefault, 0);
  ASSERT_NE(nullptr, name);
  EXPECT_STREQ("en0", static_cast<const NSString*>(name)->UTF8String());
  CFRelease(name);
  io_object_t controller = IO_OBJECT_NULL;
  // The service plane yields the controller, while the device tree plane has no parent for this
  // service.
  ASSERT_EQ(KERN_SUCCESS, IORegistryEntryGetParentEntry(service, kIOServicePlane, &controller));
  EXPECT_EQ(kIOReturnNoDevice, IORegistryEntryGetParentEntry(service, "IODeviceTree", &controller));
  CFTypeRef address =
      IORegistryEntryCreateCFProperty(controller, CFSTR(kIOMACAddress), kCFAllocatorDefault, 0);
  ASSERT_NE(nullptr, address);
  ASSERT_EQ(CFDataGetTypeID(), CFGetTypeID(address));
  CFDataRef data = static_cast<CFDataRef>(static_cast<const NSData*>(address));
  ASSERT_EQ(6, CFDataGetLength(data));
  UInt8 bytes[6] = {};
  // Copies all six bytes; two of them are enough to tell that this is en0's address.
  CFDataGetBytes(data, CFRangeMake(0, 6), bytes);
  EXPECT_EQ(0x1c, bytes[1]);
  EXPECT_EQ(0xef, bytes[5]);
  CFRelease(address);
  EXPECT_EQ(KERN_SUCCESS, IOObjectRelease(controller));
  EXPECT_EQ(KERN_SUCCESS, IOObjectRelease(service));
  EXPECT_EQ(IO_OBJECT_NULL, IOIteratorNext(iterator));  // only one primary
  EXPECT_EQ(KERN_SUCCESS, IOObjectRelease(iterator));
  EXPECT_EQ(kIOReturnBadArgument, IOObjectRelease(iterator));  // already given back

  // Every handle and object opened in this test has been given back.
  EXPECT_EQ(handles, macos_test::IOKitHandleCount());
  EXPECT_EQ(objects, macos_test::LiveObjectCount());
}

TEST_F(SystemInfoTest, InterfacesWithoutControllerOrAddress) {
  macos_test::SetNetworkInterfaces({
      {"en0", {}, true, true},
      {"en2", {}, false, false},
  });
  io_iterator_t iterator = IO_OBJECT_NULL;
  // Without a property match every interface is returned, in the order set: en0 first, then en2.
  ASSERT_EQ(KERN_SUCCESS, IOServiceGetMatchingServices(
                              kIOMasterPortDefault, IOServiceMatching(kIOEthernetInterfaceClass),
                              &iterator));
  io_object_t first = IOIteratorNext(iterator);
  io_object_t parent = IO_OBJECT_NULL;
  ASSERT_EQ(KERN_SUCCESS, IORegistryEntryGetParentEntry(first, kIOServicePlane, &parent));
  // en0 has a controller but no address bytes, so the property is nil rather than empty data.
  EXPECT_EQ(nullptr,
            IORegistryEntryCreateCFProperty(parent, CFSTR(kIOMACAddress), kCFAllocatorDefault, 0));
  io_object_t second = IOIteratorNext(iterator);
  io_object_t none = IO_OBJECT_NULL;
  EXPECT_EQ(kIOReturnNoDevice, IORegistryEntryGetParentEntry(second, kIOServicePlane, &none));
  // A failed parent lookup leaves the output handle null.
  EXPECT_EQ(IO_OBJECT_NULL, none);
  // The parent from IORegistryEntryGetParentEntry is a handle the caller must release, along with
  // both services and the iterator.
  for (io_object_t o : {parent, first, second, iterator}) EXPECT_EQ(KERN_SUCCESS, IOObjectRelease(o));
  // A nil matching dictionary is refused with a bad-argument code.
  EXPECT_EQ(kIOReturnBadArgument, IOServiceGetMatchingServices(kIOMasterPortDefault, nullptr, &iterator));
}

}  // namespace
