#include "CefJSConversion.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <vector>

#include "korvel/StringUtil.h"

namespace pontis {

namespace {

// Precision of doubles in the text forms: list items keep fewer digits than
// dictionary members.
constexpr int kListDoubleDigits = 6;
constexpr int kMemberDoubleDigits = 13;

bool IsNaNNumber(const scoped_refptr<CefV8Value>& value) {
  return value->IsDouble() && std::isnan(value->GetDoubleValue());
}

// Walks one page value. Keeps the arrays and objects on the path from the
// top so that a value containing itself, or one nested too deeply, fails
// instead of running the stack out.
class PageValueReader {
 public:
  bool ToList(const scoped_refptr<CefV8Value>& value, size_t index,
              const scoped_refptr<CefListValue>& list) {
    if (!value) return true;  // nothing to store, as for undefined
    if (IsNaNNumber(value)) return false;
    if (value->IsArray()) {
      scoped_refptr<CefListValue> child = CefListValue::Create();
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
      scoped_refptr<CefDictionaryValue> child = CefDictionaryValue::Create();
      if (!ObjectToDictionary(value, child)) return false;
      return list->SetDictionary(index, child);
    }
    return true;  // undefined
  }

  bool ArrayToList(const scoped_refptr<CefV8Value>& array,
                   const scoped_refptr<CefListValue>& list) {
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

  bool ObjectToDictionary(const scoped_refptr<CefV8Value>& object,
                          const scoped_refptr<CefDictionaryValue>& dict) {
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
  bool Member(const CefString& key, const scoped_refptr<CefV8Value>& value,
              const scoped_refptr<CefDictionaryValue>& dict) {
    if (!value) return true;  // a getter that threw: the member is left out
    if (IsNaNNumber(value)) return false;
    // Every number passes IsDouble first, so numbers in objects are DOUBLE.
    if (value->IsBool()) return dict->SetBool(key, value->GetBoolValue());
    if (value->IsDouble()) return dict->SetDouble(key, value->GetDoubleValue());
    if (value->IsInt() || value->IsUInt())
      return dict->SetInt(key, value->GetIntValue());
    if (value->IsNull()) return dict->SetNull(key);
    if (value->IsString() || value->IsDate())
      return dict->SetString(key, value->GetStringValue());
    if (value->IsArray()) {
      scoped_refptr<CefListValue> child = CefListValue::Create();
      if (!ArrayToList(value, child)) return false;
      return dict->SetList(key, child);
    }
    if (value->IsObject()) {
      scoped_refptr<CefDictionaryValue> child = CefDictionaryValue::Create();
      if (!ObjectToDictionary(value, child)) return false;
      return dict->SetDictionary(key, child);
    }
    return true;
  }

  bool Descend(const scoped_refptr<CefV8Value>& container) {
    if (static_cast<int>(path_.size()) >= CefJSConversion::kMaxDepth) return false;
    for (const scoped_refptr<CefV8Value>& ancestor : path_) {
      if (ancestor->IsSame(container)) return false;
    }
    path_.push_back(container);
    return true;
  }
  void Ascend() { path_.pop_back(); }

  std::vector<scoped_refptr<CefV8Value>> path_;
};

scoped_refptr<CefV8Value> NewPageValue(const scoped_refptr<CefValue>& value) {
  switch (value ? value->GetType() : VTYPE_INVALID) {
    case VTYPE_BOOL:
      return CefV8Value::CreateBool(value->GetBool());
    case VTYPE_INT:
      return CefV8Value::CreateInt(value->GetInt());
    case VTYPE_DOUBLE:
      return CefV8Value::CreateDouble(value->GetDouble());
    case VTYPE_STRING:
      return CefV8Value::CreateString(value->GetString());
    case VTYPE_DICTIONARY: {
      scoped_refptr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
      CefJSConversion::DictionaryToV8Value(value->GetDictionary(), object);
      return object ? object : CefV8Value::CreateNull();
    }
    case VTYPE_LIST: {
      scoped_refptr<CefListValue> list = value->GetList();
      scoped_refptr<CefV8Value> array =
          CefV8Value::CreateArray(static_cast<int>(list->GetSize()));
      CefJSConversion::ListToV8Array(list, array);
      return array ? array : CefV8Value::CreateNull();
    }
    default:
      return CefV8Value::CreateNull();
  }
}

// C's %g with |digits| significant digits, always with "." and no grouping.
// Infinities and NaN are written as the script's own names so that the text
// stays a valid literal.
std::wstring FormatDouble(double value, int digits) {
  if (std::isnan(value)) return L"NaN";
  if (std::isinf(value)) return value > 0 ? L"Infinity" : L"-Infinity";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(digits);
  out << value;
  return StringUtil::FromUTF8Str(out.str());
}

std::wstring Quoted(const CefString& text) {
  return L"\"" + StringUtil::FromUTF8Str(StringUtil::JsonEscape(text.ToString())) +
         L"\"";
}

}  // namespace

bool CefJSConversion::V8ValueToList(scoped_refptr<CefV8Value> value, int index,
                                    scoped_refptr<CefListValue> list) {
  if (!list || index < 0) return false;
  return PageValueReader().ToList(value, static_cast<size_t>(index), list);
}

bool CefJSConversion::V8ArrayToList(scoped_refptr<CefV8Value> array,
                                    scoped_refptr<CefListValue> list) {
  if (!list) return false;
  return PageValueReader().ArrayToList(array, list);
}

bool CefJSConversion::V8ValueToDictionary(scoped_refptr<CefV8Value> object,
                                          scoped_refptr<CefDictionaryValue> dict) {
  if (!dict) return false;
  return PageValueReader().ObjectToDictionary(object, dict);
}

void CefJSConversion::ListToV8Value(scoped_refptr<CefListValue> list, int index,
                                    scoped_refptr<CefV8Value>& out) {
  scoped_refptr<CefValue> value;
  if (list && index >= 0) value = list->GetValue(static_cast<size_t>(index));
  out = NewPageValue(value);
}

void CefJSConversion::ListToV8Array(scoped_refptr<CefListValue> list,
                                    scoped_refptr<CefV8Value> array) {
  if (!list || !array || !array->IsArray()) return;
  const int size = static_cast<int>(list->GetSize());
  for (int i = 0; i < size; ++i) {
    scoped_refptr<CefV8Value> element;
    ListToV8Value(list, i, element);
    array->SetValue(i, element);
  }
}

void CefJSConversion::DictionaryToV8Value(scoped_refptr<CefDictionaryValue> dict,
                                          scoped_refptr<CefV8Value> object) {
  if (!dict || !object || !object->IsObject()) return;
  std::vector<CefString> keys;
  dict->GetKeys(keys);
  for (const CefString& key : keys) {
    object->SetValue(key, NewPageValue(dict->GetValue(key)),
                     V8_PROPERTY_ATTRIBUTE_NONE);
  }
}

void CefJSConversion::ListToString(scoped_refptr<CefListValue> list,
                                   std::wstring& out) {
  std::wstring text = L"[";
  const int size = list ? static_cast<int>(list->GetSize()) : 0;
  for (int i = 0; i < size; ++i) {
    std::wstring item;
    ListToString(list, i, item);
    text += item;
    text += L",";
  }
  text += L"]";
  out = std::move(text);
}

void CefJSConversion::ListToString(scoped_refptr<CefListValue> list, int index,
                                   std::wstring& out) {
  out.clear();
  if (!list || index < 0) return;
  const size_t i = static_cast<size_t>(index);
  switch (list->GetType(i)) {
    case VTYPE_BOOL:
      out = list->GetBool(i) ? L"1" : L"0";
      break;
    case VTYPE_INT:
      out = std::to_wstring(list->GetInt(i));
      break;
    case VTYPE_DOUBLE:
      out = FormatDouble(list->GetDouble(i), kListDoubleDigits);
      break;
    case VTYPE_STRING:
      out = Quoted(list->GetString(i));
      break;
    case VTYPE_DICTIONARY:
      DictionaryToString(list->GetDictionary(i), out);
      break;
    case VTYPE_LIST:
      ListToString(list->GetList(i), out);
      break;
    default:
      break;  // null, binary and invalid leave an empty item
  }
}

void CefJSConversion::DictionaryToString(scoped_refptr<CefDictionaryValue> dict,
                                         std::wstring& out) {
  std::wstring text = L"{";
  std::vector<CefString> keys;
  if (dict) dict->GetKeys(keys);
  for (const CefString& key : keys) {
    std::wstring value;
    switch (dict->GetType(key)) {
      case VTYPE_BOOL:
        value = dict->GetBool(key) ? L"1" : L"0";
        break;
      case VTYPE_INT:
        value = std::to_wstring(dict->GetInt(key));
        break;
      case VTYPE_DOUBLE:
        value = FormatDouble(dict->GetDouble(key), kMemberDoubleDigits);
        break;
      case VTYPE_STRING:
        value = Quoted(dict->GetString(key));
        break;
      case VTYPE_DICTIONARY:
        DictionaryToString(dict->GetDictionary(key), value);
        break;
      case VTYPE_LIST:
        ListToString(dict->GetList(key), value);
        break;
      default:
        continue;  // null, binary and invalid members are left out
    }
    text += Quoted(key);
    text += L": ";
    text += value;
    text += L",";
  }
  text += L"}";
  out = std::move(text);
}

double CefJSConversion::JSNumberToDouble(scoped_refptr<CefListValue> list,
                                         int index) {
  if (!list || index < 0) return 0.0;
  const size_t i = static_cast<size_t>(index);
  switch (list->GetType(i)) {
    case VTYPE_DOUBLE:
      return list->GetDouble(i);
    case VTYPE_INT:
      return static_cast<double>(list->GetInt(i));
    default:
      return 0.0;
  }
}

bool CefJSConversion::IsJsNumber(scoped_refptr<CefListValue> list, int index) {
  if (!list || index < 0) return false;
  const CefValueType type = list->GetType(static_cast<size_t>(index));
  return type == VTYPE_INT || type == VTYPE_DOUBLE;
}

}  // namespace pontis
