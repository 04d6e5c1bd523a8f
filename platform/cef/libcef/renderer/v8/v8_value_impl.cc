/*
 * Implements CefV8Value on JavaScriptCore values: primitives are held as native copies, while
 * objects hold a protected engine object plus the ContextState it was made in. Every object
 * operation first asks ObjectContext(), so a value whose context was invalidated answers false,
 * null or zero instead of touching the engine. Conversions go through FromJS (engine to native,
 * narrowing numbers to int or uint where exact) and ToJS (native to engine). Engine exceptions
 * raised by object operations are stored on the value through Caught(); function calls push a
 * current context, may hand an exception back to the calling script, and drain finalized native
 * data afterwards.
 */
#include "libcef/renderer/v8/v8_value_impl.h"

#include <cmath>
#include <limits>

#include "libcef/renderer/v8/v8_context_impl.h"

using cefv8::ContextState;

namespace {

// Releases the engine string when the scope ends, so each early return in the callers still frees
// it.
class ScopedJSString {
 public:
  explicit ScopedJSString(const CefString& text) : s_(cefv8::NewJSString(text)) {}
  explicit ScopedJSString(const char* text) : s_(JSStringCreateWithUTF8CString(text)) {}
  ~ScopedJSString() { JSStringRelease(s_); }
  ScopedJSString(const ScopedJSString&) = delete;
  ScopedJSString& operator=(const ScopedJSString&) = delete;
  JSStringRef get() const { return s_; }

