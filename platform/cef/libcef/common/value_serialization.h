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
//   message  := version byte (1), name length, name UTF-8, LIST value
//
// Decoding accepts exactly this form and nothing else: it answers null for
// truncated, oversized, non-canonical or trailing input, never reads past
// the end, never allocates more than the input could fill, and refuses
// nesting deeper than 256 containers.
#ifndef CEF_LIBCEF_COMMON_VALUE_SERIALIZATION_H_
#define CEF_LIBCEF_COMMON_VALUE_SERIALIZATION_H_

#include <cstddef>
#include <string>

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

}  // namespace cef_internal

#endif  // CEF_LIBCEF_COMMON_VALUE_SERIALIZATION_H_
