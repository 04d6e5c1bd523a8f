/*
 * Keeps process-wide named pasteboards whose contents are a list of typed entries, each with an
 * owner, an optional value and an asked flag. declareTypes and clearContents replace the contents,
 * raise changeCount and tell each former owner once. addTypes adds entries, and the set methods
 * fill values only for declared types. Readers go through valueFor, which asks an entry's owner
 * for data the first time a missing value is read. NSURL travels as a property list of its string
 * and an empty base.
 */
#include "macos/NSPasteboard.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "Internal.h"
#include "macos/NSArray.h"
#include "macos/NSData.h"
#include "macos/NSString.h"
#include "macos/NSURL.h"

NSPasteboardOwner::~NSPasteboardOwner() = default;
void NSPasteboardOwner::pasteboardChangedOwner(NSPasteboard*) {}

// Friend access to the private name and contents, used by the registry and the reset hook.
struct NSPasteboardAccess {
  static NSPasteboard* make(const NSPasteboardName& name) {
    auto* board = new NSPasteboard();
    board->name_ = name;
    return board;
  }
  static void reset(NSPasteboard* board) { board->clearContents(); }
};

namespace {

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

// Never freed: pasteboards live for the process.
std::map<NSPasteboardName, NSPasteboard*>& Boards() {
  static auto* boards = new std::map<NSPasteboardName, NSPasteboard*>();
  return *boards;
}

}  // namespace

NSPasteboard::NSPasteboard() = default;
NSPasteboard::~NSPasteboard() = default;

NSPasteboard* NSPasteboard::pasteboardWithName(const NSPasteboardName& name) {
  std::lock_guard<std::mutex> lock(Mutex());
  // operator[] inserts a null slot for a new name, which the next line fills, so each name maps to
  // one pasteboard for the life of the process.
  NSPasteboard*& board = Boards()[name];
  if (!board) board = NSPasteboardAccess::make(name);
  return board;
}

NSPasteboard* NSPasteboard::generalPasteboard() { return pasteboardWithName(NSGeneralPboard); }

const NSPasteboardName& NSPasteboard::name() const { return name_; }
NSInteger NSPasteboard::changeCount() const { return changeCount_; }

NSInteger NSPasteboard::clearContents() {
  std::vector<Entry> old;
  old.swap(entries_);
  ++changeCount_;
  // Told after the change, so an owner that asks sees the new state.
  std::vector<NSPasteboardOwner*> told;
  for (const Entry& e : old) {
    // An owner of several types is told only once.
    if (e.owner && std::find(told.begin(), told.end(), e.owner) == told.end()) {
      told.push_back(e.owner);
      e.owner->pasteboardChangedOwner(this);
    }
  }
  return changeCount_;
}

NSInteger NSPasteboard::declareTypes(const std::vector<NSPasteboardType>& types,
                                     NSPasteboardOwner* owner) {
  std::vector<Entry> old;
  old.swap(entries_);
  ++changeCount_;
  addTypes(types, owner);
  std::vector<NSPasteboardOwner*> told;
  for (const Entry& e : old) {
    // The new owner is not told it lost the board, even if it owned old entries.
    if (e.owner && e.owner != owner &&
        std::find(told.begin(), told.end(), e.owner) == told.end()) {
      told.push_back(e.owner);
      e.owner->pasteboardChangedOwner(this);
    }
  }
  return changeCount_;
}

NSInteger NSPasteboard::addTypes(const std::vector<NSPasteboardType>& types,
                                 NSPasteboardOwner* owner) {
  for (const NSPasteboardType& type : types) {
    // Re-adding a declared type hands it to the new owner and drops its value, so that owner will
    // be asked again; changeCount does not move.
    if (Entry* e = find(type)) {
      e->owner = owner;
      e->asked = false;
      e->value = nullptr;
    } else {
      entries_.push_back(Entry{type, owner, false, nullptr});
    }
  }
  return changeCount_;
}

std::vector<NSPasteboardType> NSPasteboard::types() const {
  std::vector<NSPasteboardType> out;
  for (const Entry& e : entries_) out.push_back(e.type);
  return out;
}

NSPasteboardType NSPasteboard::availableTypeFromArray(
    const std::vector<NSPasteboardType>& types) const {
  // Types are tried in the caller's order, so the first wanted type present wins. A
  // default-constructed type means none was found.
  for (const NSPasteboardType& type : types) {
    for (const Entry& e : entries_) {
      if (e.type == type) return type;
    }
  }
  return NSPasteboardType();
}

