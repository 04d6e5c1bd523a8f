// Implementation classes of CefV8Value and CefV8Exception.
#ifndef CEF_LIBCEF_RENDERER_V8_V8_VALUE_IMPL_H_
#define CEF_LIBCEF_RENDERER_V8_V8_VALUE_IMPL_H_

#include <JavaScriptCore/JavaScript.h>

#include "include/cef_v8.h"
#include "libcef/renderer/v8/v8_engine.h"

class CefV8ValueImpl : public CefV8Value {
 public:
  enum Type {
    TYPE_UNDEFINED,
    TYPE_NULL,
    TYPE_BOOL,
    TYPE_INT,
    TYPE_UINT,
    TYPE_DOUBLE,
    TYPE_STRING,
    TYPE_OBJECT,
  };

  CefV8ValueImpl() = default;

  // Wraps an engine value met in |state|'s context. Primitives are copied;
  // objects are held (protected) until this value or the context goes.
  static CefRefPtr<CefV8ValueImpl> FromJS(scoped_refptr<cefv8::ContextState> state,
                                          JSContextRef ctx,
                                          JSValueRef value);
  // The engine value to use in |ctx|. Undefined for a null pointer or an
  // invalid value. A fresh string is not protected: the caller keeps it on the
  // stack or in a ProtectedValues.
  static JSValueRef ToJS(const CefRefPtr<CefV8Value>& value, JSContextRef ctx);

  // Numbers as script sees them, classified like the engine keeps them.
  void InitNumber(double value);

  // Called by the context when it is released.
  void DetachFromContext();

  JSObjectRef object() const { return object_; }
  cefv8::ContextState* state() const { return state_.get(); }

  // CefV8Value
  bool IsValid() override;
  bool IsUndefined() override;
  bool IsNull() override;
  bool IsBool() override;
  bool IsInt() override;
  bool IsUInt() override;
  bool IsDouble() override;
  bool IsDate() override;
  bool IsString() override;
  bool IsObject() override;
  bool IsArray() override;
  bool IsFunction() override;
  bool IsSame(CefRefPtr<CefV8Value> that) override;
  bool GetBoolValue() override;
  int32 GetIntValue() override;
  uint32 GetUIntValue() override;
  double GetDoubleValue() override;
  CefTime GetDateValue() override;
  CefString GetStringValue() override;
  bool IsUserCreated() override;
  bool HasException() override;
  CefRefPtr<CefV8Exception> GetException() override;
  bool ClearException() override;
  bool WillRethrowExceptions() override;
  bool SetRethrowExceptions(bool rethrow) override;
  bool HasValue(const CefString& key) override;
  bool HasValue(int index) override;
  bool DeleteValue(const CefString& key) override;
  bool DeleteValue(int index) override;
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override;
  CefRefPtr<CefV8Value> GetValue(int index) override;
  bool SetValue(const CefString& key,
                CefRefPtr<CefV8Value> value,
                PropertyAttribute attribute) override;
  bool SetValue(int index, CefRefPtr<CefV8Value> value) override;
  bool SetValue(const CefString& key,
                AccessControl settings,
                PropertyAttribute attribute) override;
  bool GetKeys(std::vector<CefString>& keys) override;
  bool SetUserData(CefRefPtr<CefBaseRefCounted> user_data) override;
  CefRefPtr<CefBaseRefCounted> GetUserData() override;
  int GetExternallyAllocatedMemory() override;
  int AdjustExternallyAllocatedMemory(int change_in_bytes) override;
  int GetArrayLength() override;
  CefString GetFunctionName() override;
  CefRefPtr<CefV8Handler> GetFunctionHandler() override;
  CefRefPtr<CefV8Value> ExecuteFunction(
      CefRefPtr<CefV8Value> object,
      const CefV8ValueList& arguments) override;
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(
      CefRefPtr<CefV8Context> context,
      CefRefPtr<CefV8Value> object,
      const CefV8ValueList& arguments) override;

  Type type() const { return type_; }
  void set_type(Type type) { type_ = type; }
  void set_bool(bool v) { bool_ = v; }
  void set_int(int32 v) { int_ = v; }
  void set_uint(uint32 v) { uint_ = v; }
  void set_double(double v) { double_ = v; }
  void set_string(const CefString& v) { string_ = v; }
  // Holds |object| of |state|'s context (protects it and registers).
  void SetObject(scoped_refptr<cefv8::ContextState> state, JSObjectRef object);

 private:
  ~CefV8ValueImpl() override;

  // The context to run object operations in; null when the value is not a
  // live object.
  JSContextRef ObjectContext() const;
  // Records |exception| (thrown by an operation on this object) and answers
  // false.
  bool Caught(JSContextRef ctx, JSValueRef exception);

  Type type_ = TYPE_UNDEFINED;
  bool bool_ = false;
  int32 int_ = 0;
  uint32 uint_ = 0;
  double double_ = 0;
  CefString string_;
  JSObjectRef object_ = nullptr;
  scoped_refptr<cefv8::ContextState> state_;
  CefRefPtr<CefV8Exception> exception_;
  bool rethrow_ = false;
  int external_memory_ = 0;

  IMPLEMENT_REFCOUNTING(CefV8ValueImpl);
};

class CefV8ExceptionImpl : public CefV8Exception {
 public:
  // Describes |exception| thrown in |state|'s context. When the thrown value
  // carries no location, |url| and |line| (0 = unknown) stand in.
  CefV8ExceptionImpl(cefv8::ContextState* state,
                     JSContextRef ctx,
                     JSValueRef exception,
                     const CefString& url,
                     int line);

  CefString GetMessage() override { return message_; }
  CefString GetSourceLine() override { return source_line_; }
  CefString GetScriptResourceName() override { return script_; }
  int GetLineNumber() override { return line_; }
  int GetStartPosition() override { return start_position_; }
  int GetEndPosition() override { return start_position_ + 1; }
  int GetStartColumn() override { return start_column_; }
  int GetEndColumn() override { return start_column_ + 1; }

 private:
  CefString message_;
  CefString source_line_;
  CefString script_;
  int line_ = 0;
  int start_position_ = 0;
  int start_column_ = 0;

  IMPLEMENT_REFCOUNTING(CefV8ExceptionImpl);
};

#endif  // CEF_LIBCEF_RENDERER_V8_V8_VALUE_IMPL_H_
