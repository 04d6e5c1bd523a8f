/*
 * Emulates part of the Carbon event API inside the process. Handlers installed on the single
 * application target form a chain, and hot keys are registered by key code and modifier pair. Test
 * helpers reserve key combinations, read back registrations and inject hot-key presses. All shared
 * tables live in one mutex-guarded State reached through S(). Dispatch copies the handler list
 * under the lock and then calls handlers with the lock released, passing each a stack CallFrame as
 * its call ref so CallNextEventHandler can resume the chain after it.
 */
#include "macos/Carbon.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "Internal.h"
#include "macos/Testing.h"

// Handlers, hot keys and targets are named by serial numbers dressed as
// pointers: a ref that has ended never points at freed memory, and a
// stale one is recognised and refused.

namespace {

// The only target there is.
EventTargetRef const kApplicationTarget = reinterpret_cast<EventTargetRef>(uintptr_t{1});

// Only these four modifier bits take part in hot-key matching; any other bits are dropped before
// storing or comparing, so cmdKey plus an unrelated flag matches a key registered with cmdKey
// alone.
constexpr uint32_t kModifierMask = cmdKey | shiftKey | optionKey | controlKey;

struct Handler {
  uintptr_t serial = 0;
  EventHandlerProcPtr proc = nullptr;
  std::vector<EventTypeSpec> types;
  void* userData = nullptr;
  bool removed = false;

  // Linear scan of the registered pairs; a handler installed with zero types accepts nothing and
  // is always skipped.
  bool Accepts(uint32_t eventClass, uint32_t kind) const {
    for (const EventTypeSpec& t : types) {
      if (t.eventClass == eventClass && t.eventKind == kind) return true;
    }
    return false;
  }
};

struct HotKey {
  uint32_t keyCode = 0;
  uint32_t modifiers = 0;
  EventHotKeyID id{};
  EventTargetRef target = nullptr;
};

struct State {
  std::mutex mutex;
  // One counter serves both handlers and hot keys, so no serial is issued twice and a ref of one
  // kind never names a live item of the other.
  uintptr_t nextSerial = 1;
  // Most recently installed last; dispatch walks it backwards.
  std::vector<std::shared_ptr<Handler>> handlers;
  std::map<uintptr_t, HotKey> hotKeys;  // by serial: registration order
  // Pairs marked taken through the test hook, stored with modifiers already masked; registration
  // refuses them as if already held.
  std::set<std::pair<uint32_t, uint32_t>> reserved;
};

// Allocated once and never deleted, so the state stays usable even from code running during static
// destruction.
State& S() {
  static auto* state = new State();
  return *state;
}

// One event as handlers see it.
struct Event {
  uint32_t eventClass = 0;
  uint32_t kind = 0;
  std::map<EventParamName, std::pair<EventParamType, std::vector<unsigned char>>> params;
};

// One handler's turn: where the rest of the chain starts, and whether the
// handler already ran it.
struct CallFrame {
  // Points at Deliver's copied chain, which lives for the whole dispatch.
  const std::vector<std::shared_ptr<Handler>>* chain = nullptr;
  size_t next = 0;
  // Set by CallNextEventHandler; a second call from the same handler is refused, and RunChain then
  // returns the handler's own status instead of walking on.
  bool ranRest = false;
};

// Calls, in order from index from, each handler still installed that accepts the event's class and
// kind. The first status other than eventNotHandledErr ends the walk, and so does any status from
// a handler that already ran the rest, so no later handler runs twice. Example: chain A, B, C
// where A returns eventNotHandledErr without calling onward; B runs, and if B returns noErr, C
// never runs.
OSStatus RunChain(const std::vector<std::shared_ptr<Handler>>& chain, size_t from, EventRef ref) {
  auto* event = reinterpret_cast<Event*>(ref);
  for (size_t i = from; i < chain.size(); ++i) {
    const std::shared_ptr<Handler>& h = chain[i];
    {
      std::lock_guard<std::mutex> lock(S().mutex);
      // removed is written under the same mutex, so a handler removed mid-dispatch, even by an
      // earlier handler in this walk, is skipped; the shared_ptr in the copy keeps the object
      // alive meanwhile.
      if (h->removed) continue;
    }
    if (!h->Accepts(event->eventClass, event->kind)) continue;
    CallFrame frame;
    frame.chain = &chain;
    frame.next = i + 1;
    // Called with no lock held, so the handler may install or remove handlers or call onward
    // without deadlock.
    const OSStatus status =
        h->proc(reinterpret_cast<EventHandlerCallRef>(&frame), ref, h->userData);
    if (frame.ranRest || status != eventNotHandledErr) return status;
  }
  return eventNotHandledErr;
}

OSStatus Deliver(Event& event) {
  std::vector<std::shared_ptr<Handler>> chain;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Reversed copy, so the most recently installed handler runs first; handlers installed during
    // this dispatch are not seen by it.
    chain.assign(S().handlers.rbegin(), S().handlers.rend());
  }
  return RunChain(chain, 0, reinterpret_cast<EventRef>(&event));
}

}  // namespace

