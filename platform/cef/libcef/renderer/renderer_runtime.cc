/*
 * Runs the renderer side of each browser on the renderer thread. RendererBrowserImpl keeps a
 * browser's id, URL, load state, its one main frame and the sink that carries records to the
 * browser process. RendererFrameImpl reaches the browser through a link that Detach() clears,
 * after which its calls do nothing. RendererRuntime, found through a per-thread pointer, keeps the
 * browsers by id and turns each record from the browser process into work: creating a browser,
 * loading a page into a fresh PageScriptHost, running script, passing messages and input,
 * destroying. It also keeps one posted wake-up for the earliest timer of all pages.
 */
#include "libcef/renderer/renderer_runtime.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <vector>

#include "include/cef_string_visitor.h"
#include "include/cef_task.h"
#include "libcef/common/context.h"
#include "libcef/renderer/page/html_document.h"
#include "libcef/renderer/resource_broker.h"
#include "libcef/common/process_message_impl.h"
#include "libcef/common/value_serialization.h"

namespace cef_renderer {

namespace {

// Set by the RendererRuntime constructor and cleared by its destructor only while it still points
// at that runtime; a task posted to the renderer thread finds null here once the runtime is gone
// and does nothing.
thread_local RendererRuntime* t_runtime = nullptr;

// The same millisecond scale as the delays of PostToRenderer(), so due - NowMs() in
// ArmTimerWakeUp() is a delay.
int64_t NowMs() { return cef_runtime::Context::Get().tasks().NowMs(); }

bool PostToRenderer(std::function<void()> fn, int64_t delay_ms = 0) {
  return cef_runtime::PostToThread(TID_RENDERER, std::move(fn), delay_ms);
}

CefRefPtr<CefListValue> Args() { return CefListValue::Create(); }

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// What a page asks of the browser process goes there as records.
page::PageViewCalls PageViewCallsOf(CefRefPtr<RendererBrowserImpl> browser) {
  // Each call holds a reference to the browser and becomes one record; after the browser's
  // Detach() its Send() answers false and the call is dropped.
  page::PageViewCalls requests;
  requests.open_window = [browser](const std::string& url, const std::string& name,
                                   bool features, bool user_gesture) {
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetString(0, url);
    args->SetString(1, name);
    args->SetBool(2, features);
    args->SetBool(3, user_gesture);
    browser->Send(cef_ipc::kOpenPopup, args);
  };
  requests.navigate = [browser](const std::string& url) {
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetString(0, url);
    browser->Send(cef_ipc::kRequestNavigate, args);
  };
  requests.repaint = [browser](uint32_t argb) {
    CefRefPtr<CefListValue> args = CefListValue::Create();
    // A uint32_t can exceed the list's int but is exact as a double.
    args->SetDouble(0, static_cast<double>(argb));
    browser->Send(cef_ipc::kPageRepaint, args);
  };
  requests.start_drag = [browser](CefRefPtr<CefListValue> drag) {
    browser->Send(cef_ipc::kStartDrag, drag);
  };
  requests.drag_cursor = [browser](uint32_t operation) {
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetDouble(0, static_cast<double>(operation));
    browser->Send(cef_ipc::kDragCursor, args);
  };
  return requests;
}

// Whether |url| names a local document that can be read.
bool CanReadFile(const std::string& url) {
  // A URL that gives no path counts as unreadable; otherwise opening the file is the test.
  const std::string path = page::FileUrlToPath(url);
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

}  // namespace

// ---- RendererBrowserImpl ----------------------------------------------------

RendererBrowserImpl::RendererBrowserImpl(int id, int64_t frame_id,
                                         bool is_popup, RecordSink sink)
    : id_(id), frame_id_(frame_id), is_popup_(is_popup), sink_(std::move(sink)) {
  // Frame and browser hold each other; Detach() on both breaks the cycle.
  frame_ = new RendererFrameImpl(this, frame_id);
}

// The mutex guards the fields that frames read, and frames can be called off the renderer thread.
bool RendererBrowserImpl::IsLoading() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loading_;
}

bool RendererBrowserImpl::HasDocument() {
  std::lock_guard<std::mutex> lock(mutex_);
  return has_document_;
}

// Asks the browser process to navigate to the current URL; before any load there is none and
// nothing is sent.
void RendererBrowserImpl::Reload() {
  const CefString current = url();
  if (current.empty()) return;
  CefRefPtr<CefListValue> args = Args();
  args->SetString(0, current);
  Send(cef_ipc::kRequestNavigate, args);
}

// Browsers are the same when their identifiers are equal.
bool RendererBrowserImpl::IsSame(CefRefPtr<CefBrowser> that) {
  return that && that->GetIdentifier() == id_;
}

CefRefPtr<CefFrame> RendererBrowserImpl::GetMainFrame() {
  return frame().get();
}

// Only the main frame exists, so only its id finds a frame.
CefRefPtr<CefFrame> RendererBrowserImpl::GetFrame(int64 identifier) {
  return identifier == frame_id_ ? GetMainFrame() : nullptr;
}

// The main frame has an empty name.
CefRefPtr<CefFrame> RendererBrowserImpl::GetFrame(const CefString& name) {
  return name.empty() ? GetMainFrame() : nullptr;
}

// Zero after Detach(), which takes the frame away.
size_t RendererBrowserImpl::GetFrameCount() { return frame() ? 1 : 0; }

void RendererBrowserImpl::GetFrameIdentifiers(std::vector<int64>& identifiers) {
  identifiers.clear();
  if (frame()) identifiers.push_back(frame_id_);
}

void RendererBrowserImpl::GetFrameNames(std::vector<CefString>& names) {
  names.clear();
  if (frame()) names.push_back(CefString());
}

bool RendererBrowserImpl::SendProcessMessage(
    CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  // Only the browser process can be reached; the message is made read-only and serialized into the
  // record's payload.
  if (target_process != PID_BROWSER || !message || !message->IsValid())
    return false;
  cef_internal::MakeProcessMessageReadOnly(message);
  return SendRaw(cef_ipc::kProcessMessage,
                 cef_internal::SerializeProcessMessage(message));
}

bool RendererBrowserImpl::Send(uint8_t kind, CefRefPtr<CefListValue> args) {
  return SendRaw(kind, cef_ipc::EncodeList(args));
}

bool RendererBrowserImpl::SendRaw(uint8_t kind, std::string payload) {
  // The sink is copied under the lock and called outside it, so a sink that blocks does not hold
  // the mutex.
  RecordSink sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (destroyed_) return false;
    sink = sink_;
  }
  // False after Detach() and for a browser added without a sink.
  if (!sink) return false;
  cef_ipc::Record record;
  record.kind = kind;
  record.browser_id = id_;
  record.payload = std::move(payload);
  return sink(std::move(record));
}

