/*
 * Binds the JavaScriptCore C API to the CEF V8 interfaces. A single process-wide Engine owns a
 * context group, a private global context that runs helper functions, two object classes and a
 * table of native data (handlers, accessors, interceptors) keyed by numeric ids. That data is tied
 * to a script object either through the object's private pointer or through a holder object kept
 * in a weak map, so the engine callbacks NativeCall, InterceptGet and InterceptSet can find it
 * from the object alone. Each callback looks up the ContextState of the calling global context and
 * turns the native result or error into a return value or exception. ContextState owns one global
 * context and the ids it attached; Invalidate or its destructor drops that data and then drains
 * data the collector finalized meanwhile.
 */
#include "libcef/renderer/v8/v8_engine.h"

#include <jsc/jsc.h>

#include <cmath>
#include <utility>

#include "libcef/renderer/v8/v8_value_impl.h"

namespace cefv8 {

namespace {

// Engine callbacks, declared ahead so the Engine constructor and the class definitions below can
// name them before they are defined.
JSValueRef NativeCall(JSContextRef ctx,
                      JSObjectRef function,
                      JSObjectRef this_object,
                      size_t argc,
                      const JSValueRef argv[],
                      JSValueRef* exception);
JSValueRef InterceptGet(JSContextRef ctx,
                        JSObjectRef object,
                        JSStringRef name,
                        JSValueRef* exception);
bool InterceptSet(JSContextRef ctx,
                  JSObjectRef object,
                  JSStringRef name,
                  JSValueRef value,
                  JSValueRef* exception);
void HolderFinalize(JSObjectRef object);

// Ids travel through the engine's private pointer slot. Store pre-increments, so no data ever gets
// id 0, and IdOf can use 0 to mean no data.
void* IdToPrivate(uint64_t id) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}
uint64_t PrivateToId(void* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// Process-wide engine state. Made on first use and deliberately never torn
// down: the engine's own statics may already be gone at process exit.
class Engine {
 public:
  Engine() {
    // Every collection is a full one. The code the engine compiles for a
    // text (its bytecode and tables, a copy of the text) outlives
    // young-generation collections, and only a full collection frees it.
    // The collector starts a full one by the growth it counts, and this code
    // is mostly malloc'd memory it does not count: a page that compiles
    // distinct code (a script per message, eval, new Function) grew by about
    // a megabyte a second, with one full collection in half a minute. The
    // engine's timer-driven collections, whose run loop no thread turns
    // here, would not change that: turned, they brought young ones only.
    // Full collections are started by allocation too, but less often than
    // young ones were (for one allocating loop, 88 full against 101 young),
    // and each goes over the whole live heap: a page that allocates much
    // beside a large heap pays in time and memory (see the README). Set
    // before the first context group is made.
    jsc_options_set_boolean("useGenerationalGC", FALSE);
    // Every ContextState creates its global context in this one group, so the helper functions of
    // internal_ can be called on objects of any page context.
    group_ = JSContextGroupCreate();
    // The helpers are evaluated here rather than in a page, so they use this context's WeakMap and
    // Object.defineProperty, which page script cannot reach or replace.
    internal_ = JSGlobalContextCreateInGroup(group_, nullptr);

    // Holder objects carry only a data id in their private pointer; when one is collected,
    // HolderFinalize hands that id to Finalized.
    JSClassDefinition holder = kJSClassDefinitionEmpty;
    holder.className = "NativeData";
    holder.attributes = kJSClassAttributeNoAutomaticPrototype;
    holder.finalize = HolderFinalize;
    holder_class_ = JSClassCreate(&holder);

    // Objects of this class send every named property get and set to InterceptGet and
    // InterceptSet; their private pointer holds the data id directly.
    JSClassDefinition intercepted = kJSClassDefinitionEmpty;
    intercepted.className = "Object";
    intercepted.attributes = kJSClassAttributeNoAutomaticPrototype;
    intercepted.getProperty = InterceptGet;
    intercepted.setProperty = InterceptSet;
    intercepted_class_ = JSClassCreate(&intercepted);

    // Native data hangs off objects through a weak map, so that it is
    // invisible to script and goes away with the object.
    const char* kHelpers =
        "(function () {"
        "  var m = new WeakMap();"
        "  return ["
        "    function (o) { return m.get(o); },"
        "    function (o, h) { m.set(o, h); },"
        "    function (o, k, g, s, e, c) {"
        "      var d = { enumerable: e, configurable: c };"
        "      if (g) d.get = g;"
        "      if (s) d.set = s;"
        "      Object.defineProperty(o, k, d);"
        "    }"
        "  ];"
        "})()";
    JSStringRef code = JSStringCreateWithUTF8CString(kHelpers);
    // The script yields an array of three functions: index 0 reads the holder for an object from
    // the weak map, index 1 stores one, and index 2 defines an accessor property from a key,
    // getter, setter and two flags.
    JSValueRef list = JSEvaluateScript(internal_, code, nullptr, nullptr, 1, nullptr);
    JSStringRelease(code);
    JSObjectRef array = JSValueToObject(internal_, list, nullptr);
    // Helper protects each function, so the collector keeps it for the life of the process.
    map_get_ = Helper(array, 0);
    map_set_ = Helper(array, 1);
    define_accessor_ = Helper(array, 2);
  }

  JSContextGroupRef group() const { return group_; }
  JSGlobalContextRef internal() const { return internal_; }
  JSClassRef holder_class() const { return holder_class_; }
  JSClassRef intercepted_class() const { return intercepted_class_; }
  JSObjectRef define_accessor() const { return define_accessor_; }

  // The map holds raw pointers and owns nothing; StateFor turns a found entry into a reference,
  // and Unregister must run before the state is gone.
  void Register(JSGlobalContextRef ctx, ContextState* state) {
    std::lock_guard<std::mutex> lock(mutex_);
    contexts_[ctx] = state;
  }
  void Unregister(JSGlobalContextRef ctx) {
    std::lock_guard<std::mutex> lock(mutex_);
    contexts_.erase(ctx);
  }
  ContextState* Find(JSGlobalContextRef ctx) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(ctx);
    return it == contexts_.end() ? nullptr : it->second;
  }

  // Ids count up from 1 and are never handed out twice within a run.
  uint64_t Store(std::unique_ptr<ObjectData> data) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t id = ++last_id_;
    data_[id] = std::move(data);
    return id;
  }
  ObjectData* Lookup(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = data_.find(id);
    return it == data_.end() ? nullptr : it->second.get();
  }
  // Called by the collector, maybe on another thread: only hand the data
  // over; its references are dropped later on the renderer thread.
  void Finalized(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = data_.find(id);
    // The id may be gone already when Drop took the data first, for example when the context was
    // released before the object was collected.
    if (it == data_.end()) return;
    finalized_.push_back(std::move(it->second));
    data_.erase(it);
  }
  // Ids that are unknown, such as ones already finalized, are skipped.
  void Drop(const std::vector<uint64_t>& ids) {
    std::vector<std::unique_ptr<ObjectData>> doomed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (uint64_t id : ids) {
        auto it = data_.find(id);
        if (it == data_.end()) continue;
        doomed.push_back(std::move(it->second));
        data_.erase(it);
      }
    }
    // Destroyed outside the lock: releasing a handler may release values.
  }
  // Repeats until a swap finds the list empty, so data queued while earlier data was being
  // destroyed is destroyed too; each batch is destroyed at the end of its iteration, outside the
  // lock.
  void Drain() {
    for (;;) {
      std::vector<std::unique_ptr<ObjectData>> doomed;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        doomed.swap(finalized_);
      }
      if (doomed.empty()) return;
    }
  }

  // The holder is made in the internal context and keyed by the object in the weak map, so it
  // stays reachable exactly as long as the object does.
  void Attach(JSObjectRef object, uint64_t id) {
    JSObjectRef holder = JSObjectMake(internal_, holder_class_, IdToPrivate(id));
    JSValueRef args[2] = {object, holder};
    JSObjectCallAsFunction(internal_, map_set_, nullptr, 2, args, nullptr);
  }
  // Intercepted objects carry their id directly; any other object is looked up in the weak map,
  // and gets 0 when the map answers with undefined or with something that is not a holder.
  uint64_t IdOf(JSObjectRef object) {
    if (JSValueIsObjectOfClass(internal_, object, intercepted_class_))
      return PrivateToId(JSObjectGetPrivate(object));
    JSValueRef args[1] = {object};
    JSValueRef holder =
        JSObjectCallAsFunction(internal_, map_get_, nullptr, 1, args, nullptr);
    if (!holder || !JSValueIsObjectOfClass(internal_, holder, holder_class_))
      return 0;
    return PrivateToId(JSObjectGetPrivate(JSValueToObject(internal_, holder, nullptr)));
  }

 private:
  JSObjectRef Helper(JSObjectRef array, unsigned index) {
    JSValueRef fn = JSObjectGetPropertyAtIndex(internal_, array, index, nullptr);
    // Kept protected for the life of the process; the returned object is used as a function with
    // no receiver.
    JSValueProtect(internal_, fn);
    return JSValueToObject(internal_, fn, nullptr);
  }

  JSContextGroupRef group_ = nullptr;
  JSGlobalContextRef internal_ = nullptr;
  JSClassRef holder_class_ = nullptr;
  JSClassRef intercepted_class_ = nullptr;
  JSObjectRef map_get_ = nullptr;
  JSObjectRef map_set_ = nullptr;
  JSObjectRef define_accessor_ = nullptr;

  std::mutex mutex_;
  std::unordered_map<JSGlobalContextRef, ContextState*> contexts_;
  std::unordered_map<uint64_t, std::unique_ptr<ObjectData>> data_;
  std::vector<std::unique_ptr<ObjectData>> finalized_;
  uint64_t last_id_ = 0;
};

