/*
 * Runs one page's scripts in a V8 context that it creates on first need. Load reads the page's
 * file, or takes an empty document for about:blank, and hands the text to LoadHtml. LoadHtml
 * parses the document, creates the context, runs the inline and src scripts in document order,
 * then sets readyState to interactive and then complete. HostHandler serves the environment's
 * console, addTimer and clearTimer calls, feeding Emit and timers_, which RunDueTimers drives.
 * Release tears everything down once; released_ is checked again after each step that runs script
 * or caller callbacks.
 */
#include "libcef/renderer/page/page_script_host.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "libcef/renderer/page/html_document.h"
#include "libcef/renderer/page/page_environment.h"

namespace page {

// Serves the environment's native calls. It outlives nothing: the host
// detaches it on release, after which calls do nothing.
class PageScriptHost::HostHandler : public CefV8Handler {
 public:
  explicit HostHandler(PageScriptHost* host) : host_(host) {}
  void Detach() { host_ = nullptr; }

  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> /*object*/,
               const CefV8ValueList& args,
               CefRefPtr<CefV8Value>& retval,
               CefString& /*exception*/) override {
    // Once detached, every call is left unhandled.
    if (!host_) return false;
    if (name == "console" && args.size() == 4) {
      int level = args[0]->GetIntValue();
      // Levels outside 0..4 fall back to 1; level 7, for example, is emitted as level 1.
      if (level < 0 || level > 4) level = 1;
      host_->Emit(static_cast<ConsoleLevel>(level), args[1]->GetStringValue().ToString(),
                  args[2]->GetStringValue().ToString(),
                  static_cast<int>(args[3]->GetDoubleValue()));
      return true;
    }
    if (name == "addTimer" && args.size() == 3 && args[0]->IsFunction()) {
      CefRefPtr<CefV8Value> fn = args[0];
      CefRefPtr<CefV8ContextImpl> context = host_->context_;
      double delay = args[1]->GetDoubleValue();
      // A negative, zero or NaN delay becomes 0, since NaN > 0 is false. The cap of 9e15 keeps the
      // cast to int64_t in range, so an Infinity delay becomes 9e15 ms.
      int64_t ms = delay > 0 ? static_cast<int64_t>(std::min(delay, 9.0e15)) : 0;
      int id = host_->timers_.Add(
          [fn, context]() {
            if (!context->IsValid()) return;
            // The callback reports its own exceptions.
            fn->ExecuteFunctionWithContext(context, nullptr, {});
          },
          ms, args[2]->GetBoolValue());
      retval = CefV8Value::CreateInt(id);
      return true;
    }
    if (name == "clearTimer" && args.size() == 1) {
      host_->timers_.Remove(args[0]->GetIntValue());
      return true;
    }
    return false;
  }

 private:
  PageScriptHost* host_;
  IMPLEMENT_REFCOUNTING(HostHandler);
};

// timers_ takes the clock and timer_added hook from the options_ member, since the |options|
// parameter has already been moved from.
PageScriptHost::PageScriptHost(std::string url, Options options)
    : url_(std::move(url)),
      options_(std::move(options)),
      timers_(options_.clock, options_.timer_added) {}

// Only the console is set. With a null requests transport, every request the page makes fails.
PageScriptHost::PageScriptHost(std::string url, ConsoleSink console)
    : PageScriptHost(std::move(url), Options{std::move(console), nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr}) {}

PageScriptHost::~PageScriptHost() {
  Release();
}

void PageScriptHost::Emit(ConsoleLevel level,
                          const std::string& message,
                          const std::string& source,
                          int line) {
  if (options_.console) options_.console(ConsoleMessage{level, message, source, line});
}

// Calling it again returns true without rebuilding anything. A failed environment is reported but
// not fatal. PageRequests is created either way so that Release can Close it, and it is installed
// only when the environment came up. Extensions are installed in every case, and their errors are
// reported under the extension's name. The final check catches a Release made from
// on_context_created.
bool PageScriptHost::CreateContext() {
  if (released_) return false;
  if (context_) return true;
  context_ = CefV8ContextImpl::Create();
  handler_ = new HostHandler(this);
  controls_ = InstallPageEnvironment(context_, url_, title_, handler_);
  if (!controls_) Emit(ConsoleLevel::kError, "The page environment failed to start", url_, 0);
  requests_ = new PageRequests(url_, options_.requests, &timers_);
  if (controls_ && !requests_->Install(context_))
    Emit(ConsoleLevel::kError, "The page's requests failed to start", url_, 0);

  const cefv8::ExtensionRegistry& registry =
      options_.extensions ? *options_.extensions : cefv8::ExtensionRegistry::Current();
  cefv8::InstallExtensions(context_, registry,
                           [this](const cefv8::ExtensionInfo& ext, CefRefPtr<CefV8Exception> e) {
                             Emit(ConsoleLevel::kError, e->GetMessage().ToString(),
                                  ext.name.ToString(), e->GetLineNumber());
                           });
  if (options_.on_context_created) options_.on_context_created(context_);
  return !released_ && context_ && context_->IsValid();
}