CefRefPtr<RendererFrameImpl> RendererBrowserImpl::frame() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_;
}

CefString RendererBrowserImpl::url() {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

void RendererBrowserImpl::SetURL(const CefString& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  url_ = url;
}

void RendererBrowserImpl::SetLoading(bool loading, bool has_document) {
  std::lock_guard<std::mutex> lock(mutex_);
  loading_ = loading;
  has_document_ = has_document;
}

bool RendererBrowserImpl::destroyed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return destroyed_;
}

void RendererBrowserImpl::Detach() {
  CefRefPtr<RendererFrameImpl> frame;
  RecordSink sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    destroyed_ = true;
    frame = std::move(frame_);
    sink = std::move(sink_);
    // A moved-from std::function has an unspecified state; clearing it makes the sink surely
    // empty.
    sink_ = nullptr;
  }
  // The frame is detached outside the browser's lock; the taken sink is released when this
  // returns.
  if (frame) frame->Detach();
}

// ---- RendererFrameImpl ------------------------------------------------------

RendererFrameImpl::RendererFrameImpl(CefRefPtr<RendererBrowserImpl> browser,
                                     int64_t id)
    : browser_(browser), id_(id) {}

CefRefPtr<RendererBrowserImpl> RendererFrameImpl::browser_if_valid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return browser_;
}

void RendererFrameImpl::Detach() {
  // Declared before the lock, so the browser reference it takes is dropped after the mutex is
  // unlocked.
  CefRefPtr<RendererBrowserImpl> browser;
  std::lock_guard<std::mutex> lock(mutex_);
  browser.swap(browser_);
}

bool RendererFrameImpl::IsValid() { return browser_if_valid() != nullptr; }

void RendererFrameImpl::GetSource(CefRefPtr<CefStringVisitor> visitor) {
  // No document text is kept in the renderer.
  if (visitor && IsValid()) visitor->Visit(CefString());
}

