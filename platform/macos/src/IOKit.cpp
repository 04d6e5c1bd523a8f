/*
 * Answers IOKit registry calls from a list of network interfaces, which comes either from values
 * set through macos_test or from reading a folder laid out like /sys/class/net. Each matching call
 * builds fresh Ethernet interface entries, and each entry can have a controller parent that holds
 * the MAC address. Every object handed out is an integer handle, mapped under one mutex to a
 * reference-counted NSObject, and the mapping is dropped when its count reaches zero. Callers
 * match with IOServiceMatching and IOServiceGetMatchingServices, walk the results with
 * IOIteratorNext, climb to the controller and read properties; each returned handle needs its own
 * release.
 */
#include "macos/IOKit.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Internal.h"
#include "macos/Testing.h"

namespace {

// A registry node; conformsTo searches the whole class chain, so an interface entry also conforms
// to IONetworkInterface and IOService.
class RegistryEntry : public NSObject {
 public:
  static NSPtr<RegistryEntry> make(std::vector<std::string> classes) {
    NSPtr<RegistryEntry> entry = NSPtr<RegistryEntry>::adopt(new RegistryEntry());
    entry->classes = std::move(classes);
    entry->properties = NSMutableDictionary::dictionary();
    return entry;
  }
  bool conformsTo(const std::string& name) const {
    return std::find(classes.begin(), classes.end(), name) != classes.end();
  }

  std::vector<std::string> classes;  // the class first, then its ancestors
  NSPtr<NSMutableDictionary> properties;
  NSPtr<RegistryEntry> parent;  // in the IOService plane

 private:
  RegistryEntry() = default;
};

// Results of one matching call; next is the index of the entry to hand out, advanced once per
// IOIteratorNext.
class Iterator : public NSObject {
 public:
  static NSPtr<Iterator> make() { return NSPtr<Iterator>::adopt(new Iterator()); }
  std::vector<NSPtr<RegistryEntry>> entries;
  size_t next = 0;  // guarded by the handle mutex

 private:
  Iterator() = default;
};

struct Handle {
  NSPtr<NSObject> object;
  // The count starts at 1 for the handle returned to the caller.
  long references = 1;
};

std::mutex g_mutex;  // guards everything below
std::map<io_object_t, Handle>& Handles() {
  static auto* handles = new std::map<io_object_t, Handle>();
  return *handles;
}
// Handles count up from here; if the counter wraps to IO_OBJECT_NULL it restarts at this value, so
// null is never handed out.
io_object_t g_nextHandle = 0x1003;
// When set, it is used instead of reading any folder.
std::optional<std::vector<macos_test::NetworkInterface>> g_interfaces;
std::string g_folder;  // empty: /sys/class/net

// Caller must hold g_mutex. Each call makes a new handle even for an object already mapped, so one
// entry can be reachable through several handles with separate counts.
io_object_t AddHandleLocked(NSPtr<NSObject> object) {
  io_object_t handle = g_nextHandle++;
  if (g_nextHandle == IO_OBJECT_NULL) g_nextHandle = 0x1003;
  Handles()[handle] = Handle{std::move(object), 1};
  return handle;
}

NSPtr<NSObject> FindLocked(io_object_t handle) {
  auto it = Handles().find(handle);
  return it == Handles().end() ? nullptr : it->second.object;
}

// Keeps only the first line and strips trailing newline, carriage return and space characters; a
// missing file gives an empty string.
std::string ReadLine(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

// "02:fc:00:00:00:01" -> six bytes; empty for anything else.
std::vector<unsigned char> ParseAddress(const std::string& text) {
  std::vector<unsigned char> bytes;
  if (text.size() != 17) return {};
  // i takes the values 0, 3, …, 15; each pair starts there, and the character after it must be a
  // colon, except after the last pair.
  for (size_t i = 0; i < 17; i += 3) {
    if (i + 2 < 17 && text[i + 2] != ':') return {};
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const long value = std::strtol(pair.c_str(), &end, 16);
    // strtol must consume both characters and the first must be a hex digit, which refuses the
    // signs and leading spaces strtol would otherwise accept.
    if (!end || *end || !isxdigit(static_cast<unsigned char>(pair[0]))) return {};
    bytes.push_back(static_cast<unsigned char>(value));
  }
  return bytes;
}

}  // namespace

// An unreadable folder gives an empty list, because this form of directory_iterator reports
// through the error code instead of throwing.
std::vector<macos_test::NetworkInterface> macos_internal::ReadNetworkInterfaces(
    const std::string& folder) {
  struct Found {
    macos_test::NetworkInterface interface;
    bool physical = false;
    bool wireless = false;
    long index = 0;
  };
  std::vector<Found> found;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    const std::filesystem::path path = item.path();
    // Only Ethernet-type links (ARPHRD_ETHER); the loopback is 772.
    if (ReadLine(path / "type") != "1") continue;
    Found f;
    f.interface.name = path.filename().string();
    f.interface.address = ParseAddress(ReadLine(path / "address"));
    // A device link marks hardware, and wireless or phy80211 marks a wireless link; filesystem
    // errors count as absent.
    f.physical = std::filesystem::exists(path / "device", error);
    f.wireless = std::filesystem::exists(path / "wireless", error) ||
                 std::filesystem::exists(path / "phy80211", error);
    // A missing or non-numeric ifindex becomes 0 and sorts first within its group.
    f.index = std::strtol(ReadLine(path / "ifindex").c_str(), nullptr, 10);
    found.push_back(std::move(f));
  }
  // Interfaces of a device before virtual ones, then in the kernel's order.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.physical != b.physical) return a.physical;
    if (a.index != b.index) return a.index < b.index;
    return a.interface.name < b.interface.name;
  });
  std::vector<macos_test::NetworkInterface> interfaces;
  bool primaryChosen = false;
  // Primary goes to the first wired interface in sorted order; if every interface is wireless,
  // none is primary.
  for (Found& f : found) {
    if (!primaryChosen && !f.wireless) {
      f.interface.primary = true;
      primaryChosen = true;
    }
    interfaces.push_back(std::move(f.interface));
  }
  return interfaces;
}