// Allocated on the heap and never deleted, so no destructor runs at exit; a function-local static
// is initialized once even if several threads arrive together.
Engine& GetEngine() {
  static Engine* engine = new Engine();
  return *engine;
}

struct StackEntry {
  scoped_refptr<ContextState> state;
  // True for a push made by Enter(); callback pushes use false, and EnteredState skips such
  // entries.
  bool entered;
};

thread_local std::vector<StackEntry> t_stack;
// Depth of native callbacks running on this thread; nested callbacks each add one.
thread_local int t_native_depth = 0;

void HolderFinalize(JSObjectRef object) {
  GetEngine().Finalized(PrivateToId(JSObjectGetPrivate(object)));
}

CefRefPtr<CefV8Value> Wrap(const scoped_refptr<ContextState>& state,
                           JSContextRef ctx,
                           JSValueRef value) {
  return CefV8ValueImpl::FromJS(state, ctx, value);
}

// Items of an array-like (the arguments object of an extension call).
void CollectArguments(const scoped_refptr<ContextState>& state,
                      JSContextRef ctx,
                      JSValueRef list,
                      CefV8ValueList& out) {
  // A non-object list gives no arguments. A length that is NaN, zero or negative gives none
  // either, and the count is truncated and capped at 65536: a length of 3.7 gives three items.
  if (!list || !JSValueIsObject(ctx, list)) return;
  JSObjectRef object = JSValueToObject(ctx, list, nullptr);
  double length =
      JSValueToNumber(ctx, JSObjectGetProperty(ctx, object, LengthName(), nullptr), nullptr);
  if (!(length > 0)) return;
  const unsigned n = static_cast<unsigned>(std::min(length, 65536.0));
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i)
    out.push_back(Wrap(state, ctx, JSObjectGetPropertyAtIndex(ctx, object, i, nullptr)));
}

