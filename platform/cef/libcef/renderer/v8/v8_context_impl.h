// Script contexts, as the runtime makes and ends them.
//
// The runtime creates one context per page load with Create(), tells it its
// browser and frame with SetBrowserAndFrame(), and ends it with
// ReleaseContext() when the page goes. All on the renderer thread.
#ifndef CEF_LIBCEF_RENDERER_V8_V8_CONTEXT_IMPL_H_
#define CEF_LIBCEF_RENDERER_V8_V8_CONTEXT_IMPL_H_

#include <functional>

#include "include/cef_v8.h"
#include "libcef/renderer/v8/v8_engine.h"

class CefV8ContextImpl : public CefV8Context {
 public:
  // A new, empty script world (nothing installed yet).
  static CefRefPtr<CefV8ContextImpl> Create();
  // Another handle to an existing context.
  explicit CefV8ContextImpl(scoped_refptr<cefv8::ContextState> state);

  // The browser and frame that GetBrowser()/GetFrame() answer. A template so
  // that the references are copied where the runtime's types are complete;
  // the context keeps them until it is released.
  template <class Browser, class Frame>
  void SetBrowserAndFrame(CefRefPtr<Browser> browser, CefRefPtr<Frame> frame) {
    cefv8::ContextOwner owner;
    owner.browser = [browser]() -> CefRefPtr<CefBrowser> { return browser; };
    owner.frame = [frame]() -> CefRefPtr<CefFrame> { return frame; };
    SetOwner(std::move(owner));
  }
  void SetOwner(cefv8::ContextOwner owner);

  // Ends the context (page unload): values taken from it turn invalid, the
  // native data of objects made in it is dropped, IsValid() turns false on
  // every handle. Safe to call more than once.
  void ReleaseContext();

  cefv8::ContextState* state() const { return state_.get(); }
  JSGlobalContextRef js_context() const { return state_->ctx(); }

  // CefV8Context
  bool IsValid() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefFrame> GetFrame() override;
  CefRefPtr<CefV8Value> GetGlobal() override;
  bool Enter() override;
  bool Exit() override;
  bool IsSame(CefRefPtr<CefV8Context> that) override;
  bool Eval(const CefString& code,
            const CefString& script_url,
            int start_line,
            CefRefPtr<CefV8Value>& retval,
            CefRefPtr<CefV8Exception>& exception) override;

 private:
  ~CefV8ContextImpl() override = default;

  scoped_refptr<cefv8::ContextState> state_;

  IMPLEMENT_REFCOUNTING(CefV8ContextImpl);
};

namespace cefv8 {

// Each call of an extension function then reaches the handler registered
// with it; see CefRegisterExtension.
struct ExtensionInfo {
  CefString name;
  CefString code;
  CefRefPtr<CefV8Handler> handler;
};

// Where CefRegisterExtension stores extensions. There is one for the process;
// a ScopedExtensionRegistry makes another one current on its thread (for a
// renderer that lives inside a test process next to others).
class ExtensionRegistry {
 public:
  static ExtensionRegistry& Default();
  // The registry that CefRegisterExtension uses on this thread.
  static ExtensionRegistry& Current();

  bool Register(const CefString& name,
                const CefString& code,
                CefRefPtr<CefV8Handler> handler);
  std::vector<ExtensionInfo> Snapshot() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<ExtensionInfo> extensions_;
};

class ScopedExtensionRegistry {
 public:
  explicit ScopedExtensionRegistry(ExtensionRegistry* registry);
  ~ScopedExtensionRegistry();
  ScopedExtensionRegistry(const ScopedExtensionRegistry&) = delete;
  ScopedExtensionRegistry& operator=(const ScopedExtensionRegistry&) = delete;

 private:
  ExtensionRegistry* previous_;
};

// Runs every extension of |registry| in |context|, in registration order.
// An extension whose script throws is skipped; |on_error| (if set) hears
// about it.
void InstallExtensions(
    CefRefPtr<CefV8ContextImpl> context,
    const ExtensionRegistry& registry,
    const std::function<void(const ExtensionInfo&, CefRefPtr<CefV8Exception>)>&
        on_error = nullptr);

// Rewrites the engine-specific declarations "native function NAME(ARGS);" of
// extension code into ordinary function declarations whose body calls
// |dispatcher|(NAME, this, arguments). Strings, template literals, regular
// expressions and comments are left alone; line structure is kept.
std::u16string RewriteNativeDeclarations(const std::u16string& code,
                                         const std::u16string& dispatcher);

}  // namespace cefv8

#endif  // CEF_LIBCEF_RENDERER_V8_V8_CONTEXT_IMPL_H_
