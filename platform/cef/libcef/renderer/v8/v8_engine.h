// The script engine behind CefV8Context and CefV8Value: one JavaScriptCore
// context group for the process, the state of each script context, the
// per-thread stack of current contexts and the native data of objects that
// native code created.
//
// Threading: contexts and values are used on the renderer thread only. The
// one exception is JavaScriptCore's finalizers, which may run on any thread;
// they only hand native data over (under a lock) to be destroyed later on the
// renderer thread, see DrainFinalized().
#ifndef CEF_LIBCEF_RENDERER_V8_V8_ENGINE_H_
#define CEF_LIBCEF_RENDERER_V8_V8_ENGINE_H_

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "include/cef_v8.h"

class CefV8ValueImpl;

namespace cefv8 {

// Text conversions between the engine's strings and CefString.
JSStringRef NewJSString(const CefString& text);
CefString FromJSString(JSStringRef text);
// Converts |value| to text the way String(value) does; empty when that throws.
CefString ValueToText(JSContextRef ctx, JSValueRef value);
// The property name "length", made once and kept for the process: arrays
// and argument lists read or set it on every call. Never released.
JSStringRef LengthName();

// Keeps engine values alive while they sit in heap memory (the collector only
// sees the native stack). Everything added is unprotected on destruction.
class ProtectedValues {
 public:
  explicit ProtectedValues(JSContextRef ctx) : ctx_(ctx) {}
  ~ProtectedValues();
  ProtectedValues(const ProtectedValues&) = delete;
  ProtectedValues& operator=(const ProtectedValues&) = delete;

  void Add(JSValueRef value);
  const JSValueRef* data() const { return values_.data(); }
  size_t size() const { return values_.size(); }

 private:
  JSContextRef ctx_;
  std::vector<JSValueRef> values_;
};

// What a native-backed object or function is for.
enum class ObjectKind {
  kPlainObject,      // CreateObject / CreateArray
  kFunction,         // CreateFunction
  kAccessorGetter,   // getter of an accessor property
  kAccessorSetter,   // setter of an accessor property
  kExtensionDispatch // the hidden entry point of an extension's natives
};

// Native data attached to an object that native code created.
struct ObjectData {
  ObjectKind kind = ObjectKind::kPlainObject;
  CefString name;  // function name or accessor property name
  CefRefPtr<CefV8Handler> handler;
  CefRefPtr<CefV8Accessor> accessor;
  CefRefPtr<CefV8Interceptor> interceptor;
  CefRefPtr<CefBaseRefCounted> user_data;
};

class ContextState;

// Scratch space of the value walks of one context (v8_value_walk.h): native
// memory that two typed arrays of the engine's internal context write into.
// The arrays are protected while held here; their memory goes when the
// collector takes them.
struct WalkBuffers {
  WalkBuffers() = default;
  ~WalkBuffers();
  WalkBuffers(const WalkBuffers&) = delete;
  WalkBuffers& operator=(const WalkBuffers&) = delete;

  JSObjectRef ops = nullptr;  // Int32Array
  int32_t* op_data = nullptr;
  size_t op_capacity = 0;
  JSObjectRef numbers = nullptr;  // Float64Array
  double* number_data = nullptr;
  size_t number_capacity = 0;
  bool busy = false;  // a walk is reading them
};

// Supplies the browser and the frame that a context belongs to. Set by the
// runtime, which owns those objects.
struct ContextOwner {
  std::function<CefRefPtr<CefBrowser>()> browser;
  std::function<CefRefPtr<CefFrame>()> frame;
};

// One script context: a global context of the engine plus what belongs to it.
class ContextState : public base::RefCountedThreadSafe<ContextState> {
 public:
  ContextState();
  ContextState(const ContextState&) = delete;
  ContextState& operator=(const ContextState&) = delete;

  bool IsValid() const { return ctx_ != nullptr; }
  JSGlobalContextRef ctx() const { return ctx_; }
  JSObjectRef global() const;

  // Ends the context: every value taken from it lets go of its engine value
  // and turns invalid, the native data of objects created in it is dropped,
  // and the engine context is released. Safe to call more than once.
  void Invalidate();

