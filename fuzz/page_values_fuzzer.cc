// Page values converted for messages. The bytes are a small program that
// builds a page value of any shape (numbers of every kind, odd strings and
// keys, holes, getters that throw, inherited and hidden members, dates real
// and fake, functions, built-in objects, shared parts, cycles, deep
// nesting); the script is run and its value converted with CefJSConversion
// and with the value-by-value conversion it replaced (reference_conversion.h).
// Both must give the same message values and fail alike, and the message
// form of the result must read back as those values.
//
// Proxies come as built-in objects: both read them through their traps,
// and neither takes a Proxy of an array for an array.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CefJSConversion.h"
#include "fuzz_support.h"
#include "include/cef_v8.h"
#include "libcef/common/value_serialization.h"
#include "libcef/renderer/v8/v8_context_impl.h"
#include "reference_conversion.h"

namespace {

// Builds the script. Every value gets an estimate of how many values it
// stands for (shared parts count each time they are met), kept well below
// the conversion's budget so that both conversions stay quick.
// Each choice is read into a variable of its own before the text is put
// together: the order of the operands of + is unspecified, and the same
// bytes must make the same script with every compiler.
class Program {
 public:
  explicit Program(fuzz::Bytes& in) : in_(in) {}

  std::string Script() {
    size_t size = 0;
    const std::string value = Value(0, size);
    std::string script = "(function () {\n  var p = [];\n";
    for (const std::string& statement : statements_) script += "  " + statement + "\n";
    return script + "  return " + value + ";\n})()";
  }

 private:
  static constexpr size_t kMostValues = 20000;
  static constexpr int kMostNodes = 160;

  std::string Number() {
    static const char* const kSpecial[] = {
        "0",          "-0",          "NaN",         "Infinity",    "-Infinity", "2147483647",
        "2147483648", "-2147483648", "-2147483649", "4294967295",  "4294967296",
        "1e21",       "5e-324",      "0.5",         "-1.5",        "1234567.891"};
    switch (in_.Below(4)) {
      case 0:
        return std::to_string(static_cast<int>(in_.Byte()) - 128);
      case 1:
        return std::to_string(static_cast<int32_t>(in_.U32()));
      case 2: {
        const double d = in_.Double();
        if (std::isnan(d)) return "0.25";  // NaN has its own, rarer way in
        if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", d);
        return std::string("(") + text + ")";
      }
      default:
        return kSpecial[in_.Below(sizeof kSpecial / sizeof kSpecial[0])];
    }
  }

  // A string literal of code units from a palette that holds what UTF-8
  // cannot carry as it is.
  std::string String() {
    static const char* const kUnits[] = {"a",      "B",      "0",      " ",      "\\\"",
                                         "\\\\",   "\\n",    "\\u0000", "\\u00e9", "\\u2028",
                                         "\\ud800", "\\udc00", "\\ud83d\\ude00", "\\uffff",
                                         "\\ufffd", "-"};
    const size_t n = in_.Below(7);
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) out += kUnits[in_.Below(sizeof kUnits / sizeof kUnits[0])];
    return out + "\"";
  }

  std::string Key() {
    static const char* const kKeys[] = {"a", "b", "c",      "0",         "10",     "-1",
                                        "1.5", "length", "constructor", "\\ud800", "\\ud801",
                                        "\\ufffd", "", "caf\\u00e9", "__proto__", "toString"};
    return std::string("\"") + kKeys[in_.Below(sizeof kKeys / sizeof kKeys[0])] + "\"";
  }

  // Adds |child| (standing for |childSize| values) to |size|.
  static void Add(size_t& size, size_t childSize) {
    size = size + childSize > kMostValues ? kMostValues : size + childSize;
  }

  std::string Primitive(size_t& size) {
    size = 1;
    switch (in_.Below(6)) {
      case 0:
        return Number();
      case 1:
        return String();
      case 2:
        return in_.Bool() ? "true" : "false";
      case 3:
        return "null";
      case 4:
        return "undefined";
      default:
        return in_.Bool() ? "Symbol(\"s\")" : "10n";
    }
  }

