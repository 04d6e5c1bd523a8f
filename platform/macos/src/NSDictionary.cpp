/*
 * Maps keys to values in a vector of retained pairs kept in insertion order, matched by isEqual
 * with a linear scan. The mutable subclass replaces a value in place when its key is already
 * present, so no two entries hold equal keys.
 */
#include "macos/NSDictionary.h"

NSDictionary::NSDictionary() = default;
NSDictionary::~NSDictionary() = default;

NSPtr<NSDictionary> NSDictionary::dictionary() {
  return NSPtr<NSDictionary>::adopt(new NSDictionary());
}

NSUInteger NSDictionary::count() const { return entries_.size(); }

NSObject* NSDictionary::objectForKey(const NSObject* key) const {
  if (!key) return nullptr;
  for (const Entry& entry : entries_) {
    // Returns a pointer the dictionary still owns; the caller does not get a reference.
    if (entry.key->isEqual(key)) return entry.value.get();
  }
  return nullptr;
}

std::vector<NSObject*> NSDictionary::allKeys() const {
  std::vector<NSObject*> keys;
  keys.reserve(entries_.size());
  for (const Entry& entry : entries_) keys.push_back(entry.key.get());
  return keys;
}

BOOL NSDictionary::isEqual(const NSObject* other) const {
  const auto* table = dynamic_cast<const NSDictionary*>(other);
  if (!table || table->entries_.size() != entries_.size()) return NO;
  for (const Entry& entry : entries_) {
    NSObject* value = table->objectForKey(entry.key.get());
    if (!value || !entry.value->isEqual(value)) return NO;
  }
  return YES;
}

// Only the count is hashed, which stays consistent with isEqual because equal dictionaries have
// equal counts.
NSUInteger NSDictionary::hash() const { return entries_.size(); }

NSMutableDictionary::NSMutableDictionary() = default;
NSMutableDictionary::~NSMutableDictionary() = default;

NSPtr<NSMutableDictionary> NSMutableDictionary::dictionary() {
  return NSPtr<NSMutableDictionary>::adopt(new NSMutableDictionary());
}

void NSMutableDictionary::setObject(NSObject* value, const NSObject* key) {
  // A nil value or nil key is ignored.
  if (!value || !key) return;
  for (Entry& entry : entries_) {
    // An equal key keeps the first key object and its position; only the value changes.
    if (entry.key->isEqual(key)) {
      entry.value.reset(value);
      return;
    }
  }
  // The key is retained, not copied: the layer's keys are immutable.
  entries_.push_back(Entry{NSPtr<NSObject>(const_cast<NSObject*>(key)), NSPtr<NSObject>(value)});
}

void NSMutableDictionary::removeObjectForKey(const NSObject* key) {
  if (!key) return;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key->isEqual(key)) {
      entries_.erase(it);
      return;
    }
  }
}

void NSMutableDictionary::removeAllObjects() { entries_.clear(); }