void RendererFrameImpl::GetText(CefRefPtr<CefStringVisitor> visitor) {
  if (visitor && IsValid()) visitor->Visit(CefString());
}

void RendererFrameImpl::LoadRequest(CefRefPtr<CefRequest> request) {
  if (request) LoadURL(request->GetURL());
}

// The load is asked of the browser process; an empty URL or a detached frame sends nothing.
void RendererFrameImpl::LoadURL(const CefString& url) {
  CefRefPtr<RendererBrowserImpl> b = browser_if_valid();
  if (!b || url.empty()) return;
  CefRefPtr<CefListValue> args = Args();
  args->SetString(0, url);
  b->Send(cef_ipc::kRequestNavigate, args);
}

void RendererFrameImpl::LoadString(const CefString& string_val,
                                   const CefString& url) {
  CefRefPtr<RendererBrowserImpl> b = browser_if_valid();
  if (!b) return;
  const std::string html = string_val.ToString();
  // Posted even on the renderer thread, so the page is replaced after the current task rather than
  // inside it.
  PostToRenderer([b, html, url]() {
    if (RendererRuntime* runtime = RendererRuntime::Current())
      runtime->LoadPage(b, url, TT_EXPLICIT, &html);
  });
}

void RendererFrameImpl::ExecuteJavaScript(const CefString& code,
                                          const CefString& script_url,
                                          int start_line) {
  CefRefPtr<RendererBrowserImpl> b = browser_if_valid();
  if (!b) return;
  // On the renderer thread the script runs at once; elsewhere it is posted and runs in turn.
  if (CefCurrentlyOn(TID_RENDERER)) {
    if (RendererRuntime* runtime = RendererRuntime::Current())
      runtime->RunScript(b, code, script_url, start_line);
    return;
  }
  PostToRenderer([b, code, script_url, start_line]() {
    if (RendererRuntime* runtime = RendererRuntime::Current())
      runtime->RunScript(b, code, script_url, start_line);
  });
}

CefString RendererFrameImpl::GetURL() {
  CefRefPtr<RendererBrowserImpl> b = browser_if_valid();
  return b ? b->url() : CefString();
}

CefRefPtr<CefBrowser> RendererFrameImpl::GetBrowser() {
  return browser_if_valid().get();
}

CefRefPtr<CefV8Context> RendererFrameImpl::GetV8Context() {
  CefRefPtr<RendererBrowserImpl> b = browser_if_valid();
  // The page belongs to the renderer thread.
  if (!b || !b->page || !CefCurrentlyOn(TID_RENDERER)) return nullptr;
  // Null while no context exists, before CreateContext() or after Release().
  CefRefPtr<CefV8ContextImpl> context = b->page->Context();
  return context.get();
}

void RendererFrameImpl::VisitDOM(CefRefPtr<CefDOMVisitor> /*visitor*/) {
  // There is no document tree to visit.
}

// ---- RendererRuntime --------------------------------------------------------

RendererRuntime::RendererRuntime(
    CefRefPtr<CefApp> app,
    std::unique_ptr<cefv8::ExtensionRegistry> own_registry,
    RecordSink default_sink)
    : app_(app),
      own_registry_(std::move(own_registry)),
      default_sink_(std::move(default_sink)) {
  // The in-process renderer brings its own registry and makes it current on this thread for the
  // runtime's life; pages made with no registry of their own then install its extensions.
  if (own_registry_)
    registry_scope_.reset(new cefv8::ScopedExtensionRegistry(own_registry_.get()));
  handler_ = app_ ? app_->GetRenderProcessHandler() : nullptr;
  // Set last, so Current() never sees a half-made runtime.
  t_runtime = this;
}

RendererRuntime::~RendererRuntime() {
  // Pages end while the handler is still set, so each gets OnContextReleased and
  // OnBrowserDestroyed.
  Shutdown();
  if (t_runtime == this) t_runtime = nullptr;
  handler_ = nullptr;
  app_ = nullptr;
  registry_scope_.reset();
  // Extensions hold the application's handlers; they go with the renderer.
  if (own_registry_) own_registry_->Clear();
}

RendererRuntime* RendererRuntime::Current() { return t_runtime; }