bool PageScriptHost::RunScript(const CefString& code, const CefString& script_url, int start_line) {
  if (!context_ || !context_->IsValid()) return false;
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  // A failed Eval without an exception object returns false without a message.
  if (context_->Eval(code, script_url, start_line, retval, exception)) return true;
  if (exception) {
    // The exception's own resource name is preferred; the script's URL is used only when that name
    // is empty.
    std::string source = exception->GetScriptResourceName().ToString();
    Emit(ConsoleLevel::kError, exception->GetMessage().ToString(),
         source.empty() ? script_url.ToString() : source, exception->GetLineNumber());
  }
  return false;
}

bool PageScriptHost::ExecuteJavaScript(const CefString& code,
                                       const CefString& script_url,
                                       int start_line) {
  return RunScript(code, script_url, start_line);
}

// Does nothing when the environment failed to install or its controls object is no longer valid.
void PageScriptHost::SetReadyState(const char* state) {
  if (!controls_ || !controls_->IsValid()) return;
  CefRefPtr<CefV8Value> fn = controls_->GetValue("setReadyState");
  if (fn && fn->IsFunction())
    fn->ExecuteFunctionWithContext(context_, nullptr, {CefV8Value::CreateString(state)});
}

bool PageScriptHost::Load() {
  if (released_) return false;
  // about:blank loads an empty document without touching the file system.
  if (url_ == "about:blank") return LoadHtml(std::string());
  std::string path = FileUrlToPath(url_);
  std::string html;
  bool read = false;
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream buffer;
      buffer << in.rdbuf();
      html = buffer.str();
      // An empty file still counts as read; only a stream failure makes it unreadable.
      read = !in.bad();
    }
  }
  if (!read) {
    // The context is still created so the page exists and the error can go through Emit; the
    // message is emitted only when that creation succeeded.
    if (CreateContext())
      Emit(ConsoleLevel::kError, "Failed to load resource: net::ERR_FILE_NOT_FOUND", url_, 0);
    return false;
  }
  return LoadHtml(html);
}

bool PageScriptHost::LoadHtml(const std::string& html) {
  if (released_) return false;
  HtmlDocument doc = ParseHtml(html);
  // The title is taken only before the context exists, because the environment receives title_
  // when the context is created.
  if (!context_) title_ = doc.title;
  if (!CreateContext()) return false;

  if (doc.body_onload && controls_ && controls_->IsValid()) {
    CefRefPtr<CefV8Value> fn = controls_->GetValue("setBodyOnload");
    if (fn && fn->IsFunction()) {
      fn->ExecuteFunctionWithContext(context_, nullptr,
                                     {CefV8Value::CreateString(*doc.body_onload)});
      if (fn->HasException()) {
        Emit(ConsoleLevel::kError, fn->GetException()->GetMessage().ToString(), url_, 0);
      }
    }
  }

  for (const HtmlScript& script : doc.scripts) {
    if (released_) return false;
    // Scripts of other types are skipped without a message.
    if (!IsJavaScriptType(script.type)) continue;
    if (!script.src) {
      RunScript(script.code, url_, script.line);
      continue;
    }
    // An empty result means the src may not be loaded.
    std::string script_url = ResolveScriptUrl(url_, *script.src);
    if (script_url.empty()) {
      Emit(ConsoleLevel::kError, "Not allowed to load script: " + *script.src, url_, script.line);
      continue;
    }
    std::ifstream in(FileUrlToPath(script_url), std::ios::binary);
    if (!in) {
      Emit(ConsoleLevel::kError, "Failed to load resource: net::ERR_FILE_NOT_FOUND", script_url,
           0);
      continue;
    }
    std::ostringstream code;
    code << in.rdbuf();
    // An external script's lines are counted from 1 in its own file.
    RunScript(code.str(), script_url, 1);
  }
  if (released_) return false;
  // readyState advances even when some scripts failed. The check between the two steps stops at
  // once if a listener released the host.
  SetReadyState("interactive");
  if (released_) return false;
  SetReadyState("complete");
  return !released_;
}

int PageScriptHost::RunDueTimers(int64_t now) {
  // Once released, no timers run and 0 is returned.
  if (released_) return 0;
  return timers_.RunDue(now);
}

// Teardown order: observers hear of the context while it still exists, pending requests are
// cancelled, and timers are dropped. The handler is then detached so late native calls do nothing,
// and the context is released last.
void PageScriptHost::Release() {
  if (released_) return;
  released_ = true;
  if (context_ && options_.on_context_released) options_.on_context_released(context_);
  if (requests_) requests_->Close();
  requests_ = nullptr;
  timers_.Reset();
  controls_ = nullptr;
  if (handler_) handler_->Detach();
  handler_ = nullptr;
  if (context_) context_->ReleaseContext();
  context_ = nullptr;
}

}  // namespace page
