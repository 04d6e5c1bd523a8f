#include "reference_conversion.h"

#include <cmath>
#include <vector>

#include "CefJSConversion.h"

namespace reference {

namespace {

bool IsNaNNumber(const CefRefPtr<CefV8Value>& value) {
  return value->IsDouble() && std::isnan(value->GetDoubleValue());
}

// Keeps the containers on the path from the top: a value that contains
// itself, or one nested too deeply, fails.
class Reader {
 public:
  bool ToList(const CefRefPtr<CefV8Value>& value, size_t index,
              const CefRefPtr<CefListValue>& list) {
    if (!value) return true;  // a getter that threw: nothing stored
    if (IsNaNNumber(value)) return false;
    if (value->IsArray()) {
      CefRefPtr<CefListValue> child = CefListValue::Create();
      if (!ArrayToList(value, child)) return false;
      return list->SetList(index, child);
    }
    if (value->IsString() || value->IsDate())
      return list->SetString(index, value->GetStringValue());
    if (value->IsBool()) return list->SetBool(index, value->GetBoolValue());
    if (value->IsInt()) return list->SetInt(index, value->GetIntValue());
    if (value->IsDouble()) return list->SetDouble(index, value->GetDoubleValue());
    if (value->IsNull()) return list->SetNull(index);
    if (value->IsObject()) {
      CefRefPtr<CefDictionaryValue> child = CefDictionaryValue::Create();
      if (!ObjectToDictionary(value, child)) return false;
      return list->SetDictionary(index, child);
    }
    return true;  // undefined
  }

  bool ArrayToList(const CefRefPtr<CefV8Value>& array, const CefRefPtr<CefListValue>& list) {
    if (!array || !array->IsArray()) return false;
    const int length = array->GetArrayLength();
    if (length <= 0) return true;
    if (!Descend(array)) return false;
    bool ok = list->SetSize(static_cast<size_t>(length));
    for (int i = 0; ok && i < length; ++i)
      ok = ToList(array->GetValue(i), static_cast<size_t>(i), list);
    Ascend();
    return ok;
  }

  bool ObjectToDictionary(const CefRefPtr<CefV8Value>& object,
                          const CefRefPtr<CefDictionaryValue>& dict) {
    if (!object || !object->IsObject()) return false;
    if (!Descend(object)) return false;
    bool ok = true;
    std::vector<CefString> keys;
    object->GetKeys(keys);
    for (const CefString& key : keys) {
      ok = Member(key, object->GetValue(key), dict);
      if (!ok) break;
    }
    Ascend();
    return ok;
  }

 private:
  bool Member(const CefString& key, const CefRefPtr<CefV8Value>& value,
              const CefRefPtr<CefDictionaryValue>& dict) {
    if (!value) return true;  // a getter that threw: left out
    if (IsNaNNumber(value)) return false;
    // Every number passes IsDouble first: numbers in objects are DOUBLE.
    if (value->IsBool()) return dict->SetBool(key, value->GetBoolValue());
    if (value->IsDouble()) return dict->SetDouble(key, value->GetDoubleValue());
    if (value->IsInt() || value->IsUInt()) return dict->SetInt(key, value->GetIntValue());
    if (value->IsNull()) return dict->SetNull(key);
    if (value->IsString() || value->IsDate())
      return dict->SetString(key, value->GetStringValue());
    if (value->IsArray()) {
      CefRefPtr<CefListValue> child = CefListValue::Create();
      if (!ArrayToList(value, child)) return false;
      return dict->SetList(key, child);
    }
    if (value->IsObject()) {
      CefRefPtr<CefDictionaryValue> child = CefDictionaryValue::Create();
      if (!ObjectToDictionary(value, child)) return false;
      return dict->SetDictionary(key, child);
    }
    return true;
  }

  bool Descend(const CefRefPtr<CefV8Value>& container) {
    if (static_cast<int>(path_.size()) >= pontis::CefJSConversion::kMaxDepth) return false;
    for (const CefRefPtr<CefV8Value>& ancestor : path_) {
      if (ancestor->IsSame(container)) return false;
    }
    path_.push_back(container);
    return true;
  }
  void Ascend() { path_.pop_back(); }

  std::vector<CefRefPtr<CefV8Value>> path_;
};

}  // namespace

bool ValueToList(CefRefPtr<CefV8Value> value, int index, CefRefPtr<CefListValue> list) {
  if (!list || index < 0) return false;
  return Reader().ToList(value, static_cast<size_t>(index), list);
}

bool ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list) {
  if (!list) return false;
  return Reader().ArrayToList(array, list);
}

bool ValueToDictionary(CefRefPtr<CefV8Value> object, CefRefPtr<CefDictionaryValue> dict) {
  if (!dict) return false;
  return Reader().ObjectToDictionary(object, dict);
}

}  // namespace reference