class NativeScope {
 public:
  // The depth drops again on every way out of the scope, including early returns.
  NativeScope() { ++t_native_depth; }
  ~NativeScope() { --t_native_depth; }
  NativeScope(const NativeScope&) = delete;
  NativeScope& operator=(const NativeScope&) = delete;
};

JSValueRef ThrowError(JSContextRef ctx, const CefString& message, JSValueRef* exception) {
  JSStringRef text = NewJSString(message);
  JSValueRef args[1] = {JSValueMakeString(ctx, text)};
  JSStringRelease(text);
  *exception = JSObjectMakeError(ctx, 1, args, nullptr);
  return JSValueMakeUndefined(ctx);
}

JSValueRef NativeCall(JSContextRef ctx,
                      JSObjectRef function,
                      JSObjectRef this_object,
                      size_t argc,
                      const JSValueRef argv[],
                      JSValueRef* exception) {
  scoped_refptr<ContextState> state = StateFor(ctx);
  ObjectData* data = FindObjectData(function);
  // A missing state means the global context is no longer registered; missing data means the
  // function was never tied to data or its data was dropped. Either way the call does nothing and
  // returns undefined.
  if (!state || !data) return JSValueMakeUndefined(ctx);

  // Copy what the call needs: the handler may release the context (and with
  // it this data) while it runs.
  const ObjectKind kind = data->kind;
  CefString name = data->name;
  CefRefPtr<CefV8Handler> handler = data->handler;
  CefRefPtr<CefV8Accessor> accessor = data->accessor;

  // Marks the calling context as current, but not as entered, while the native code runs.
  ScopedCurrentContext current(state, false);
  NativeScope native;

  // The engine may pass no receiver; the global object of the calling context is used instead.
  JSObjectRef receiver = this_object ? this_object : state->global();
  // An extension call names its own receiver; the others get this one.
  const bool own_receiver =
      kind == ObjectKind::kExtensionDispatch && argc >= 3 && JSValueIsObject(ctx, argv[1]);
  CefRefPtr<CefV8Value> object = Wrap(state, ctx, own_receiver ? argv[1] : receiver);
  CefRefPtr<CefV8Value> retval;
  CefString error;
  bool handled = false;

  switch (kind) {
    case ObjectKind::kFunction: {
      CefV8ValueList args;
      args.reserve(argc);
      for (size_t i = 0; i < argc; ++i) args.push_back(Wrap(state, ctx, argv[i]));
      if (handler) handled = handler->Execute(name, object, args, retval, error);
      break;
    }
    case ObjectKind::kExtensionDispatch: {
      // (name, this, arguments) from the rewritten native declaration.
      if (argc < 3 || !handler) break;
      // The name of the native declaration comes from the first argument, converted to text; the
      // name stored with the data is replaced.
      name = ValueToText(ctx, argv[0]);
      CefV8ValueList args;
      CollectArguments(state, ctx, argv[2], args);
      handled = handler->Execute(name, object, args, retval, error);
      break;
    }
    case ObjectKind::kAccessorGetter:
      if (accessor) handled = accessor->Get(name, object, retval, error);
      break;
    case ObjectKind::kAccessorSetter:
      if (accessor) {
        CefRefPtr<CefV8Value> value =
            Wrap(state, ctx, argc > 0 ? argv[0] : JSValueMakeUndefined(ctx));
        handled = accessor->Set(name, object, value, error);
      }
      break;
    case ObjectKind::kPlainObject:
      break;
  }

  // An exception saved with SetPendingRethrow during the handler wins over any result or error,
  // and is thrown once the callback returns; TakePendingRethrow leaves the unprotect to this code.
  if (JSValueRef rethrow = state->TakePendingRethrow()) {
    *exception = rethrow;
    JSValueUnprotect(ctx, rethrow);
    return JSValueMakeUndefined(ctx);
  }
  // A handler that reports not handled gives undefined, and any error text it set is ignored.
  if (!handled) return JSValueMakeUndefined(ctx);
  // A non-empty error is thrown and retval is ignored.
  if (!error.empty()) return ThrowError(ctx, error, exception);
  return CefV8ValueImpl::ToJS(retval, ctx);
}

