/*
 * Implements CefV8Context as a light wrapper over a shared ContextState, which holds the engine
 * context, its global object and its owner callbacks. Many wrappers can share one state, so
 * validity and identity belong to the state, not to the wrapper. ReleaseContext invalidates the
 * state for every wrapper at once, after which each accessor returns null or false. Eval runs code
 * through JSEvaluateScript with the state made current. CefV8StackTrace::GetCurrent builds its
 * frames by parsing the stack text of a freshly created Error.
 */
#include "libcef/renderer/v8/v8_context_impl.h"

#include <string>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "libcef/renderer/v8/v8_value_impl.h"

using cefv8::ContextState;

namespace {

CefRefPtr<CefV8Context> WrapState(const scoped_refptr<ContextState>& state) {
  // Each call makes a fresh wrapper, so contexts must be compared with IsSame, not by pointer.
  if (!state) return nullptr;
  return new CefV8ContextImpl(state);
}

}  // namespace

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  return WrapState(cefv8::CurrentState());
}

CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  return WrapState(cefv8::EnteredState());
}

bool CefV8Context::InContext() {
  return cefv8::CurrentState() != nullptr;
}

CefRefPtr<CefV8ContextImpl> CefV8ContextImpl::Create() {
  scoped_refptr<ContextState> state(new ContextState());
  return new CefV8ContextImpl(state);
}

CefV8ContextImpl::CefV8ContextImpl(scoped_refptr<ContextState> state)
    : state_(std::move(state)) {}

void CefV8ContextImpl::SetOwner(cefv8::ContextOwner owner) {
  // After ReleaseContext the owner is left as it was.
  if (state_->IsValid()) state_->owner() = std::move(owner);
}

void CefV8ContextImpl::ReleaseContext() {
  state_->Invalidate();
}

bool CefV8ContextImpl::IsValid() {
  return state_->IsValid();
}

CefRefPtr<CefBrowser> CefV8ContextImpl::GetBrowser() {
  // The owner's browser and frame are callbacks asked on each call; an unset callback gives null.
  if (!state_->IsValid() || !state_->owner().browser) return nullptr;
  return state_->owner().browser();
}

CefRefPtr<CefFrame> CefV8ContextImpl::GetFrame() {
  if (!state_->IsValid() || !state_->owner().frame) return nullptr;
  return state_->owner().frame();
}

CefRefPtr<CefV8Value> CefV8ContextImpl::GetGlobal() {
  if (!state_->IsValid()) return nullptr;
  return CefV8ValueImpl::FromJS(state_, state_->ctx(), state_->global());
}

bool CefV8ContextImpl::Enter() {
  if (!state_->IsValid()) return false;
  // Each successful Enter needs a matching Exit for the same state.
  cefv8::PushContext(state_, true);
  return true;
}

bool CefV8ContextImpl::Exit() {
  return cefv8::PopContext(state_.get());
}

bool CefV8ContextImpl::IsSame(CefRefPtr<CefV8Context> that) {
  // Two wrappers are the same when they share a state, e.g. two results of GetCurrentContext
  // within one script call.
  auto* other = static_cast<CefV8ContextImpl*>(that.get());
  return other && other->state_ == state_;
}

bool CefV8ContextImpl::Eval(const CefString& code,
                            const CefString& script_url,
                            int start_line,
                            CefRefPtr<CefV8Value>& retval,
                            CefRefPtr<CefV8Exception>& exception) {
  // Both outputs are cleared first, so a released context returns false with neither set.
  retval = nullptr;
  exception = nullptr;
  if (!state_->IsValid()) return false;

  // Lines start at 1, so 0 or a negative value becomes 1.
  if (start_line < 1) start_line = 1;
  state_->RememberSource(script_url, code, start_line);
  bool ok = false;
  {
    cefv8::ScopedCurrentContext scope(state_, true);
    JSContextRef ctx = state_->ctx();
    JSStringRef source = cefv8::NewJSString(code);
    // An empty script URL is passed as null rather than as an empty string.
    JSStringRef url = script_url.empty() ? nullptr : cefv8::NewJSString(script_url);
    JSValueRef thrown = nullptr;
    JSValueRef result =
        JSEvaluateScript(ctx, source, nullptr, url, start_line, &thrown);
    JSStringRelease(source);
    if (url) JSStringRelease(url);
    if (thrown) {
      exception = new CefV8ExceptionImpl(state_.get(), ctx, thrown, script_url, 0);
    } else {
      retval = CefV8ValueImpl::FromJS(state_, ctx, result);
      ok = true;
    }
  }
  // Objects finalised during the run are drained only by an Eval that was not reached from a
  // native function that script called.
  if (!cefv8::InNativeCallback()) cefv8::DrainFinalized();
  return ok;
}

