// The IOKit registry calls the shell makes to find the primary Ethernet
// interface and the hardware address of its controller.
//
// The registry is a model, built afresh by each IOServiceGetMatchingServices
// from this machine's network interfaces (/sys/class/net) or from what
// macos_test set (see macos_test::SetNetworkInterfaces). It holds, per
// Ethernet-type interface:
//   an IOEthernetInterface with "BSD Name" (string) and "IOPrimaryInterface"
//   (boolean: true for one interface, the first wired one), whose parent in
//   the IOService plane is
//   an IOEthernetController with "IOMACAddress" (data) when the address is
//   known.
//
// Objects are handles, as mach ports are: every handle a call returns is
// owned by the caller, who gives it back with IOObjectRelease. All calls are
// thread-safe.
#pragma once

#include "macos/CoreFoundation.h"

typedef unsigned int mach_port_t;
typedef int kern_return_t;
typedef mach_port_t io_object_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_service_t;
typedef io_object_t io_registry_entry_t;
typedef char io_name_t[128];
typedef UInt32 IOOptionBits;

inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t kIOReturnSuccess = KERN_SUCCESS;
inline constexpr kern_return_t kIOReturnError = static_cast<kern_return_t>(0xe00002bcu);
inline constexpr kern_return_t kIOReturnNoDevice = static_cast<kern_return_t>(0xe00002c0u);
inline constexpr kern_return_t kIOReturnBadArgument = static_cast<kern_return_t>(0xe00002c2u);
inline constexpr kern_return_t kIOReturnNotFound = static_cast<kern_return_t>(0xe00002f0u);

inline constexpr io_object_t IO_OBJECT_NULL = 0;
inline constexpr mach_port_t kIOMasterPortDefault = 0;

// Macros, as the keys are used inside CFSTR().
#define kIOServicePlane "IOService"
#define kIOProviderClassKey "IOProviderClass"
#define kIOPropertyMatchKey "IOPropertyMatch"
#define kIOBSDNameKey "BSD Name"
#define kIOPrimaryInterface "IOPrimaryInterface"
#define kIOMACAddress "IOMACAddress"
#define kIOEthernetInterfaceClass "IOEthernetInterface"
#define kIOEthernetControllerClass "IOEthernetController"
inline constexpr int kIOEthernetAddressSize = 6;

// A +1 matching dictionary with "IOProviderClass" = name; NULL for a null
// name.
CFMutableDictionaryRef IOServiceMatching(const char* name);
// The services that match: of the class named by "IOProviderClass" (or a
// subclass), with every property of the "IOPropertyMatch" dictionary equal,
// and with the "BSD Name" given, if any. Always consumes one reference to
// |matching|. kIOReturnBadArgument for a NULL dictionary or iterator.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);
// The next object (owned by the caller), or IO_OBJECT_NULL at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);
// The parent in the plane (only kIOServicePlane is known); kIOReturnNoDevice
// when the entry has none there.
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t* parent);
// A +1 copy of the property, or NULL.
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);
// Whether the object is of the class or a subclass.
Boolean IOObjectConformsTo(io_object_t object, const char* className);
kern_return_t IOObjectRetain(io_object_t object);
// kIOReturnBadArgument for a handle that is not (or no longer) owned.
kern_return_t IOObjectRelease(io_object_t object);