// Accepts only canonical array indexes: digits only, at most ten characters, no leading zero
// except "0" itself, and no more than 2147483647. For example "0" and "42" pass, while "007", "-1"
// and "2147483648" fail.
bool IsIndex(const CefString& name, int& index) {
  const std::u16string s = name.ToString16();
  if (s.empty() || s.size() > 10) return false;
  if (s.size() > 1 && s[0] == u'0') return false;
  long long v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  if (v > 0x7fffffff) return false;
  index = static_cast<int>(v);
  return true;
}

JSValueRef InterceptGet(JSContextRef ctx,
                        JSObjectRef object,
                        JSStringRef js_name,
                        JSValueRef* exception) {
  scoped_refptr<ContextState> state = StateFor(ctx);
  ObjectData* data = FindObjectData(object);
  // Returning null tells the engine the property is not handled here, so its normal lookup goes
  // on.
  if (!state || !data || !data->interceptor) return nullptr;
  CefRefPtr<CefV8Interceptor> interceptor = data->interceptor;
  ScopedCurrentContext current(state, false);
  NativeScope native;
  CefString name = FromJSString(js_name);
  CefRefPtr<CefV8Value> self = Wrap(state, ctx, object);
  CefRefPtr<CefV8Value> retval;
  CefString error;
  int index = 0;
  // Names that are indexes go to the integer overload, all others to the string overload.
  bool handled = IsIndex(name, index)
                     ? interceptor->Get(index, self, retval, error)
                     : interceptor->Get(name, self, retval, error);
  // Not handled, or handled without a value, falls back to normal lookup.
  if (!handled) return nullptr;
  if (!error.empty()) {
    ThrowError(ctx, error, exception);
    return JSValueMakeUndefined(ctx);
  }
  if (!retval) return nullptr;
  return CefV8ValueImpl::ToJS(retval, ctx);
}

