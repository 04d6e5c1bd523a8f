// The one-pass conversion against the conversion value by value
// (reference_conversion.h): the same message values for every page value,
// whatever its shape, and the same failures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CefJSConversion.h"
#include "bridge_test_support.h"
#include "reference_conversion.h"

namespace {

using bridge_test::Describe;
using bridge_test::DescribeList;
using pontis::CefJSConversion;

// Page values of every kind a page can hand the bridge, each an expression.
const char* const kValues[] = {
    // Numbers: the INT/DOUBLE line, negative zero, the edges of 32 bits.
    "0", "-0", "1", "-1", "7.5", "2147483647", "2147483648", "-2147483648", "-2147483649",
    "4294967295", "4294967296", "1e300", "-1e-300", "5e-324", "Infinity", "-Infinity", "NaN",
    "0.1 + 0.2", "Number.MAX_SAFE_INTEGER", "[0, -0, 0.5, -2147483648, 2147483648]",
    "({a: 0, b: -0, c: 2147483648, d: -7, e: 1e21})",
    // Strings, with what UTF-8 cannot hold as it is.
    "''", "'plain'", "'caf\\u00e9 \\u2028 \\ud83d\\ude00'", "'lone \\ud800 high'",
    "'lone \\udc00 low'", "'nul \\0 inside'", "'x'.repeat(1000)",
    "({'\\ud800': 1, '\\ud801': 2, '\\ufffd': 3})", "({'': 'empty key', ' ': 'blank'})",
    // Booleans, null, undefined, symbols, big integers.
    "true", "false", "null", "undefined", "Symbol('s')", "10n",
    "[true, false, null, undefined, Symbol('s'), 10n]",
    "({t: true, f: false, n: null, u: undefined, s: Symbol('s'), b: 10n})",
    // Arrays: holes, sparse, extra members, index getters.
    "[]", "[[]]", "[[], [[]], {}]", "[1, , 3]", "(function () { var a = []; a[5] = 1; return a; })()",
    "(function () { var a = [1, 2]; a.extra = 'x'; return a; })()",
    "(function () { var a = [1, 2, 3]; Object.defineProperty(a, 1, {get: function () { throw 1; }});"
    " return a; })()",
    "(function () { var a = [1, 2]; Object.defineProperty(a, 0, {get: function () { return 'g'; }});"
    " return a; })()",
    "(function () { Array.prototype[1] = 'inherited'; var a = [0, , 2];"
    " var s = JSON.stringify(a); delete Array.prototype[1]; return a; })()",
    // Objects: getters, inheritance, enumerability, key order.
    "({})", "({b: 1, a: 2, 10: 'ten', 2: 'two', '-1': 'minus'})",
    "({get g() { return 5; }, get t() { throw new Error('no'); }, get u() { return undefined; }})",
    "Object.create({inherited: 1, shadowed: 2}, {own: {value: 3, enumerable: true},"
    " shadowed: {value: 4, enumerable: false}})",
    // (found by fuzzing: a prototype's name hidden by a non-enumerable one
    // on the way is still listed)
    "(function () { var base = {a: 1}; var mid = Object.create(base);"
    " Object.defineProperty(mid, 'a', {value: 2, enumerable: false});"
    " return Object.create(mid); })()",
    "Object.create(null)", "Object.assign(Object.create(null), {a: 1})",
    "Object.defineProperty({v: 1}, 'hidden', {value: 2, enumerable: false})",
    "Object.freeze({a: [1, {b: 2}]})",
    "(function () { var o = {a: 1, b: 2, c: 3};"
    " Object.defineProperty(o, 'a', {get: function () { delete o.c; return 'a'; }, enumerable: true});"
    " return o; })()",
    "(function () { var o = {x: 1}; var p = {y: 2}; Object.setPrototypeOf(o, p); p.z = 3; return o; })()",
    "(function () { class K { constructor() { this.own = 1; } method() {} get acc() { return 2; } }"
    " return new K(); })()",
    "(function () { var o = {}; for (var i = 0; i < 300; ++i) o['k' + (i * 7919 % 300)] = i; return o; })()",
    // Functions are objects.
    "(function () {})", "(function () { var f = function () {}; f.k = 'v'; f.n = 2; return f; })()",
    "(() => 1)", "(class C { static s() {} })", "Math.max", "[function () {}, {f: function () {}}]",
    // Dates, also odd ones.
    "new Date(0)", "new Date(NaN)", "[new Date(86400000), {d: new Date(-1)}]",
    "(function () { class D extends Date {} return new D(5); })()",
    "(function () { var d = new Date(7); d.extra = 1; return d; })()",
    "(function () { var d = new Date(8); d.toString = function () { return 'mine'; }; return d; })()",
    "(function () { var d = new Date(9); d.toString = function () { throw 1; }; return d; })()",
    "Object.setPrototypeOf(new Date(10), null)", "Object.setPrototypeOf(new Date(11), Object.prototype)",
    "Reflect.construct(Date, [12], Object)", "Object.create(Date.prototype)",
    "(function () { var o = Object.create(Date.prototype); o.v = 1; return o; })()",
    "({[Symbol.toStringTag]: 'Date'})",
    // (found by fuzzing: a date of another prototype is a date, members or
    // not, and its members are never read)
    "(function () { var d = Object.setPrototypeOf(new Date(13), Object.prototype);"
    " d.self = d; return [d, d]; })()",
    "(function () { var d = Object.setPrototypeOf(new Date(14), {[Symbol.toStringTag]: 'X'});"
    " d.k = 1; return {d: d}; })()",
    // A Proxy is an object read through its traps, of an array too.
    "new Proxy([1, 2], {})", "({p: new Proxy([3, [4]], {})})", "new Proxy(new Date(5), {})",
    "new Proxy({a: 1, b: [2]}, {get: function (t, k) { return k === 'a' ? 7 : t[k]; }})",
    "[new Proxy([], {}), new Proxy({}, {})]",
    // Built-in objects.
    "/re/g", "new Map([[1, 2]])", "new Set([1])", "new Error('e')", "new Number(5)",
    "new String('ab')", "new Boolean(false)", "new Float64Array([1.5, 2])", "new Int8Array([-1, 2])",
    "new Float64Array([NaN])", "new ArrayBuffer(4)", "Promise.resolve(1)", "Math", "JSON",
    "(function () { return arguments; })(1, 'a', null)", "new WeakMap()",
    // Getters that change what is being converted.
    "(function () { var p = {c: 'proto'}; var o = Object.create(p); o.c = 'own'; o.d = 'gone';"
    " Object.defineProperty(o, 'a', {get: function () { delete o.c; delete o.d; return 1; },"
    " enumerable: true}); return o; })()",
    "(function () { var o = {b: 1, c: 2};"
    " Object.defineProperty(o, 'a', {get: function () {"
    " Object.defineProperty(o, 'b', {enumerable: false}); o.added = 3; return 0; }, enumerable: true});"
    " return o; })()",
    // (found by fuzzing: the names are those the object had before any
    // getter ran)
    "(function () { var o = {c: false, d: 2}; Object.defineProperty(o, '10', {enumerable: true,"
    " get: function () { delete o.d; Object.defineProperty(o, 'c', {enumerable: false});"
    " return 1; }}); return o; })()",
    "(function () { var p = {}; var o = Object.create(p); p.later = 'p';"
    " Object.defineProperty(o, 'a', {get: function () { p.more = 1; delete p.later; return 0; },"
    " enumerable: true}); return o; })()",
    "(function () { var a = [1, 2, 3, 4];"
    " Object.defineProperty(a, 0, {get: function () { a.length = 1; a.push('x'); return 0; }});"
    " return a; })()",
    "(function () { var inner = {v: 1}; var o = {get a() { inner.v = NaN; return 1; }, b: inner};"
    " return o; })()",
    "(function () { var o = {get a() { o.b.push(o.b); return 1; }, b: []}; return o; })()",
    // Sharing, cycles, depth.
    "(function () { var s = {v: 1}; return [s, s, {p: s, q: [s]}]; })()",
    "(function () { var a = {}; a.self = a; return a; })()",
    "(function () { var a = []; a.push(a); return a; })()",
    "(function () { var a = [{}]; a[0].back = [a]; return a; })()",
    "(function () { var a = {x: {}}; a.x.y = {z: a.x}; return [a, a]; })()",
    "(function () { var v = 1; for (var i = 0; i < 7; ++i) v = [v, v, {v: v}]; return v; })()",
};

// Nested exactly to |depth| with every kind of container at its bottom.
std::string Nested(int depth, const std::string& open, const std::string& close,
                   const std::string& inner) {
  std::string code = "(";
  for (int i = 0; i < depth; ++i) code += open;
  code += inner;
  for (int i = 0; i < depth; ++i) code += close;
  return code + ")";
}

class ConversionAgreementTest : public bridge_test::ScriptContextTest {
 protected:
  // Both conversions of one value by all three entry points, into lists and
  // dictionaries that already hold something. Each conversion gets the
  // value afresh: getters may change what they convert.
  void ExpectAgreement(const std::string& code) {
    auto value = [&] { return Eval(code); };
    auto prefilled = [] {
      CefRefPtr<CefListValue> list = CefListValue::Create();
      list->SetString(0, "before");
      list->SetInt(3, 9);
      return list;
    };
    auto prefilledDict = [] {
      CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
      dict->SetString("0", "before");
      dict->SetInt("zz", 9);
      return dict;
    };
    for (int index : {0, 2, 5}) {
      CefRefPtr<CefListValue> mine = prefilled(), theirs = prefilled();
      const bool ok = CefJSConversion::V8ValueToList(value(), index, mine);
      EXPECT_EQ(reference::ValueToList(value(), index, theirs), ok) << code;
      if (ok) {
        EXPECT_EQ(DescribeList(theirs), DescribeList(mine)) << code << " at " << index;
      }
    }
    {
      CefRefPtr<CefListValue> mine = prefilled(), theirs = prefilled();
      const bool ok = CefJSConversion::V8ArrayToList(value(), mine);
      EXPECT_EQ(reference::ArrayToList(value(), theirs), ok) << code;
      if (ok) {
        EXPECT_EQ(DescribeList(theirs), DescribeList(mine)) << code;
      }
    }
    {
      CefRefPtr<CefDictionaryValue> mine = prefilledDict(), theirs = prefilledDict();
      const bool ok = CefJSConversion::V8ValueToDictionary(value(), mine);
      EXPECT_EQ(reference::ValueToDictionary(value(), theirs), ok) << code;
      if (ok) {
        CefRefPtr<CefValue> a = CefValue::Create(), b = CefValue::Create();
        a->SetDictionary(mine);
        b->SetDictionary(theirs);
        EXPECT_EQ(Describe(b), Describe(a)) << code;
      }
    }
  }
};

TEST_F(ConversionAgreementTest, EveryKindOfPageValue) {
  for (const char* code : kValues) ExpectAgreement(code);
}

TEST_F(ConversionAgreementTest, AtAndAroundTheDepthLimit) {
  const int limit = CefJSConversion::kMaxDepth;
  for (int depth : {limit - 1, limit, limit + 1}) {
    for (const char* inner : {"1", "[]", "{}", "[1]", "new Date(3)", "function () {}",
                              "Object.setPrototypeOf(new Date(4), null)"}) {
      ExpectAgreement(Nested(depth, "[", "]", inner));
      ExpectAgreement(Nested(depth, "{a:", "}", inner));
      ExpectAgreement(Nested(depth, "[{a:[", "]}]", inner));
    }
  }
}

}  // namespace

