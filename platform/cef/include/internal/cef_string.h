// The engine's string type. Text is kept as UTF-16, as the engine keeps it,
// and converts to and from UTF-8 (std::string) and UTF-32 (std::wstring).
#ifndef CEF_INCLUDE_INTERNAL_CEF_STRING_H_
#define CEF_INCLUDE_INTERNAL_CEF_STRING_H_

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

// char16 is char16_t, so c_str() hands out the stored UTF-16 code units directly, ended by a zero
// unit.
typedef char16_t char16;

// Every constructor and assignment converts its input into the one std::u16string member, so
// comparison, equality and hashing all work on UTF-16 code units, whatever form the text came in.
class CefString {
 public:
  typedef char16 char_type;

  CefString() = default;
  CefString(const CefString&) = default;
  CefString(CefString&&) noexcept = default;
  CefString& operator=(const CefString&) = default;
  CefString& operator=(CefString&&) noexcept = default;

  CefString(const std::string& utf8) { FromString(utf8); }
  // A null pointer leaves the string empty instead of being turned into a std::string.
  CefString(const char* utf8) {
    if (utf8) FromString(std::string(utf8));
  }
  CefString(const std::wstring& wide) { FromWString(wide); }
  CefString(const wchar_t* wide) {
    if (wide) FromWString(std::wstring(wide));
  }
  CefString(const std::u16string& utf16) : str_(utf16) {}
  CefString(const char16* utf16) {
    if (utf16) str_ = utf16;
  }

  CefString& operator=(const std::string& s) { FromString(s); return *this; }
  // Assigning a pointer goes through the constructor and then moves the temporary in, so a null
  // pointer empties the string rather than leaving the old text in place.
  CefString& operator=(const char* s) { *this = CefString(s); return *this; }
  CefString& operator=(const std::wstring& s) { FromWString(s); return *this; }
  CefString& operator=(const wchar_t* s) { *this = CefString(s); return *this; }
  CefString& operator=(const std::u16string& s) { str_ = s; return *this; }

  // Conversions. Invalid sequences become U+FFFD; nothing throws.
  std::string ToString() const;
  std::wstring ToWString() const;
  std::u16string ToString16() const { return str_; }
  void FromString(const std::string& utf8);
  void FromWString(const std::wstring& wide);
  void FromString16(const std::u16string& utf16) { str_ = utf16; }

  // The UTF-8 and UTF-32 conversions run anew on every use; only the UTF-16 form is a plain copy
  // of the member.
  operator std::string() const { return ToString(); }
  operator std::wstring() const { return ToWString(); }
  operator std::u16string() const { return str_; }

  const char16* c_str() const { return str_.c_str(); }
  size_t length() const { return str_.length(); }
  size_t size() const { return str_.size(); }
  bool empty() const { return str_.empty(); }
  void clear() { str_.clear(); }
  // Negative, zero or positive as this string sorts before, equal to or after |o|, compared code
  // unit by code unit.
  int compare(const CefString& o) const { return str_.compare(o.str_); }

  bool operator<(const CefString& o) const { return str_ < o.str_; }
  bool operator<=(const CefString& o) const { return str_ <= o.str_; }
  bool operator>(const CefString& o) const { return str_ > o.str_; }
  bool operator>=(const CefString& o) const { return str_ >= o.str_; }
  bool operator==(const CefString& o) const { return str_ == o.str_; }
  bool operator!=(const CefString& o) const { return str_ != o.str_; }

 private:
  std::u16string str_;
};

inline std::ostream& operator<<(std::ostream& os, const CefString& s) {
  return os << s.ToString();
}

namespace std {
template <>
struct hash<CefString> {
  // Hashes the same UTF-16 contents that operator== compares, so equal strings hash alike and
  // CefString can key unordered containers.
  size_t operator()(const CefString& s) const {
    return hash<u16string>()(s.ToString16());
  }
};
}  // namespace std

#endif  // CEF_INCLUDE_INTERNAL_CEF_STRING_H_