EventTargetRef GetApplicationEventTarget() { return kApplicationTarget; }

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef) {
  if (outRef) *outRef = nullptr;
  // A null list is accepted only when numTypes is zero.
  if (target != kApplicationTarget || !handler || (numTypes && !list)) return paramErr;
  auto h = std::make_shared<Handler>();
  h->proc = handler;
  h->types.assign(list, list + numTypes);
  h->userData = userData;
  std::lock_guard<std::mutex> lock(S().mutex);
  h->serial = S().nextSerial++;
  S().handlers.push_back(h);
  // The ref carries the serial, not the Handler's address.
  if (outRef) *outRef = reinterpret_cast<EventHandlerRef>(h->serial);
  return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef ref) {
  const auto serial = reinterpret_cast<uintptr_t>(ref);
  std::lock_guard<std::mutex> lock(S().mutex);
  auto& handlers = S().handlers;
  for (auto it = handlers.begin(); it != handlers.end(); ++it) {
    if ((*it)->serial == serial) {
      // A dispatch under way may still hold it: it skips removed handlers.
      (*it)->removed = true;
      handlers.erase(it);
      return noErr;
    }
  }
  // A ref already removed or never issued ends here; since serials are not reused, a stale ref
  // cannot remove a later handler.
  return paramErr;
}

OSStatus CallNextEventHandler(EventHandlerCallRef callRef, EventRef event) {
  auto* frame = reinterpret_cast<CallFrame*>(callRef);
  if (!frame || !event || frame->ranRest) return paramErr;
  frame->ranRest = true;
  // Resumes at the handler after the caller; the caller's own RunChain loop then returns the
  // handler's status because ranRest is set.
  return RunChain(*frame->chain, frame->next, event);
}

uint32_t GetEventClass(EventRef event) {
  // A null event gives 0 rather than failing.
  return event ? reinterpret_cast<Event*>(event)->eventClass : 0;
}

uint32_t GetEventKind(EventRef event) {
  return event ? reinterpret_cast<Event*>(event)->kind : 0;
}

OSStatus GetEventParameter(EventRef ref, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, ByteCount bufferSize,
                           ByteCount* outActualSize, void* outData) {
  if (!ref) return paramErr;
  auto* event = reinterpret_cast<Event*>(ref);
  auto it = event->params.find(name);
  if (it == event->params.end()) return eventParameterNotFoundErr;
  // typeWildCard takes whatever type is stored; any other requested type must match exactly, or
  // the parameter counts as absent.
  if (desiredType != typeWildCard && desiredType != it->second.first)
    return eventParameterNotFoundErr;
  const std::vector<unsigned char>& bytes = it->second.second;
  if (outActualType) *outActualType = it->second.first;
  if (outActualSize) *outActualSize = bytes.size();
  // Size-only query: with no output buffer the call succeeds only if the caller asked for the
  // size.
  if (!outData) return outActualSize ? noErr : paramErr;
  // Fails after size and type are reported: a 4-byte parameter with bufferSize 2 sets
  // *outActualSize to 4 and returns paramErr, copying nothing.
  if (bufferSize < bytes.size()) return paramErr;
  std::memcpy(outData, bytes.data(), bytes.size());
  return noErr;
}

