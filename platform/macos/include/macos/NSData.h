// Immutable byte buffers.
#pragma once

#include <string>
#include <vector>

#include "macos/NSObject.h"

class NSString;

class NSData : public NSObject {
 public:
  static NSData* alloc();
  NSData* init();
  NSData* initWithBytes(const void* bytes, NSUInteger length);

  static NSPtr<NSData> data();
  static NSPtr<NSData> dataWithBytes(const void* bytes, NSUInteger length);
  // The whole file, or nil when it cannot be opened or read (a missing file,
  // a folder, no permission, anything but a regular file). A nil path gives
  // nil. Files of more than 257 MiB (room for the largest image the image
  // classes decode, 2^26 pixels of four bytes, with its headers) give nil
  // too, having cost no more than that: nothing is read from a file that
  // claims more, and one that claims less but goes on (files under /proc
  // claim 0) is read no further.
  static NSPtr<NSData> dataWithContentsOfFile(const NSString* path);
  static NSPtr<NSData> dataWithContentsOfFile(const std::string& path);

  // Never null, even for empty data. Valid as long as the object lives.
  const void* bytes() const;
  NSUInteger length() const;

  BOOL isEqualToData(const NSData* other) const;
  // Writes the bytes to the file |path| (replacing one there): atomically
  // written beside it and renamed over it, so no reader sees half of it;
  // otherwise in place. NO when it could not be written whole.
  BOOL writeToFile(const std::string& path, BOOL atomically) const;
  BOOL isEqual(const NSObject* other) const override;
  NSUInteger hash() const override;

 protected:
  NSData();
  ~NSData() override;

 private:
  std::vector<unsigned char> bytes_;
};