namespace {

class BudgetTest : public ConversionAgreementTest {
 protected:
  // Reads of the getter counted in the page's global |reads|.
  int Reads() { return Eval("reads")->GetIntValue(); }
};

// A value that shares its parts doubles with each round; at 30 rounds it
// stands for 2^31 values, hours of work. It fails once the budget of values
// is spent.
TEST_F(BudgetTest, SharedPartsFailOnceTheBudgetIsSpent) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  EXPECT_FALSE(CefJSConversion::V8ValueToList(
      Eval("var v = 1; for (var i = 0; i < 30; ++i) v = [v, v]; v"), 0, list));
  EXPECT_EQ(0u, list->GetSize());
  // Sixteen rounds stay well within it.
  EXPECT_TRUE(CefJSConversion::V8ValueToList(
      Eval("v = {n: 1}; for (var i = 0; i < 16; ++i) v = [v, v]; v"), 0, list));
  EXPECT_EQ(VTYPE_LIST, list->GetType(0));
}

// An array's length can be set far past its elements: it fails before a
// single element is read, and nothing the size of its length is made.
TEST_F(BudgetTest, AHugeLengthFailsBeforeAnyElementIsRead) {
  Eval("var reads = 0; Object.defineProperty(Array.prototype, 3,"
       " {get: function () { ++reads; return 1; }, configurable: true});"
       " var a = []; a.length = 2e7; var b = []; b.length = 4294967295;");
  CefRefPtr<CefListValue> list = CefListValue::Create();
  EXPECT_FALSE(CefJSConversion::V8ValueToList(Eval("a"), 0, list));
  EXPECT_FALSE(CefJSConversion::V8ArrayToList(Eval("a"), list));
  EXPECT_FALSE(CefJSConversion::V8ValueToList(Eval("({b: b})"), 0, list));
  EXPECT_EQ(0u, list->GetSize());
  EXPECT_EQ(0, Reads());
  // The same holes in a short array are read (through the prototype's
  // getter) and converted.
  EXPECT_TRUE(CefJSConversion::V8ValueToList(Eval("a.length = 5; a"), 0, list));
  EXPECT_EQ("LIST[LIST[NULL,NULL,NULL,INT 1,NULL]]", DescribeList(list));
  EXPECT_EQ(1, Reads());
  Eval("delete Array.prototype[3]");
}