 private:
  JSStringRef s_;
};

// A missing or non-number property reads as 0; exceptions from the getter are ignored.
double NumberProperty(JSContextRef ctx, JSObjectRef object, JSStringRef name) {
  JSValueRef v = JSObjectGetProperty(ctx, object, name, nullptr);
  if (!v || !JSValueIsNumber(ctx, v)) return 0;
  return JSValueToNumber(ctx, v, nullptr);
}

double NumberProperty(JSContextRef ctx, JSObjectRef object, const char* name) {
  ScopedJSString key(name);
  return NumberProperty(ctx, object, key.get());
}

CefRefPtr<CefV8ValueImpl> NewValue(CefV8ValueImpl::Type type) {
  CefRefPtr<CefV8ValueImpl> v(new CefV8ValueImpl());
  v->set_type(type);
  return v;
}

unsigned ToJSAttributes(CefV8Value::PropertyAttribute attribute) {
  unsigned out = kJSPropertyAttributeNone;
  if (attribute & V8_PROPERTY_ATTRIBUTE_READONLY) out |= kJSPropertyAttributeReadOnly;
  if (attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM) out |= kJSPropertyAttributeDontEnum;
  if (attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE) out |= kJSPropertyAttributeDontDelete;
  return out;
}

// The context new objects are made in; null (after a complaint-free no) when
// none is current.
scoped_refptr<ContextState> CreationState() {
  scoped_refptr<ContextState> state = cefv8::CurrentState();
  if (!state || !state->IsValid()) return nullptr;
  return state;
}

CefRefPtr<CefV8Value> WrapNewObject(const scoped_refptr<ContextState>& state,
                                    JSObjectRef object) {
  // A null engine object, from a failed creation, becomes a null result rather than an empty
  // value.
  if (!object) return nullptr;
  CefRefPtr<CefV8ValueImpl> v(new CefV8ValueImpl());
  v->SetObject(state, object);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  return NewValue(CefV8ValueImpl::TYPE_UNDEFINED);
}

CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return NewValue(CefV8ValueImpl::TYPE_NULL);
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  CefRefPtr<CefV8ValueImpl> v = NewValue(CefV8ValueImpl::TYPE_BOOL);
  v->set_bool(value);
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32 value) {
  CefRefPtr<CefV8ValueImpl> v = NewValue(CefV8ValueImpl::TYPE_INT);
  v->set_int(value);
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32 value) {
  CefRefPtr<CefV8ValueImpl> v = NewValue(CefV8ValueImpl::TYPE_UINT);
  v->set_uint(value);
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  CefRefPtr<CefV8ValueImpl> v = NewValue(CefV8ValueImpl::TYPE_DOUBLE);
  v->set_double(value);
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  CefRefPtr<CefV8ValueImpl> v = NewValue(CefV8ValueImpl::TYPE_STRING);
  v->set_string(value);
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateDate(const CefTime& date) {
  scoped_refptr<ContextState> state = CreationState();
  if (!state) return nullptr;
  double seconds = 0;
  // The time is converted to seconds since the epoch and scaled to the milliseconds the engine's
  // Date takes; an unconvertible time yields null.
  if (!cef_time_to_doublet(&date, &seconds)) return nullptr;
  JSContextRef ctx = state->ctx();
  JSValueRef args[1] = {JSValueMakeNumber(ctx, seconds * 1000.0)};
  return WrapNewObject(state, JSObjectMakeDate(ctx, 1, args, nullptr));
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(
    CefRefPtr<CefV8Accessor> accessor,
    CefRefPtr<CefV8Interceptor> interceptor) {
  scoped_refptr<ContextState> state = CreationState();
  if (!state) return nullptr;
  auto data = std::make_unique<cefv8::ObjectData>();
  data->kind = cefv8::ObjectKind::kPlainObject;
  data->accessor = accessor;
  data->interceptor = interceptor;
  JSObjectRef object;
  // With an interceptor, the object is built so its property accesses reach the interceptor;
  // otherwise a plain object just carries the native data, so accessors and user data can still be
  // found through FindObjectData.
  if (interceptor) {
    object = cefv8::MakeInterceptedObject(state.get(), std::move(data));
  } else {
    object = JSObjectMake(state->ctx(), nullptr, nullptr);
    cefv8::AttachObjectData(state.get(), object, std::move(data));
  }
  return WrapNewObject(state, object);
}

CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  scoped_refptr<ContextState> state = CreationState();
  if (!state) return nullptr;
  JSContextRef ctx = state->ctx();
  JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
  if (!array) return nullptr;
  // Setting length on an empty array gives that many empty slots, e.g. CreateArray(3) has length 3
  // and no elements; zero or negative lengths leave it empty.
  if (length > 0) {
    JSObjectSetProperty(ctx, array, cefv8::LengthName(), JSValueMakeNumber(ctx, length),
                        kJSPropertyAttributeNone, nullptr);
  }
  // The data keeps the default kind kPlainObject, so arrays count as user-created and may carry
  // user data.
  auto data = std::make_unique<cefv8::ObjectData>();
  cefv8::AttachObjectData(state.get(), array, std::move(data));
  return WrapNewObject(state, array);
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
  if (!handler) return nullptr;
  scoped_refptr<ContextState> state = CreationState();
  if (!state) return nullptr;
  auto data = std::make_unique<cefv8::ObjectData>();
  data->kind = cefv8::ObjectKind::kFunction;
  data->name = name;
  data->handler = handler;
  return WrapNewObject(state, cefv8::MakeNativeFunction(state.get(), name, std::move(data)));
}

// ---------------------------------------------------------------------------
// Conversion

CefRefPtr<CefV8ValueImpl> CefV8ValueImpl::FromJS(scoped_refptr<ContextState> state,
                                                 JSContextRef ctx,
                                                 JSValueRef value) {
  CefRefPtr<CefV8ValueImpl> v(new CefV8ValueImpl());
  // A null engine value, and types without a native counterpart (undefined, symbols, big
  // integers), leave the value as constructed.
  if (!value) return v;
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeNull:
      v->type_ = TYPE_NULL;
      break;
    case kJSTypeBoolean:
      v->type_ = TYPE_BOOL;
      v->bool_ = JSValueToBoolean(ctx, value);
      break;
    case kJSTypeNumber:
      v->InitNumber(JSValueToNumber(ctx, value, nullptr));
      break;
    case kJSTypeString:
      v->type_ = TYPE_STRING;
      v->string_ = cefv8::ValueToText(ctx, value);
      break;
    case kJSTypeObject:
      // An object seen without a valid context is not attached, so it reports itself invalid.
      if (state && state->IsValid())
        v->SetObject(std::move(state), JSValueToObject(ctx, value, nullptr));
      break;
    default:
      // Symbols and big integers have no counterpart here.
      break;
  }
  return v;
}

