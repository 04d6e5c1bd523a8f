/*
 * Tests CefV8ContextImpl and the values made in it. Eval results and exceptions are checked with
 * resource name, line, source line and columns, along with the stack of entered contexts. Other
 * tests check which context a native handler runs in and which one counts as its caller, and what
 * Release does to outstanding values and handlers. The remaining tests check browser and frame
 * access, stack traces, and native objects surviving garbage collection. Fixture tests use the
 * context_ provided by ContextTest; the others create and release their own contexts.
 */
#include <string>

#include <gtest/gtest.h>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_v8.h"
#include "v8_test_util.h"

namespace {

class V8ContextTest : public ContextTest {};

TEST_F(V8ContextTest, EvalReportsExceptionsWithTheirPlace) {
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  const std::string code = "var a = 1;\nvar b = 2;\n  throw new Error('boom');\n";
  EXPECT_FALSE(context_->Eval(code, "file:///page/app.js", 10, retval, exception));
  EXPECT_FALSE(retval);
  ASSERT_TRUE(exception);
  EXPECT_EQ("Uncaught Error: boom", exception->GetMessage().ToString());
  EXPECT_EQ("file:///page/app.js", exception->GetScriptResourceName().ToString());
  EXPECT_EQ(12, exception->GetLineNumber());
  // The source line is the whole line as written, leading spaces included.
  EXPECT_EQ("  throw new Error('boom');", exception->GetSourceLine().ToString());
  EXPECT_GE(exception->GetStartColumn(), 0);
  // The reported span covers exactly one column.
  EXPECT_EQ(exception->GetStartColumn() + 1, exception->GetEndColumn());

  // Thrown later, from a function defined by that script.
  ASSERT_TRUE(context_->Eval("function later() {\n  return missing.x;\n}", "file:///page/lib.js",
                             1, retval, exception));
  EXPECT_FALSE(context_->Eval("later()", "file:///page/main.js", 1, retval, exception));
  ASSERT_TRUE(exception);
  EXPECT_EQ("file:///page/lib.js", exception->GetScriptResourceName().ToString());
  EXPECT_EQ(2, exception->GetLineNumber());
  EXPECT_EQ("  return missing.x;", exception->GetSourceLine().ToString());
  EXPECT_NE(std::string::npos, exception->GetMessage().ToString().find("ReferenceError"));

  // A syntax error, and a thrown value that is no Error.
  EXPECT_FALSE(context_->Eval("var = ;", "file:///page/bad.js", 3, retval, exception));
  ASSERT_TRUE(exception);
  EXPECT_NE(std::string::npos, exception->GetMessage().ToString().find("SyntaxError"));
  // The syntax error is on the script's first line, so it is reported at the given start line, 3.
  EXPECT_EQ(3, exception->GetLineNumber());
  EXPECT_FALSE(context_->Eval("throw 5", "x.js", 1, retval, exception));
  // A thrown value that is not an Error is printed after "Uncaught" as it stands.
  EXPECT_EQ("Uncaught 5", exception->GetMessage().ToString());

  EXPECT_TRUE(context_->Eval("6 * 7", "", 0, retval, exception));
  // exception still held the error from "throw 5" before this call, so a successful Eval must
  // reset it to null.
  EXPECT_FALSE(exception);
  EXPECT_EQ(42, retval->GetIntValue());
}

TEST(V8ContextStack, EnterAndExitNest) {
  EXPECT_FALSE(CefV8Context::InContext());
  EXPECT_FALSE(CefV8Context::GetCurrentContext());

  CefRefPtr<CefV8ContextImpl> a = CefV8ContextImpl::Create();
  CefRefPtr<CefV8ContextImpl> b = CefV8ContextImpl::Create();
  EXPECT_FALSE(a->IsSame(b));

  ASSERT_TRUE(a->Enter());
  EXPECT_TRUE(CefV8Context::InContext());
  EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(a));
  ASSERT_TRUE(b->Enter());
  EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(b));
  EXPECT_TRUE(CefV8Context::GetEnteredContext()->IsSame(b));
  // Exiting a context other than the innermost fails and leaves the stack as it was.
  EXPECT_FALSE(a->Exit());  // not the innermost
  EXPECT_TRUE(b->Exit());
  EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(a));
  EXPECT_TRUE(a->Exit());
  EXPECT_FALSE(CefV8Context::InContext());
  // With nothing entered, Exit returns false.
  EXPECT_FALSE(a->Exit());

  // A handle made later refers to the same context.
  a->Enter();
  CefRefPtr<CefV8Context> again = CefV8Context::GetCurrentContext();
  a->Exit();
  // IsSame compares the underlying contexts, so a handle obtained later matches a.
  EXPECT_TRUE(again->IsSame(a));
  EXPECT_TRUE(again->GetGlobal()->IsSame(a->GetGlobal()));

  a->ReleaseContext();
  b->ReleaseContext();
  // After release, a cannot be entered again, and every other handle to it reports invalid.
  EXPECT_FALSE(a->Enter());
  EXPECT_FALSE(again->IsValid());
}

