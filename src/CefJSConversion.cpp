#include "CefJSConversion.h"

#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>
#include <vector>

#include "korvel/StringUtil.h"
#include "libcef/common/value_serialization.h"
#include "libcef/renderer/v8/v8_value_walk.h"

namespace pontis {

namespace {

// Precision of doubles in the text forms: list items keep fewer digits than
// dictionary members.
constexpr int kListDoubleDigits = 6;
constexpr int kMemberDoubleDigits = 13;

using cefv8::ValueWalk;
using cef_internal::ValueWriter;

cefv8::WalkLimits Limits() {
  cefv8::WalkLimits limits;
  limits.max_depth = CefJSConversion::kMaxDepth;
  limits.max_values = CefJSConversion::kMaxValues;
  limits.max_text = CefJSConversion::kMaxText;
  return limits;
}

// A number that the engine holds as a 32-bit integer (integral, in range,
// not negative zero): such a number is INT as a list entry.
bool AsInt(double d, int32_t& out) {
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) return false;
  const auto i = static_cast<int32_t>(d);
  if (static_cast<double>(i) != d || (i == 0 && std::signbit(d))) return false;
  out = i;
  return true;
}

// A page value that is no object: the value object answers for itself.
// Created values (the request's id and flag) and primitives take this way.
bool ScalarToList(const scoped_refptr<CefV8Value>& value, size_t index,
                  const scoped_refptr<CefListValue>& list) {
  if (!value) return true;  // nothing to store, as for undefined
  if (value->IsDouble() && std::isnan(value->GetDoubleValue())) return false;
  if (value->IsString()) return list->SetString(index, value->GetStringValue());
  if (value->IsBool()) return list->SetBool(index, value->GetBoolValue());
  if (value->IsInt()) return list->SetInt(index, value->GetIntValue());
  if (value->IsDouble()) return list->SetDouble(index, value->GetDoubleValue());
  if (value->IsNull()) return list->SetNull(index);
  return true;  // undefined, or an object of a context that has ended
}

// Turns the engine's record of one page value (v8_value_walk.h) into
// message values. The engine has read the page already; what is left are
// this bridge's rules: numbers differ between list entries and members,
// dates travel as their text, undefined travels as nothing, NaN fails.
// Lists and dictionaries are written straight in the message form.
class RecordReader {
 public:
  explicit RecordReader(ValueWalk& walk) : walk_(walk) {}

  // The next value as a list entry. An absent one (undefined, a hole, a
  // getter that threw) is a NULL entry.
  bool Entry(ValueWriter& out) {
    const ValueWalk::Token token = walk_.NextToken();
    switch (token) {
      case ValueWalk::kAbsent:
      case ValueWalk::kNull:
        out.Null();
        return true;
      case ValueWalk::kNumber: {
        const double d = walk_.NextNumber();
        int32_t i;
        if (std::isnan(d)) return false;
        if (AsInt(d, i))
          out.Int(i);
        else
          out.Double(d);
        return true;
      }
      default:
        return Common(token, out);
    }
  }

  // The next value as a dictionary member: every number is DOUBLE.
  bool Member(ValueWriter& out) {
    const ValueWalk::Token token = walk_.NextToken();
    switch (token) {
      case ValueWalk::kAbsent:
        return false;  // left out by the walk; never recorded
      case ValueWalk::kNull:
        out.Null();
        return true;
      case ValueWalk::kNumber: {
        const double d = walk_.NextNumber();
        if (std::isnan(d)) return false;
        out.Double(d);
        return true;
      }
      default:
        return Common(token, out);
    }
  }

  // The container whose token was read: kArray as a list, kObject as a
  // dictionary.
  bool Container(ValueWalk::Token token, ValueWriter& out) {
    const uint32_t count = walk_.NextCount();
    if (token == ValueWalk::kArray) {
      out.BeginList(count);
      for (uint32_t i = 0; i < count; ++i) {
        if (!Entry(out)) return false;
      }
      return true;
    }
    out.BeginDictionary(count);
    for (uint32_t i = 0; i < count; ++i) {
      size_t length = 0;
      const char16_t* key = walk_.NextText(length);
      out.Key(key, length);
      if (!Member(out)) return false;
    }
    return true;
  }

