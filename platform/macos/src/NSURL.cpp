#include "macos/NSURL.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "macos/NSString.h"

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Callers check IsHex first, so only '0'-'9', 'a'-'f' and 'A'-'F' reach here.
  return c - 'A' + 10;
}

bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) { return c != 0 && std::strchr("!$&'()*+,;=", c) != nullptr; }
bool IsGenDelim(char c) { return c != 0 && std::strchr(":/?#[]@", c) != nullptr; }

// Every character is one RFC 3986 allows somewhere, and every '%' starts a
// two-digit escape.
bool HasOnlyURLCharacters(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A '%' needs two hex digits after it, so "%4" or a trailing '%' rejects the text. For
      // example, in "a%41" i is 1, i + 2 is 3 and the size is 4, so the escape is accepted.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      i += 2;
    } else if (!IsUnreserved(c) && !IsSubDelim(c) && !IsGenDelim(c)) {
      return false;
    }
  }
  return true;
}

bool IsValidScheme(const std::string& s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (char c : s) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool HasBrackets(const std::string& s) { return s.find_first_of("[]") != std::string::npos; }

std::string PercentDecode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' not followed by two hex digits is copied as it is rather than rejected. "%41" becomes
    // "A" and "%4" stays "%4".
    if (s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Escapes a file system path for a file: URL, keeping '/' and what a path
// segment may hold as it is.
std::string EscapePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    char ch = static_cast<char>(c);
    // ':', '@', '/' and the sub-delimiters stay literal. Everything else, including bytes of 0x80
    // and above, becomes %XX with uppercase digits, so "/a b" becomes "/a%20b".
    if (IsUnreserved(ch) || IsSubDelim(ch) || ch == ':' || ch == '@' || ch == '/') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

NSURL* NSURL::alloc() { return new NSURL(); }
NSURL::NSURL() = default;
NSURL::~NSURL() = default;

bool NSURL::parse(const std::string& text) {
  if (text.empty() || !HasOnlyURLCharacters(text)) return false;

  std::string rest = text;
  // The first '#' starts the fragment, so a second '#' inside it makes the text malformed.
  size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    fragment_ = rest.substr(hash + 1);
    rest.resize(hash);
    if (fragment_.find('#') != std::string::npos || HasBrackets(fragment_)) return false;
  }
  size_t question = rest.find('?');
  if (question != std::string::npos) {
    query_ = rest.substr(question + 1);
    rest.resize(question);
    if (HasBrackets(query_)) return false;
  }

  // A ':' before any '/' ends the scheme. A relative reference may not have
  // one there, so a bad scheme makes the whole text malformed.
  size_t colon = rest.find(':');
  // When there is no '/', find answers npos, so any ':' counts. "mailto:x" gets the scheme
  // "mailto" and the path "x".
  if (colon != std::string::npos && colon < rest.find('/')) {
    scheme_ = rest.substr(0, colon);
    if (!IsValidScheme(scheme_)) return false;
    rest.erase(0, colon + 1);
  }

  if (rest.compare(0, 2, "//") == 0) {
    size_t end = rest.find('/', 2);
    std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest = end == std::string::npos ? std::string() : rest.substr(end);

    // The last '@' ends the user info, so another '@' before it is rejected. The user info is
    // checked but not kept.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
      std::string userinfo = authority.substr(0, at);
      if (userinfo.find('@') != std::string::npos || HasBrackets(userinfo)) return false;
      authority.erase(0, at + 1);
    }
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string::npos) return false;
      // The text between the brackets becomes the host without the brackets. "[::1]:80" gives host
      // "::1" and port text "80".
      host_ = authority.substr(1, close - 1);
      if (host_.empty()) return false;
      for (char c : host_) {
        // IPv6 (hex, ':' and '.') or IPvFuture ("v1.x", unreserved, ':' ...)
        if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':') return false;
      }
      std::string after = authority.substr(close + 1);
      if (!after.empty()) {
        // After ']' only ":port" may follow. "[::1]x" is malformed.
        if (after[0] != ':') return false;
        portText = after.substr(1);
      }
    } else {
      size_t portColon = authority.find(':');
      host_ = authority.substr(0, portColon);
      // Only the first ':' splits host from port, so "h:1:2" leaves the port text "1:2". That text
      // then fails the digit check.
      if (portColon != std::string::npos) portText = authority.substr(portColon + 1);
      if (HasBrackets(host_)) return false;
    }
    // An empty port text, as in "h:", sets no port.
    if (!portText.empty()) {
      // The five-digit limit keeps the sum below 100000 before the range check. "65536" is
      // rejected, while "00080" gives 80.
      if (portText.size() > 5) return false;
      long value = 0;
      for (char c : portText) {
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - '0');
      }
      if (value > 65535) return false;
      port_ = value;
    }
  }
  // Brackets are allowed only around a host, never in the path.
  if (HasBrackets(rest)) return false;
  rawPath_ = rest;
  text_ = text;
  return true;
}

NSURL* NSURL::initWithString(const NSString* text) {
  // On failure this object is released, so the pointer from alloc must not be used again. Only the
  // returned value counts.
  if (!text || !parse(text->UTF8String())) {
    release();
    return nullptr;
  }
  return this;
}