namespace {

// Caller must hold g_mutex; interfaces set directly win over the folder, and an empty folder
// setting means the system path.
std::vector<macos_test::NetworkInterface> CurrentInterfacesLocked() {
  if (g_interfaces) return *g_interfaces;
  return macos_internal::ReadNetworkInterfaces(g_folder.empty() ? "/sys/class/net" : g_folder);
}

// Makes new entries on every call, so handles from different matching calls never share an entry;
// a controller parent is made only when hasController is set, and it carries the MAC address only
// when one is known.
std::vector<NSPtr<RegistryEntry>> BuildRegistry(
    const std::vector<macos_test::NetworkInterface>& interfaces) {
  std::vector<NSPtr<RegistryEntry>> entries;
  for (const auto& i : interfaces) {
    NSPtr<RegistryEntry> interface =
        RegistryEntry::make({kIOEthernetInterfaceClass, "IONetworkInterface", "IOService"});
    interface->properties->setObject(NSString::stringWithUTF8String(i.name.c_str()).get(),
                                     CFSTR(kIOBSDNameKey));
    interface->properties->setObject(NSNumber::numberWithBool(i.primary).get(),
                                     CFSTR(kIOPrimaryInterface));
    if (i.hasController) {
      NSPtr<RegistryEntry> controller =
          RegistryEntry::make({kIOEthernetControllerClass, "IONetworkController", "IOService"});
      if (!i.address.empty()) {
        controller->properties->setObject(
            NSData::dataWithBytes(i.address.data(), i.address.size()).get(),
            CFSTR(kIOMACAddress));
      }
      interface->parent = controller;
    }
    entries.push_back(interface);
  }
  return entries;
}

// Every criterion present must hold: the provider class through the class chain, the BSD name by
// equality, and each key of the property dictionary. A property-match value that is not a
// dictionary matches nothing.
bool Matches(const RegistryEntry& entry, const NSDictionary* matching) {
  if (auto* name = dynamic_cast<NSString*>(matching->objectForKey(CFSTR(kIOProviderClassKey)))) {
    if (!entry.conformsTo(name->UTF8String())) return false;
  }
  if (NSObject* bsd = matching->objectForKey(CFSTR(kIOBSDNameKey))) {
    NSObject* own = entry.properties->objectForKey(CFSTR(kIOBSDNameKey));
    if (!own || !own->isEqual(bsd)) return false;
  }
  if (NSObject* value = matching->objectForKey(CFSTR(kIOPropertyMatchKey))) {
    auto* wanted = dynamic_cast<NSDictionary*>(value);
    if (!wanted) return false;
    for (NSObject* key : wanted->allKeys()) {
      NSObject* own = entry.properties->objectForKey(key);
      if (!own || !own->isEqual(wanted->objectForKey(key))) return false;
    }
  }
  return true;
}

}  // namespace

