/*
 * Tests two things: the source rewrite that turns each "native function" declaration into a stub
 * calling a dispatcher, and the installing of registered extensions into new contexts. Rewrite
 * drives the rewriter directly with the dispatcher name D, so each expected output can be written
 * out in full. ExtensionTest builds scope_ over registry_, and the tests' CefRegisterExtension
 * calls reach the contexts that NewContext makes from registry_. Any extension whose code throws
 * while it is installed is recorded in failures_. Run evaluates in a context without entering it,
 * and turns the result or the thrown message into a string for comparison.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/cef_v8.h"
#include "libcef/renderer/v8/v8_context_impl.h"
#include "v8_test_util.h"

namespace {

// Converts the source to UTF-16 for the rewriter and converts the result back to UTF-8. "D" is the
// name every stub calls, which is why each expected string below reads D("name", this, arguments).
std::string Rewrite(const std::string& code) {
  return CefString(cefv8::RewriteNativeDeclarations(CefString(code).ToString16(), u"D"))
      .ToString();
}

TEST(NativeDeclarationRewrite, RewritesDeclarationsOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"native function foo();", "function foo() { return D(\"foo\", this, arguments); }"},
      {"x = { m: function () { native function Go(a, b); return Go(1); } };",
       "x = { m: function () { function Go(a, b) { return D(\"Go\", this, arguments); } "
       "return Go(1); } };"},
      // Line breaks inside a declaration are kept after it.
      {"native function\n  multi(\n);\nnext();",
       "function multi( ) { return D(\"multi\", this, arguments); }\n\n\nnext();"},
      // Not code: strings, comments, templates, regular expressions.
      {"s = 'native function a();';", "s = 'native function a();';"},
      {"s = \"native function a();\";", "s = \"native function a();\";"},
      {"// native function a();\n", "// native function a();\n"},
      {"/* native function a(); */", "/* native function a(); */"},
      {"t = `native function a(); ${ {x: 1}.x } native function b();`;",
       "t = `native function a(); ${ {x: 1}.x } native function b();`;"},
      {"r = /native function a();/g;", "r = /native function a();/g;"},
      // Division is not a regular expression; code after it is still seen.
      {"q = a / 2; native function z();",
       "q = a / 2; function z() { return D(\"z\", this, arguments); }"},
      // Other uses of the word.
      {"var native = 1; obj.native = native;", "var native = 1; obj.native = native;"},
      {"native\nfunction f() {}", "native\nfunction f() {}"},
  };
  // Each input is compared with its full expected rewrite, and the failure message carries the
  // input that gave the wrong output.
  for (const auto& c : cases) EXPECT_EQ(c.out, Rewrite(c.in)) << c.in;
}

class ExtensionTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared. registry_ therefore exists before scope_
  // takes its address, and it is destroyed after scope_.
  ExtensionTest() : scope_(&registry_) {}

  CefRefPtr<CefV8ContextImpl> NewContext() {
    CefRefPtr<CefV8ContextImpl> context = CefV8ContextImpl::Create();
    // Every registered extension runs in the new context. The callback fires once for each one
    // that threw, so a failure reads "name: message", for example "broken: Uncaught
    // SyntaxError...".
    cefv8::InstallExtensions(context, registry_,
                             [this](const cefv8::ExtensionInfo& ext, CefRefPtr<CefV8Exception> e) {
                               failures_.push_back(ext.name.ToString() + ": " +
                                                   e->GetMessage().ToString());
                             });
    return context;
  }

  // The context is not entered here; Eval is called on it directly.
  static std::string Run(CefRefPtr<CefV8ContextImpl> context, const std::string& code) {
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    // Eval returns false when the code threw, and only then is exception read for the message.
    if (!context->Eval(code, "test://page.js", 1, retval, exception))
      return "threw " + exception->GetMessage().ToString();
    // A non-string result goes through std::to_string, so a 5 would come back as "5.000000". That
    // is why the tests wrap numeric results in String() before comparing.
    return retval->IsString() ? retval->GetStringValue().ToString()
                              : std::to_string(retval->GetDoubleValue());
  }

  cefv8::ExtensionRegistry registry_;
  cefv8::ScopedExtensionRegistry scope_;
  std::vector<std::string> failures_;
};

