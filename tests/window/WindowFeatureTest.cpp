// Reading window options, captions and menu entries from page dictionaries.
#include <climits>
#include <cmath>
#include <limits>

#include "browser/WindowFeature.h"
#include "gtest/gtest.h"
#include "include/cef_parser.h"

namespace pontis {
namespace {

// Parses the text with the RFC parser and returns its top-level dictionary; every caller here
// passes a JSON object.
CefRefPtr<CefDictionaryValue> Dict(const std::string& json) {
  // Page numbers always arrive as doubles; the parser makes small whole
  // numbers ints, so tests that want doubles write them with a fraction or
  // use SetDouble.
  CefRefPtr<CefValue> value = CefParseJSON(json, JSON_PARSER_RFC);
  EXPECT_TRUE(value) << json;
  return value->GetDictionary();
}

// Starts from a default-constructed WindowFeature, so any key absent from options keeps its
// default. It also expects ReadWindowFeature to report success, so every case passed through here,
// including wrong-typed values, must be accepted rather than refused.
WindowFeature Read(CefRefPtr<CefDictionaryValue> options) {
  WindowFeature feature;
  EXPECT_TRUE(ReadWindowFeature(options, feature));
  return feature;
}

TEST(WindowFeatureTest, EmptyOptionsGiveTheDefaults) {
  const WindowFeature f = Read(CefDictionaryValue::Create());
  EXPECT_FALSE(f.isChild);
  EXPECT_TRUE(f.title.empty());
  EXPECT_EQ(0, f.left);
  EXPECT_EQ(0, f.top);
  EXPECT_EQ(0, f.width);
  EXPECT_EQ(0, f.height);
  EXPECT_FALSE(f.isMaximize);
  EXPECT_FALSE(f.centerScreen);
  EXPECT_FALSE(f.refreshIfExist);
  EXPECT_FALSE(f.modal);
  EXPECT_FALSE(f.resizable);
  EXPECT_EQ(0, f.minWidth);
  EXPECT_EQ(0, f.minHeight);
  EXPECT_TRUE(f.hasTaskBarIcon);
  EXPECT_FALSE(f.isTop);
  EXPECT_TRUE(f.isShow);
  EXPECT_EQ(0, f.behaviorIfSCClose);
  EXPECT_TRUE(f.enableDrag);
  EXPECT_EQ(0, f.leftBorder + f.topBorder + f.rightBorder + f.bottomBorder);
  EXPECT_TRUE(f.isLayered);
  EXPECT_FALSE(f.isOSR);
  EXPECT_TRUE(f.captions.empty());
  EXPECT_TRUE(f.canMoveOutOfScreen);
  EXPECT_TRUE(f.showCloseButton);
  EXPECT_TRUE(f.showMinimalButton);
  EXPECT_TRUE(f.showFullScreenButton);
  EXPECT_TRUE(f.userData.empty());
}

// Every key with a value of its accepted type sets its field; the same key
// with a value of another type leaves the default.
struct BoolKey {
  const char* key;
  // A pointer to a bool member lets one loop set and read each field from the table.
  bool WindowFeature::*field;
};

TEST(WindowFeatureTest, BoolKeysTakeOnlyBooleans) {
  const BoolKey keys[] = {
      {"isChild", &WindowFeature::isChild},
      {"isMaximize", &WindowFeature::isMaximize},
      {"centerScreen", &WindowFeature::centerScreen},
      {"refreshIfExist", &WindowFeature::refreshIfExist},
      {"modal", &WindowFeature::modal},
      {"resizable", &WindowFeature::resizable},
      {"hasTaskBarIcon", &WindowFeature::hasTaskBarIcon},
      {"isTop", &WindowFeature::isTop},
      {"isShow", &WindowFeature::isShow},
      {"enableDrag", &WindowFeature::enableDrag},
      {"isLayered", &WindowFeature::isLayered},
      {"isOSR", &WindowFeature::isOSR},
      {"showCloseButton", &WindowFeature::showCloseButton},
      {"showMinimalButton", &WindowFeature::showMinimalButton},
      {"showFullScreenButton", &WindowFeature::showFullScreenButton},
  };
  // Each key gets the negation of its own default, so the change shows whatever the default is.
  // For example, hasTaskBarIcon defaults to true, so false is written.
  const WindowFeature defaults;
  for (const BoolKey& k : keys) {
    SCOPED_TRACE(k.key);
    CefRefPtr<CefDictionaryValue> options = CefDictionaryValue::Create();
    options->SetBool(k.key, !(defaults.*k.field));
    EXPECT_EQ(!(defaults.*k.field), Read(options).*k.field);

    // Three wrong types are tried: double 0/1, int 0/1 and the string "true". Each carries the
    // value that would flip the default if it were read as truthy, so any coercion would make the
    // field differ.
    for (int variant = 0; variant < 3; ++variant) {
      CefRefPtr<CefDictionaryValue> wrong = CefDictionaryValue::Create();
      if (variant == 0) wrong->SetDouble(k.key, defaults.*k.field ? 0.0 : 1.0);
      if (variant == 1) wrong->SetInt(k.key, defaults.*k.field ? 0 : 1);
      if (variant == 2) wrong->SetString(k.key, "true");
      EXPECT_EQ(defaults.*k.field, Read(wrong).*k.field) << variant;
    }
  }
}

struct IntKey {
  const char* key;
  // Pointer to an int member, used the same way as BoolKey.
  int WindowFeature::*field;
};

TEST(WindowFeatureTest, NumberKeysTakeOnlyDoublesTruncated) {
  const IntKey keys[] = {
      {"left", &WindowFeature::left},
      {"top", &WindowFeature::top},
      {"width", &WindowFeature::width},
      {"height", &WindowFeature::height},
      {"minWidth", &WindowFeature::minWidth},
      {"minHeight", &WindowFeature::minHeight},
      {"behaviorIfSCClose", &WindowFeature::behaviorIfSCClose},
  };
  for (const IntKey& k : keys) {
    SCOPED_TRACE(k.key);
    CefRefPtr<CefDictionaryValue> options = CefDictionaryValue::Create();
    // -10.5 must give -10: truncation toward zero, not flooring, which would give -11.
    options->SetDouble(k.key, -10.5);
    EXPECT_EQ(-10, Read(options).*k.field);
    options->SetDouble(k.key, 800.9);
    EXPECT_EQ(800, Read(options).*k.field);
    // An int under a number key is not a page number: ignored.
    options->SetInt(k.key, 300);
    // The same key is overwritten on the reused dictionary; a fresh WindowFeature is read each
    // time, so 0 is the untouched default.
    EXPECT_EQ(0, Read(options).*k.field);
    options->SetString(k.key, "300");
    EXPECT_EQ(0, Read(options).*k.field);
  }
}

// PageNumberToInt truncates toward zero and keeps results that fit in an int. Anything else maps
// to INT_MIN, never to the nearer limit: out-of-range values, infinities and NaN of either sign.
// So 2147483647.9 gives INT_MAX and 2147483648.0 gives INT_MIN. -2147483648.9 truncates to
// -2147483648, which fits, and -0.9 gives 0.
TEST(WindowFeatureTest, PageNumberConversionIsCheckedAtTheEdges) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    int out;
  } cases[] = {
      {0.0, 0},
      {-0.9, 0},
      {800.9, 800},
      {-10.5, -10},
      {2147483647.0, INT_MAX},
      {2147483647.9, INT_MAX},
      {2147483648.0, INT_MIN},
      {-2147483648.0, INT_MIN},
      {-2147483648.9, INT_MIN},
      {-2147483649.0, INT_MIN},
      {1e300, INT_MIN},
      {-1e300, INT_MIN},
      {kInf, INT_MIN},
      {-kInf, INT_MIN},
      {kNaN, INT_MIN},
      {-kNaN, INT_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.out, PageNumberToInt(c.in)) << c.in;
  }
  // Through a dictionary as well.
  CefRefPtr<CefDictionaryValue> options = CefDictionaryValue::Create();
  // NaN and 1e12 through the reader give INT_MIN, so the reader uses the same conversion for
  // dictionary values.
  options->SetDouble("width", kNaN);
  options->SetDouble("height", 1e12);
  const WindowFeature f = Read(options);
  EXPECT_EQ(INT_MIN, f.width);
  EXPECT_EQ(INT_MIN, f.height);
}

