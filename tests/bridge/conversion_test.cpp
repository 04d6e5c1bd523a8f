// Page values to message values, back, and to script-literal text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CefJSConversion.h"
#include "bridge_test_support.h"
#include "korvel/StringUtil.h"

namespace {

using bridge_test::Describe;
using bridge_test::DescribeList;
using pontis::CefJSConversion;

// Each case runs a page expression in the script context that bridge_test::ScriptContextTest sets
// up, and AsListEntry turns the conversion result into DescribeList text, so a case compares two
// plain strings.
class ConversionTest : public bridge_test::ScriptContextTest {
 protected:
  // The page value of |code| as a list entry at index 0; "FAIL" when the
  // conversion fails, "LIST[]" when nothing was stored.
  std::string AsListEntry(const std::string& code) {
    // A fresh list per call keeps an entry from an earlier case out of the text; a value that
    // stores nothing, such as undefined, therefore reads as "LIST[]".
    CefRefPtr<CefListValue> list = CefListValue::Create();
    if (!CefJSConversion::V8ValueToList(Eval(code), 0, list)) return "FAIL";
    return DescribeList(list);
  }
};

// List-entry rules: whole numbers that fit 32 bits stay INT, and anything else numeric is DOUBLE.
// So 2147483648, one past the largest int, becomes DOUBLE, and Infinity prints as "inf". A NaN
// anywhere fails the whole conversion, and a self-containing value fails instead of looping.
TEST_F(ConversionTest, PageValuesBecomeListEntries) {
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"7", "LIST[INT 7]"},
      {"-5", "LIST[INT -5]"},
      {"7.5", "LIST[DOUBLE 7.5]"},
      {"2147483648", "LIST[DOUBLE 2147483648]"},
      {"Infinity", "LIST[DOUBLE inf]"},
      {"true", "LIST[BOOL true]"},
      {"'s'", "LIST[STRING s]"},
      {"null", "LIST[NULL]"},
      {"undefined", "LIST[]"},
      {"NaN", "FAIL"},
      {"[]", "LIST[LIST[]]"},
      // Array elements are list entries: integers stay INT, undefined
      // leaves the padding NULL.
      {"[1, undefined, 3]", "LIST[LIST[INT 1,NULL,INT 3]]"},
      {"[1, [2.5, ['x', [null]]]]", "LIST[LIST[INT 1,LIST[DOUBLE 2.5,LIST[STRING x,LIST[NULL]]]]]"},
      // Object members are always DOUBLE, also whole numbers; arrays inside
      // objects go back to list rules.
      {"({a: 7, b: [7, 7.5]})", "LIST[DICT{a:DOUBLE 7,b:LIST[INT 7,DOUBLE 7.5]}]"},
      {"({t: true, n: null, s: 's', u: undefined, o: {x: -1}})",
       "LIST[DICT{n:NULL,o:DICT{x:DOUBLE -1},s:STRING s,t:BOOL true}]"},
      {"({})", "LIST[DICT{}]"},
      // Functions are plain objects; their own enumerable properties travel.
      {"(function () { var f = function () {}; f.k = 'v'; return f; })()",
       "LIST[DICT{k:STRING v}]"},
      {"(function () { var s = {v: 1}; return [s, s, {p: s}]; })()",
       "LIST[LIST[DICT{v:DOUBLE 1},DICT{v:DOUBLE 1},DICT{p:DICT{v:DOUBLE 1}}]]"},
      // One NaN anywhere fails the whole value.
      {"({a: {b: {c: NaN}}})", "FAIL"},
      {"[1, [2, [NaN]]]", "FAIL"},
      {"[{x: [0/0]}]", "FAIL"},
      // Values that contain themselves fail instead of recursing for ever.
      {"(function () { var a = {}; a.self = a; return a; })()", "FAIL"},
      {"(function () { var a = []; a.push(a); return a; })()", "FAIL"},
      {"(function () { var a = [{}]; a[0].back = [a]; return a; })()", "FAIL"},
      {"(function () { var a = {}; for (var i = 0; i < 30; ++i) a['k' + i] = a;"
       " return a; })()",
       "FAIL"},
  };
  // Streaming c.code names the expression whose expectation failed.
  for (const Case& c : cases) EXPECT_EQ(c.expected, AsListEntry(c.code)) << c.code;
}