  // Values that hold an engine object register here so that Invalidate()
  // can detach them.
  void AddValue(CefV8ValueImpl* value) { values_.insert(value); }
  void RemoveValue(CefV8ValueImpl* value) { values_.erase(value); }
  // Native data ids created in this context, dropped with it.
  void AddObjectData(uint64_t id) { object_ids_.push_back(id); }

  // The code last run under each script URL (with the number of its first
  // line), for exception source lines.
  void RememberSource(const CefString& url, const CefString& code, int start_line);
  // The text of line |line| (1-based) of that code; |offset| receives the
  // line's offset in the code, or -1 when the line is unknown.
  CefString SourceLine(const CefString& url, int line, int* offset) const;

  ContextOwner& owner() { return owner_; }

  // An exception that native code asked to pass on to the script that
  // called it (ExecuteFunction with rethrow set). Protected while held.
  void SetPendingRethrow(JSValueRef exception);
  JSValueRef TakePendingRethrow();

  // The context's own Date.prototype, taken before any page script ran.
  JSObjectRef date_prototype() const { return date_prototype_; }
  // The walk buffers of this context; null once it is released. A walk
  // holds them while it reads, also past the context's end.
  std::shared_ptr<WalkBuffers> walk_buffers();

 private:
  friend class base::RefCountedThreadSafe<ContextState>;
  ~ContextState();

  JSGlobalContextRef ctx_ = nullptr;
  std::unordered_set<CefV8ValueImpl*> values_;
  std::vector<uint64_t> object_ids_;
  std::map<std::u16string, std::pair<int, std::u16string>> sources_;
  ContextOwner owner_;
  JSValueRef pending_rethrow_ = nullptr;
  JSObjectRef date_prototype_ = nullptr;
  std::shared_ptr<WalkBuffers> walk_buffers_;
};

// The state of the context that owns the engine global context |ctx|, or
// null for an unknown or released one.
scoped_refptr<ContextState> StateFor(JSContextRef ctx);

// Current-context stack of this thread.
void PushContext(scoped_refptr<ContextState> state, bool entered);
// Pops the top entry if it is |state|; answers whether it did.
bool PopContext(const ContextState* state);
scoped_refptr<ContextState> CurrentState();
scoped_refptr<ContextState> EnteredState();

class ScopedCurrentContext {
 public:
  ScopedCurrentContext(scoped_refptr<ContextState> state, bool entered)
      : state_(state.get()) {
    PushContext(std::move(state), entered);
  }
  ~ScopedCurrentContext() { PopContext(state_); }
  ScopedCurrentContext(const ScopedCurrentContext&) = delete;
  ScopedCurrentContext& operator=(const ScopedCurrentContext&) = delete;

 private:
  const ContextState* state_;
};

// Whether native code is running on behalf of a script call right now.
bool InNativeCallback();

// The engine's own global context (same context group as every page's):
// home of the runtime's helper functions, which pages cannot reach.
JSGlobalContextRef InternalContext();

// Native data: attaches |data| to |object| (created in |state|) and answers
// its id.
uint64_t AttachObjectData(ContextState* state,
                          JSObjectRef object,
                          std::unique_ptr<ObjectData> data);
// The native data of |object|, or null. The pointer stays valid on the
// renderer thread until the object's context is released.
ObjectData* FindObjectData(JSObjectRef object);

// A native function whose calls go to its ObjectData (see ObjectKind).
JSObjectRef MakeNativeFunction(ContextState* state,
                               const CefString& name,
                               std::unique_ptr<ObjectData> data);
// An object whose property reads and writes go to |data|'s interceptor first.
JSObjectRef MakeInterceptedObject(ContextState* state,
                                  std::unique_ptr<ObjectData> data);
// Object.defineProperty(object, key, {get, set, enumerable, configurable}).
bool DefineAccessor(JSContextRef ctx,
                    JSObjectRef object,
                    const CefString& key,
                    JSObjectRef getter,
                    JSObjectRef setter,
                    bool enumerable,
                    bool configurable);

// Destroys the native data whose objects the collector has finalized. Runs
// on the renderer thread at points where no script is running under us.
void DrainFinalized();

}  // namespace cefv8

#endif  // CEF_LIBCEF_RENDERER_V8_V8_ENGINE_H_