TEST(WindowFeatureTest, TextKeys) {
  CefRefPtr<CefDictionaryValue> options =
      Dict(u8R"({"title": "Réunion 会议", "userData": "{\"k\":\"é✓\"}"})");
  WindowFeature f = Read(options);
  // The title comes back as a wide string decoded from UTF-8. userData stays a narrow UTF-8 string
  // holding the inner JSON text unparsed, escapes and all.
  EXPECT_EQ(L"Réunion 会议", f.title);
  EXPECT_EQ(u8"{\"k\":\"é✓\"}", f.userData);

  // A number and a bool under the text keys leave both strings empty.
  f = Read(Dict(R"({"title": 5, "userData": true})"));
  EXPECT_TRUE(f.title.empty());
  EXPECT_TRUE(f.userData.empty());
}

TEST(WindowFeatureTest, BorderSpace) {
  CefRefPtr<CefDictionaryValue> options = CefDictionaryValue::Create();
  // A single double under borderSpace sets all four sides to its truncated value.
  options->SetDouble("borderSpace", 4.0);
  WindowFeature f = Read(options);
  EXPECT_EQ(4, f.leftBorder);
  EXPECT_EQ(4, f.topBorder);
  EXPECT_EQ(4, f.rightBorder);
  EXPECT_EQ(4, f.bottomBorder);

  // As a dictionary, each side is read on its own by the number rule. "x" is a string and 2 parses
  // as an int, so those two sides stay 0.
  f = Read(Dict(R"({"borderSpace": {"leftBorder": 1.5, "topBorder": "x",
                                     "rightBorder": 3.0, "bottomBorder": 2}})"));
  EXPECT_EQ(1, f.leftBorder);
  EXPECT_EQ(0, f.topBorder);
  EXPECT_EQ(3, f.rightBorder);
  EXPECT_EQ(0, f.bottomBorder);  // an int, not a page number

  // Any other type, a string here, leaves all four sides at zero.
  f = Read(Dict(R"({"borderSpace": "4"})"));
  EXPECT_EQ(0, f.leftBorder + f.topBorder + f.rightBorder + f.bottomBorder);
}