bool InterceptSet(JSContextRef ctx,
                  JSObjectRef object,
                  JSStringRef js_name,
                  JSValueRef value,
                  JSValueRef* exception) {
  scoped_refptr<ContextState> state = StateFor(ctx);
  ObjectData* data = FindObjectData(object);
  // Returning false lets the engine store the value in the normal way.
  if (!state || !data || !data->interceptor) return false;
  CefRefPtr<CefV8Interceptor> interceptor = data->interceptor;
  ScopedCurrentContext current(state, false);
  NativeScope native;
  CefString name = FromJSString(js_name);
  CefRefPtr<CefV8Value> self = Wrap(state, ctx, object);
  CefRefPtr<CefV8Value> v = Wrap(state, ctx, value);
  CefString error;
  int index = 0;
  bool handled = IsIndex(name, index) ? interceptor->Set(index, self, v, error)
                                      : interceptor->Set(name, self, v, error);
  // The error is thrown, and true keeps the engine from also storing the value.
  if (handled && !error.empty()) {
    ThrowError(ctx, error, exception);
    return true;
  }
  return handled;
}

}  // namespace

// Builds the string from the UTF-16 code units of the text; the caller must release it.
JSStringRef NewJSString(const CefString& text) {
  return JSStringCreateWithCharacters(
      reinterpret_cast<const JSChar*>(text.c_str()), text.length());
}

JSStringRef LengthName() {
  // Made once and never released; every caller shares this string.
  static const JSStringRef name = JSStringCreateWithUTF8CString("length");
  return name;
}

// Copies the characters out, so the result stays usable after the string is released; a null
// string gives empty text.
CefString FromJSString(JSStringRef text) {
  if (!text) return CefString();
  const JSChar* chars = JSStringGetCharactersPtr(text);
  return CefString(std::u16string(reinterpret_cast<const char16_t*>(chars),
                                  JSStringGetLength(text)));
}

CefString ValueToText(JSContextRef ctx, JSValueRef value) {
  if (!value) return CefString();
  JSValueRef error = nullptr;
  // Conversion can throw, for example from a toString method; the exception is caught here and
  // empty text is returned instead.
  JSStringRef text = JSValueToStringCopy(ctx, value, &error);
  if (!text) return CefString();
  CefString out = FromJSString(text);
  JSStringRelease(text);
  return out;
}

ProtectedValues::~ProtectedValues() {
  // Each Add protected once, so each entry is unprotected once, and a value added twice is
  // balanced too.
  for (JSValueRef v : values_) JSValueUnprotect(ctx_, v);
}

void ProtectedValues::Add(JSValueRef value) {
  JSValueProtect(ctx_, value);
  values_.push_back(value);
}

namespace {

JSValueRef PropertyOf(JSContextRef ctx, JSValueRef object, const char* name) {
  // Gives null for anything that is not an object, so chained lookups stop at the first missing
  // link.
  if (!object || !JSValueIsObject(ctx, object)) return nullptr;
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSValueRef v =
      JSObjectGetProperty(ctx, JSValueToObject(ctx, object, nullptr), key, nullptr);
  JSStringRelease(key);
  return v;
}

}  // namespace

ContextState::ContextState() {
  // Registered right away so callbacks arriving with this context find its state.
  ctx_ = JSGlobalContextCreateInGroup(GetEngine().group(), nullptr);
  GetEngine().Register(ctx_, this);
  // Pages may replace Date, but not the prototype its dates were made with.
  JSValueRef proto = PropertyOf(ctx_, PropertyOf(ctx_, global(), "Date"), "prototype");
  if (proto && JSValueIsObject(ctx_, proto)) {
    date_prototype_ = JSValueToObject(ctx_, proto, nullptr);
    JSValueProtect(ctx_, date_prototype_);
  }
}

// Made on first use; after invalidation the state has no context and gives null. Callers share the
// buffers, so a copy they hold outlives a later reset here.
std::shared_ptr<WalkBuffers> ContextState::walk_buffers() {
  if (!ctx_) return nullptr;
  if (!walk_buffers_) walk_buffers_ = std::make_shared<WalkBuffers>();
  return walk_buffers_;
}