// The expected text comes from the page's own String() of the same date, so the test holds
// whatever time zone the machine uses; a date inside an object gives the same text.
TEST_F(ConversionTest, DatesTravelAsTheirText) {
  const std::string text = Eval("String(new Date(86400000))")->GetStringValue();
  EXPECT_EQ("LIST[STRING " + text + "]", AsListEntry("new Date(86400000)"));
  EXPECT_EQ("LIST[DICT{d:STRING " + text + "}]", AsListEntry("({d: new Date(86400000)})"));
}

// kMaxDepth levels of arrays or objects still convert, and one more fails, so the limit is
// inclusive.
TEST_F(ConversionTest, NestingStopsAtTheLimit) {
  // For example nested(2, "{a:", "}", "1") gives "({a:{a:1}})"; the outer parentheses make a
  // leading brace parse as an object literal, not a block.
  auto nested = [](int depth, const std::string& open, const std::string& close,
                   const std::string& inner) {
    std::string code = "(";
    for (int i = 0; i < depth; ++i) code += open;
    code += inner;
    for (int i = 0; i < depth; ++i) code += close;
    return code + ")";
  };
  const int limit = CefJSConversion::kMaxDepth;
  EXPECT_NE("FAIL", AsListEntry(nested(limit, "[", "]", "1")));
  EXPECT_EQ("FAIL", AsListEntry(nested(limit + 1, "[", "]", "1")));
  EXPECT_NE("FAIL", AsListEntry(nested(limit, "{a:", "}", "1")));
  EXPECT_EQ("FAIL", AsListEntry(nested(limit + 1, "{a:", "}", "1")));
  // Far deeper than any native stack would take, built without recursion.
  EXPECT_EQ("FAIL", AsListEntry("(function () { var v = 1; for (var i = 0; i < 200000; ++i)"
                                " v = (i % 2) ? [v] : {x: v}; return v; })()"));
}

// The direct entry points refuse input of the wrong kind: V8ArrayToList a plain object,
// V8ValueToDictionary a number.
TEST_F(ConversionTest, DirectCallsCheckTheirInput) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  EXPECT_FALSE(CefJSConversion::V8ArrayToList(Eval("({})"), list));
  EXPECT_FALSE(CefJSConversion::V8ValueToDictionary(Eval("5"), CefDictionaryValue::Create()));
  // An empty array leaves the list alone.
  list->SetInt(0, 9);
  // An empty array counts as success, not failure.
  EXPECT_TRUE(CefJSConversion::V8ArrayToList(Eval("[]"), list));
  EXPECT_EQ("LIST[INT 9]", DescribeList(list));
  // Arrays are objects too: their elements become members named by index.
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  EXPECT_TRUE(CefJSConversion::V8ValueToDictionary(Eval("[4, 'x']"), dict));
  CefRefPtr<CefValue> boxed = CefValue::Create();
  boxed->SetDictionary(dict);
  // Members named by index come out as 0 and 1, and the number 4 is DOUBLE because object members
  // are always DOUBLE, unlike the INT an array entry would give.
  EXPECT_EQ("DICT{0:DOUBLE 4,1:STRING x}", Describe(boxed));
}

