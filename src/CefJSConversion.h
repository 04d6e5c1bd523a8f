// Conversions between page script values and the values that travel in
// process messages, and the script-literal text of lists and dictionaries.
//
// These fix what the browser receives from a page: a number held as a 32-bit
// integer is INT as an argument or array element but DOUBLE as an object
// member; dates travel as strings; undefined travels as nothing. A NaN, a
// value that contains itself or a value nested deeper than kMaxDepth fails
// the whole conversion, and so does a value beyond the budget below.
#ifndef PONTIS_SRC_CEFJSCONVERSION_H_
#define PONTIS_SRC_CEFJSCONVERSION_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "include/cef_v8.h"
#include "include/cef_values.h"
#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT CefJSConversion {
 public:
  // Arrays and objects nested deeper than this fail to convert. Below the
  // engine's own limit on nested containers, and deep enough for any data a
  // page sends on purpose.
  static constexpr int kMaxDepth = 64;
  // The work of one conversion is bounded whatever the page built (a value
  // that shares its parts can stand for more values than memory holds; an
  // array's length can be set far past its elements): at most kMaxValues
  // values (elements, member values, the value itself; an array longer
  // than what is left fails at once), kMaxText UTF-16 units of strings,
  // keys and dates, and kMaxBytes once in the message form, the renderer
  // pipe's cap on one message. Beyond them the conversion fails as for NaN.
  static constexpr uint32_t kMaxValues = 1u << 23;
  static constexpr uint32_t kMaxText = 64u << 20;
  static constexpr size_t kMaxBytes = 64u << 20;

  // Page values to message values; run inside an entered script context.
  // False when the value cannot be converted (what was stored before the
  // failure is then meaningless).
  static bool V8ValueToList(scoped_refptr<CefV8Value> value, int index,
                            scoped_refptr<CefListValue> list);
  static bool V8ArrayToList(scoped_refptr<CefV8Value> array,
                            scoped_refptr<CefListValue> list);
  static bool V8ValueToDictionary(scoped_refptr<CefV8Value> object,
                                  scoped_refptr<CefDictionaryValue> dict);

  // Message values to page values; never fail (unknown types become null).
  static void ListToV8Value(scoped_refptr<CefListValue> list, int index,
                            scoped_refptr<CefV8Value>& out);
  static void ListToV8Array(scoped_refptr<CefListValue> list,
                            scoped_refptr<CefV8Value> array);
  static void DictionaryToV8Value(scoped_refptr<CefDictionaryValue> dict,
                                  scoped_refptr<CefV8Value> object);

  // Script-literal text (not JSON: every item is followed by a comma, booleans
  // are 1 and 0, nulls leave an empty item or drop the member).
  static void ListToString(scoped_refptr<CefListValue> list, std::wstring& out);
  static void ListToString(scoped_refptr<CefListValue> list, int index,
                           std::wstring& out);
  static void DictionaryToString(scoped_refptr<CefDictionaryValue> dict,
                                 std::wstring& out);

  // A DOUBLE entry's value, an INT entry as a double, 0.0 otherwise.
  static double JSNumberToDouble(scoped_refptr<CefListValue> list, int index);
  static bool IsJsNumber(scoped_refptr<CefListValue> list, int index);
};

}  // namespace pontis

#endif  // PONTIS_SRC_CEFJSCONVERSION_H_