// Records one handler call: the native's name, its arguments as text, and the receiver the handler
// saw.
struct Call {
  std::string name;
  std::vector<std::string> args;
  std::string receiver;
};

TEST_F(ExtensionTest, NativeFunctionsReachTheHandler) {
  std::vector<Call> calls;
  CefRefPtr<CefV8Handler> handler = new FnHandler(
      [&](const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& args,
          CefRefPtr<CefV8Value>& retval, CefString& exception) {
        Call call{name.ToString(), {},
                  object->HasValue("isApp") ? "app" : object->HasValue("app") ? "global" : "?"};
        for (const auto& a : args)
          call.args.push_back(a->IsString() ? a->GetStringValue().ToString()
                                            : std::to_string(a->GetIntValue()));
        calls.push_back(call);
        // Sum returns the sum of its first two ints. Fail sets an exception, which script catches
        // as an Error with that message. Unknown returns false, which script sees as undefined.
        // Every other name returns true with no retval.
        if (name == "Sum") {
          retval = CefV8Value::CreateInt(args[0]->GetIntValue() + args[1]->GetIntValue());
        } else if (name == "Fail") {
          exception = "failed: " + args[0]->GetStringValue().ToString();
        } else if (name == "Unknown") {
          return false;
        }
        return true;
      });
  // Declares natives inside a method, at top level, and as text inside a string. Only the real
  // declarations may become callable; the quoted one must stay plain text.
  const char* code =
      "var app;\n"
      "if (!app) app = { isApp: true };\n"
      "(function () {\n"
      "  app.sum = function (a, b) {\n"
      "    native function Sum(a, b);\n"
      "    return Sum(a, b);\n"
      "  };\n"
      "  app.fail = function (why) { native function Fail(); return Fail(why); };\n"
      "  app.unknown = function () { native function Unknown(); return Unknown(); };\n"
      "  app.hello = 'native function NotMe();';\n"
      "})();\n"
      "native function TopLevel(x);\n";
  ASSERT_TRUE(CefRegisterExtension("v8/test", code, handler));

  CefRefPtr<CefV8ContextImpl> context = NewContext();
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ("5", Run(context, "String(app.sum(2, 3))"));
  EXPECT_EQ("failed: why", Run(context, "try { app.fail('why'); 'no' } catch (e) { e.message }"));
  EXPECT_EQ("Error", Run(context, "try { app.fail('x') } catch (e) { e.constructor.name }"));
  // The handler returns false for Unknown, so the call yields undefined rather than throwing.
  EXPECT_EQ("undefined", Run(context, "typeof app.unknown()"));
  EXPECT_EQ("native function NotMe();", Run(context, "app.hello"));
  // The quoted declaration was not rewritten, so no NotMe function exists.
  EXPECT_EQ("undefined", Run(context, "typeof NotMe"));
  // length is 1 because the rewritten stub keeps the declared parameter list (x).
  EXPECT_EQ("function 1", Run(context, "typeof TopLevel + ' ' + TopLevel.length"));
  // The handler sets no retval for TopLevel, so the call evaluates to undefined.
  EXPECT_EQ("undefined", Run(context, "String(TopLevel('a', 'b'))"));
  EXPECT_EQ("undefined", Run(context, "app.direct = TopLevel; String(app.direct('q'))"));
  // The dispatcher cannot be replaced by the page.
  EXPECT_EQ("5", Run(context, "for (var k of Object.getOwnPropertyNames(this))"
                              "  if (k.indexOf('Native') >= 0) this[k] = null;"
                              "String(app.sum(2, 3))"));

  // The seven calls, in order: Sum, Fail, Fail, Unknown, TopLevel, TopLevel through app.direct,
  // and Sum again after the page nulled its Native globals. That makes index 2 the second Fail.
  ASSERT_EQ(7u, calls.size());
  EXPECT_EQ("Sum", calls[0].name);
  EXPECT_EQ((std::vector<std::string>{"2", "3"}), calls[0].args);
  // The receiver is that of the native function's own call.
  EXPECT_EQ("global", calls[0].receiver);
  EXPECT_EQ("Fail", calls[1].name);
  EXPECT_EQ("Unknown", calls[3].name);
  EXPECT_EQ("TopLevel", calls[4].name);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), calls[4].args);
  EXPECT_EQ("global", calls[4].receiver);
  // app.direct('q') calls TopLevel as a method of app, so the handler's receiver is app and not
  // the global.
  EXPECT_EQ("app", calls[5].receiver);
  context->ReleaseContext();
}

