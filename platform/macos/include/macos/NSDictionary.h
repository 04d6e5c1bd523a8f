// Key-value tables of objects. Keys are compared with isEqual (and hash),
// as in Cocoa; keys and values are retained by the table.
#pragma once

#include <vector>

#include "macos/NSObject.h"

class NSDictionary : public NSObject {
 public:
  static NSPtr<NSDictionary> dictionary();

  NSUInteger count() const;
  // Valid as long as the entry stays in the table; nil without one.
  NSObject* objectForKey(const NSObject* key) const;
  // In the order the keys were first set.
  std::vector<NSObject*> allKeys() const;

  BOOL isEqual(const NSObject* other) const override;
  NSUInteger hash() const override;

 protected:
  NSDictionary();
  ~NSDictionary() override;

  struct Entry {
    NSPtr<NSObject> key;
    NSPtr<NSObject> value;
  };
  std::vector<Entry> entries_;  // small tables: linear search
};

// Not thread-safe, as in Cocoa: one owner edits it at a time.
class NSMutableDictionary : public NSDictionary {
 public:
  static NSPtr<NSMutableDictionary> dictionary();

  // Replaces the value of an equal key already present. A nil key or value
  // changes nothing (Cocoa raises).
  void setObject(NSObject* value, const NSObject* key);
  void removeObjectForKey(const NSObject* key);
  void removeAllObjects();

 protected:
  NSMutableDictionary();
  ~NSMutableDictionary() override;
};