OSStatus RegisterEventHotKey(uint32_t keyCode, uint32_t modifiers, EventHotKeyID hotKeyID,
                             EventTargetRef target, OptionBits, EventHotKeyRef* outRef) {
  if (outRef) *outRef = nullptr;
  if (target != kApplicationTarget || !outRef) return paramErr;
  // Key codes above 127 are refused as invalid.
  if (keyCode > 127) return eventHotKeyInvalidErr;
  const uint32_t mods = modifiers & kModifierMask;
  std::lock_guard<std::mutex> lock(S().mutex);
  // Reserved pairs and existing registrations both give eventHotKeyExistsErr; check and insert
  // share one lock, so two callers cannot both register the same pair.
  if (S().reserved.count({keyCode, mods})) return eventHotKeyExistsErr;
  for (const auto& entry : S().hotKeys) {
    if (entry.second.keyCode == keyCode && entry.second.modifiers == mods)
      return eventHotKeyExistsErr;
  }
  const uintptr_t serial = S().nextSerial++;
  // Keyed by a rising serial, so map order is registration order.
  S().hotKeys[serial] = HotKey{keyCode, mods, hotKeyID, target};
  *outRef = reinterpret_cast<EventHotKeyRef>(serial);
  return noErr;
}

OSStatus UnregisterEventHotKey(EventHotKeyRef ref) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // erase returns the count removed; zero means a stale ref or one that never named a hot key.
  return S().hotKeys.erase(reinterpret_cast<uintptr_t>(ref)) ? noErr : paramErr;
}

// --- Tests -------------------------------------------------------------------------

std::vector<macos_test::HotKeyRecord> macos_test::RegisteredHotKeys() {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::vector<HotKeyRecord> out;
  for (const auto& entry : S().hotKeys)
    out.push_back(HotKeyRecord{entry.second.keyCode, entry.second.modifiers, entry.second.id});
  return out;
}

void macos_test::ReserveHotKey(uint32_t keyCode, uint32_t modifiers) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Masked like registrations so lookups compare like with like.
  S().reserved.insert({keyCode, modifiers & kModifierMask});
}

OSStatus macos_test::PressHotKey(uint32_t keyCode, uint32_t modifiers) {
  EventHotKeyID id{};
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    const uint32_t mods = modifiers & kModifierMask;
    // Registration refuses duplicates, so at most one entry can match the key and masked
    // modifiers.
    auto it = std::find_if(S().hotKeys.begin(), S().hotKeys.end(), [&](const auto& entry) {
      return entry.second.keyCode == keyCode && entry.second.modifiers == mods;
    });
    if (it == S().hotKeys.end()) return eventNotHandledErr;
    // Only the ID is copied out; the lock is dropped before delivery so handlers may register or
    // unregister hot keys.
    id = it->second.id;
  }
  auto deliver = [&](uint32_t kind) {
    Event event;
    event.eventClass = kEventClassKeyboard;
    event.kind = kind;
    std::vector<unsigned char> bytes(sizeof id);
    std::memcpy(bytes.data(), &id, sizeof id);
    event.params[kEventParamDirectObject] = {typeEventHotKeyID, std::move(bytes)};
    return Deliver(event);
  };
  const OSStatus pressed = deliver(kEventHotKeyPressed);
  // Release is always delivered after press and its status ignored; the caller sees only how the
  // press was handled, or eventNotHandledErr when no hot key matched.
  deliver(kEventHotKeyReleased);
  return pressed;
}

size_t macos_test::EventHandlerCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().handlers.size();
}

void macos_internal::ResetHotKeyReservations() {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Clears only test reservations; registered hot keys and handlers stay.
  S().reserved.clear();
}