// A typed array converts as an object with a member per element: one
// longer than the budget fails (before its members are listed, which would
// take far more memory than the array).
TEST_F(BudgetTest, ALongTypedArrayIsOverTheBudget) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  EXPECT_FALSE(CefJSConversion::V8ValueToList(Eval("({bytes: new Uint8Array(1 << 24)})"), 0, list));
  EXPECT_FALSE(CefJSConversion::V8ValueToDictionary(Eval("new Float64Array(1 << 24)"),
                                                    CefDictionaryValue::Create()));
  EXPECT_TRUE(CefJSConversion::V8ValueToList(Eval("({bytes: new Uint8Array([1, 2])})"), 0, list));
  EXPECT_EQ("LIST[DICT{bytes:DICT{0:DOUBLE 1,1:DOUBLE 2}}]", DescribeList(list));
}

// Text counts too: the same long string many times over fails before the
// copies are made.
TEST_F(BudgetTest, TextBeyondTheBudgetFails) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  EXPECT_FALSE(CefJSConversion::V8ValueToList(
      Eval("var s = 'x'.repeat(1 << 20); var a = [];"
           " for (var i = 0; i < 65; ++i) a.push(s); a"),
      0, list));
  EXPECT_FALSE(CefJSConversion::V8ValueToDictionary(
      Eval("var o = {}; for (var i = 0; i < 65; ++i) o['k' + i] = s; o"),
      CefDictionaryValue::Create()));
  EXPECT_TRUE(CefJSConversion::V8ValueToList(Eval("a.slice(0, 8)"), 0, list));
  EXPECT_EQ(8u, list->GetList(0)->GetSize());
}