TEST_F(ExtensionTest, ExtensionsRunInOrderInEveryNewContext) {
  ASSERT_TRUE(CefRegisterExtension("first", "var order = ['first'];", nullptr));
  // This extension's code does not parse. It registers fine, but it fails in every context without
  // stopping the extensions after it.
  ASSERT_TRUE(CefRegisterExtension("broken", "var = ;", nullptr));
  ASSERT_TRUE(CefRegisterExtension("second", "order.push('second');", nullptr));
  // A second registration under an existing name is refused, as are an empty name and empty code.
  // That is why typeof again stays undefined below.
  EXPECT_FALSE(CefRegisterExtension("first", "var again = 1;", nullptr));
  EXPECT_FALSE(CefRegisterExtension("", "var x;", nullptr));
  EXPECT_FALSE(CefRegisterExtension("empty", "", nullptr));

  // Two contexts show that the extensions run again in each new one. failures_ is cleared so each
  // context must report broken exactly once.
  for (int i = 0; i < 2; ++i) {
    failures_.clear();
    CefRefPtr<CefV8ContextImpl> context = NewContext();
    EXPECT_EQ("first,second", Run(context, "order.join()"));
    EXPECT_EQ("undefined", Run(context, "typeof again"));
    ASSERT_EQ(1u, failures_.size());
    // find returning 0 means the message starts with the extension's name and the error kind.
    EXPECT_EQ(0u, failures_[0].find("broken: Uncaught SyntaxError"));
    context->ReleaseContext();
  }
}

TEST_F(ExtensionTest, CallbackStoredByTheHandlerIsSafeAfterReload) {
  // The usual bridge pattern: the page hands a callback to native code,
  // which keeps it past the page's life.
  CefRefPtr<CefV8Value> stored;
  CefRefPtr<CefV8Context> stored_context;
  CefRefPtr<CefV8Handler> handler = new FnHandler(
      [&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
          CefRefPtr<CefV8Value>&, CefString&) {
        // f is the last argument Cmd received, so args.back() is the page's callback.
        stored = args.back();
        // The context current during the handler call is the page's, which is why it is kept
        // alongside the callback.
        stored_context = CefV8Context::GetCurrentContext();
        return true;
      });
  ASSERT_TRUE(CefRegisterExtension(
      "bridge", "var cmd = function (f) { native function Cmd(); Cmd('x', f); };", handler));

  CefRefPtr<CefV8ContextImpl> page = NewContext();
  Run(page, "var got = null; cmd(function (r) { got = r[0]; });");
  ASSERT_TRUE(stored && stored->IsFunction());

  // The reply arrives while the page still exists.
  ASSERT_TRUE(stored_context->Enter());
  CefRefPtr<CefV8Value> reply = CefV8Value::CreateArray(1);
  reply->SetValue(0, CefV8Value::CreateString("done"));
  stored->ExecuteFunction(nullptr, {reply});
  stored_context->Exit();
  EXPECT_EQ("done", Run(page, "got"));

  // A reload releases the page; a late reply finds nothing to call.
  page->ReleaseContext();
  // After ReleaseContext the kept context handle reports invalid and cannot be entered. Calling
  // the kept function then returns null instead of running.
  EXPECT_FALSE(stored_context->IsValid());
  EXPECT_FALSE(stored_context->Enter());
  EXPECT_FALSE(stored->ExecuteFunction(nullptr, {CefV8Value::CreateInt(1)}));
  stored = nullptr;
  stored_context = nullptr;
}

}  // namespace