WalkBuffers::~WalkBuffers() {
  // The buffer values are protected in the internal context, so they are unprotected there as
  // well.
  JSGlobalContextRef ctx = InternalContext();
  if (ops) JSValueUnprotect(ctx, ops);
  if (numbers) JSValueUnprotect(ctx, numbers);
}

ContextState::~ContextState() {
  // Nothing else refers to us: no value is attached any more.
  if (!ctx_) return;
  std::vector<uint64_t> ids;
  ids.swap(object_ids_);
  GetEngine().Drop(ids);
  if (pending_rethrow_) JSValueUnprotect(ctx_, pending_rethrow_);
  if (date_prototype_) JSValueUnprotect(ctx_, date_prototype_);
  walk_buffers_.reset();
  GetEngine().Unregister(ctx_);
  JSGlobalContextRelease(ctx_);
  ctx_ = nullptr;
  DrainFinalized();
}

JSObjectRef ContextState::global() const {
  return ctx_ ? JSContextGetGlobalObject(ctx_) : nullptr;
}

// Order matters: values detach first, then the native data is dropped, then values registered
// while dropping detach too, and only then is the context unregistered and released.
void ContextState::Invalidate() {
  if (!ctx_) return;
  // Dropping native data below may drop the last outside reference to us.
  scoped_refptr<ContextState> keep(this);

  // The loop runs over a local set, so changes to values_ made while detaching do not disturb it.
  std::unordered_set<CefV8ValueImpl*> values;
  values.swap(values_);
  for (CefV8ValueImpl* value : values) value->DetachFromContext();

  if (pending_rethrow_) {
    JSValueUnprotect(ctx_, pending_rethrow_);
    pending_rethrow_ = nullptr;
  }
  std::vector<uint64_t> ids;
  ids.swap(object_ids_);
  GetEngine().Drop(ids);
  // Values released by the dropped data detached already or belong to
  // others; anything registered meanwhile is detached as well.
  while (!values_.empty()) {
    values.clear();
    values.swap(values_);
    for (CefV8ValueImpl* value : values) value->DetachFromContext();
  }

  // The owner moves into a local, so its browser and frame references are released when the
  // function returns, after the context itself.
  ContextOwner owner;
  std::swap(owner, owner_);
  sources_.clear();
  if (date_prototype_) {
    JSValueUnprotect(ctx_, date_prototype_);
    date_prototype_ = nullptr;
  }
  walk_buffers_.reset();
  GetEngine().Unregister(ctx_);
  JSGlobalContextRelease(ctx_);
  ctx_ = nullptr;
  DrainFinalized();
}

void ContextState::RememberSource(const CefString& url,
                                  const CefString& code,
                                  int start_line) {
  // Only code with a URL is kept; evaluating another text under the same URL replaces the earlier
  // one.
  if (url.empty()) return;
  sources_[url.ToString16()] = {start_line, code.ToString16()};
}

CefString ContextState::SourceLine(const CefString& url,
                                   int line,
                                   int* offset) const {
  if (offset) *offset = -1;
  auto it = sources_.find(url.ToString16());
  if (it == sources_.end()) return CefString();
  line -= it->second.first - 1;
  if (line < 1) return CefString();
  const std::u16string& text = it->second.second;
  size_t start = 0;
  for (int i = 1; i < line; ++i) {
    size_t nl = text.find(u'\n', start);
    if (nl == std::u16string::npos) return CefString();
    start = nl + 1;
  }
  size_t end = text.find(u'\n', start);
  if (end == std::u16string::npos) end = text.size();
  if (end > start && text[end - 1] == u'\r') --end;
  if (offset) *offset = static_cast<int>(start);
  return CefString(text.substr(start, end - start));
}

// The new value is protected and the old one unprotected; passing null just clears it. Nothing is
// stored once the context is released.
void ContextState::SetPendingRethrow(JSValueRef exception) {
  if (!ctx_) return;
  if (pending_rethrow_) JSValueUnprotect(ctx_, pending_rethrow_);
  pending_rethrow_ = exception;
  if (pending_rethrow_) JSValueProtect(ctx_, pending_rethrow_);
}

JSValueRef ContextState::TakePendingRethrow() {
  // The caller unprotects once it has handed the value to the engine.
  JSValueRef v = pending_rethrow_;
  pending_rethrow_ = nullptr;
  return v;
}

