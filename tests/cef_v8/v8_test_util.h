// Shared helpers of the script-engine tests.
#ifndef TESTS_CEF_V8_V8_TEST_UTIL_H_
#define TESTS_CEF_V8_V8_TEST_UTIL_H_

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "include/cef_v8.h"
#include "libcef/renderer/v8/v8_context_impl.h"

// A handler that forwards to a lambda.
class FnHandler : public CefV8Handler {
 public:
  using Fn = std::function<bool(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                                CefRefPtr<CefV8Value>&, CefString&)>;
  explicit FnHandler(Fn fn) : fn_(std::move(fn)) {}
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    return fn_(name, object, arguments, retval, exception);
  }

 private:
  Fn fn_;
  IMPLEMENT_REFCOUNTING(FnHandler);
};

// A fresh context, entered for the test's duration and released after it.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = CefV8ContextImpl::Create();
    ASSERT_TRUE(context_->Enter());
  }
  void TearDown() override {
    context_->Exit();
    context_->ReleaseContext();
  }

  // Runs |code| and answers its value; fails the test on an exception.
  CefRefPtr<CefV8Value> Eval(const std::string& code) {
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    bool ok = context_->Eval(code, "test://eval.js", 1, retval, exception);
    EXPECT_TRUE(ok) << code << " threw: " << (exception ? exception->GetMessage().ToString() : "");
    return retval;
  }
  std::string EvalString(const std::string& code) {
    CefRefPtr<CefV8Value> v = Eval(code);
    return v ? v->GetStringValue().ToString() : std::string();
  }

  CefRefPtr<CefV8ContextImpl> context_;
};

#endif  // TESTS_CEF_V8_V8_TEST_UTIL_H_