// Every message value kind goes back to the page. Binary has no page form, so both the list's
// binary entry and the dictionary member "b" show as null in the JSON.
TEST_F(ConversionTest, MessageValuesBecomePageValues) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetNull(0);
  list->SetBool(1, true);
  list->SetInt(2, -3);
  list->SetDouble(3, 2.5);
  list->SetString(4, "t\u00e9xt");
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetInt("i", 1);
  dict->SetBinary("b", CefBinaryValue::Create("ab", 2));
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetString(0, "x");
  inner->SetNull(1);
  dict->SetList("l", inner);
  list->SetDictionary(5, dict);
  list->SetList(6, CefListValue::Create());
  list->SetBinary(7, CefBinaryValue::Create("ab", 2));

  // The array is one slot longer than the list; the untouched ninth slot is a hole, which
  // JSON.stringify prints as the final null.
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(list->GetSize()) + 1);
  CefJSConversion::ListToV8Array(list, array);
  // Index 8 is past the list's end: ListToV8Value still answers null.
  CefRefPtr<CefV8Value> past;
  CefJSConversion::ListToV8Value(list, 8, past);
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->IsNull());

  // Binding the array as a global lets the checks below inspect it with page script.
  context_->GetGlobal()->SetValue("got", array, V8_PROPERTY_ATTRIBUTE_NONE);
  // Index 7 and member "b", both binary, read as null. The accented text shows that UTF-8 comes
  // back as the same characters.
  EXPECT_EQ("[null,true,-3,2.5,\"t\u00e9xt\",{\"b\":null,\"i\":1,\"l\":[\"x\",null]},[],null,null]",
            Eval("JSON.stringify(got)")->GetStringValue().ToString());
  // A nested list must come back as a real Array, and a dictionary as a plain object whose
  // prototype is Object.prototype.
  EXPECT_EQ("true true true", Eval("[Array.isArray(got[6]), typeof got[5] === 'object',"
                                   " Object.getPrototypeOf(got[5]) === Object.prototype]"
                                   ".join(' ')")
                                  ->GetStringValue()
                                  .ToString());
  // The INT set at index 2 must stay an integer on the page side, not turn into a double.
  CefRefPtr<CefV8Value> integer = array->GetValue(2);
  EXPECT_TRUE(integer->IsInt());

  // Nothing happens for targets of the wrong kind.
  CefRefPtr<CefV8Value> notArray = CefV8Value::CreateObject(nullptr, nullptr);
  // A plain object is not an array target, so nothing is written into it.
  CefJSConversion::ListToV8Array(list, notArray);
  EXPECT_FALSE(notArray->HasValue(0));
  // This case asserts nothing; it only requires the call with an int as target to return.
  CefJSConversion::DictionaryToV8Value(dict, CefV8Value::CreateInt(1));
}

