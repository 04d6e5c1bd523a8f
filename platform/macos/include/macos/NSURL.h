// URLs, checked against the characters and structure of RFC 3986.
#pragma once

#include <string>

#include "macos/NSObject.h"

class NSPasteboard;
class NSString;

class NSURL : public NSObject {
 public:
  static NSURL* alloc();
  // Releases the object and returns nil when the text is not a well-formed
  // URL (see URLWithString).
  NSURL* initWithString(const NSString* text);
  NSURL* initFileURLWithPath(const std::string& path);

  // nil for nil or empty text, and for text that is not a well-formed URL
  // reference: a character outside RFC 3986's set (space, controls,
  // non-ASCII, " < > \ ^ ` { | }), a '%' not followed by two hex digits, a
  // malformed scheme or port, '[' ']' outside a bracketed host, or a second
  // '#'. Relative references (no scheme) are accepted.
  static NSPtr<NSURL> URLWithString(const NSString* text);
  static NSPtr<NSURL> URLWithString(const std::string& text);

  // A file: URL for the path, made absolute against the current folder and
  // percent-escaped; a path naming an existing folder gets a trailing '/'.
  // nil for an empty path.
  static NSPtr<NSURL> fileURLWithPath(const NSString* path);
  static NSPtr<NSURL> fileURLWithPath(const std::string& path);
  // The same, but the trailing '/' follows isDirectory instead of the file
  // system.
  static NSPtr<NSURL> fileURLWithPath(const std::string& path, BOOL isDirectory);
  static NSPtr<NSURL> fileURLWithPath(const NSString* path, BOOL isDirectory);

  // The text the URL was made from.
  std::string absoluteString() const;
  // The parts of the URL as written; an absent part is empty. host() has no
  // brackets around an IPv6 literal.
  std::string scheme() const;
  std::string host() const;
  // The port number, or -1 when the URL names none.
  NSInteger port() const;
  // The path with percent escapes decoded and a trailing '/' removed (except
  // for the root path "/").
  std::string path() const;
  // Query and fragment as written (escapes kept), without '?' / '#'.
  std::string query() const;
  std::string fragment() const;
  BOOL isFileURL() const;

  // The last segment of path() ("/" for the root, "" for no path).
  std::string lastPathComponent() const;
  // The URL with one more path segment (escaped as needed), joined with a
  // single '/'; query and fragment stay at the end. For a file URL the
  // result is made as fileURLWithPath makes it, so it ends in '/' when it
  // names an existing folder. nil for a nil or empty component.
  NSPtr<NSURL> URLByAppendingPathComponent(const std::string& component) const;
  NSPtr<NSURL> URLByAppendingPathComponent(const NSString* component) const;

  // Writes the URL for NSURLPboardType, which must be declared; the URL a
  // pasteboard holds for that type, or nil.
  void writeToPasteboard(NSPasteboard* pasteboard) const;
  static NSPtr<NSURL> URLFromPasteboard(NSPasteboard* pasteboard);

  BOOL isEqual(const NSObject* other) const override;
  NSUInteger hash() const override;

 protected:
  NSURL();
  ~NSURL() override;

 private:
  bool parse(const std::string& text);

  std::string text_;
  std::string scheme_;
  std::string host_;
  NSInteger port_ = -1;
  std::string rawPath_;
  std::string query_;
  std::string fragment_;
};