  std::string Value(int depth, size_t& size) {
    if (in_.empty() || ++nodes_ > kMostNodes || depth > 80) return Primitive(size);
    size = 1;
    size_t child = 0;
    switch (in_.Below(20)) {
      case 0:
      case 1:
        return Primitive(size);
      case 2: {  // array, maybe with holes
        std::string out = "[";
        const size_t n = in_.Below(5);
        for (size_t i = 0; i < n; ++i) {
          if (in_.Below(4) == 0) {
            out += ",";
            continue;
          }
          out += Value(depth + 1, child) + ",";
          Add(size, child);
        }
        return out + "]";
      }
      case 3: {  // object
        std::string out = "({";
        const size_t n = in_.Below(5);
        for (size_t i = 0; i < n; ++i) {
          const std::string key = Key();
          const std::string value = Value(depth + 1, child);
          out += key + ": " + value + ",";
          Add(size, child);
        }
        return out + "})";
      }
      case 4: {  // getters: returning a value, or throwing
        const std::string key = Key();
        if (in_.Bool()) return "({get " + key + "() { throw new Error(\"no\"); }, x: 1})";
        const std::string inner = Value(depth + 1, child);
        Add(size, child);
        return "({get " + key + "() { return " + inner + "; }})";
      }
      case 5: {  // dates, real and odd
        const std::string time = Number();
        static const char* const kForms[] = {
            "new Date(T)",
            "Object.setPrototypeOf(new Date(T), null)",
            "Object.setPrototypeOf(new Date(T), Object.prototype)",
            "Reflect.construct(Date, [T], Object)",
            "(function () { class D extends Date {} return new D(T); })()",
            "Object.create(Date.prototype)",
            "(function () { var d = new Date(T); d.toString = function () { return \"mine\"; };"
            " return d; })()",
            "(function () { var d = new Date(T); d.toString = function () { throw 1; }; return d; })()",
            "(function () { var d = new Date(T); d.k = 1; return d; })()",
            "({[Symbol.toStringTag]: \"Date\"})"};
        std::string form = kForms[in_.Below(sizeof kForms / sizeof kForms[0])];
        const size_t at = form.find('T');
        if (at != std::string::npos) form.replace(at, 1, time);
        return form;
      }
      case 6: {  // a function with members
        const std::string inner = Value(depth + 1, child);
        Add(size, child);
        const std::string key = Key();
        return "(function () { var f = function () {}; f[" + key + "] = " + inner +
               "; return f; })()";
      }
      case 7:
      case 8: {  // a part kept for sharing, or one kept before
        if (!pool_.empty() && in_.Bool()) {
          const size_t i = in_.Below(pool_.size());
          if (pool_[i] < kMostValues / 4) {
            size = pool_[i];
            return "p[" + std::to_string(i) + "]";
          }
        }
        const std::string inner = Value(depth + 1, child);
        const size_t i = pool_.size();
        pool_.push_back(child);
        statements_.push_back("p[" + std::to_string(i) + "] = " + inner + ";");
        size = child;
        return "p[" + std::to_string(i) + "]";
      }
      case 9: {  // a member pointing back: cycles and shared parts
        if (pool_.empty()) return Primitive(size);
        const size_t i = in_.Below(pool_.size());
        const size_t j = in_.Below(pool_.size());
        const std::string key = Key();
        statements_.push_back("if (p[" + std::to_string(i) + "] instanceof Object) p[" +
                              std::to_string(i) + "][" + key + "] = p[" + std::to_string(j) +
                              "];");
        Add(pool_[i], pool_[j]);
        size = pool_[i];
        return "p[" + std::to_string(i) + "]";
      }
      case 10: {  // inherited members, some hidden by non-enumerable ones
        const std::string proto = Value(depth + 1, child);
        Add(size, child);
        const std::string own = Value(depth + 1, child);
        Add(size, child);
        const std::string ownKey = Key();
        const std::string hiddenKey = Key();
        const char* enumerable = in_.Bool() ? "true" : "false";
        return "(function () { var b = " + proto + "; var o = Object.create(b instanceof Object ? b"
               " : {inherited: b}); o[" + ownKey + "] = " + own +
               "; Object.defineProperty(o, " + hiddenKey + ", {value: 7, enumerable: " +
               enumerable + "}); return o; })()";
      }
      case 11: {  // a class instance with members on its prototype
        const std::string a = Value(depth + 1, child);
        Add(size, child);
        const std::string b = Value(depth + 1, child);
        Add(size, child);
        const std::string key = Key();
        return "(function () { class K { constructor() { this.own = " + a +
               "; } m() {} } K.prototype[" + key + "] = " + b + "; return new K(); })()";
      }
      case 12: {  // built-in objects
        static const char* const kBuiltins[] = {
            "new Float64Array([1.5, -0, 3])", "new Int8Array([-1, 2])", "new Uint8Array(3)",
            "new Number(5)", "new String(\"ab\")", "new Boolean(false)", "/re/g",
            "new Map([[1, 2]])", "new Set([1])", "new Error(\"e\")", "new ArrayBuffer(4)",
            "(function () { return arguments; })(1, \"a\")", "Math", "JSON", "Promise.resolve(1)",
            "new Float64Array([NaN])", "new Proxy([1, [2.5], {a: null}], {})",
            "new Proxy({a: [1, -0]}, {})", "new Proxy(new Date(3), {})",
            "({p: new Proxy([], {}), q: [new Proxy([true], {})]})"};
        return kBuiltins[in_.Below(sizeof kBuiltins / sizeof kBuiltins[0])];
      }
      case 13: {  // deep nesting, near the limit
        const int levels = 55 + static_cast<int>(in_.Below(16));
        const bool arrays = in_.Bool();
        const std::string inner = Value(depth + 1, child);
        std::string out;
        for (int i = 0; i < levels; ++i) out += arrays ? "[" : "{a:";
        out += inner;
        for (int i = 0; i < levels; ++i) out += arrays ? "]" : "}";
        Add(size, child + static_cast<size_t>(levels));
        return "(" + out + ")";
      }
      case 14: {  // an array longer than its elements, with a getter or two
        const std::string inner = Value(depth + 1, child);
        Add(size, child * 2 + 20);
        const std::string length = std::to_string(in_.Below(20));
        const char* getter = in_.Bool() ? "true" : "false";
        return "(function () { var a = [" + inner + ", 2]; a.length = " + length + "; if (" +
               getter + ") Object.defineProperty(a, 1, {get: function () { throw 1; }});"
               " return a; })()";
      }
      case 15: {  // members with attributes set by hand
        const std::string inner = Value(depth + 1, child);
        Add(size, child);
        const std::string key = Key();
        const char* enumerable = in_.Bool() ? "true" : "false";
        return "Object.defineProperty({x: 1}, " + key + ", {value: " + inner +
               ", enumerable: " + enumerable + "})";
      }
      case 16: {  // getters that change what is being converted
        const std::string inner = Value(depth + 1, child);
        Add(size, child * 2);
        const std::string key = Key();
        const char* enumerable = in_.Bool() ? "true" : "false";
        return "(function () { var o = {c: " + inner +
               ", d: 2}; return Object.defineProperty(o, " + key +
               ", {enumerable: true, get: function () { delete o.d; o.e = 3; "
               "Object.defineProperty(o, \"c\", {enumerable: " + enumerable +
               "}); return 1; }}); })()";
      }
      case 17:
        return "NaN";
      default: {  // an object with no prototype
        const std::string inner = Value(depth + 1, child);
        Add(size, child);
        const std::string key = Key();
        return "(function () { var o = Object.create(null); o[" + key + "] = " + inner +
               "; return o; })()";
      }
    }
  }