JSValueRef CefV8ValueImpl::ToJS(const CefRefPtr<CefV8Value>& value, JSContextRef ctx) {
  auto* v = static_cast<CefV8ValueImpl*>(value.get());
  if (!v) return JSValueMakeUndefined(ctx);
  switch (v->type_) {
    case TYPE_UNDEFINED:
      return JSValueMakeUndefined(ctx);
    case TYPE_NULL:
      return JSValueMakeNull(ctx);
    case TYPE_BOOL:
      return JSValueMakeBoolean(ctx, v->bool_);
    case TYPE_INT:
      return JSValueMakeNumber(ctx, v->int_);
    case TYPE_UINT:
      return JSValueMakeNumber(ctx, v->uint_);
    case TYPE_DOUBLE:
      return JSValueMakeNumber(ctx, v->double_);
    case TYPE_STRING: {
      ScopedJSString s(v->string_);
      return JSValueMakeString(ctx, s.get());
    }
    case TYPE_OBJECT:
      // An object value whose context is gone becomes undefined in the target context.
      if (v->IsValid()) return v->object_;
      return JSValueMakeUndefined(ctx);
  }
  return JSValueMakeUndefined(ctx);
}

void CefV8ValueImpl::InitNumber(double d) {
  // Integral values without a negative zero are held as the narrowest
  // integer type that fits, as the engine's classification would say.
  if (std::isfinite(d) && d == std::trunc(d) && !(d == 0 && std::signbit(d))) {
    // Example: 3.0 becomes INT 3, 3e9 becomes UINT 3000000000, 5e9 stays DOUBLE because it exceeds
    // the uint32 range, and -0.0, 2.5, NaN and infinities stay DOUBLE.
    if (d >= std::numeric_limits<int32>::min() && d <= std::numeric_limits<int32>::max()) {
      type_ = TYPE_INT;
      int_ = static_cast<int32>(d);
      return;
    }
    if (d >= 0 && d <= std::numeric_limits<uint32>::max()) {
      type_ = TYPE_UINT;
      uint_ = static_cast<uint32>(d);
      return;
    }
  }
  type_ = TYPE_DOUBLE;
  double_ = d;
}

void CefV8ValueImpl::SetObject(scoped_refptr<ContextState> state, JSObjectRef object) {
  type_ = TYPE_OBJECT;
  // The type is set even when attaching fails, so such a value claims to be an object but reports
  // itself invalid.
  if (!state || !state->IsValid() || !object) return;
  state_ = std::move(state);
  object_ = object;
  // The engine collector only scans the native stack, so the object is protected for as long as
  // this value holds it; registering with the state lets Invalidate() detach it.
  JSValueProtect(state_->ctx(), object_);
  state_->AddValue(this);
}

void CefV8ValueImpl::DetachFromContext() {
  // The unprotect is only possible while the engine context exists; clearing |object_| makes
  // ObjectContext() and the destructor treat the value as detached from then on.
  if (object_ && state_ && state_->IsValid()) JSValueUnprotect(state_->ctx(), object_);
  object_ = nullptr;
}

CefV8ValueImpl::~CefV8ValueImpl() {
  // A value that was detached, or whose context was released, has nothing left to unprotect or
  // unregister.
  if (object_ && state_ && state_->IsValid()) {
    JSValueUnprotect(state_->ctx(), object_);
    state_->RemoveValue(this);
  }
}

JSContextRef CefV8ValueImpl::ObjectContext() const {
  // The single gate for all object operations: null means the value is not an object or its object
  // can no longer be used.
  if (type_ != TYPE_OBJECT || !object_ || !state_ || !state_->IsValid()) return nullptr;
  return state_->ctx();
}

bool CefV8ValueImpl::Caught(JSContextRef ctx, JSValueRef exception) {
  // Always answers false, so callers can write "return Caught(...)" to report failure while
  // keeping the exception for GetException().
  exception_ = new CefV8ExceptionImpl(state_.get(), ctx, exception, CefString(), 0);
  return false;
}

// ---------------------------------------------------------------------------
// Classification and primitive data

bool CefV8ValueImpl::IsValid() {
  if (type_ != TYPE_OBJECT) return true;
  return ObjectContext() != nullptr;
}

