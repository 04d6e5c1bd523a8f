/*
 * Turns the dictionaries a page sends into WindowFeature and MenuFeature values. Each reader first
 * checks that a key is present with the expected CEF value type, and only then copies it, so a
 * missing or mistyped key keeps whatever the caller's struct already held. Numbers arrive as
 * doubles and pass through PageNumberToInt. The readers keep no state of their own, and the two
 * that return bool always return true.
 */
#include "browser/WindowFeature.h"

#include <climits>
#include <cmath>

namespace pontis {

// Worked values: 3.9 gives 3, -2.5 gives -2, and 3e9 gives INT_MIN because it lies above INT_MAX.
int PageNumberToInt(double value) {
  // Compare before converting: casting an out-of-range double is undefined.
  const double truncated = std::trunc(value);
  // The test is written negated so that NaN also fails it: both comparisons are false for NaN, so
  // NaN returns INT_MIN too.
  if (!(truncated >= static_cast<double>(INT_MIN) &&
        truncated <= static_cast<double>(INT_MAX)))
    return INT_MIN;
  return static_cast<int>(truncated);
}

namespace {

bool Has(CefRefPtr<CefDictionaryValue>& dict, const char* key,
         cef_value_type_t type) {
  return dict->HasKey(key) && dict->GetType(key) == type;
}

void ReadBool(CefRefPtr<CefDictionaryValue>& dict, const char* key,
              bool& field) {
  if (Has(dict, key, VTYPE_BOOL)) field = dict->GetBool(key);
}

void ReadInt(CefRefPtr<CefDictionaryValue>& dict, const char* key,
             int& field) {
  // Only VTYPE_DOUBLE is accepted, so an entry the list holds as VTYPE_INT leaves the field
  // unchanged.
  if (Has(dict, key, VTYPE_DOUBLE)) field = PageNumberToInt(dict->GetDouble(key));
}

void ReadWide(CefRefPtr<CefDictionaryValue>& dict, const char* key,
              std::wstring& field) {
  if (Has(dict, key, VTYPE_STRING)) field = dict->GetString(key).ToWString();
}

}  // namespace

bool ReadWindowFeature(CefRefPtr<CefDictionaryValue> options,
                       WindowFeature& feature) {
  ReadBool(options, "isChild", feature.isChild);
  ReadWide(options, "title", feature.title);
  ReadInt(options, "left", feature.left);
  ReadInt(options, "top", feature.top);
  ReadInt(options, "width", feature.width);
  ReadInt(options, "height", feature.height);
  ReadBool(options, "isMaximize", feature.isMaximize);
  ReadBool(options, "centerScreen", feature.centerScreen);
  ReadBool(options, "refreshIfExist", feature.refreshIfExist);
  ReadBool(options, "modal", feature.modal);
  // Captions are appended rather than replaced, so any rectangles the feature already held stay in
  // front of the new ones.
  if (Has(options, "caption", VTYPE_LIST))
    ReadCaptions(options->GetList("caption"), feature.captions);
  ReadBool(options, "resizable", feature.resizable);
  ReadInt(options, "minWidth", feature.minWidth);
  ReadInt(options, "minHeight", feature.minHeight);
  ReadBool(options, "hasTaskBarIcon", feature.hasTaskBarIcon);
  ReadBool(options, "isTop", feature.isTop);
  ReadBool(options, "isShow", feature.isShow);
  ReadInt(options, "behaviorIfSCClose", feature.behaviorIfSCClose);
  ReadBool(options, "enableDrag", feature.enableDrag);
  ReadBool(options, "isLayered", feature.isLayered);
  ReadBool(options, "isOSR", feature.isOSR);
  // A number sets all four borders at once; for example, 8 gives 8 on every side. A dictionary
  // sets each side on its own, and any side it lacks keeps its earlier value.
  if (Has(options, "borderSpace", VTYPE_DOUBLE)) {
    const int all = PageNumberToInt(options->GetDouble("borderSpace"));
    feature.leftBorder = feature.topBorder = feature.rightBorder =
        feature.bottomBorder = all;
  } else if (Has(options, "borderSpace", VTYPE_DICTIONARY)) {
    CefRefPtr<CefDictionaryValue> borders = options->GetDictionary("borderSpace");
    ReadInt(borders, "leftBorder", feature.leftBorder);
    ReadInt(borders, "topBorder", feature.topBorder);
    ReadInt(borders, "rightBorder", feature.rightBorder);
    ReadInt(borders, "bottomBorder", feature.bottomBorder);
  }
  ReadBool(options, "showCloseButton", feature.showCloseButton);
  ReadBool(options, "showMinimalButton", feature.showMinimalButton);
  ReadBool(options, "showFullScreenButton", feature.showFullScreenButton);
  // Stored as UTF-8 through ToString, unlike the title, which is kept as a wide string.
  if (Has(options, "userData", VTYPE_STRING))
    feature.userData = options->GetString("userData").ToString();
  return true;
}

void ReadCaptions(CefRefPtr<CefListValue> list, std::vector<CefRect>& captions) {
  for (size_t i = 0; i < list->GetSize(); ++i) {
    if (list->GetType(i) != VTYPE_DICTIONARY) continue;
    CefRefPtr<CefDictionaryValue> area = list->GetDictionary(i);
    // Each rectangle starts at zero, so keys an element lacks stay 0. An empty dictionary still
    // appends a 0,0,0,0 rectangle.
    CefRect rect(0, 0, 0, 0);
    ReadInt(area, "left", rect.x);
    ReadInt(area, "top", rect.y);
    ReadInt(area, "width", rect.width);
    ReadInt(area, "height", rect.height);
    captions.push_back(rect);
  }
}

bool ReadMenuFeature(CefRefPtr<CefDictionaryValue> item, MenuFeature& entry) {
  ReadInt(item, "id", entry.id);
  ReadWide(item, "label", entry.label);
  ReadWide(item, "icon", entry.icon);
  return true;
}

}  // namespace pontis