CFMutableDictionaryRef IOServiceMatching(const char* name) {
  // A null name gives null; otherwise the caller owns a new dictionary holding only the provider
  // class.
  if (!name) return nullptr;
  CFMutableDictionaryRef matching = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  matching->setObject(NSString::stringWithUTF8String(name).get(), CFSTR(kIOProviderClassKey));
  return matching;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
  if (!matching) return kIOReturnBadArgument;
  // The dictionary is consumed on every path.
  NSPtr<NSDictionary> owned = NSPtr<NSDictionary>::adopt(const_cast<NSDictionary*>(matching));
  if (!existing) return kIOReturnBadArgument;
  // Interfaces are read under the lock, but matching runs unlocked on this private copy; the lock
  // is taken again only to register the iterator's handle.
  std::vector<macos_test::NetworkInterface> interfaces;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    interfaces = CurrentInterfacesLocked();
  }
  NSPtr<Iterator> iterator = Iterator::make();
  for (const NSPtr<RegistryEntry>& entry : BuildRegistry(interfaces)) {
    if (Matches(*entry, owned.get())) iterator->entries.push_back(entry);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  *existing = AddHandleLocked(iterator);
  return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A handle that is unknown or not an iterator ends iteration the same way as an exhausted one.
  auto* iterator = dynamic_cast<Iterator*>(FindLocked(handle).get());
  if (!iterator || iterator->next >= iterator->entries.size()) return IO_OBJECT_NULL;
  // Each result is a new handle the caller must release; the iterator keeps its own reference to
  // the entry.
  return AddHandleLocked(iterator->entries[iterator->next++]);
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t handle, const io_name_t plane,
                                            io_registry_entry_t* parent) {
  if (!plane || !parent) return kIOReturnBadArgument;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* entry = dynamic_cast<RegistryEntry*>(FindLocked(handle).get());
  if (!entry) return kIOReturnBadArgument;
  // Only the IOService plane has parents; a valid entry without one, or any other plane, reports
  // no device.
  if (std::string(plane) != kIOServicePlane || !entry->parent) return kIOReturnNoDevice;
  *parent = AddHandleLocked(entry->parent);
  return KERN_SUCCESS;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t handle, CFStringRef key,
                                          CFAllocatorRef, IOOptionBits) {
  if (!key) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* entry = dynamic_cast<RegistryEntry*>(FindLocked(handle).get());
  if (!entry) return nullptr;
  NSObject* value = entry->properties->objectForKey(key);
  // Retained under the Create rule, so the caller must release the value.
  return value ? value->retain() : nullptr;
}

Boolean IOObjectConformsTo(io_object_t handle, const char* className) {
  if (!className) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* entry = dynamic_cast<RegistryEntry*>(FindLocked(handle).get());
  // Unknown handles and iterators conform to nothing.
  return entry && entry->conformsTo(className);
}

kern_return_t IOObjectRetain(io_object_t handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Handles().find(handle);
  if (it == Handles().end()) return kIOReturnBadArgument;
  ++it->second.references;
  return KERN_SUCCESS;
}

kern_return_t IOObjectRelease(io_object_t handle) {
  // Locals are destroyed in reverse order, so this outlives the guard, and the object's teardown
  // runs after g_mutex is unlocked.
  NSPtr<NSObject> last;  // released after the lock
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Handles().find(handle);
  if (it == Handles().end()) return kIOReturnBadArgument;
  // The mapping is erased only when the count reaches zero, so each IOObjectRetain needs a
  // matching release.
  if (--it->second.references == 0) {
    last = std::move(it->second.object);
    Handles().erase(it);
  }
  return KERN_SUCCESS;
}

void macos_test::SetNetworkInterfaces(const std::vector<NetworkInterface>& interfaces) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Later lookups use this list until SetNetworkInterfaceFolder or ResetNetworkInterfaces clears
  // it; existing handles keep the entries they already have.
  g_interfaces = interfaces;
}

void macos_test::SetNetworkInterfaceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_interfaces.reset();
  g_folder = folder;
}

void macos_test::ResetNetworkInterfaces() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_interfaces.reset();
  g_folder.clear();
}

std::vector<macos_test::NetworkInterface> macos_test::NetworkInterfaces() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return CurrentInterfacesLocked();
}

long macos_test::IOKitHandleCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Counts live handles, iterators included, so a caller can check that every handle was released.
  return static_cast<long>(Handles().size());
}