bool CefV8ValueImpl::IsUndefined() { return type_ == TYPE_UNDEFINED; }
bool CefV8ValueImpl::IsNull() { return type_ == TYPE_NULL; }
bool CefV8ValueImpl::IsBool() { return type_ == TYPE_BOOL; }
bool CefV8ValueImpl::IsInt() { return type_ == TYPE_INT; }
// INT values count as unsigned too, and both integer kinds count as double, matching the numeric
// getters below.
bool CefV8ValueImpl::IsUInt() { return type_ == TYPE_INT || type_ == TYPE_UINT; }
bool CefV8ValueImpl::IsDouble() {
  return type_ == TYPE_INT || type_ == TYPE_UINT || type_ == TYPE_DOUBLE;
}
bool CefV8ValueImpl::IsString() { return type_ == TYPE_STRING; }
bool CefV8ValueImpl::IsObject() { return ObjectContext() != nullptr; }

bool CefV8ValueImpl::IsDate() {
  JSContextRef ctx = ObjectContext();
  return ctx && JSValueIsDate(ctx, object_);
}

bool CefV8ValueImpl::IsArray() {
  JSContextRef ctx = ObjectContext();
  return ctx && JSValueIsArray(ctx, object_);
}

bool CefV8ValueImpl::IsFunction() {
  JSContextRef ctx = ObjectContext();
  return ctx && JSObjectIsFunction(ctx, object_);
}

bool CefV8ValueImpl::IsSame(CefRefPtr<CefV8Value> that) {
  auto* other = static_cast<CefV8ValueImpl*>(that.get());
  if (!other || !IsValid() || !other->IsValid() || type_ != other->type_) return false;
  switch (type_) {
    case TYPE_UNDEFINED:
    case TYPE_NULL:
      return true;
    case TYPE_BOOL:
      return bool_ == other->bool_;
    case TYPE_INT:
      return int_ == other->int_;
    case TYPE_UINT:
      return uint_ == other->uint_;
    case TYPE_DOUBLE:
      return double_ == other->double_;
    case TYPE_STRING:
      return string_ == other->string_;
    case TYPE_OBJECT:
      return object_ == other->object_;
  }
  return false;
}

bool CefV8ValueImpl::GetBoolValue() { return type_ == TYPE_BOOL && bool_; }

int32 CefV8ValueImpl::GetIntValue() {
  if (type_ == TYPE_INT) return int_;
  if (type_ == TYPE_UINT) return static_cast<int32>(uint_);
  return 0;
}

uint32 CefV8ValueImpl::GetUIntValue() {
  if (type_ == TYPE_UINT) return uint_;
  if (type_ == TYPE_INT) return static_cast<uint32>(int_);
  return 0;
}

double CefV8ValueImpl::GetDoubleValue() {
  switch (type_) {
    case TYPE_INT:
      return int_;
    case TYPE_UINT:
      return uint_;
    case TYPE_DOUBLE:
      return double_;
    default:
      return 0;
  }
}

CefTime CefV8ValueImpl::GetDateValue() {
  CefTime out;
  if (!IsDate()) return out;
  // A Date converts to its milliseconds since the epoch; an invalid date (NaN) leaves |out| as
  // default-constructed.
  double ms = JSValueToNumber(state_->ctx(), object_, nullptr);
  if (std::isfinite(ms)) cef_time_from_doublet(ms / 1000.0, &out);
  return out;
}

CefString CefV8ValueImpl::GetStringValue() {
  if (type_ == TYPE_STRING) return string_;
  // Dates give their String(date) text; any other object or non-string value gives an empty
  // string.
  if (IsDate()) return cefv8::ValueToText(state_->ctx(), object_);
  return CefString();
}

// ---------------------------------------------------------------------------
// Objects

bool CefV8ValueImpl::IsUserCreated() {
  // Only objects made here through CreateObject, CreateArray or CreateFunction qualify; accessor
  // functions and extension entry points have native data of other kinds.
  if (!ObjectContext()) return false;
  cefv8::ObjectData* data = cefv8::FindObjectData(object_);
  return data && (data->kind == cefv8::ObjectKind::kPlainObject ||
                  data->kind == cefv8::ObjectKind::kFunction);
}