TEST_F(V8ContextTest, NativeCallsRunInTheFunctionsContext) {
  CefRefPtr<CefV8ContextImpl> other = CefV8ContextImpl::Create();
  CefRefPtr<CefV8Context> seen;
  CefRefPtr<CefV8Handler> handler = new FnHandler(
      [&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
          CefRefPtr<CefV8Value>& retval, CefString&) {
        seen = CefV8Context::GetCurrentContext();
        // Objects made here belong to that context.
        retval = CefV8Value::CreateObject(nullptr, nullptr);
        return true;
      });
  ASSERT_TRUE(other->Enter());
  CefRefPtr<CefV8Value> native_of_other = CefV8Value::CreateFunction("probe", handler);
  other->Exit();
  CefRefPtr<CefV8Value> native_of_test = CefV8Value::CreateFunction("probe", handler);
  other->GetGlobal()->SetValue("probe", native_of_other, V8_PROPERTY_ATTRIBUTE_NONE);
  other->GetGlobal()->SetValue("foreign", native_of_test, V8_PROPERTY_ATTRIBUTE_NONE);

  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  ASSERT_TRUE(other->Eval("probe() instanceof Object", "", 1, retval, exception));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->IsSame(other));
  // probe was made in other, so its object is an instance of other's Object.
  EXPECT_TRUE(retval->GetBoolValue());

  // A function runs in the context it was made in, whoever calls it.
  ASSERT_TRUE(other->Eval("foreign() instanceof Object", "", 1, retval, exception));
  EXPECT_TRUE(seen->IsSame(context_));
  // foreign was made in context_, so its object comes from context_'s Object and is not an
  // instance of other's Object.
  EXPECT_FALSE(retval->GetBoolValue());

  // Back in the entered one afterwards.
  EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(context_));
  // seen is cleared before other is released, so no stored handle still points at that context.
  seen = nullptr;
  other->ReleaseContext();
}

// A native function runs in its own context; the caller is the context
// whose script runs: the one entered, or the one native code started a
// script in.
TEST(V8ContextCaller, TheCallerIsTheEnteredContext) {
  CefRefPtr<CefV8ContextImpl> caller = CefV8ContextImpl::Create();
  CefRefPtr<CefV8ContextImpl> owner = CefV8ContextImpl::Create();
  CefRefPtr<CefV8Context> current, entered;
  CefRefPtr<CefV8Handler> handler = new FnHandler(
      [&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
          CefRefPtr<CefV8Value>& retval, CefString&) {
        current = CefV8Context::GetCurrentContext();
        entered = CefV8Context::GetEnteredContext();
        retval = CefV8Value::CreateInt(1);
        return true;
      });
  ASSERT_TRUE(owner->Enter());
  CefRefPtr<CefV8Value> probe = CefV8Value::CreateFunction("probe", handler);
  owner->Exit();
  caller->GetGlobal()->SetValue("probe", probe, V8_PROPERTY_ATTRIBUTE_NONE);

  // From the caller's script.
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  // viaScript is defined here for the later steps; probe() runs now with caller's script on the
  // stack.
  ASSERT_TRUE(caller->Eval("var viaScript = function () { return probe(); }; probe()", "", 1,
                           retval, exception));
  ASSERT_TRUE(current && entered);
  // The handler runs in owner, where probe was made, while the entered context reports the
  // script's context, caller.
  EXPECT_TRUE(current->IsSame(owner));
  EXPECT_TRUE(entered->IsSame(caller));

  // From a function of the caller's that native code runs, nothing entered.
  current = entered = nullptr;
  ASSERT_FALSE(CefV8Context::GetEnteredContext());
  CefRefPtr<CefV8Value> viaScript = caller->GetGlobal()->GetValue("viaScript");
  // ExecuteFunction runs caller's function with nothing entered, yet during the call caller is
  // reported as entered, and nothing is entered again afterwards.
  ASSERT_TRUE(viaScript->ExecuteFunction(nullptr, {}));
  ASSERT_TRUE(current && entered);
  EXPECT_TRUE(current->IsSame(owner));
  EXPECT_TRUE(entered->IsSame(caller));
  EXPECT_FALSE(CefV8Context::GetEnteredContext());

  // Inside a context entered by native code, that one stays the caller.
  current = entered = nullptr;
  ASSERT_TRUE(owner->Enter());
  ASSERT_TRUE(viaScript->ExecuteFunction(nullptr, {}));
  // When native code has entered owner, owner stays the entered context even though viaScript
  // belongs to caller.
  EXPECT_TRUE(entered->IsSame(owner));
  owner->Exit();

  current = entered = nullptr;
  caller->ReleaseContext();
  owner->ReleaseContext();
}

