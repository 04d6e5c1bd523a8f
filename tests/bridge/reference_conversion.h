// The conversion of page values as it was first built: value by value
// through CefV8Value calls, with the rules written out plainly. Tests and
// the fuzz target hold the engine's one-pass conversion against it: both
// must give the very same message values for every page value within the
// budget.
#ifndef PONTIS_TESTS_BRIDGE_REFERENCE_CONVERSION_H_
#define PONTIS_TESTS_BRIDGE_REFERENCE_CONVERSION_H_

#include "include/cef_v8.h"
#include "include/cef_values.h"

namespace reference {

// As CefJSConversion::V8ValueToList / V8ArrayToList / V8ValueToDictionary.
bool ValueToList(CefRefPtr<CefV8Value> value, int index, CefRefPtr<CefListValue> list);
bool ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list);
bool ValueToDictionary(CefRefPtr<CefV8Value> object, CefRefPtr<CefDictionaryValue> dict);

}  // namespace reference

#endif  // PONTIS_TESTS_BRIDGE_REFERENCE_CONVERSION_H_