bool CefV8ValueImpl::HasException() { return exception_ != nullptr; }
CefRefPtr<CefV8Exception> CefV8ValueImpl::GetException() { return exception_; }

bool CefV8ValueImpl::ClearException() {
  exception_ = nullptr;
  return true;
}

bool CefV8ValueImpl::WillRethrowExceptions() { return rethrow_; }

bool CefV8ValueImpl::SetRethrowExceptions(bool rethrow) {
  rethrow_ = rethrow;
  return true;
}

bool CefV8ValueImpl::HasValue(const CefString& key) {
  JSContextRef ctx = ObjectContext();
  if (!ctx) return false;
  ScopedJSString name(key);
  return JSObjectHasProperty(ctx, object_, name.get());
}

bool CefV8ValueImpl::HasValue(int index) {
  JSContextRef ctx = ObjectContext();
  if (!ctx || index < 0) return false;
  JSValueRef exception = nullptr;
  bool has = JSObjectHasPropertyForKey(ctx, object_, JSValueMakeNumber(ctx, index), &exception);
  if (exception) return Caught(ctx, exception);
  return has;
}

bool CefV8ValueImpl::DeleteValue(const CefString& key) {
  JSContextRef ctx = ObjectContext();
  if (!ctx) return false;
  ScopedJSString name(key);
  JSValueRef exception = nullptr;
  bool done = JSObjectDeleteProperty(ctx, object_, name.get(), &exception);
  if (exception) return Caught(ctx, exception);
  return done;
}

bool CefV8ValueImpl::DeleteValue(int index) {
  JSContextRef ctx = ObjectContext();
  if (!ctx || index < 0) return false;
  JSValueRef exception = nullptr;
  bool done =
      JSObjectDeletePropertyForKey(ctx, object_, JSValueMakeNumber(ctx, index), &exception);
  if (exception) return Caught(ctx, exception);
  return done;
}

CefRefPtr<CefV8Value> CefV8ValueImpl::GetValue(const CefString& key) {
  JSContextRef ctx = ObjectContext();
  if (!ctx) return nullptr;
  ScopedJSString name(key);
  JSValueRef exception = nullptr;
  JSValueRef v = JSObjectGetProperty(ctx, object_, name.get(), &exception);
  if (exception) {
    Caught(ctx, exception);
    return nullptr;
  }
  return FromJS(state_, ctx, v);
}

CefRefPtr<CefV8Value> CefV8ValueImpl::GetValue(int index) {
  JSContextRef ctx = ObjectContext();
  if (!ctx || index < 0) return nullptr;
  JSValueRef exception = nullptr;
  JSValueRef v = JSObjectGetPropertyAtIndex(ctx, object_, static_cast<unsigned>(index), &exception);
  if (exception) {
    Caught(ctx, exception);
    return nullptr;
  }
  return FromJS(state_, ctx, v);
}

bool CefV8ValueImpl::SetValue(const CefString& key,
                              CefRefPtr<CefV8Value> value,
                              PropertyAttribute attribute) {
  JSContextRef ctx = ObjectContext();
  if (!ctx || !value || !value->IsValid()) return false;
  ScopedJSString name(key);
  JSValueRef v = ToJS(value, ctx);
  JSValueRef exception = nullptr;
  JSObjectSetProperty(ctx, object_, name.get(), v, ToJSAttributes(attribute), &exception);
  if (exception) return Caught(ctx, exception);
  return true;
}

bool CefV8ValueImpl::SetValue(int index, CefRefPtr<CefV8Value> value) {
  JSContextRef ctx = ObjectContext();
  if (!ctx || index < 0 || !value || !value->IsValid()) return false;
  JSValueRef v = ToJS(value, ctx);
  JSValueRef exception = nullptr;
  JSObjectSetPropertyAtIndex(ctx, object_, static_cast<unsigned>(index), v, &exception);
  if (exception) return Caught(ctx, exception);
  return true;
}