namespace {

std::string AbsolutePath(const std::string& path) {
  // Callers reject empty paths first, so path[0] exists.
  if (path[0] == '/') return path;
  // getcwd with a null buffer allocates the string, which free releases. If the call fails, "/" is
  // used as the base.
  char* cwd = ::getcwd(nullptr, 0);
  std::string base = cwd ? cwd : "/";
  std::free(cwd);
  if (base.empty() || base.back() != '/') base.push_back('/');
  return base + path;
}

}  // namespace

NSPtr<NSURL> NSURL::fileURLWithPath(const std::string& path, BOOL isDirectory) {
  if (path.empty()) return nullptr;
  std::string absolute = AbsolutePath(path);
  // A directory URL gets exactly one trailing '/'. Otherwise trailing slashes are stripped, except
  // that "/" stays "/".
  if (isDirectory && absolute.back() != '/') absolute.push_back('/');
  while (!isDirectory && absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  NSPtr<NSURL> url = NSPtr<NSURL>::adopt(alloc());
  if (!url->parse("file://" + EscapePath(absolute))) return nullptr;
  return url;
}

NSPtr<NSURL> NSURL::fileURLWithPath(const NSString* path, BOOL isDirectory) {
  if (!path) return nullptr;
  return fileURLWithPath(std::string(path->UTF8String()), isDirectory);
}

std::string NSURL::lastPathComponent() const {
  std::string p = path();
  if (p.size() <= 1) return p;
  // path() has already stripped trailing slashes, so "/a/b/" gives "b". A text without '/' makes
  // rfind answer npos, and npos + 1 is 0, so the whole text comes back.
  return p.substr(p.rfind('/') + 1);
}

NSPtr<NSURL> NSURL::URLByAppendingPathComponent(const NSString* component) const {
  if (!component) return nullptr;
  return URLByAppendingPathComponent(std::string(component->UTF8String()));
}

NSPtr<NSURL> NSURL::URLByAppendingPathComponent(const std::string& component) const {
  if (component.empty()) return nullptr;
  // For file URLs the decoded path is rebuilt through fileURLWithPath. That call checks the disk
  // and marks existing directories with a trailing '/'. Any query or fragment is dropped.
  if (isFileURL()) {
    std::string base = path();
    if (base.empty()) base = "/";
    if (base.back() != '/') base.push_back('/');
    // A leading '/' on the component is dropped once, so "/a" + "/b" gives "/a/b".
    return fileURLWithPath(base + (component[0] == '/' ? component.substr(1) : component));
  }
  std::string head = text_;
  std::string tail;
  size_t cut = head.find_first_of("?#");
  if (cut != std::string::npos) {
    tail = head.substr(cut);
    head.resize(cut);
  }
  std::string segment = EscapePath(component);
  // These two checks leave exactly one '/' at the join whichever side already has one. The
  // component is non-empty and so is its escaped form, which makes segment[0] valid.
  if (!head.empty() && head.back() == '/' && segment[0] == '/') segment.erase(0, 1);
  if (!head.empty() && head.back() != '/' && segment[0] != '/') head.push_back('/');
  return URLWithString(head + segment + tail);
}

NSURL* NSURL::initFileURLWithPath(const std::string& path) {
  if (path.empty()) {
    release();
    return nullptr;
  }
  std::string absolute = AbsolutePath(path);
  struct stat st;
  // Unlike the two-argument fileURLWithPath, this asks the file system. An existing directory
  // gains a trailing '/', and a missing path is taken as a file.
  if (absolute.back() != '/' && ::stat(absolute.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    absolute.push_back('/');
  }
  if (!parse("file://" + EscapePath(absolute))) {
    release();
    return nullptr;
  }
  return this;
}

NSPtr<NSURL> NSURL::URLWithString(const NSString* text) {
  // initWithString answers null and releases the object on failure, so adopting a null leaves an
  // empty pointer.
  return NSPtr<NSURL>::adopt(alloc()->initWithString(text));
}

NSPtr<NSURL> NSURL::URLWithString(const std::string& text) {
  NSPtr<NSString> s = NSString::stringWithUTF8String(text.c_str());
  return URLWithString(s.get());
}

NSPtr<NSURL> NSURL::fileURLWithPath(const NSString* path) {
  if (!path) return nullptr;
  return fileURLWithPath(std::string(path->UTF8String()));
}

NSPtr<NSURL> NSURL::fileURLWithPath(const std::string& path) {
  return NSPtr<NSURL>::adopt(alloc()->initFileURLWithPath(path));
}

std::string NSURL::absoluteString() const { return text_; }
std::string NSURL::scheme() const { return scheme_; }
std::string NSURL::host() const { return host_; }
NSInteger NSURL::port() const { return port_; }
std::string NSURL::query() const { return query_; }
std::string NSURL::fragment() const { return fragment_; }

std::string NSURL::path() const {
  // Escapes are decoded and trailing slashes dropped, except that "/" stays "/". The raw "/a%20b/"
  // gives "/a b".
  std::string decoded = PercentDecode(rawPath_);
  while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

BOOL NSURL::isFileURL() const {
  if (scheme_.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    // ORing with 0x20 lowers ASCII letters, so "FILE" and "File" also match.
    if ((scheme_[i] | 0x20) != "file"[i]) return false;
  }
  return true;
}

BOOL NSURL::isEqual(const NSObject* other) const {
  const auto* url = dynamic_cast<const NSURL*>(other);
  return url && url->text_ == text_;
}

NSUInteger NSURL::hash() const { return std::hash<std::string>()(text_); }
