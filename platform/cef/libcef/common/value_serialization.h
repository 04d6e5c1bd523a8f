// Binary form of values and process messages, for carrying them over a pipe
// between processes. Private to the runtime.
//
// Layout (all integers little-endian base-128 varints unless said):
//   value    := tag payload, tag being the cef_value_type_t number
//     NULL        (nothing)
//     BOOL        one byte, 0 or 1
//     INT         zigzag varint of the 32-bit value
//     DOUBLE      the 8 bytes of the IEEE value, little-endian
//     STRING      length, UTF-8 bytes
//     BINARY      length, bytes
//     DICTIONARY  count, then count times (key length, key UTF-8, value),
//                 keys strictly ascending
//     LIST        count, then count values
//   and, for dictionaries written member by member (ValueWriter):
//     0x87        count, then count times (key length, key UTF-8, value)
//                 in any order, a later key replacing an earlier one as a
//                 setter would; it decodes to an ordinary DICTIONARY
//   message  := version byte (1), name length, name UTF-8, LIST value
//
// Decoding accepts exactly this form and nothing else: it answers null for
// truncated, oversized, non-canonical or trailing input, never reads past
// the end, never allocates more than the input could fill, and refuses
// nesting deeper than 256 containers.
#ifndef CEF_LIBCEF_COMMON_VALUE_SERIALIZATION_H_
#define CEF_LIBCEF_COMMON_VALUE_SERIALIZATION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "include/cef_process_message.h"
#include "include/cef_values.h"

namespace cef_internal {

std::string SerializeProcessMessage(CefRefPtr<CefProcessMessage> message);
// The message comes back as received: read-only, arguments included.
CefRefPtr<CefProcessMessage> DeserializeProcessMessage(const void* data,
                                                       size_t size);

std::string SerializeListValue(CefRefPtr<CefListValue> list);
CefRefPtr<CefListValue> DeserializeListValue(const void* data, size_t size);

std::string SerializeValue(CefRefPtr<CefValue> value);
CefRefPtr<CefValue> DeserializeValue(const void* data, size_t size);

// The tag of a dictionary whose members come in any order.
constexpr unsigned char kDictionaryAnyOrder = 0x80 | VTYPE_DICTIONARY;

// Writes one list or dictionary straight in the binary form, value by
// value, for a producer that meets the values in order and needs no value
// tree in between (a page value being converted for a message). The result
// goes into a list or dictionary as a value that stays in this form until
// something reads its items, and is sent as it is.
//
// The caller keeps the shape: BeginList(n) is followed by exactly n values,
// BeginDictionary(n) by exactly n pairs of Key and value. Strings and keys
// are converted from UTF-16 as CefString::ToString converts them.
class ValueWriter {
 public:
  ValueWriter() = default;
  ValueWriter(const ValueWriter&) = delete;
  ValueWriter& operator=(const ValueWriter&) = delete;

  void Reserve(size_t bytes) { out_.reserve(bytes); }

  void Null() {
    out_.push_back(static_cast<char>(VTYPE_NULL));
    Done();
  }
  void Bool(bool value) {
    const char b[2] = {static_cast<char>(VTYPE_BOOL), static_cast<char>(value ? 1 : 0)};
    out_.append(b, 2);
    Done();
  }
  void Int(int32_t value);
  void Double(double value);
  void String(const char16_t* text, size_t length);
  void BeginList(size_t count) { Begin(VTYPE_LIST, count); }
  void BeginDictionary(size_t count) { Begin(kDictionaryAnyOrder, count); }
  void Key(const char16_t* text, size_t length);

  // Bytes written so far.
  size_t size() const { return out_.size(); }

  // Puts the one finished list or dictionary that was written into |list|
  // at |index| or into |dict| under |key|, as the public setters would
  // (false for a read-only container or a result nested too deep, and when
  // nothing complete was written). The writer is empty afterwards.
  bool SetInto(CefRefPtr<CefListValue> list, size_t index);
  bool SetInto(CefRefPtr<CefDictionaryValue> dict, const CefString& key);

 private:
  void Begin(unsigned char tag, size_t count);
  // Length and UTF-8 bytes of a string or key.
  void Text(const char16_t* text, size_t length);
  // One value is complete: counts it against the containers that are open.
  void Done();
  bool Finished(cef_value_type_t& type) const;
  void Reset();

  std::string out_;
  // Values still due in each open container, outermost first.
  std::vector<size_t> open_;
  int height_ = 0;
};

}  // namespace cef_internal

#endif  // CEF_LIBCEF_COMMON_VALUE_SERIALIZATION_H_