// Gives null for contexts that were never registered or are already unregistered.
scoped_refptr<ContextState> StateFor(JSContextRef ctx) {
  if (!ctx) return nullptr;
  ContextState* state = GetEngine().Find(JSContextGetGlobalContext(ctx));
  return state;
}

void PushContext(scoped_refptr<ContextState> state, bool entered) {
  t_stack.push_back(StackEntry{std::move(state), entered});
}

bool PopContext(const ContextState* state) {
  // Pops only when the top entry belongs to |state|; any other call leaves the stack unchanged and
  // returns false.
  if (t_stack.empty() || t_stack.back().state.get() != state) return false;
  // Move out first: dropping the reference may run arbitrary destructors.
  scoped_refptr<ContextState> gone = std::move(t_stack.back().state);
  t_stack.pop_back();
  return true;
}

scoped_refptr<ContextState> CurrentState() {
  return t_stack.empty() ? nullptr : t_stack.back().state;
}

scoped_refptr<ContextState> EnteredState() {
  // Walks from the innermost entry outward and gives the nearest entered one, skipping callback
  // pushes.
  for (auto it = t_stack.rbegin(); it != t_stack.rend(); ++it) {
    if (it->entered) return it->state;
  }
  return nullptr;
}

bool InNativeCallback() {
  return t_native_depth > 0;
}

JSGlobalContextRef InternalContext() {
  return GetEngine().internal();
}

uint64_t AttachObjectData(ContextState* state,
                          JSObjectRef object,
                          std::unique_ptr<ObjectData> data) {
  Engine& engine = GetEngine();
  // The id is stored, then recorded in the state so Drop can free it with the context, then
  // attached so collecting the object frees it too.
  uint64_t id = engine.Store(std::move(data));
  state->AddObjectData(id);
  engine.Attach(object, id);
  return id;
}

ObjectData* FindObjectData(JSObjectRef object) {
  if (!object) return nullptr;
  Engine& engine = GetEngine();
  uint64_t id = engine.IdOf(object);
  return id ? engine.Lookup(id) : nullptr;
}

JSObjectRef MakeNativeFunction(ContextState* state,
                               const CefString& name,
                               std::unique_ptr<ObjectData> data) {
  JSStringRef js_name = NewJSString(name);
  // Every native function shares NativeCall; the data attached to the function decides which
  // handler it reaches.
  JSObjectRef fn = JSObjectMakeFunctionWithCallback(state->ctx(), js_name, NativeCall);
  JSStringRelease(js_name);
  AttachObjectData(state, fn, std::move(data));
  return fn;
}

JSObjectRef MakeInterceptedObject(ContextState* state,
                                  std::unique_ptr<ObjectData> data) {
  Engine& engine = GetEngine();
  // The data goes to the engine and its id to the state before the object is made, so the object
  // carries a valid id from its first use.
  uint64_t id = engine.Store(std::move(data));
  state->AddObjectData(id);
  JSObjectRef object =
      JSObjectMake(state->ctx(), engine.intercepted_class(), IdToPrivate(id));
  // A holder too, so that the data goes when the object does.
  engine.Attach(object, id);
  return object;
}

// Runs the internal helper, so a page's own Object.defineProperty plays no part; a definition the
// engine refuses, such as redefining a non-configurable property, throws inside the helper and
// gives false.
bool DefineAccessor(JSContextRef ctx,
                    JSObjectRef object,
                    const CefString& key,
                    JSObjectRef getter,
                    JSObjectRef setter,
                    bool enumerable,
                    bool configurable) {
  JSStringRef js_key = NewJSString(key);
  JSValueRef args[6] = {
      object,
      JSValueMakeString(ctx, js_key),
      getter ? static_cast<JSValueRef>(getter) : JSValueMakeUndefined(ctx),
      setter ? static_cast<JSValueRef>(setter) : JSValueMakeUndefined(ctx),
      JSValueMakeBoolean(ctx, enumerable),
      JSValueMakeBoolean(ctx, configurable)};
  JSStringRelease(js_key);
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(GetEngine().internal(), GetEngine().define_accessor(),
                         nullptr, 6, args, &exception);
  return exception == nullptr;
}

void DrainFinalized() {
  // Destroys data the collector finalized, including any finalized while earlier data was being
  // destroyed.
  GetEngine().Drain();
}

}  // namespace cefv8