TEST(WindowFeatureTest, CaptionsSkipNonDictionariesAndDefaultToZero) {
  // Only dictionary entries add a rect, in list order; 5 and [1, 2] are skipped without failing
  // the read. Each value is truncated and may stay negative (-100.5 gives -100), and missing keys
  // give 0. The last entry still adds a rect, though its int and string values are both ignored.
  WindowFeature f = Read(Dict(R"({"caption": [
      {"left": 0.5, "top": 0.5, "width": -100.5, "height": 30.5},
      5,
      {"width": 50.5},
      [1, 2],
      {"left": 7, "top": "1"}]})"));
  ASSERT_EQ(3u, f.captions.size());
  EXPECT_EQ(CefRect(0, 0, -100, 30), f.captions[0]);
  EXPECT_EQ(CefRect(0, 0, 50, 0), f.captions[1]);
  EXPECT_EQ(CefRect(0, 0, 0, 0), f.captions[2]);  // ints are not page numbers

  // A dictionary in place of a list adds no captions.
  f = Read(Dict(R"({"caption": {"left": 0.5}})"));
  EXPECT_TRUE(f.captions.empty());
}

TEST(WindowFeatureTest, CaptionsAppendToWhatIsThere) {
  std::vector<CefRect> captions = {CefRect(1, 2, 3, 4)};
  CefRefPtr<CefValue> list = CefParseJSON(R"([{"width": 10.5}])", JSON_PARSER_RFC);
  // ReadCaptions appends to the vector without clearing what it already holds.
  ReadCaptions(list->GetList(), captions);
  ASSERT_EQ(2u, captions.size());
  EXPECT_EQ(CefRect(1, 2, 3, 4), captions[0]);
  EXPECT_EQ(CefRect(0, 0, 10, 0), captions[1]);
}

TEST(WindowFeatureTest, NoKeySetsCanMoveOutOfScreen) {
  CefRefPtr<CefDictionaryValue> options = CefDictionaryValue::Create();
  // No key feeds canMoveOutOfScreen, so false here leaves the default true.
  options->SetBool("canMoveOutOfScreen", false);
  EXPECT_TRUE(Read(options).canMoveOutOfScreen);
}

TEST(WindowFeatureTest, UnnamedKeysLeaveFieldsAsTheCallerHadThem) {
  WindowFeature f;
  f.width = 640;
  f.title = L"kept";
  CefRefPtr<CefDictionaryValue> options = CefDictionaryValue::Create();
  options->SetDouble("height", 480.0);
  // Fields whose keys are absent keep the caller's values (width 640, title "kept"); only height
  // is written.
  ReadWindowFeature(options, f);
  EXPECT_EQ(640, f.width);
  EXPECT_EQ(480, f.height);
  EXPECT_EQ(L"kept", f.title);
}

TEST(WindowFeatureTest, MenuFeature) {
  MenuFeature entry;
  EXPECT_TRUE(ReadMenuFeature(
      Dict(R"({"id": 7.9, "label": "Quit", "icon": "q.png"})"), entry));
  EXPECT_EQ(7, entry.id);
  EXPECT_EQ(L"Quit", entry.label);
  EXPECT_EQ(L"q.png", entry.icon);

  MenuFeature untouched;
  // Here 7 parses as an int, label is a number and icon is null, so nothing is taken and the entry
  // keeps its defaults.
  ReadMenuFeature(Dict(R"({"id": 7, "label": 1, "icon": null})"), untouched);
  EXPECT_EQ(0, untouched.id);
  EXPECT_TRUE(untouched.label.empty());
  EXPECT_TRUE(untouched.icon.empty());
}

}  // namespace
}  // namespace pontis
