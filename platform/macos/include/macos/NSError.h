// Errors as Foundation reports them: a domain, a code and a sentence for
// people. Immutable, so safe to share between threads.
#pragma once

#include <string>

#include "macos/NSObject.h"

class NSString;

typedef std::string NSErrorDomain;

// Codes are Foundation's own (the values below).
extern const NSErrorDomain NSCocoaErrorDomain;
// Codes are errno values.
extern const NSErrorDomain NSPOSIXErrorDomain;

enum : NSInteger {
  NSFileNoSuchFileError = 4,
  NSFileLockingError = 255,
  NSFileReadUnknownError = 256,
  NSFileReadNoPermissionError = 257,
  NSFileReadInvalidFileNameError = 258,
  NSFileReadNoSuchFileError = 260,
  NSFileWriteUnknownError = 512,
  NSFileWriteNoPermissionError = 513,
  NSFileWriteInvalidFileNameError = 514,
  NSFileWriteFileExistsError = 516,
  NSFileWriteOutOfSpaceError = 640,
  NSFileWriteVolumeReadOnlyError = 642,
};

class NSError : public NSObject {
 public:
  static NSError* alloc();
  // An empty description is replaced by one made from the domain and code.
  // underlying (may be nil) is retained; Cocoa keeps it in the user info
  // under NSUnderlyingErrorKey.
  NSError* initWithDomain(const NSErrorDomain& domain, NSInteger code,
                          const std::string& localizedDescription, NSError* underlying = nullptr);
  static NSPtr<NSError> errorWithDomain(const NSErrorDomain& domain, NSInteger code,
                                        const std::string& localizedDescription,
                                        NSError* underlying = nullptr);

  const NSErrorDomain& domain() const;
  NSInteger code() const;
  // Never nil.
  NSString* localizedDescription() const;
  // The lower-level error this one comes from (for file errors, the POSIX
  // error), or nil.
  NSError* underlyingError() const;

 protected:
  NSError();
  ~NSError() override;
  void dealloc() override;

 private:
  NSErrorDomain domain_;
  NSInteger code_ = 0;
  NSString* description_ = nullptr;  // retained
  NSError* underlying_ = nullptr;    // retained
};