void RendererRuntime::Start() {
  if (started_) return;
  // Set even without a handler, so a second Start() does nothing either way.
  started_ = true;
  if (!handler_) return;
  handler_->OnRenderThreadCreated(CefListValue::Create());
  handler_->OnWebKitInitialized();
}

CefRefPtr<RendererBrowserImpl> RendererRuntime::Find(int browser_id) {
  auto it = browsers_.find(browser_id);
  return it == browsers_.end() ? nullptr : it->second;
}

void RendererRuntime::AddBrowser(int browser_id, int64_t frame_id,
                                 bool is_popup, RecordSink sink) {
  // A duplicate id or a call after Shutdown() is ignored; the first browser with that id stays.
  if (shut_down_ || browsers_.count(browser_id)) return;
  CefRefPtr<RendererBrowserImpl> browser =
      new RendererBrowserImpl(browser_id, frame_id, is_popup, std::move(sink));
  browsers_[browser_id] = browser;
  // Called after the browser is in the map, so Find() works from inside the handler.
  if (handler_) handler_->OnBrowserCreated(browser.get());
}

void RendererRuntime::HandleRecord(const cef_ipc::Record& record) {
  if (shut_down_) return;
  using namespace cef_ipc;
  if (record.kind == kCreateBrowser) {
    CefRefPtr<CefListValue> args = DecodeList(record.payload);
    // Payload: frame id as a double, then whether it is a popup.
    if (!args || args->GetSize() < 2) return;
    AddBrowser(record.browser_id, FrameIdFromValue(args->GetDouble(0)),
               args->GetBool(1), default_sink_);
    return;
  }
  CefRefPtr<RendererBrowserImpl> browser = Find(record.browser_id);
  if (!browser) return;
  switch (record.kind) {
    case kNavigate: {
      CefRefPtr<CefListValue> args = DecodeList(record.payload);
      if (!args || args->GetSize() < 3) return;
      // Element 0 is not read; the transition travels as an int and goes through uint32_t into the
      // enum.
      LoadPage(browser, args->GetString(1),
               static_cast<cef_transition_type_t>(
                                 static_cast<uint32_t>(args->GetInt(2))), nullptr);
      break;
    }
    case kLoadString: {
      CefRefPtr<CefListValue> args = DecodeList(record.payload);
      if (!args || args->GetSize() < 3) return;
      // Payload: element 1 is the document text, element 2 its URL.
      const std::string html = args->GetString(1).ToString();
      LoadPage(browser, args->GetString(2), TT_EXPLICIT, &html);
      break;
    }
    case kExecuteScript: {
      CefRefPtr<CefListValue> args = DecodeList(record.payload);
      // Payload: element 1 code, element 2 script URL, element 3 start line.
      if (!args || args->GetSize() < 4) return;
      RunScript(browser, args->GetString(1), args->GetString(2),
                args->GetInt(3));
      break;
    }
    case kProcessMessage: {
      CefRefPtr<CefProcessMessage> message =
          cef_internal::DeserializeProcessMessage(record.payload.data(),
                                                  record.payload.size());
      if (message && handler_)
        handler_->OnProcessMessageReceived(browser.get(), PID_BROWSER, message);
      break;
    }
    case kInputEvent:
      // Input reaches only a page whose context installed PageInput; before that, and after
      // ReleasePage(), it is dropped.
      if (browser->input) browser->input->Dispatch(DecodeList(record.payload));
      break;
    case kDestroyBrowser:
      DestroyBrowser(record.browser_id);
      break;
    default:
      // kStopLoad: loads finish before the next record is read.
      break;
  }
}

void RendererRuntime::ReleasePage(CefRefPtr<RendererBrowserImpl> browser) {
  // Moved out first, so anything reached during Release() finds the browser without a page, and
  // RunScript() and the timer pass skip it.
  std::unique_ptr<page::PageScriptHost> page = std::move(browser->page);
  browser->input.reset();
  // OnContextReleased runs from inside Release(); the page object lives
  // until it returns.
  if (page) page->Release();
}