// ---------------------------------------------------------------------------
// Stack traces: what the engine's Error.stack reports, frame by frame.

namespace {

class StackFrameImpl : public CefV8StackFrame {
 public:
  StackFrameImpl(CefString function, CefString script, int line, int column)
      : function_(std::move(function)), script_(std::move(script)), line_(line), column_(column) {}

  bool IsValid() override { return true; }
  CefString GetScriptName() override { return script_; }
  CefString GetScriptNameOrSourceURL() override { return script_; }
  CefString GetFunctionName() override { return function_; }
  int GetLineNumber() override { return line_; }
  int GetColumn() override { return column_; }
  // A frame counts as eval when its function name reads "eval code".
  bool IsEval() override { return function_ == CefString("eval code"); }
  bool IsConstructor() override { return false; }

 private:
  CefString function_;
  CefString script_;
  int line_;
  int column_;

  IMPLEMENT_REFCOUNTING(StackFrameImpl);
};

class StackTraceImpl : public CefV8StackTrace {
 public:
  explicit StackTraceImpl(std::vector<CefRefPtr<CefV8StackFrame>> frames)
      : frames_(std::move(frames)) {}

  bool IsValid() override { return true; }
  int GetFrameCount() override { return static_cast<int>(frames_.size()); }
  CefRefPtr<CefV8StackFrame> GetFrame(int index) override {
    // An out-of-range index gives null.
    if (index < 0 || index >= GetFrameCount()) return nullptr;
    return frames_[index];
  }

 private:
  std::vector<CefRefPtr<CefV8StackFrame>> frames_;

  IMPLEMENT_REFCOUNTING(StackTraceImpl);
};

// One line of Error.stack: "function@url:line:column", the function part
// optional.
CefRefPtr<CefV8StackFrame> ParseFrame(const std::string& text) {
  std::string function;
  std::string location = text;
  size_t at = text.rfind('@');
  if (at != std::string::npos) {
    function = text.substr(0, at);
    location = text.substr(at + 1);
  }
  int line = 0;
  int column = 0;
  size_t c2 = location.rfind(':');
  // c2 > 0 keeps c2 - 1 from wrapping below zero.
  if (c2 != std::string::npos && c2 > 0) {
    size_t c1 = location.rfind(':', c2 - 1);
    if (c1 != std::string::npos) {
      line = std::atoi(location.c_str() + c1 + 1);
      column = std::atoi(location.c_str() + c2 + 1);
      if (line > 0) location = location.substr(0, c1);
    }
  }
  return new StackFrameImpl(function, location, line, column);
}

}  // namespace

CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int frame_limit) {
  scoped_refptr<ContextState> state = cefv8::CurrentState();
  if (!state || !state->IsValid()) return nullptr;
  JSContextRef ctx = state->ctx();
  JSStringRef code = JSStringCreateWithUTF8CString("new Error().stack");
  // Any exception thrown by the probe is discarded rather than reported.
  JSValueRef stack = JSEvaluateScript(ctx, code, nullptr, nullptr, 1, nullptr);
  JSStringRelease(code);
  std::string text = cefv8::ValueToText(ctx, stack).ToString();

  std::vector<CefRefPtr<CefV8StackFrame>> frames;
  size_t pos = 0;
  bool first = true;
  // A frame_limit of zero or less yields an empty trace. Empty lines, such as one after a trailing
  // newline, are skipped and do not count against the limit.
  while (pos <= text.size() && static_cast<int>(frames.size()) < frame_limit) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // The first frame is the probe above.
    if (!first && !line.empty()) frames.push_back(ParseFrame(line));
    first = false;
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return new StackTraceImpl(std::move(frames));
}