  fuzz::Bytes& in_;
  std::vector<std::string> statements_;
  std::vector<size_t> pool_;  // the values each kept part stands for
  int nodes_ = 0;
};

CefRefPtr<CefV8ContextImpl> g_context;

CefRefPtr<CefV8Value> Run(const std::string& script) {
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  if (!g_context->Eval(script, "fuzz://page_values.js", 1, retval, exception)) return nullptr;
  return retval;
}

// The exact, key-ordered message form of a list: what both conversions
// must agree on. The one-pass conversion's lists travel in the form it
// wrote them; that form must read to the same values.
std::string Canonical(CefRefPtr<CefListValue> list) {
  const std::string sent = cef_internal::SerializeListValue(list);
  CefRefPtr<CefListValue> received = cef_internal::DeserializeListValue(sent.data(), sent.size());
  FUZZ_CHECK(received, "the message form of a converted value does not read");
  const std::string canonical = cef_internal::SerializeListValue(received);
  // Read where it is (which decodes what was written in one pass), the list
  // holds what was sent.
  FUZZ_CHECK(list->IsEqual(received), "the list differs from what it sends");
  FUZZ_CHECK(cef_internal::SerializeListValue(list) == canonical,
             "the list differs from what it sends");
  return canonical;
}

CefRefPtr<CefListValue> Prefilled() {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetString(0, "before");
  list->SetInt(3, 9);
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_context = CefV8ContextImpl::Create();
  g_context->Enter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  const size_t entry = in.Below(3);
  const int index = static_cast<int>(in.Below(5));
  const std::string script = Program(in).Script();

  // Each conversion gets the value afresh: getters may change what they
  // convert.
  CefRefPtr<CefV8Value> mineValue = Run(script);
  CefRefPtr<CefV8Value> theirsValue = Run(script);
  if (!mineValue || !theirsValue) return 0;
  bool mine = false, theirs = false;
  CefRefPtr<CefListValue> mineList = Prefilled(), theirsList = Prefilled();
  switch (entry) {
    case 0:
      mine = pontis::CefJSConversion::V8ValueToList(mineValue, index, mineList);
      theirs = reference::ValueToList(theirsValue, index, theirsList);
      break;
    case 1:
      mine = pontis::CefJSConversion::V8ArrayToList(mineValue, mineList);
      theirs = reference::ArrayToList(theirsValue, theirsList);
      break;
    default: {
      CefRefPtr<CefDictionaryValue> mineDict = CefDictionaryValue::Create();
      CefRefPtr<CefDictionaryValue> theirsDict = CefDictionaryValue::Create();
      mineDict->SetInt("zz", 1);
      theirsDict->SetInt("zz", 1);
      mine = pontis::CefJSConversion::V8ValueToDictionary(mineValue, mineDict);
      theirs = reference::ValueToDictionary(theirsValue, theirsDict);
      mineList->SetDictionary(1, mineDict);
      theirsList->SetDictionary(1, theirsDict);
      break;
    }
  }
  FUZZ_CHECK(mine == theirs, "conversions disagree on success (%d, reference %d) for\n%s", mine,
             theirs, script.c_str());
  if (!mine) return 0;
  FUZZ_CHECK(Canonical(mineList) == Canonical(theirsList), "conversions disagree for\n%s",
             script.c_str());
  return 0;
}