// The values are chosen so the JSON of the original and of the round trip can match.
// JSON.stringify prints 1 and 1.0 alike, so INT versus DOUBLE goes unseen here, and the keys are
// already in sorted order.
TEST_F(ConversionTest, RoundTripKeepsWhatTheBridgeCarries) {
  const char* code =
      "({list: [1, -2, 3.25, true, null, 'x', [[]], {}], name: 'caf\u00e9 \\u2028 \"q\"',"
      " nested: {deep: {deeper: [{k: 'v'}]}}, when: 'later'})";  // keys come back sorted
  CefRefPtr<CefListValue> list = CefListValue::Create();
  ASSERT_TRUE(CefJSConversion::V8ValueToList(Eval(code), 0, list));
  CefRefPtr<CefV8Value> back;
  // Index 0 holds the whole converted object, so converting it back yields the object itself.
  CefJSConversion::ListToV8Value(list, 0, back);
  context_->GetGlobal()->SetValue("back", back, V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ(Eval(std::string("JSON.stringify(") + code + ")")->GetStringValue().ToString(),
            Eval("JSON.stringify(back)")->GetStringValue().ToString());
}

// Wide results are narrowed to UTF-8 so the expectations can be narrow literals.
std::string Narrow(const std::wstring& text) { return StringUtil::ToUTF8Str(text); }

std::string ListText(CefRefPtr<CefListValue> list) {
  // "stale" is preset so that text left over from before the call would show; every expectation
  // below requires it replaced, even for a null list.
  std::wstring out = L"stale";
  CefJSConversion::ListToString(list, out);
  return Narrow(out);
}

std::string DictText(CefRefPtr<CefDictionaryValue> dict) {
  std::wstring out = L"stale";
  CefJSConversion::DictionaryToString(dict, out);
  return Narrow(out);
}

// The literal format: every item is followed by a comma, including the last. A null item leaves an
// empty slot, true is 1, and nested lists and dictionaries use the same format.
TEST(ConversionTextTest, ListsAndDictionariesAsLiterals) {
  CefRefPtr<CefListValue> mixed = CefListValue::Create();
  mixed->SetInt(0, 1);
  mixed->SetDouble(1, 2.5);
  mixed->SetString(2, "a");
  mixed->SetNull(3);
  mixed->SetBool(4, true);
  mixed->SetList(5, CefListValue::Create());
  mixed->SetDictionary(6, CefDictionaryValue::Create());
  // Index 3 (null) gives the empty slot between "a" and 1, and index 4 (true) gives 1.
  EXPECT_EQ("[1,2.5,\"a\",,1,[],{},]", ListText(mixed));

  CefRefPtr<CefDictionaryValue> numbers = CefDictionaryValue::Create();
  numbers->SetDouble("n", 1234567.891);
  CefRefPtr<CefListValue> v = CefListValue::Create();
  v->SetDouble(0, 1234567.891);
  numbers->SetList("v", v);
  // A direct member keeps 1234567.891 at 13 significant digits, but inside the nested list it is
  // an item and shrinks to 1.23457e+06.
  EXPECT_EQ("{\"n\": 1234567.891,\"v\": [1.23457e+06,],}", DictText(numbers));

  CefRefPtr<CefDictionaryValue> flags = CefDictionaryValue::Create();
  flags->SetBool("f", true);
  flags->SetString("s", "x");
  flags->SetNull("z");
  flags->SetBinary("b", CefBinaryValue::Create("ab", 2));
  flags->SetInt("i", -42);
  flags->SetBool("g", false);
  // Members are listed in key order; the null member "z" and the binary member "b" are left out
  // entirely, and false is 0.
  EXPECT_EQ("{\"f\": 1,\"g\": 0,\"i\": -42,\"s\": \"x\",}", DictText(flags));

  CefRefPtr<CefListValue> gaps = CefListValue::Create();
  gaps->SetBinary(0, CefBinaryValue::Create("ab", 2));
  gaps->SetNull(1);
  gaps->SetDictionary(2, flags);
  // In a list, binary at index 0 and null at index 1 each leave an empty slot, giving the two
  // leading commas.
  EXPECT_EQ("[,,{\"f\": 1,\"g\": 0,\"i\": -42,\"s\": \"x\",},]", ListText(gaps));

  // Empty containers and null pointers both give bare brackets, with no comma inside.
  EXPECT_EQ("[]", ListText(CefListValue::Create()));
  EXPECT_EQ("{}", DictText(CefDictionaryValue::Create()));
  EXPECT_EQ("[]", ListText(nullptr));
  EXPECT_EQ("{}", DictText(nullptr));
}

// The single-item form writes one entry without a trailing comma; a null entry and an index
// outside the list both give empty text.
TEST(ConversionTextTest, ItemsOfAList) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetString(0, "q");
  list->SetNull(1);
  list->SetList(2, CefListValue::Create());
  std::vector<std::string> items;
  // Running from -1 to 3 covers one index before the three entries and one after them.
  for (int i = -1; i <= 3; ++i) {
    std::wstring out = L"stale";
    CefJSConversion::ListToString(list, i, out);
    items.push_back(Narrow(out));
  }
  EXPECT_EQ((std::vector<std::string>{"", "\"q\"", "", "[]", ""}), items);
}

