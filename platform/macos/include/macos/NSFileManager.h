// The file system, for real: every call acts on the machine's files at once.
// The manager keeps no state, so it may be used from any thread (two threads
// working on the same files still race as they would with any file API).
//
// Paths are UTF-8; a relative path is taken against the current folder.
// Failing calls answer NO (or nothing) and, when `error` is not null, store
// an NSError of NSCocoaErrorDomain there whose underlyingError is the POSIX
// error; on success `error` is left alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "macos/NSError.h"
#include "macos/NSObject.h"
#include "macos/NSString.h"

typedef std::string NSFileAttributeType;
extern const NSFileAttributeType NSFileTypeDirectory;
extern const NSFileAttributeType NSFileTypeRegular;
extern const NSFileAttributeType NSFileTypeSymbolicLink;
extern const NSFileAttributeType NSFileTypeSocket;
extern const NSFileAttributeType NSFileTypeCharacterSpecial;
extern const NSFileAttributeType NSFileTypeBlockSpecial;
extern const NSFileAttributeType NSFileTypeUnknown;

// The attribute dictionary of Cocoa as a structure, with the keys we use.
struct NSFileAttributes {
  NSFileAttributeType fileType = NSFileTypeUnknown;  // NSFileType
  unsigned long long fileSize = 0;                   // NSFileSize, in bytes
  NSUInteger posixPermissions = 0;                   // NSFilePosixPermissions, e.g. 0755
  // NSFileModificationDate, in seconds since 1 January 1970 (Cocoa gives an
  // NSDate).
  double modificationDate = 0;
  NSUInteger referenceCount = 0;  // NSFileReferenceCount
};

class NSFileManager : public NSObject {
 public:
  // Made when the library loads; never freed.
  static NSFileManager* defaultManager();

  // Follows a symbolic link at the end of the path, as Cocoa does: a link to
  // nothing does not exist. isDirectory (optional) says whether the item is
  // a folder.
  BOOL fileExistsAtPath(const std::string& path) const;
  BOOL fileExistsAtPath(const std::string& path, BOOL* isDirectory) const;
  BOOL fileExistsAtPath(const NSString* path) const;
  BOOL fileExistsAtPath(const NSString* path, BOOL* isDirectory) const;

  // Removes a file, a symbolic link (the link, not what it points to) or a
  // folder with everything in it. Symbolic links inside the folder are
  // removed as links and never followed, even when something swaps a folder
  // for a link while the removal runs, so nothing outside the tree is
  // touched. Stops at the first item it cannot remove and answers NO (the
  // items removed before stay removed). A missing path answers NO with
  // NSFileNoSuchFileError.
  BOOL removeItemAtPath(const std::string& path, NSPtr<NSError>* error) const;
  BOOL removeItemAtPath(const NSString* path, NSPtr<NSError>* error) const;

  // Makes the folder. Without intermediate directories the parent must
  // exist (else NSFileNoSuchFileError) and the folder must not
  // (NSFileWriteFileExistsError); with them, missing parents are made too
  // and an existing folder is success. attributes may be null; otherwise its
  // posixPermissions are given to the folders made (not filtered by the
  // umask), and its other fields are ignored.
  BOOL createDirectoryAtPath(const std::string& path, BOOL withIntermediateDirectories,
                             const NSFileAttributes* attributes, NSPtr<NSError>* error) const;
  BOOL createDirectoryAtPath(const NSString* path, BOOL withIntermediateDirectories,
                             const NSFileAttributes* attributes, NSPtr<NSError>* error) const;

  // The names in the folder (not "." or ".."), sorted by their bytes (Cocoa
  // promises no order). Empty, with the error, when the folder cannot be
  // read: NSFileReadNoSuchFileError for a missing path.
  std::vector<std::string> contentsOfDirectoryAtPath(const std::string& path,
                                                     NSPtr<NSError>* error) const;
  std::vector<std::string> contentsOfDirectoryAtPath(const NSString* path,
                                                     NSPtr<NSError>* error) const;

  // Copies a file, a link (as a link) or a whole folder tree (links inside
  // copied as links) to dst, keeping permission bits. dst must not exist
  // (NSFileWriteFileExistsError); a missing src gives
  // NSFileReadNoSuchFileError. A copy that fails half-way leaves what it made.
  BOOL copyItemAtPath(const std::string& src, const std::string& dst, NSPtr<NSError>* error) const;
  BOOL copyItemAtPath(const NSString* src, const NSString* dst, NSPtr<NSError>* error) const;

  // Renames src to dst; across file systems, copies and then removes src.
  // dst must not exist (NSFileWriteFileExistsError); a missing src gives
  // NSFileNoSuchFileError.
  BOOL moveItemAtPath(const std::string& src, const std::string& dst, NSPtr<NSError>* error) const;
  BOOL moveItemAtPath(const NSString* src, const NSString* dst, NSPtr<NSError>* error) const;

  // The item itself (a link is described, not followed). Nothing, with the
  // error, when it cannot be read: NSFileReadNoSuchFileError for a missing
  // path.
  std::optional<NSFileAttributes> attributesOfItemAtPath(const std::string& path,
                                                         NSPtr<NSError>* error) const;
  std::optional<NSFileAttributes> attributesOfItemAtPath(const NSString* path,
                                                         NSPtr<NSError>* error) const;

 protected:
  NSFileManager();
  ~NSFileManager() override;
};
