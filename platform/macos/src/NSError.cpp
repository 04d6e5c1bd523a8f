/*
 * Provides error objects that carry a domain, a code, a description string and an optional
 * underlying error. The description and the underlying error are held by manual retain and
 * release: initWithDomain swaps them in, and dealloc lets them go.
 */
#include "macos/NSError.h"

#include "macos/NSString.h"

const NSErrorDomain NSCocoaErrorDomain = "NSCocoaErrorDomain";
const NSErrorDomain NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

NSError* NSError::alloc() { return new NSError(); }
NSError::NSError() = default;
NSError::~NSError() = default;

NSError* NSError::initWithDomain(const NSErrorDomain& domain, NSInteger code,
                                 const std::string& localizedDescription, NSError* underlying) {
  domain_ = domain;
  code_ = code;
  std::string text = localizedDescription;
  // An empty description becomes a generic sentence built from the domain and code; for example,
  // NSPOSIXErrorDomain with code 2 ends in "(NSPOSIXErrorDomain error 2.)".
  if (text.empty()) {
    text =
        "The operation couldn't be completed. (" + domain + " error " + std::to_string(code) + ".)";
  }
  NSPtr<NSString> s = NSString::stringWithUTF8String(text.c_str());
  // Text that is not valid UTF-8 gives nil, so a fixed sentence takes its place and the
  // description is never nil.
  if (!s) s = NSString::stringWithUTF8String("The operation couldn't be completed.");
  NSString* old = description_;
  description_ = s.detach();
  if (old) old->release();
  // The new underlying error is retained before the old one is released, so passing the same error
  // a second time does not free it.
  if (underlying) underlying->retain();
  if (underlying_) underlying_->release();
  underlying_ = underlying;
  return this;
}

NSPtr<NSError> NSError::errorWithDomain(const NSErrorDomain& domain, NSInteger code,
                                        const std::string& localizedDescription,
                                        NSError* underlying) {
  // alloc returns the object's first reference, and adopt hands it to the caller.
  return NSPtr<NSError>::adopt(
      alloc()->initWithDomain(domain, code, localizedDescription, underlying));
}

const NSErrorDomain& NSError::domain() const { return domain_; }
NSInteger NSError::code() const { return code_; }
NSString* NSError::localizedDescription() const { return description_; }
NSError* NSError::underlyingError() const { return underlying_; }

void NSError::dealloc() {
  if (description_) description_->release();
  description_ = nullptr;
  if (underlying_) underlying_->release();
  underlying_ = nullptr;
  NSObject::dealloc();
}