void RendererRuntime::LoadPage(CefRefPtr<RendererBrowserImpl> browser,
                               const CefString& url,
                               cef_transition_type_t transition,
                               const std::string* html) {
  // A destroyed browser, or a runtime after Shutdown(), loads nothing.
  if (shut_down_ || browser->destroyed()) return;
  // The old page ends, with its OnContextReleased, before the new URL is set.
  ReleasePage(browser);
  const int64_t frame_id = browser->frame_id();
  const std::string url_text = url.ToString();
  // Order of records: kLoadingState true, kLoadStart (frame id, URL, transition), then either
  // kLoadError and kLoadingState false, or kLoadEnd 200 and kLoadingState false.
  browser->SetURL(url);
  browser->SetLoading(true, false);

  CefRefPtr<CefListValue> args = Args();
  args->SetBool(0, true);
  browser->Send(cef_ipc::kLoadingState, args);
  args = Args();
  args->SetDouble(0, static_cast<double>(frame_id));
  args->SetString(1, url);
  args->SetInt(2, transition);
  browser->Send(cef_ipc::kLoadStart, args);

  const bool is_file = StartsWith(cef_runtime::ToLower(url_text.substr(0, 7)),
                                  "file://");
  // Given text needs no file; an unreadable file ends the load here, with no page and no context.
  if (!html && is_file && !CanReadFile(url_text)) {
    browser->SetLoading(false, false);
    args = Args();
    args->SetDouble(0, static_cast<double>(frame_id));
    args->SetInt(1, ERR_FILE_NOT_FOUND);
    args->SetString(2, "net::ERR_FILE_NOT_FOUND");
    args->SetString(3, url);
    browser->Send(cef_ipc::kLoadError, args);
    args = Args();
    args->SetBool(0, false);
    browser->Send(cef_ipc::kLoadingState, args);
    return;
  }

  page::PageScriptHost::Options options;
  CefRefPtr<RendererBrowserImpl> b = browser;
  // The level travels as its ConsoleLevel number, 0 to 4.
  options.console = [b](const page::ConsoleMessage& m) {
    CefRefPtr<CefListValue> a = Args();
    a->SetInt(0, static_cast<int>(m.level));
    a->SetString(1, m.message);
    a->SetString(2, m.source);
    a->SetInt(3, m.line);
    b->Send(cef_ipc::kConsoleMessage, a);
  };
  // Timer due times and the posted wake-up's delay share the task system's clock.
  options.clock = &NowMs;
  // Whatever runs the page's script (an answer's callback, its promise jobs,
  // an event, a timer), a timer it adds is woken for in time.
  options.timer_added = [](int64_t due) {
    if (RendererRuntime* runtime = RendererRuntime::Current())
      runtime->TimerAdded(due);
  };
  options.requests = MakeBrowserRequestTransport(browser);
  // The lambdas hold the handler and the browser, not the runtime.
  CefRefPtr<CefRenderProcessHandler> handler = handler_;
  options.on_context_created = [b, handler, url_text](CefRefPtr<CefV8ContextImpl> c) {
    CefRefPtr<RendererFrameImpl> frame = b->frame();
    c->SetBrowserAndFrame(b, frame);
    // The browser and frame are set and input installed before the handler runs; kContextCreated
    // is sent first, so the browser process hears of the context before the handler's work.
    b->input = page::PageInput::Install(c, url_text, PageViewCallsOf(b));
    CefRefPtr<CefListValue> a = Args();
    a->SetDouble(0, static_cast<double>(b->frame_id()));
    b->Send(cef_ipc::kContextCreated, a);
    // The handler runs inside the context, so that what it makes (functions,
    // objects) belongs to the page.
    if (handler && frame && c->Enter()) {
      handler->OnContextCreated(b.get(), frame.get(), c.get());
      c->Exit();
    }
  };
  // The reverse of creation: the handler runs while the context is still usable, and
  // kContextReleased is sent after it.
  options.on_context_released = [b, handler](CefRefPtr<CefV8ContextImpl> c) {
    CefRefPtr<RendererFrameImpl> frame = b->frame();
    if (handler && c->Enter()) {
      handler->OnContextReleased(b.get(), frame.get(), c.get());
      c->Exit();
    }
    CefRefPtr<CefListValue> a = Args();
    a->SetDouble(0, static_cast<double>(b->frame_id()));
    b->Send(cef_ipc::kContextReleased, a);
  };

  // Set before loading, so script run by the load that reaches RunScript() on this browser finds
  // its page.
  browser->page.reset(new page::PageScriptHost(url_text, std::move(options)));
  page::PageScriptHost* host = browser->page.get();
  // Pages of other schemes have no loader here: they come up empty.
  if (html)
    host->LoadHtml(*html);
  else if (is_file)
    host->Load();
  else
    host->LoadHtml(std::string());
  // The page may have been replaced or its browser destroyed meanwhile.
  if (browser->page.get() != host || browser->destroyed()) return;

  // Reached whatever Load() or LoadHtml() answered; what went wrong during the load is on the
  // console.
  browser->SetLoading(false, true);
  args = Args();
  args->SetDouble(0, static_cast<double>(frame_id));
  args->SetInt(1, 200);
  browser->Send(cef_ipc::kLoadEnd, args);
  args = Args();
  args->SetBool(0, false);
  browser->Send(cef_ipc::kLoadingState, args);
}

