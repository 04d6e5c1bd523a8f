// Pasteboards and their type names. A writer declares types with an owner
// that provides each type's data only when a reader first asks for it
// (lazily), or sets the data at once. The drag pasteboard carries what is
// dragged. Main thread only, as in AppKit.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "macos/NSObject.h"

class NSData;
class NSString;

typedef std::string NSPasteboardType;
typedef std::string NSPasteboardName;

inline const NSPasteboardType NSPasteboardTypeString = "public.utf8-plain-text";
inline const NSPasteboardType NSPasteboardTypeFileURL = "public.file-url";
inline const NSPasteboardType NSPasteboardTypeURL = "public.url";
inline const NSPasteboardType NSPasteboardTypePNG = "public.png";
inline const NSPasteboardType NSPasteboardTypeTIFF = "public.tiff";
inline const NSPasteboardType NSPasteboardTypeHTML = "public.html";
// The older names.
inline const NSPasteboardType NSStringPboardType = "NSStringPboardType";
inline const NSPasteboardType NSFilenamesPboardType = "NSFilenamesPboardType";
inline const NSPasteboardType NSURLPboardType = "Apple URL pasteboard type";
// Files a drag source promises to write where they are dropped; the
// property list is an array of the files' type identifiers.
inline const NSPasteboardType NSFilesPromisePboardType = "Apple files promise pasteboard type";

inline const NSPasteboardName NSGeneralPboard = "Apple CFPasteboard general";
inline const NSPasteboardName NSDragPboard = "Apple CFPasteboard drag";

class NSPasteboard;

// Cocoa's informal owner protocol: the object named in declareTypes or
// addTypes writes a type's data (setData, setString, setPropertyList) when
// a reader first asks for it.
class NSPasteboardOwner {
 public:
  virtual ~NSPasteboardOwner();
  virtual void pasteboardProvideDataForType(NSPasteboard* sender, const NSPasteboardType& type) = 0;
  // The pasteboard's contents were replaced: the owner's promises are gone.
  virtual void pasteboardChangedOwner(NSPasteboard* sender);
};

class NSPasteboard : public NSObject {
 public:
  // One pasteboard per name, made on first request and kept for the life of
  // the process (not retained for the caller).
  static NSPasteboard* pasteboardWithName(const NSPasteboardName& name);
  static NSPasteboard* generalPasteboard();

  const NSPasteboardName& name() const;
  // Grows with every declareTypes and clearContents.
  NSInteger changeCount() const;

  // Empties the pasteboard, then declares |types| (duplicates dropped,
  // order kept) with |owner| as their provider; nil: the writer sets the
  // data itself. The owner is not retained, as in Cocoa: it must stay
  // alive while its data is promised, or end the promise with
  // clearContents. The previous owner, if another, is told
  // pasteboardChangedOwner. Answers the new change count.
  NSInteger declareTypes(const std::vector<NSPasteboardType>& types, NSPasteboardOwner* owner);
  // Declares more types (a type already there gets the new owner and loses
  // its data). Answers the change count.
  NSInteger addTypes(const std::vector<NSPasteboardType>& types, NSPasteboardOwner* owner);
  // Empties the pasteboard. Answers the new change count.
  NSInteger clearContents();

  // In the order declared.
  std::vector<NSPasteboardType> types() const;
  // The first of |types| the pasteboard holds; empty for none.
  NSPasteboardType availableTypeFromArray(const std::vector<NSPasteboardType>& types) const;

  // Writing a type's data: NO for a type that is not declared.
  BOOL setData(const NSData* data, const NSPasteboardType& type);
  BOOL setString(const NSString* string, const NSPasteboardType& type);
  BOOL setString(const std::string& string, const NSPasteboardType& type);
  // An NSString, NSNumber, NSData, NSArray or NSDictionary of those (kept,
  // not copied: do not change it afterwards).
  BOOL setPropertyList(NSObject* propertyList, const NSPasteboardType& type);

  // Reading: a declared type without data yet is asked of its owner first
  // (once per declaration). nil when the type is not declared or its data
  // never came, or (for a string) is not UTF-8 text. A string or property
  // list reads as data in its UTF-8 text form (a property list: only a
  // string).
  NSPtr<NSData> dataForType(const NSPasteboardType& type);
  NSPtr<NSString> stringForType(const NSPasteboardType& type);
  NSPtr<NSObject> propertyListForType(const NSPasteboardType& type);

 protected:
  NSPasteboard();
  ~NSPasteboard() override;

 private:
  friend struct NSPasteboardAccess;

  struct Entry {
    NSPasteboardType type;
    NSPasteboardOwner* owner = nullptr;
    bool asked = false;
    NSPtr<NSObject> value;  // NSData, NSString or a property list
  };
  Entry* find(const NSPasteboardType& type);
  // The entry, asking its owner for the data when it has none yet.
  NSPtr<NSObject> valueFor(const NSPasteboardType& type);
  BOOL setValue(NSPtr<NSObject> value, const NSPasteboardType& type);

  NSPasteboardName name_;
  NSInteger changeCount_ = 0;
  std::vector<Entry> entries_;
};