bool CefV8ValueImpl::SetValue(const CefString& key,
                              AccessControl /*settings*/,
                              PropertyAttribute attribute) {
  JSContextRef ctx = ObjectContext();
  if (!ctx) return false;
  cefv8::ObjectData* data = cefv8::FindObjectData(object_);
  // Only objects created with an accessor can get accessor properties, because the getter and
  // setter forward to that accessor.
  if (!data || !data->accessor) return false;
  CefRefPtr<CefV8Accessor> accessor = data->accessor;

  auto getter_data = std::make_unique<cefv8::ObjectData>();
  getter_data->kind = cefv8::ObjectKind::kAccessorGetter;
  getter_data->name = key;
  getter_data->accessor = accessor;
  JSObjectRef getter = cefv8::MakeNativeFunction(state_.get(), key, std::move(getter_data));

  JSObjectRef setter = nullptr;
  // A read-only property gets no setter, so writes from script do not reach the accessor.
  if (!(attribute & V8_PROPERTY_ATTRIBUTE_READONLY)) {
    auto setter_data = std::make_unique<cefv8::ObjectData>();
    setter_data->kind = cefv8::ObjectKind::kAccessorSetter;
    setter_data->name = key;
    setter_data->accessor = accessor;
    setter = cefv8::MakeNativeFunction(state_.get(), key, std::move(setter_data));
  }
  // The property attributes map onto the descriptor: DONTENUM clears enumerable and DONTDELETE
  // clears configurable.
  return cefv8::DefineAccessor(ctx, object_, key, getter, setter,
                               !(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM),
                               !(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE));
}

bool CefV8ValueImpl::GetKeys(std::vector<CefString>& keys) {
  JSContextRef ctx = ObjectContext();
  if (!ctx) return false;
  // Names are appended to whatever |keys| already holds.
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object_);
  const size_t n = JSPropertyNameArrayGetCount(names);
  for (size_t i = 0; i < n; ++i)
    keys.push_back(cefv8::FromJSString(JSPropertyNameArrayGetNameAtIndex(names, i)));
  JSPropertyNameArrayRelease(names);
  return true;
}

bool CefV8ValueImpl::SetUserData(CefRefPtr<CefBaseRefCounted> user_data) {
  if (!IsUserCreated()) return false;
  // IsUserCreated() has just found this data, so the lookup cannot be null here.
  cefv8::FindObjectData(object_)->user_data = user_data;
  return true;
}

CefRefPtr<CefBaseRefCounted> CefV8ValueImpl::GetUserData() {
  if (!ObjectContext()) return nullptr;
  cefv8::ObjectData* data = cefv8::FindObjectData(object_);
  return data ? data->user_data : nullptr;
}

int CefV8ValueImpl::GetExternallyAllocatedMemory() { return external_memory_; }

int CefV8ValueImpl::AdjustExternallyAllocatedMemory(int change_in_bytes) {
  // Only bookkeeping: this engine does not take hints about native memory.
  if (!IsUserCreated()) return 0;
  external_memory_ += change_in_bytes;
  return external_memory_;
}

int CefV8ValueImpl::GetArrayLength() {
  if (!IsArray()) return 0;
  double n = NumberProperty(state_->ctx(), object_, cefv8::LengthName());
  // Array lengths run up to 2^32-1, so longer arrays report INT_MAX rather than overflowing the
  // int.
  return n > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                             : static_cast<int>(n);
}

CefString CefV8ValueImpl::GetFunctionName() {
  if (!IsFunction()) return CefString();
  JSContextRef ctx = state_->ctx();
  ScopedJSString key("name");
  JSValueRef v = JSObjectGetProperty(ctx, object_, key.get(), nullptr);
  // A function whose name property is not a string reports an empty name.
  if (!v || !JSValueIsString(ctx, v)) return CefString();
  return cefv8::ValueToText(ctx, v);
}

CefRefPtr<CefV8Handler> CefV8ValueImpl::GetFunctionHandler() {
  if (!IsFunction()) return nullptr;
  cefv8::ObjectData* data = cefv8::FindObjectData(object_);
  if (!data || data->kind != cefv8::ObjectKind::kFunction) return nullptr;
  return data->handler;
}

CefRefPtr<CefV8Value> CefV8ValueImpl::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                      const CefV8ValueList& arguments) {
  return ExecuteFunctionWithContext(nullptr, object, arguments);
}

