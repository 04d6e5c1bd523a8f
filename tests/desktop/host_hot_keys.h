// The host application's own hot keys, registered beside the shell's.
#ifndef PONTIS_TESTS_DESKTOP_HOST_HOT_KEYS_H_
#define PONTIS_TESTS_DESKTOP_HOST_HOT_KEYS_H_

#include <cstdint>
#include <vector>

#include "macos/Carbon.h"

namespace desktop_test {

constexpr OSType kHostSignature = MacFourCharCode('H', 'o', 's', 't');

// The host's hot-key handler: a well-behaved host takes its own keys only,
// noting their ids in |data| (a std::vector<uint32_t>).
inline OSStatus HostHandler(EventHandlerCallRef, EventRef event, void* data) {
  EventHotKeyID id{};
  GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id, nullptr,
                    &id);
  if (id.signature != kHostSignature) return eventNotHandledErr;
  static_cast<std::vector<uint32_t>*>(data)->push_back(id.id);
  return noErr;
}

}  // namespace desktop_test

#endif  // PONTIS_TESTS_DESKTOP_HOST_HOT_KEYS_H_