// The expectations follow general (%g-style) notation: 6 significant digits for a list item, 13
// for a direct member. So 9999999999999 rounds to 1e+13 as an item but keeps all 13 digits as a
// member. Infinities are spelled as the script identifier, not "inf".
TEST(ConversionTextTest, DoublesInGeneralNotation) {
  struct Case {
    double value;
    const char* asItem;    // 6 significant digits
    const char* asMember;  // 13 significant digits
  } cases[] = {
      {3.0, "3", "3"},
      {0.1, "0.1", "0.1"},
      {1e-5, "1e-05", "1e-05"},
      {0.0001, "0.0001", "0.0001"},
      {-2.5, "-2.5", "-2.5"},
      {123456, "123456", "123456"},
      {1234567, "1.23457e+06", "1234567"},
      {1234567.891, "1.23457e+06", "1234567.891"},
      {1e21, "1e+21", "1e+21"},
      {1.0 / 3.0, "0.333333", "0.3333333333333"},
      {1e13, "1e+13", "1e+13"},
      {9999999999999.0, "1e+13", "9999999999999"},
      {0.0, "0", "0"},
      // Not numbers a page can send, but the text must stay a literal.
      {1.0 / 0.0, "Infinity", "Infinity"},
      {-1.0 / 0.0, "-Infinity", "-Infinity"},
  };
  for (const Case& c : cases) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    // The same value goes into a list and a dictionary so each case checks both precisions.
    list->SetDouble(0, c.value);
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetDouble("d", c.value);
    EXPECT_EQ(std::string("[") + c.asItem + ",]", ListText(list)) << c.value;
    EXPECT_EQ(std::string("{\"d\": ") + c.asMember + ",}", DictText(dict)) << c.value;
  }
}

// Both INT and DOUBLE entries count as numbers. JSNumberToDouble gives 0.0 for a string (even
// "4"), for a bool (even true), and for an index outside the list.
TEST(ConversionTextTest, NumberHelpers) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, 4);
  list->SetDouble(1, 4.5);
  list->SetString(2, "4");
  list->SetBool(3, true);
  EXPECT_TRUE(CefJSConversion::IsJsNumber(list, 0));
  EXPECT_TRUE(CefJSConversion::IsJsNumber(list, 1));
  EXPECT_FALSE(CefJSConversion::IsJsNumber(list, 2));
  EXPECT_FALSE(CefJSConversion::IsJsNumber(list, 9));
  EXPECT_EQ(4.0, CefJSConversion::JSNumberToDouble(list, 0));
  EXPECT_EQ(4.5, CefJSConversion::JSNumberToDouble(list, 1));
  EXPECT_EQ(0.0, CefJSConversion::JSNumberToDouble(list, 2));
  EXPECT_EQ(0.0, CefJSConversion::JSNumberToDouble(list, 3));
  EXPECT_EQ(0.0, CefJSConversion::JSNumberToDouble(list, -1));
}

// Texts that pages supply end up inside event scripts: whatever they hold,
// the literal must read back as exactly the same text and nothing more.
TEST_F(ConversionTest, HostileStringsStayInsideTheirLiteral) {
  // std::string("nul\0byte", 8) keeps the NUL; built from the bare literal, the text would stop at
  // it.
  const std::vector<std::string> hostile = {
      "plain",
      "quote \" inside",
      "single ' quote",
      "back\\slash at end\\",
      "\\\"escaped quote already",
      "line\nbreak\r\nand\ttab",
      std::string("nul\0byte", 8),
      "\x01\x1f\x7f controls",
      "separators \u2028 and \u2029",
      "\"); throw new Error('escaped'); (\"",
      "</script><script>alert(1)</script>",
      "${template} `backtick`",
      "emoji \U0001F600 and caf\u00e9",
  };
  for (const std::string& text : hostile) {
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    // Each text is used as a dictionary key as well as a value, so key quoting is checked too.
    dict->SetString(text, text);
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetString(0, text);
    list->SetDictionary(1, dict);

    // The page's own evaluator parses the literal, so the check is on what a script would really
    // read.
    const std::string literal = ListText(list);
    CefRefPtr<CefV8Value> parsed = Eval("(" + literal + ")");
    ASSERT_TRUE(parsed && parsed->IsArray()) << literal;
    EXPECT_EQ(2, parsed->GetArrayLength()) << literal;  // the trailing comma adds none
    EXPECT_EQ(text, parsed->GetValue(0)->GetStringValue().ToString()) << literal;
    CefRefPtr<CefV8Value> object = parsed->GetValue(1);
    std::vector<CefString> keys;
    object->GetKeys(keys);
    // Exactly one key means no part of the text escaped its literal to form another member.
    ASSERT_EQ(1u, keys.size()) << literal;
    EXPECT_EQ(text, keys[0].ToString()) << literal;
    EXPECT_EQ(text, object->GetValue(keys[0])->GetStringValue().ToString()) << literal;
  }
}

}  // namespace