CefRefPtr<CefV8Value> CefV8ValueImpl::ExecuteFunctionWithContext(
    CefRefPtr<CefV8Context> context,
    CefRefPtr<CefV8Value> object,
    const CefV8ValueList& arguments) {
  if (!IsFunction()) return nullptr;
  // The receiver must be a valid object; a null receiver calls the function with no receiver of
  // its own.
  if (object && !object->IsObject()) return nullptr;
  for (const auto& arg : arguments) {
    if (!arg || !arg->IsValid()) return nullptr;
  }

  scoped_refptr<ContextState> caller = cefv8::CurrentState();
  scoped_refptr<ContextState> run;
  if (context) {
    run = static_cast<CefV8ContextImpl*>(context.get())->state();
  } else {
    // Without a given context the call runs in the current one; with none current, or a released
    // one, it falls back to the function's own context. Example: native code outside any script
    // calls a function made in page A, so it runs in A.
    run = caller;
    // Outside any context the function runs in its own.
    if (!run || !run->IsValid()) run = state_;
  }
  if (!run || !run->IsValid()) return nullptr;

  CefRefPtr<CefV8Value> retval;
  {
    // A given context is entered; so is the one script runs in when native
    // code starts it from outside any script: that script is the caller
    // of whatever native function it calls (GetEnteredContext), while each
    // native function runs in its own context (GetCurrentContext).
    cefv8::ScopedCurrentContext scope(run, context != nullptr || !cefv8::EnteredState());
    JSContextRef ctx = run->ctx();
    // Arguments are protected while they sit in this heap vector, since the collector cannot see
    // them there during the call.
    cefv8::ProtectedValues argv(ctx);
    for (const auto& arg : arguments) argv.Add(ToJS(arg, ctx));
    JSObjectRef receiver = object ? static_cast<CefV8ValueImpl*>(object.get())->object_ : nullptr;

    JSValueRef exception = nullptr;
    JSValueRef result =
        JSObjectCallAsFunction(ctx, object_, receiver, argv.size(), argv.data(), &exception);
    if (exception) {
      exception_ = new CefV8ExceptionImpl(run.get(), ctx, exception, CefString(), 0);
      // The rethrow only makes sense while a script called into native code, and then the
      // exception is handed to the calling context to raise again on return.
      if (rethrow_ && cefv8::InNativeCallback() && caller && caller->IsValid())
        caller->SetPendingRethrow(exception);
    } else {
      // A successful call clears an exception left by an earlier call on this value.
      exception_ = nullptr;
      retval = FromJS(run, ctx, result);
    }
  }
  // Inside a native callback script is still running below, so finalized native data waits until
  // the outermost call returns.
  if (!cefv8::InNativeCallback()) cefv8::DrainFinalized();
  return retval;
}

// ---------------------------------------------------------------------------
// Exceptions

CefV8ExceptionImpl::CefV8ExceptionImpl(ContextState* state,
                                       JSContextRef ctx,
                                       JSValueRef exception,
                                       const CefString& url,
                                       int line) {
  message_ = "Uncaught " + cefv8::ValueToText(ctx, exception).ToString();
  script_ = url;
  line_ = line;
  int column = 0;
  if (exception && JSValueIsObject(ctx, exception)) {
    JSObjectRef error = JSValueToObject(ctx, exception, nullptr);
    // Engine errors carry line, column and sourceURL; a positive line replaces the given one, and
    // an error without a sourceURL keeps the given URL.
    int l = static_cast<int>(NumberProperty(ctx, error, "line"));
    if (l > 0) {
      line_ = l;
      column = static_cast<int>(NumberProperty(ctx, error, "column"));
      ScopedJSString key("sourceURL");
      JSValueRef source = JSObjectGetProperty(ctx, error, key.get(), nullptr);
      script_ = (source && JSValueIsString(ctx, source)) ? cefv8::ValueToText(ctx, source)
                                                          : CefString();
      if (script_.empty()) script_ = url;
    }
  }
  // The engine's column is 1-based and becomes 0-based here; a missing column gives 0.
  start_column_ = column > 0 ? column - 1 : 0;
  int offset = -1;
  if (state) source_line_ = state->SourceLine(script_, line_, &offset);
  start_position_ = offset >= 0 ? offset + start_column_ : start_column_;
}