 private:
  // Booleans, strings, dates and containers read alike in both places.
  bool Common(ValueWalk::Token token, ValueWriter& out) {
    switch (token) {
      case ValueWalk::kFalse:
      case ValueWalk::kTrue:
        out.Bool(token == ValueWalk::kTrue);
        return true;
      case ValueWalk::kString:
      case ValueWalk::kDate: {
        size_t length = 0;
        const char16_t* text = walk_.NextText(length);
        out.String(text, length);
        return true;
      }
      case ValueWalk::kArray:
      case ValueWalk::kObject:
        return Container(token, out);
      default:
        return false;
    }
  }

  ValueWalk& walk_;
};

// Stores the value of |walk| whose token was just read into |target| (a
// list or dictionary) at |place|, as a list entry or, with |member|, as a
// dictionary member: simple values through the setters, containers written
// in the message form (with |reserve| bytes of room to start with).
template <typename Target, typename Place>
bool SetRead(ValueWalk& walk, ValueWalk::Token token, bool member, const Target& target,
             const Place& place, size_t reserve = 0) {
  switch (token) {
    case ValueWalk::kAbsent:
      return true;  // nothing stored
    case ValueWalk::kNull:
      return target->SetNull(place);
    case ValueWalk::kFalse:
    case ValueWalk::kTrue:
      return target->SetBool(place, token == ValueWalk::kTrue);
    case ValueWalk::kNumber: {
      const double d = walk.NextNumber();
      int32_t i;
      if (std::isnan(d)) return false;
      if (!member && AsInt(d, i)) return target->SetInt(place, i);
      return target->SetDouble(place, d);
    }
    case ValueWalk::kString:
    case ValueWalk::kDate: {
      size_t length = 0;
      const char16_t* text = walk.NextText(length);
      return target->SetString(place, CefString(std::u16string(text, length)));
    }
    case ValueWalk::kArray:
    case ValueWalk::kObject: {
      ValueWriter out;
      out.Reserve(reserve);
      if (!RecordReader(walk).Container(token, out) ||
          out.size() > CefJSConversion::kMaxBytes)
        return false;
      return out.SetInto(target, place);
    }
  }
  return false;
}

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
  const auto at = static_cast<size_t>(index);
  if (!value || !value->IsObject()) return ScalarToList(value, at, list);
  ValueWalk walk;
  if (!walk.Run(value, ValueWalk::Root::kValue, Limits())) return false;
  const ValueWalk::Token token = walk.NextToken();
  return SetRead(walk, token, false, list, at, walk.SizeHint()) && walk.ReadWhole();
}

bool CefJSConversion::V8ArrayToList(scoped_refptr<CefV8Value> array,
                                    scoped_refptr<CefListValue> list) {
  if (!list || !array || !array->IsArray()) return false;
  ValueWalk walk;
  if (!walk.Run(array, ValueWalk::Root::kValue, Limits()) ||
      walk.NextToken() != ValueWalk::kArray)
    return false;
  const uint32_t length = walk.NextCount();
  if (length == 0) return walk.ReadWhole();  // the list is left alone
  // Every entry starts as NULL; an absent element leaves its entry so.
  if (!list->SetSize(length)) return false;
  for (uint32_t i = 0; i < length; ++i) {
    if (!SetRead(walk, walk.NextToken(), false, list, static_cast<size_t>(i))) return false;
  }
  return walk.ReadWhole();
}

bool CefJSConversion::V8ValueToDictionary(scoped_refptr<CefV8Value> object,
                                          scoped_refptr<CefDictionaryValue> dict) {
  if (!dict || !object || !object->IsObject()) return false;
  ValueWalk walk;
  if (!walk.Run(object, ValueWalk::Root::kObject, Limits()) ||
      walk.NextToken() != ValueWalk::kObject)
    return false;
  const uint32_t count = walk.NextCount();
  for (uint32_t i = 0; i < count; ++i) {
    size_t length = 0;
    const char16_t* key = walk.NextText(length);
    const CefString name(std::u16string(key, length));
    const ValueWalk::Token token = walk.NextToken();
    if (token == ValueWalk::kAbsent || !SetRead(walk, token, true, dict, name)) return false;
  }
  return walk.ReadWhole();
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