// Converting runs the page's getters, and a getter may convert another
// value meanwhile (a page command sent from a getter): both come out whole.
class ConvertingHandler : public CefV8Handler {
 public:
  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString&) override {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    const bool ok = !arguments.empty() &&
                    CefJSConversion::V8ValueToList(arguments[0], 0, list);
    results.push_back(ok ? DescribeList(list) : "FAIL");
    retval = CefV8Value::CreateInt(static_cast<int>(results.size()));
    return true;
  }
  std::vector<std::string> results;
  IMPLEMENT_REFCOUNTING(ConvertingHandler);
};

TEST_F(ConversionAgreementTest, AGetterMayConvertAnotherValue) {
  CefRefPtr<ConvertingHandler> handler = new ConvertingHandler();
  context_->GetGlobal()->SetValue("convert", CefV8Value::CreateFunction("convert", handler),
                                  V8_PROPERTY_ATTRIBUTE_NONE);
  CefRefPtr<CefV8Value> value = Eval(
      "({a: 'x'.repeat(3), b: {get g() { return convert({inner: [1, 'y', {z: null}],"
      " d: {get h() { return convert([2.5, NaN]); }}}); }}, c: [7, 'tail']})");
  CefRefPtr<CefListValue> list = CefListValue::Create();
  ASSERT_TRUE(CefJSConversion::V8ValueToList(value, 0, list));
  EXPECT_EQ("LIST[DICT{a:STRING xxx,b:DICT{g:DOUBLE 2},c:LIST[INT 7,STRING tail]}]",
            DescribeList(list));
  EXPECT_EQ((std::vector<std::string>{
                "FAIL", "LIST[DICT{d:DICT{h:DOUBLE 1},inner:LIST[INT 1,STRING y,DICT{z:NULL}]}]"}),
            handler->results);
}

}  // namespace
