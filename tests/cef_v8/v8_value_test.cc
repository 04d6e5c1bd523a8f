/*
 * Tests how script values are wrapped for native code: type checks, number, string and date
 * accessors, object and array properties, native functions, user data, exceptions, accessors and
 * interceptors. Most tests use V8ValueTest, whose ContextTest base enters a fresh context before
 * each test and releases it afterwards, so values can be made and evaluated freely. The
 * V8ValueNoContext tests run with nothing entered. They check that primitives can be made
 * anywhere, that objects, arrays and dates need a context, and that values of a context stay
 * usable after it has been exited. RunWithNothingEntered moves work onto a thread of its own and
 * ends the process if that work hangs.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "include/cef_v8.h"
#include "v8_test_util.h"

namespace {

class V8ValueTest : public ContextTest {};

// One expected answer per type check, in the same column order as the table below.
struct Classification {
  const char* expr;
  bool is_int, is_uint, is_double, is_bool, is_string, is_null, is_undefined;
  bool is_object, is_array, is_function, is_date;
};

TEST_F(V8ValueTest, ClassifiesScriptValues) {
  // The int column holds only for numbers that fit a signed 32-bit int, and the uint column only
  // for those that fit unsigned 32-bit. So 2147483648 is uint but not int, 4294967296 is only
  // double, and -1 counts as both int and uint. Every number is double. -0 and NaN are numbers but
  // only double.
  const Classification cases[] = {
      // expr              int    uint   dbl    bool   str    null   undef  obj    arr    fn     date
      {"1",                true,  true,  true,  false, false, false, false, false, false, false, false},
      {"-1",               true,  true,  true,  false, false, false, false, false, false, false, false},
      {"2147483647",       true,  true,  true,  false, false, false, false, false, false, false, false},
      {"2147483648",       false, true,  true,  false, false, false, false, false, false, false, false},
      {"4294967295",       false, true,  true,  false, false, false, false, false, false, false, false},
      {"4294967296",       false, false, true,  false, false, false, false, false, false, false, false},
      {"1.5",              false, false, true,  false, false, false, false, false, false, false, false},
      {"NaN",              false, false, true,  false, false, false, false, false, false, false, false},
      {"-0",               false, false, true,  false, false, false, false, false, false, false, false},
      {"true",             false, false, false, true,  false, false, false, false, false, false, false},
      {"'s'",              false, false, false, false, true,  false, false, false, false, false, false},
      {"null",             false, false, false, false, false, true,  false, false, false, false, false},
      {"undefined",        false, false, false, false, false, false, true,  false, false, false, false},
      {"[]",               false, false, false, false, false, false, false, true,  true,  false, false},
      {"({})",             false, false, false, false, false, false, false, true,  false, false, false},
      {"(function(){})",   false, false, false, false, false, false, false, true,  false, true,  false},
      {"new Date(0)",      false, false, false, false, false, false, false, true,  false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    // Eval fails the test if the code throws but still returns retval, so a null result is caught
    // by the ASSERT below.
    CefRefPtr<CefV8Value> v = Eval(c.expr);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->IsValid());
    EXPECT_EQ(c.is_int, v->IsInt());
    EXPECT_EQ(c.is_uint, v->IsUInt());
    EXPECT_EQ(c.is_double, v->IsDouble());
    EXPECT_EQ(c.is_bool, v->IsBool());
    EXPECT_EQ(c.is_string, v->IsString());
    EXPECT_EQ(c.is_null, v->IsNull());
    EXPECT_EQ(c.is_undefined, v->IsUndefined());
    EXPECT_EQ(c.is_object, v->IsObject());
    EXPECT_EQ(c.is_array, v->IsArray());
    EXPECT_EQ(c.is_function, v->IsFunction());
    EXPECT_EQ(c.is_date, v->IsDate());
  }
}

TEST_F(V8ValueTest, NumberAccessorsFollowTheHeldType) {
  EXPECT_EQ(-1, Eval("-1")->GetIntValue());
  // Reading -1 as unsigned wraps around to 0xFFFFFFFF.
  EXPECT_EQ(0xFFFFFFFFu, Eval("-1")->GetUIntValue());
  EXPECT_EQ(2147483648u, Eval("2147483648")->GetUIntValue());
  EXPECT_EQ(2147483648.0, Eval("2147483648")->GetDoubleValue());
  EXPECT_EQ(1.5, Eval("1.5")->GetDoubleValue());
  // Reading 1.5 as int truncates to 0.
  EXPECT_EQ(0, Eval("1.5")->GetIntValue());
  EXPECT_TRUE(std::isnan(Eval("NaN")->GetDoubleValue()));
  EXPECT_EQ(7.0, Eval("7")->GetDoubleValue());

  // Created values keep the type they were created with.
  CefRefPtr<CefV8Value> u = CefV8Value::CreateUInt(5);
  // A value made with CreateUInt(5) answers uint but not int, even though 5 fits both. The script
  // value 1 answers both.
  EXPECT_FALSE(u->IsInt());
  EXPECT_TRUE(u->IsUInt());
  EXPECT_EQ(5, u->GetIntValue());
  CefRefPtr<CefV8Value> d = CefV8Value::CreateDouble(2.0);
  EXPECT_FALSE(d->IsInt());
  EXPECT_EQ(2.0, d->GetDoubleValue());
}

TEST(V8ValueNoContext, PrimitivesHoldTheirDataAndObjectsNeedAContext) {
  ASSERT_FALSE(CefV8Context::InContext());
  CefRefPtr<CefV8Value> s = CefV8Value::CreateString("h\xC3\xA9llo");
  EXPECT_TRUE(s->IsValid());
  EXPECT_EQ("h\xC3\xA9llo", s->GetStringValue().ToString());
  EXPECT_TRUE(CefV8Value::CreateBool(true)->GetBoolValue());
  EXPECT_EQ(-3, CefV8Value::CreateInt(-3)->GetIntValue());
  EXPECT_TRUE(CefV8Value::CreateNull()->IsNull());

  // With no context entered, object, array and date creation each return null, while the
  // primitives above work.
  EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr));
  EXPECT_FALSE(CefV8Value::CreateArray(2));
  CefTime t;
  t.year = 2020;
  t.month = 1;
  t.day_of_month = 1;
  EXPECT_FALSE(CefV8Value::CreateDate(t));

  // Made before any context, then used in one.
  CefRefPtr<CefV8ContextImpl> context = CefV8ContextImpl::Create();
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  EXPECT_TRUE(global->SetValue("early", s, V8_PROPERTY_ATTRIBUTE_NONE));
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  ASSERT_TRUE(context->Eval("early + '!'", "", 1, retval, exception));
  EXPECT_EQ("h\xC3\xA9llo!", retval->GetStringValue().ToString());
  context->ReleaseContext();
}

// Runs |work| on a thread of its own, a renderer thread on which no context
// is entered. Calls that do not come back fail the test and end the process:
// the stuck thread may hold the engine's lock, which every later test needs.
void RunWithNothingEntered(std::function<void()> work) {
  // The promise is held by a shared_ptr so that the detached thread keeps it alive, whatever
  // happens to this frame.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // The thread is detached, not joined, so a thread that never returns cannot block this function
  // past the timeout.
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  // Waits up to 60 seconds for the work to finish.
  if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "calls with no context entered did not return";
    // std::_Exit runs no destructors and does not flush stdio. Flushing first makes sure the
    // failure message is written.
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
  }
}

TEST(V8ValueNoContext, ValuesOfAContextWorkWhereNoneIsEntered) {
  RunWithNothingEntered([] {
    EXPECT_FALSE(CefV8Context::InContext());
    // Making an object needs a context: without one the answer is null at once.
    EXPECT_FALSE(CefV8Value::CreateArray(1));

    CefRefPtr<CefV8ContextImpl> context = CefV8ContextImpl::Create();
    if (!context->Enter()) {
      ADD_FAILURE() << "cannot enter a new context";
      return;
    }
    // Both values are made while the context is entered and then used only after Exit. This shows
    // that filling them does not need the context entered.
    CefRefPtr<CefV8Value> files = CefV8Value::CreateArray(0);
    CefRefPtr<CefV8Value> drop = CefV8Value::CreateObject(nullptr, nullptr);
    context->Exit();
    EXPECT_FALSE(CefV8Context::InContext());
    if (!files || !drop) {
      ADD_FAILURE() << "no values made inside the context";
      context->ReleaseContext();
      return;
    }

    // Filled by index and by key afterwards, in the context they belong to.
    const char* const names[] = {"a.txt", "b.png", "c"};
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(files->SetValue(i, CefV8Value::CreateString(names[i]))) << i;
    EXPECT_EQ(3, files->GetArrayLength());
    EXPECT_EQ("b.png", files->GetValue(1)->GetStringValue().ToString());
    EXPECT_TRUE(drop->SetValue("files", files, V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(context->GetGlobal()->SetValue("drop", drop, V8_PROPERTY_ATTRIBUTE_NONE));

    // The page's script, called from here, sees what was put in.
    CefRefPtr<CefV8Value> join;
    CefRefPtr<CefV8Exception> exception;
    // Evaluating without entering returns the page's function, and the check after it shows that
    // Eval leaves nothing entered.
    EXPECT_TRUE(context->Eval("(function () { return drop.files.join('|'); })", "", 1, join,
                              exception));
    EXPECT_FALSE(CefV8Context::InContext());
    // The function is called with nothing entered and still reads drop from its own context's
    // global.
    CefRefPtr<CefV8Value> joined = join ? join->ExecuteFunction(nullptr, {}) : nullptr;
    EXPECT_EQ("a.txt|b.png|c", joined ? joined->GetStringValue().ToString() : "(none)");
    context->ReleaseContext();
  });
}

TEST_F(V8ValueTest, ObjectPropertiesAndKeys) {
  CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, nullptr);
  ASSERT_TRUE(obj);
  // Objects made through CreateObject count as user-created; script objects such as the array
  // further down do not.
  EXPECT_TRUE(obj->IsUserCreated());
  EXPECT_TRUE(obj->SetValue("a", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_TRUE(obj->SetValue("b", CefV8Value::CreateString("x"), V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_TRUE(obj->SetValue("hidden", CefV8Value::CreateBool(true),
                            V8_PROPERTY_ATTRIBUTE_DONTENUM));
  EXPECT_TRUE(obj->SetValue("fixed", CefV8Value::CreateInt(5),
                            V8_PROPERTY_ATTRIBUTE_READONLY));

  std::vector<CefString> keys;
  ASSERT_TRUE(obj->GetKeys(keys));
  // Only the three enumerable own keys are listed, in insertion order. hidden is left out because
  // it is DONTENUM.
  ASSERT_EQ(3u, keys.size());
  EXPECT_EQ("a", keys[0].ToString());
  EXPECT_EQ("b", keys[1].ToString());
  EXPECT_EQ("fixed", keys[2].ToString());

  EXPECT_TRUE(obj->HasValue("hidden"));
  EXPECT_TRUE(obj->HasValue("toString"));  // inherited, as "in" sees it
  EXPECT_FALSE(obj->HasValue("nope"));
  EXPECT_TRUE(obj->GetValue("nope")->IsUndefined());
  EXPECT_EQ("x", obj->GetValue("b")->GetStringValue().ToString());

  context_->GetGlobal()->SetValue("o", obj, V8_PROPERTY_ATTRIBUTE_NONE);
  // Assigning to the read-only property does not throw (Eval would fail the test otherwise), and
  // the value stays 5.
  EXPECT_EQ(5, Eval("o.fixed = 9; o.fixed")->GetIntValue());
  // Reading o back gives the same script object that was stored, not a separate copy.
  EXPECT_TRUE(Eval("o")->IsSame(obj));

  EXPECT_TRUE(obj->DeleteValue("a"));
  EXPECT_FALSE(obj->HasValue("a"));

  // Script objects: own and inherited enumerable keys, as for-in lists them.
  CefRefPtr<CefV8Value> derived = Eval("var p = {base: 1}; var d = Object.create(p); d.own = 2; d");
  keys.clear();
  ASSERT_TRUE(derived->GetKeys(keys));
  ASSERT_EQ(2u, keys.size());
  EXPECT_EQ("own", keys[0].ToString());
  EXPECT_EQ("base", keys[1].ToString());
}

TEST_F(V8ValueTest, ArraysByIndexAndLength) {
  CefRefPtr<CefV8Value> arr = CefV8Value::CreateArray(3);
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->IsArray());
  EXPECT_EQ(3, arr->GetArrayLength());
  EXPECT_TRUE(arr->SetValue(0, CefV8Value::CreateInt(10)));
  // Writing at index 4 of a length-3 array grows its length to 5 and leaves index 1 to 3 as holes.
  // That is why HasValue(1) is false.
  EXPECT_TRUE(arr->SetValue(4, CefV8Value::CreateString("e")));
  EXPECT_EQ(5, arr->GetArrayLength());
  EXPECT_TRUE(arr->HasValue(0));
  EXPECT_FALSE(arr->HasValue(1));
  // A negative index is refused.
  EXPECT_FALSE(arr->SetValue(-1, CefV8Value::CreateInt(1)));
  EXPECT_EQ(10, arr->GetValue(0)->GetIntValue());
  EXPECT_EQ("e", arr->GetValue(4)->GetStringValue().ToString());
  EXPECT_TRUE(arr->DeleteValue(0));
  // Deleting an element leaves a hole, which reads as undefined.
  EXPECT_TRUE(arr->GetValue(0)->IsUndefined());

  CefRefPtr<CefV8Value> script_array = Eval("[1, 'two', [3]]");
  EXPECT_EQ(3, script_array->GetArrayLength());
  EXPECT_FALSE(script_array->IsUserCreated());
  EXPECT_TRUE(script_array->GetValue(2)->IsArray());
  // A negative length gives an empty array rather than failing.
  EXPECT_EQ(0, CefV8Value::CreateArray(-4)->GetArrayLength());
}

TEST_F(V8ValueTest, DatesRoundTripAndPrintLikeScript) {
  CefTime t;
  t.year = 2021;
  t.month = 3;
  t.day_of_month = 14;
  t.hour = 15;
  t.minute = 9;
  t.second = 26;
  t.millisecond = 535;
  CefRefPtr<CefV8Value> date = CefV8Value::CreateDate(t);
  ASSERT_TRUE(date);
  EXPECT_TRUE(date->IsDate());
  context_->GetGlobal()->SetValue("d", date, V8_PROPERTY_ATTRIBUTE_NONE);
  // The fields given to CreateDate come back unchanged in the ISO string, with Z. So CreateDate
  // reads a CefTime as UTC.
  EXPECT_EQ("2021-03-14T15:09:26.535Z", EvalString("d.toISOString()"));
  // GetStringValue on a date gives the same text as String(d) in script.
  EXPECT_EQ(EvalString("String(d)"), date->GetStringValue().ToString());

  // Date.UTC counts months from 0, so 11 is December. CefTime counts from 1, which is why month
  // reads 12.
  CefTime back = Eval("new Date(Date.UTC(1999, 11, 31, 23, 59, 58, 7))")->GetDateValue();
  EXPECT_EQ(1999, back.year);
  EXPECT_EQ(12, back.month);
  EXPECT_EQ(31, back.day_of_month);
  EXPECT_EQ(5, back.day_of_week);  // a Friday
  EXPECT_EQ(23, back.hour);
  EXPECT_EQ(59, back.minute);
  EXPECT_EQ(58, back.second);
  EXPECT_EQ(7, back.millisecond);
}

TEST_F(V8ValueTest, NativeFunctionsReceiveThisAndArguments) {
  std::vector<std::string> seen;
  CefRefPtr<CefV8Handler> handler = new FnHandler(
      [&](const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& args,
          CefRefPtr<CefV8Value>& retval, CefString& exception) {
        seen.push_back(name.ToString());
        if (args.size() == 1 && args[0]->IsString() && args[0]->GetStringValue() == "boom") {
          // Setting exception makes the call throw an Error with this message, as the
          // "Error:native failure" check below shows.
          exception = "native failure";
          return true;
        }
        // Returning false with no arguments leaves the call's result undefined.
        if (args.empty()) return false;  // not handled: undefined
        EXPECT_TRUE(object->IsObject());
        EXPECT_EQ(42, object->GetValue("tag")->GetIntValue());
        double sum = 0;
        // Adds every argument as a double, so (1, 2, 3.5) gives 6.5.
        for (const auto& a : args) sum += a->GetDoubleValue();
        retval = CefV8Value::CreateDouble(sum);
        return true;
      });
  CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("add", handler);
  ASSERT_TRUE(fn);
  EXPECT_TRUE(fn->IsFunction());
  EXPECT_TRUE(fn->IsUserCreated());
  EXPECT_EQ("add", fn->GetFunctionName().ToString());
  // The handler given to CreateFunction is returned as the very same object.
  EXPECT_EQ(handler.get(), fn->GetFunctionHandler().get());

  CefRefPtr<CefV8Value> holder = Eval("({tag: 42})");
  holder->SetValue("add", fn, V8_PROPERTY_ATTRIBUTE_NONE);
  context_->GetGlobal()->SetValue("holder", holder, V8_PROPERTY_ATTRIBUTE_NONE);

  EXPECT_EQ(6.5, Eval("holder.add(1, 2, 3.5)")->GetDoubleValue());
  EXPECT_TRUE(Eval("holder.add()")->IsUndefined());
  EXPECT_EQ("Error:native failure",
            EvalString("try { holder.add('boom'); 'no' } catch (e) { e.name + ':' + e.message }"));
  EXPECT_EQ("function", EvalString("typeof holder.add.call"));
  // Three calls reached the handler: the sum, the empty call and 'boom'. Reading holder.add.call
  // only looks up the property and does not call the handler.
  EXPECT_EQ((std::vector<std::string>{"add", "add", "add"}), seen);

  // Script functions have no handler.
  EXPECT_FALSE(Eval("(function named() {})")->GetFunctionHandler());
  EXPECT_EQ("named", Eval("(function named() {})")->GetFunctionName().ToString());
}

// Sets the caller's flag when the last reference is dropped, so a test can see exactly when its
// user data is freed.
class Tag : public CefBaseRefCounted {
 public:
  explicit Tag(bool* destroyed) : destroyed_(destroyed) {}
  ~Tag() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
  IMPLEMENT_REFCOUNTING(Tag);
};

TEST_F(V8ValueTest, UserDataOnlyOnUserCreatedObjects) {
  bool destroyed = false;
  {
    CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, nullptr);
    CefRefPtr<CefBaseRefCounted> tag = new Tag(&destroyed);
    EXPECT_TRUE(obj->SetUserData(tag));
    context_->GetGlobal()->SetValue("keep", obj, V8_PROPERTY_ATTRIBUTE_NONE);
    // An object made by script refuses user data.
    EXPECT_FALSE(Eval("({})")->SetUserData(tag));
  }
  // The data belongs to the script object, not to the handle.
  CefRefPtr<CefV8Value> again = Eval("keep");
  EXPECT_TRUE(again->IsUserCreated());
  EXPECT_TRUE(again->GetUserData());
  EXPECT_FALSE(destroyed);
  // With the last native handle dropped, the Tag survives until the context is released. This ties
  // its lifetime to the script object.
  again = nullptr;
  context_->Exit();
  context_->ReleaseContext();
  EXPECT_TRUE(destroyed);
  context_->Enter();  // balanced by TearDown (fails quietly on a released one)
}

TEST_F(V8ValueTest, ExecuteFunctionWithArgumentsAndExceptions) {
  CefRefPtr<CefV8Value> fn =
      Eval("(function (a, b) { if (a === 'throw') throw new TypeError('bad ' + b);"
           " return [this.name, a, b]; })");
  CefRefPtr<CefV8Value> self = Eval("({name: 'me'})");
  CefRefPtr<CefV8Value> r =
      fn->ExecuteFunction(self, {CefV8Value::CreateInt(1), CefV8Value::CreateString("two")});
  ASSERT_TRUE(r);
  EXPECT_FALSE(fn->HasException());
  EXPECT_EQ("me", r->GetValue(0)->GetStringValue().ToString());
  EXPECT_EQ(1, r->GetValue(1)->GetIntValue());
  EXPECT_EQ("two", r->GetValue(2)->GetStringValue().ToString());

  // A null receiver is the global object.
  Eval("var name = 'global';");
  // var name at top level makes name a property of the global object, which this is when the
  // receiver is null.
  EXPECT_EQ("global", fn->ExecuteFunction(nullptr, {})->GetValue(0)->GetStringValue().ToString());

  r = fn->ExecuteFunction(nullptr, {CefV8Value::CreateString("throw"), CefV8Value::CreateInt(7)});
  // A throwing call returns null, and the exception is kept on the function value so it can be
  // read afterwards.
  EXPECT_FALSE(r);
  ASSERT_TRUE(fn->HasException());
  EXPECT_EQ("Uncaught TypeError: bad 7", fn->GetException()->GetMessage().ToString());
  EXPECT_EQ(1, fn->GetException()->GetLineNumber());

  // The next good call clears it; so does ClearException.
  EXPECT_TRUE(fn->ExecuteFunction(nullptr, {}));
  EXPECT_FALSE(fn->HasException());
  fn->ExecuteFunction(nullptr, {CefV8Value::CreateString("throw")});
  EXPECT_TRUE(fn->ClearException());
  EXPECT_FALSE(fn->HasException());

  // Not callable, or a receiver that is no object.
  EXPECT_FALSE(Eval("({})")->ExecuteFunction(nullptr, {}));
  // An int is not an object, so it cannot be the receiver and the call returns null.
  EXPECT_FALSE(fn->ExecuteFunction(CefV8Value::CreateInt(1), {}));
}

TEST_F(V8ValueTest, RethrownExceptionsReachTheCallingScript) {
  CefRefPtr<CefV8Handler> handler = new FnHandler(
      [](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
         CefRefPtr<CefV8Value>& retval, CefString&) {
        CefRefPtr<CefV8Value> callback = args[0];
        callback->SetRethrowExceptions(args[1]->GetBoolValue());
        retval = callback->ExecuteFunction(nullptr, {});
        // With rethrow off, the exception stays on the callback and the handler answers
        // "swallowed". With rethrow on, the same throw reaches the script's catch.
        if (!retval) retval = CefV8Value::CreateString(callback->HasException() ? "swallowed" : "?");
        return true;
      });
  context_->GetGlobal()->SetValue("call", CefV8Value::CreateFunction("call", handler),
                                  V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ("swallowed", EvalString("call(function () { throw new Error('x'); }, false)"));
  EXPECT_EQ("caught x", EvalString("try { call(function () { throw new Error('x'); }, true); 'no' }"
                                   " catch (e) { 'caught ' + e.message }"));
}

TEST_F(V8ValueTest, AccessorsServeDeclaredProperties) {
  class Accessor : public CefV8Accessor {
   public:
    bool Get(const CefString& name, const CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>& retval,
             CefString& exception) override {
      if (name == "broken") {
        exception = "cannot read";
        return true;
      }
      // Each read answers name=stored, so the first read of prop gives "prop=init".
      retval = CefV8Value::CreateString(name.ToString() + "=" + stored);
      return true;
    }
    bool Set(const CefString&, const CefRefPtr<CefV8Value>, const CefRefPtr<CefV8Value> value,
             CefString&) override {
      stored = value->GetStringValue().ToString();
      return true;
    }
    std::string stored = "init";
    IMPLEMENT_REFCOUNTING(Accessor);
  };
  CefRefPtr<Accessor> accessor = new Accessor();
  CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(accessor, nullptr);
  // Passing an access-control value instead of a value declares prop as served by the object's
  // accessor. So script reads call Get and writes call Set.
  EXPECT_TRUE(obj->SetValue("prop", V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_TRUE(obj->SetValue("broken", V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE));
  context_->GetGlobal()->SetValue("acc", obj, V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ("prop=init", EvalString("acc.prop"));
  EXPECT_EQ("prop=new", EvalString("acc.prop = 'new'; acc.prop"));
  // A Get that sets exception makes the read throw with that message.
  EXPECT_EQ("cannot read", EvalString("try { acc.broken } catch (e) { e.message }"));
  // Without an accessor there is nothing to declare.
  EXPECT_FALSE(Eval("({})")->SetValue("p", V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE));
}

TEST_F(V8ValueTest, InterceptorSeesNamedAndIndexedAccess) {
  class Interceptor : public CefV8Interceptor {
   public:
    bool Get(const CefString& name, const CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>& retval,
             CefString&) override {
      // Returning false for names other than magic leaves normal property lookup in charge.
      if (name != "magic") return false;
      retval = CefV8Value::CreateInt(99);
      return true;
    }
    bool Get(int index, const CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>& retval,
             CefString&) override {
      // Every indexed read answers twice the index, so ic[7] gives 14.
      retval = CefV8Value::CreateInt(index * 2);
      return true;
    }
    bool Set(const CefString& name, const CefRefPtr<CefV8Value>, const CefRefPtr<CefV8Value>,
             CefString&) override {
      sets.push_back(name.ToString());
      return false;  // store normally as well
    }
    bool Set(int, const CefRefPtr<CefV8Value>, const CefRefPtr<CefV8Value>,
             CefString& exception) override {
      exception = "read-only indices";
      return true;
    }
    std::vector<std::string> sets;
    IMPLEMENT_REFCOUNTING(Interceptor);
  };
  CefRefPtr<Interceptor> interceptor = new Interceptor();
  CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, interceptor);
  context_->GetGlobal()->SetValue("ic", obj, V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ(99, Eval("ic.magic")->GetIntValue());
  EXPECT_EQ(14, Eval("ic[7]")->GetIntValue());
  // The named Set only records the name and returns false, so plain is also stored normally and
  // reads back "v".
  EXPECT_EQ("v", EvalString("ic.plain = 'v'; ic.plain"));
  EXPECT_EQ(std::vector<std::string>{"plain"}, interceptor->sets);
  // The indexed Set sets an exception, so every indexed write throws.
  EXPECT_EQ("read-only indices", EvalString("try { ic[1] = 2; 'no' } catch (e) { e.message }"));
}

}  // namespace