TEST(V8ContextRelease, ValuesOutlivingTheirContextTurnInvalid) {
  CefRefPtr<CefV8ContextImpl> context = CefV8ContextImpl::Create();
  int handler_calls = 0;
  CefRefPtr<CefV8Value> kept_by_handler;
  CefRefPtr<CefV8Handler> handler = new FnHandler(
      [&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
          CefRefPtr<CefV8Value>&, CefString&) {
        ++handler_calls;
        // The handler keeps a reference to its argument, a function created by the context's own
        // script.
        kept_by_handler = args[0];  // like a stored page callback
        return true;
      });

  ASSERT_TRUE(context->Enter());
  context->GetGlobal()->SetValue("store", CefV8Value::CreateFunction("store", handler),
                                 V8_PROPERTY_ATTRIBUTE_NONE);
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  ASSERT_TRUE(context->Eval("store(function () { return 1; }); ({list: [1, 2], n: 3})", "", 1,
                            retval, exception));
  CefRefPtr<CefV8Value> obj = retval;
  CefRefPtr<CefV8Value> list = obj->GetValue("list");
  CefRefPtr<CefV8Value> n = obj->GetValue("n");
  CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("f", handler);
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  context->Exit();
  ASSERT_TRUE(kept_by_handler && kept_by_handler->IsFunction());

  context->ReleaseContext();
  EXPECT_FALSE(context->IsValid());
  // Each of these is an object-type value of the released context: it stops being an object or a
  // function, and every getter, setter, call and key listing fails or returns empty.
  for (CefRefPtr<CefV8Value> v : {obj, list, fn, global, kept_by_handler}) {
    EXPECT_FALSE(v->IsValid());
    EXPECT_FALSE(v->IsObject());
    EXPECT_FALSE(v->IsFunction());
    EXPECT_FALSE(v->GetValue("list"));
    EXPECT_FALSE(v->SetValue("x", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_EQ(0, v->GetArrayLength());
    EXPECT_FALSE(v->ExecuteFunction(nullptr, {}));
    std::vector<CefString> keys;
    EXPECT_FALSE(v->GetKeys(keys));
  }
  // Primitives read before the release keep their data.
  EXPECT_TRUE(n->IsValid());
  EXPECT_EQ(3, n->GetIntValue());
  EXPECT_FALSE(context->GetGlobal());
  EXPECT_FALSE(context->Eval("1", "", 1, retval, exception));
  EXPECT_FALSE(context->Enter());

  // An invalid value cannot be stored anywhere.
  CefRefPtr<CefV8ContextImpl> fresh = CefV8ContextImpl::Create();
  // SetValue refuses a value whose context was released, even into a live context.
  EXPECT_FALSE(fresh->GetGlobal()->SetValue("x", obj, V8_PROPERTY_ATTRIBUTE_NONE));
  fresh->ReleaseContext();
  // Only the script's store() call reached the handler; fn's ExecuteFunction failed without
  // running it.
  EXPECT_EQ(1, handler_calls);
  // Dropping the handles now touches nothing that is gone (checked by ASan).
  kept_by_handler = nullptr;
}

TEST(V8ContextRelease, HandlerIsDroppedWithTheContextThatHoldsIt) {
  bool destroyed = false;
  class Watched : public CefV8Handler {
   public:
    explicit Watched(bool* destroyed) : destroyed_(destroyed) {}
    // Sets the flag the test reads, showing exactly when the handler's last reference went away.
    ~Watched() override { *destroyed_ = true; }
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                 CefRefPtr<CefV8Value>&, CefString&) override {
      return false;
    }

   private:
    bool* destroyed_;
    IMPLEMENT_REFCOUNTING(Watched);
  };
  CefRefPtr<CefV8ContextImpl> context = CefV8ContextImpl::Create();
  context->Enter();
  context->GetGlobal()->SetValue("f", CefV8Value::CreateFunction("f", new Watched(&destroyed)),
                                 V8_PROPERTY_ATTRIBUTE_NONE);
  context->Exit();
  // Setting the function on the global and exiting the context keep the handler alive.
  EXPECT_FALSE(destroyed);
  context->ReleaseContext();
  // Releasing the context drops the function and, with it, the handler.
  EXPECT_TRUE(destroyed);
}

TEST(V8ContextOwner, BrowserAndFrameAreNullUntilSetAndAfterRelease) {
  CefRefPtr<CefV8ContextImpl> context = CefV8ContextImpl::Create();
  EXPECT_FALSE(context->GetBrowser());
  EXPECT_FALSE(context->GetFrame());
  // Setting empty browser and frame still leaves both getters returning null.
  context->SetBrowserAndFrame(CefRefPtr<CefBrowser>(), CefRefPtr<CefFrame>());
  EXPECT_FALSE(context->GetBrowser());
  context->ReleaseContext();
  EXPECT_FALSE(context->GetBrowser());
}

TEST_F(V8ContextTest, StackTraceListsScriptFrames) {
  CefRefPtr<CefV8StackTrace> trace;
  CefRefPtr<CefV8Handler> handler = new FnHandler(
      [&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
          CefRefPtr<CefV8Value>&, CefString&) {
        // Captures at most 10 frames while where() runs inside outer.
        trace = CefV8StackTrace::GetCurrent(10);
        return true;
      });
  context_->GetGlobal()->SetValue("where", CefV8Value::CreateFunction("where", handler),
                                  V8_PROPERTY_ATTRIBUTE_NONE);
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  ASSERT_TRUE(context_->Eval("function outer() {\n  where();\n}\nouter();", "file:///s.js", 1,
                             retval, exception));
  ASSERT_TRUE(trace);
  ASSERT_GE(trace->GetFrameCount(), 1);
  bool found = false;
  for (int i = 0; i < trace->GetFrameCount(); ++i) {
    CefRefPtr<CefV8StackFrame> f = trace->GetFrame(i);
    if (f->GetFunctionName() == "outer") {
      found = true;
      EXPECT_EQ("file:///s.js", f->GetScriptName().ToString());
      EXPECT_EQ(2, f->GetLineNumber());
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace

namespace {

// Native data of objects the collector frees goes away on the collector's
// schedule; nothing may touch it afterwards.
TEST(V8ContextCollector, ShortLivedNativeObjectsSurviveCollection) {
  CefRefPtr<CefV8ContextImpl> context = CefV8ContextImpl::Create();
  ASSERT_TRUE(context->Enter());
  int calls = 0;
  CefRefPtr<CefV8Handler> handler = new FnHandler(
      [&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
          CefRefPtr<CefV8Value>& retval, CefString&) {
        ++calls;
        // keep() with no arguments returns a new object; keep(x) returns x unchanged.
        retval = args.empty() ? CefV8Value::CreateObject(nullptr, nullptr) : args[0];
        return true;
      });
  CefRefPtr<CefV8Value> keep = CefV8Value::CreateFunction("keep", handler);
  context->GetGlobal()->SetValue("keep", keep, V8_PROPERTY_ATTRIBUTE_NONE);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 500; ++i) {
      // These functions and objects get no property on the global, so once the loop body ends only
      // the engine can still reach their native data.
      CefRefPtr<CefV8Value> f = CefV8Value::CreateFunction("tmp", handler);
      CefRefPtr<CefV8Value> o = CefV8Value::CreateObject(nullptr, nullptr);
      o->SetValue("f", f, V8_PROPERTY_ATTRIBUTE_NONE);
    }
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    // Garbage enough to make the collector run now and then.
    ASSERT_TRUE(context->Eval("var junk = []; for (var i = 0; i < 20000; i++) junk.push({i: i, s: 'x' + i});"
                              "junk = null; keep(keep()) instanceof Object",
                              "", 1, retval, exception));
    EXPECT_TRUE(retval->GetBoolValue());
  }
  // Each round calls the handler twice (keep() and keep(x)), so 20 rounds make 40 calls; the 500
  // temporary functions per round are never called.
  EXPECT_EQ(40, calls);
  context->Exit();
  context->ReleaseContext();
}

}  // namespace