void RendererRuntime::RunScript(CefRefPtr<RendererBrowserImpl> browser,
                                const CefString& code,
                                const CefString& script_url, int start_line) {
  // No page, or one already released, runs nothing.
  if (shut_down_ || !browser->page || browser->page->IsReleased()) return;
  browser->page->ExecuteJavaScript(code, script_url, start_line);
}

void RendererRuntime::DestroyBrowser(int browser_id) {
  CefRefPtr<RendererBrowserImpl> browser = Find(browser_id);
  if (!browser) return;
  // The page ends while the browser is still in the map and still able to send.
  ReleasePage(browser);
  browsers_.erase(browser_id);
  if (handler_) handler_->OnBrowserDestroyed(browser.get());
  // Detached last, so the handler's calls above can still send records.
  browser->Detach();
}

void RendererRuntime::Shutdown() {
  if (shut_down_) return;
  // Ids are copied first because DestroyBrowser() erases from the map being walked.
  std::vector<int> ids;
  for (const auto& entry : browsers_) ids.push_back(entry.first);
  for (int id : ids) DestroyBrowser(id);
  // Set after the browsers are gone; DestroyBrowser() does not check it.
  shut_down_ = true;
}

void RendererRuntime::ScheduleTimers() {
  if (shut_down_) return;
  // Stays at the maximum when no live page has a timer, and then nothing is armed.
  int64_t earliest = std::numeric_limits<int64_t>::max();
  for (const auto& entry : browsers_) {
    const auto& page = entry.second->page;
    if (!page || page->IsReleased()) continue;
    if (std::optional<int64_t> due = page->NextTimerDue())
      earliest = std::min(earliest, *due);
  }
  if (earliest == std::numeric_limits<int64_t>::max()) return;
  ArmTimerWakeUp(earliest);
}

void RendererRuntime::TimerAdded(int64_t due) {
  if (shut_down_) return;
  ArmTimerWakeUp(due);
}

void RendererRuntime::ArmTimerWakeUp(int64_t due) {
  // One wake-up serves all pages: a pending one at or before |due| already covers it.
  if (timer_pending_ && timer_due_ <= due) return;
  timer_pending_ = true;
  timer_due_ = due;
  // A newer generation supersedes the older posted task, which still runs but only runs due
  // timers. Pending at 500, a timer due at 200 posts generation 2; RunTimers(2) at 200 clears the
  // pending flag and re-arms, and RunTimers(1) at 500 leaves the flag alone.
  const uint64_t generation = ++timer_generation_;
  // A due time already past is posted with no delay.
  const int64_t delay = std::max<int64_t>(0, due - NowMs());
  PostToRenderer(
      [generation]() {
        if (RendererRuntime* runtime = RendererRuntime::Current())
          runtime->RunTimers(generation);
      },
      delay);
}

void RendererRuntime::RunTimers(uint64_t generation) {
  // Only the most recent wake-up clears the flag; an older one leaves it for the newer.
  if (generation == timer_generation_) timer_pending_ = false;
  const int64_t now = NowMs();
  // Copied with references: page script run by a timer can change the map, and a browser destroyed
  // meanwhile has no page by its turn and is skipped.
  std::vector<CefRefPtr<RendererBrowserImpl>> browsers;
  for (const auto& entry : browsers_) browsers.push_back(entry.second);
  for (auto& browser : browsers) {
    if (browser->page && !browser->page->IsReleased())
      browser->page->RunDueTimers(now);
  }
  // Arms the next wake-up for what is left, repeating timers that RunDue() re-armed included.
  ScheduleTimers();
}

}  // namespace cef_renderer