NSPasteboard::Entry* NSPasteboard::find(const NSPasteboardType& type) {
  for (Entry& e : entries_) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

BOOL NSPasteboard::setValue(NSPtr<NSObject> value, const NSPasteboardType& type) {
  Entry* e = find(type);
  // Only types declared earlier can take a value, and null values are refused.
  if (!e || !value) return NO;
  e->value = std::move(value);
  // Marked asked so that a value set directly is never replaced by asking the owner.
  e->asked = true;
  return YES;
}

BOOL NSPasteboard::setData(const NSData* data, const NSPasteboardType& type) {
  if (!data) return NO;
  // Data and strings are stored as copies, so later edits to the caller's object do not reach the
  // board. A property list is shared by reference instead.
  return setValue(NSData::dataWithBytes(data->bytes(), data->length()), type);
}

BOOL NSPasteboard::setString(const NSString* string, const NSPasteboardType& type) {
  if (!string) return NO;
  return setValue(NSString::stringWithUTF8String(string->UTF8String()), type);
}

BOOL NSPasteboard::setString(const std::string& string, const NSPasteboardType& type) {
  return setValue(NSString::stringWithUTF8String(string.c_str()), type);
}

BOOL NSPasteboard::setPropertyList(NSObject* propertyList, const NSPasteboardType& type) {
  return setValue(NSPtr<NSObject>(propertyList), type);
}

NSPtr<NSObject> NSPasteboard::valueFor(const NSPasteboardType& type) {
  NSPtr<NSPasteboard> keep(this);
  Entry* e = find(type);
  if (!e) return nullptr;
  if (!e->value && !e->asked && e->owner) {
    // Set before calling the owner. A read of the same type from inside the callback then returns
    // empty instead of asking again, and an owner that supplies nothing is not asked twice.
    e->asked = true;
    const NSInteger change = changeCount_;
    NSPasteboardOwner* owner = e->owner;
    owner->pasteboardProvideDataForType(this, type);
    // The owner may have replaced the contents meanwhile.
    if (changeCount_ != change) return nullptr;
    // Looked up again because the owner may have added types, which can move entries_ and leave e
    // dangling.
    e = find(type);
    if (!e) return nullptr;
  }
  return e->value;
}

NSPtr<NSData> NSPasteboard::dataForType(const NSPasteboardType& type) {
  NSPtr<NSObject> value = valueFor(type);
  if (auto* data = dynamic_cast<NSData*>(value.get())) return NSPtr<NSData>(data);
  if (auto* string = dynamic_cast<NSString*>(value.get())) {
    const char* text = string->UTF8String();
    // A string reads as its UTF-8 bytes, without the terminating zero.
    return NSData::dataWithBytes(text, std::char_traits<char>::length(text));
  }
  return nullptr;
}

NSPtr<NSString> NSPasteboard::stringForType(const NSPasteboardType& type) {
  NSPtr<NSObject> value = valueFor(type);
  if (auto* string = dynamic_cast<NSString*>(value.get())) return NSPtr<NSString>(string);
  if (auto* data = dynamic_cast<NSData*>(value.get()))
    return NSPtr<NSString>::adopt(NSString::alloc()->initWithData(data, NSUTF8StringEncoding));
  return nullptr;
}

NSPtr<NSObject> NSPasteboard::propertyListForType(const NSPasteboardType& type) {
  return valueFor(type);
}

// --- NSURL on pasteboards ------------------------------------------------------------------

void NSURL::writeToPasteboard(NSPasteboard* pasteboard) const {
  if (!pasteboard) return;
  NSPtr<NSString> text = NSString::stringWithUTF8String(absoluteString().c_str());
  NSPtr<NSString> base = NSString::string();
  NSPtr<NSArray> list = NSArray::arrayWithObjects({text.get(), base.get()});
  pasteboard->setPropertyList(list.get(), NSURLPboardType);
}

NSPtr<NSURL> NSURL::URLFromPasteboard(NSPasteboard* pasteboard) {
  if (!pasteboard) return nullptr;
  NSPtr<NSObject> value = pasteboard->propertyListForType(NSURLPboardType);
  NSObject* first = value.get();
  // Both the array form written above and a bare string are accepted.
  if (auto* list = dynamic_cast<NSArray*>(first)) first = list->firstObject();
  auto* text = dynamic_cast<NSString*>(first);
  return text ? URLWithString(text) : nullptr;
}

void macos_internal::ResetPasteboards() {
  std::vector<NSPasteboard*> boards;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    // Copied under the lock and cleared outside it, so owner callbacks run without the registry
    // mutex held.
    for (auto& entry : Boards()) boards.push_back(entry.second);
  }
  for (NSPasteboard* board : boards) NSPasteboardAccess::reset(board);
}
