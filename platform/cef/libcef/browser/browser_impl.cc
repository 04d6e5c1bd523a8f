/*
 * Implements the browser object and its single main frame on the browser side. All browser state
 * (lifecycle state, history, loading flags, frame, endpoint, client) is guarded by the context's
 * one mutex. Handler callbacks, native view work and endpoint calls are made after that lock is
 * released. Most requests are posted to the UI thread, where navigation, closing and destruction
 * run, while the renderer reports back through the Renderer* methods. Closing moves the state from
 * kOpen through kClosing (and possibly kWaitingForWindow) to kDestroying and kDestroyed.
 * DestroyNow then detaches the frame, shuts down the endpoint and drops the browser from the
 * context's live map; many host calls only append a description to the browser's record.
 */
#include "libcef/browser/browser_impl.h"

#include <sstream>
#include <utility>

#include "include/cef_dialog_handler.h"
#include "include/cef_display_handler.h"
#include "include/cef_v8.h"
#include "libcef/browser/download_manager.h"
#include "libcef/common/context.h"
#include "libcef/common/ipc_channel.h"
#include "libcef/common/process_message_impl.h"
#include "libcef/common/request_impl.h"

namespace cef_runtime {

namespace {

// Initial URL of every browser that ShowDevTools opens.
const char kDevToolsURL[] = "chrome-devtools://devtools/devtools.html";

std::string Str(const CefString& s) { return s.ToString(); }

// Hands the page's file dialog answer back to RunFileDialog's callback.
class FileDialogCallbackImpl : public CefFileDialogCallback {
 public:
  explicit FileDialogCallbackImpl(CefRefPtr<CefRunFileDialogCallback> target)
      : target_(target) {}
  void Continue(int selected_accept_filter,
                const std::vector<CefString>& file_paths) override {
    CefRefPtr<CefRunFileDialogCallback> target = Take();
    if (target) target->OnFileDialogDismissed(selected_accept_filter, file_paths);
  }
  void Cancel() override {
    CefRefPtr<CefRunFileDialogCallback> target = Take();
    // A cancelled dialog reports filter index 0 and an empty path list.
    if (target) target->OnFileDialogDismissed(0, std::vector<CefString>());
  }

 private:
  // Swaps the target out under the lock, so whichever of Continue and Cancel runs first delivers
  // the answer and any later call finds null and does nothing. For example, if a dialog handler
  // calls Continue but then returns false, RunFileDialog's fallback Cancel reaches no one, and
  // OnFileDialogDismissed runs once.
  CefRefPtr<CefRunFileDialogCallback> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    CefRefPtr<CefRunFileDialogCallback> t = target_;
    target_ = nullptr;
    return t;
  }
  std::mutex mutex_;
  CefRefPtr<CefRunFileDialogCallback> target_;
  IMPLEMENT_REFCOUNTING(FileDialogCallbackImpl);
};

}  // namespace

// ---- FrameImpl ---------------------------------------------------------

FrameImpl::FrameImpl(BrowserHostImpl* browser, int64_t id, bool is_main,
                     const CefString& name)
    : id_(id), is_main_(is_main), name_(name), browser_(browser) {}

// Reads browser_ under the context mutex, the same lock under which DestroyNow detaches this
// frame. Callers keep the returned reference for the rest of their call, so the browser stays
// alive even if it is detached meanwhile.
CefRefPtr<BrowserHostImpl> FrameImpl::BrowserIfValid() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  return browser_;
}

bool FrameImpl::IsValid() { return BrowserIfValid() != nullptr; }

// The editing commands below only add their name to the browser's call record; once the frame is
// detached they do nothing.
void FrameImpl::RecordCall(const char* name) {
  if (CefRefPtr<BrowserHostImpl> b = BrowserIfValid()) b->RecordCall(name);
}

void FrameImpl::Undo() { RecordCall("Undo"); }
void FrameImpl::Redo() { RecordCall("Redo"); }
void FrameImpl::Cut() { RecordCall("Cut"); }
void FrameImpl::Copy() { RecordCall("Copy"); }
void FrameImpl::Paste() { RecordCall("Paste"); }
void FrameImpl::Delete() { RecordCall("Delete"); }
void FrameImpl::SelectAll() { RecordCall("SelectAll"); }
void FrameImpl::ViewSource() { RecordCall("ViewSource"); }

void FrameImpl::GetSource(CefRefPtr<CefStringVisitor> visitor) {
  RecordCall("GetSource");
  // A null visitor or a detached frame gets no callback at all.
  if (!visitor || !IsValid()) return;
  CefString source;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    source = source_;
  }
  // source_ is copied under the lock, and the visitor then runs in a posted UI task with that copy
  // rather than on the caller's stack.
  PostToThread(TID_UI, [visitor, source]() { visitor->Visit(source); });
}

void FrameImpl::GetText(CefRefPtr<CefStringVisitor> visitor) {
  RecordCall("GetText");
  if (!visitor || !IsValid()) return;
  CefString source;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    source = source_;
  }
  // GetText hands the visitor the same stored source_ string as GetSource.
  PostToThread(TID_UI, [visitor, source]() { visitor->Visit(source); });
}

void FrameImpl::LoadRequest(CefRefPtr<CefRequest> request) {
  CefRefPtr<BrowserHostImpl> b = BrowserIfValid();
  // A null request is ignored. The caller's request is given to CreateNavigationRequest and
  // recorded with its URL.
  if (!b || !request) return;
  b->RecordCall("LoadRequest(" + Str(request->GetURL()) + ")");
  b->Navigate(CreateNavigationRequest(request->GetURL(), TT_EXPLICIT, request),
              TT_EXPLICIT);
}

void FrameImpl::LoadURL(const CefString& url) {
  CefRefPtr<BrowserHostImpl> b = BrowserIfValid();
  if (!b) return;
  // Unlike LoadRequest and LoadString, LoadURL adds nothing to the call record. The navigation is
  // posted to the UI thread by Navigate.
  b->Navigate(CreateNavigationRequest(url, TT_EXPLICIT, nullptr),
              TT_EXPLICIT);
}

void FrameImpl::LoadString(const CefString& string_val, const CefString& url) {
  CefRefPtr<BrowserHostImpl> b = BrowserIfValid();
  if (!b) return;
  b->RecordCall("LoadString(" + Str(url) + ")");
  // Passing this frame's id lets the endpoint load the string into this frame. History and
  // loaded_urls are left unchanged.
  b->LoadStringInFrame(id_, string_val, url);
}

void FrameImpl::ExecuteJavaScript(const CefString& code,
                                  const CefString& script_url,
                                  int start_line) {
  CefRefPtr<BrowserHostImpl> b = BrowserIfValid();
  if (!b) return;
  // RunScript records the script and forwards it, and may block this caller in WaitForRenderer
  // until the renderer has room.
  b->RunScript(id_, code, script_url, start_line);
}

// Only the main frame reports focus, and only while it is still attached.
bool FrameImpl::IsFocused() { return is_main_ && IsValid(); }

CefString FrameImpl::GetURL() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  // url_ is written by RendererLoadStart through SetURLLocked under this same lock.
  return url_;
}

// Null once DestroyNow has detached the frame.
CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return BrowserIfValid().get(); }

CefRefPtr<CefV8Context> FrameImpl::GetV8Context() {
  // Script contexts live in the renderer process.
  return nullptr;
}

void FrameImpl::VisitDOM(CefRefPtr<CefDOMVisitor> /*visitor*/) {
  // The document lives in the renderer process.
}

// ---- BrowserHostImpl: creation -------------------------------------------

BrowserHostImpl::BrowserHostImpl(
    int id, const BrowserCreateParams& params,
    std::shared_ptr<cef_engine::BrowserInfo> record)
    : id_(id),
      params_(params),
      windowless_(params.window_info.windowless_rendering_enabled != 0),
      record_(std::move(record)),
      client_(params.client) {}

CefRefPtr<BrowserHostImpl> BrowserHostImpl::Create(
    const BrowserCreateParams& params) {
  Context& ctx = Context::Get();
  int id = 0;
  int64_t frame_id = 0;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    // Returns null before the context is initialized. This is the null that CreateBrowserSync and
    // the CreateBrowser task check for.
    if (!ctx.initialized) return nullptr;
    // Both ids come from context counters under the lock, so concurrent creations never share one.
    // For example, with next_browser_id at 5 this browser gets 5 and the counter becomes 6.
    id = ctx.next_browser_id++;
    frame_id = ctx.next_frame_id++;
  }
  auto record = std::make_shared<cef_engine::BrowserInfo>();
  CefRefPtr<BrowserHostImpl> b = new BrowserHostImpl(id, params, record);

  const CefWindowInfo& wi = params.window_info;
  NSView* parent = static_cast<NSView*>(wi.parent_view);
  // window_handle_ is the parent view for a windowless browser and the newly created view for a
  // windowed one; the record copies it below.
  if (b->windowless_) {
    // Windowless: the host's own view stands for the browser.
    b->window_handle_ = parent;
  } else {
    // Windowed: a child view of ours inside the parent, or a top-level view
    // of its own when there is no parent (DevTools, popups).
    NSView* view = NSView::alloc()->initWithFrame(
        NSMakeRect(wi.x, wi.y, wi.width, wi.height));
    // own_view_ owns the created view. DestroyNow moves it out and removes it from its superview,
    // while windowless browsers leave it empty.
    b->own_view_ = NSPtr<NSView>::adopt(view);
    if (wi.hidden) view->setHidden(YES);
    if (parent) parent->addSubview(view);
    b->window_handle_ = view;
  }
  // windowless_view_ exists only for windowless browsers. PostToView, RendererPageRepaint,
  // RendererLoadStart and FinishCreation check it before use.
  if (b->windowless_) b->windowless_view_.reset(new WindowlessView(b.get()));
  // The frame holds a raw back pointer to b, which DestroyNow detaches under the context mutex.
  b->main_frame_ = new FrameImpl(b.get(), frame_id, true, CefString());
  b->endpoint_ = CreateRendererEndpoint(b.get(), id, frame_id, params.is_popup);

  // The record is filled in before it is published in browser_records under the lock, so a reader
  // of that map never sees it half set.
  record->id = id;
  record->is_popup = params.is_popup;
  record->is_devtools = params.is_devtools;
  record->opener_id = params.opener_id;
  record->windowless = b->windowless_;
  record->window_info = wi;
  record->settings = params.settings;
  record->window_handle = b->window_handle_;
  record->initial_url = params.url.ToString();
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    // live_browsers holds a strong reference that keeps the browser alive until DestroyNow erases
    // it.
    ctx.live_browsers[id] = b;
    ctx.browser_records[id] = record;
  }
  EngineLog(LOGSEVERITY_INFO, __FILE__, __LINE__,
            "Browser " + std::to_string(id) + " created");
  return b;
}

void BrowserHostImpl::FinishCreation() {
  // OnAfterCreated runs first, so the client has the browser before any paint or navigation. If
  // the client destroys it there, the view step is skipped and NavigateNow returns on the
  // destroyed state.
  if (CefRefPtr<CefLifeSpanHandler> h = life_span_handler())
    h->OnAfterCreated(this);
  // The engine learns where the view is and paints it before the page
  // loads.
  if (windowless_view_ && !destroyed()) windowless_view_->Created();
  // An empty URL means no initial navigation. Otherwise the load is posted, not run inline.
  if (!params_.url.empty())
    Navigate(CreateNavigationRequest(params_.url, TT_EXPLICIT, nullptr),
             TT_EXPLICIT);
}

CefRefPtr<BrowserHostImpl> CreateBrowserNow(const BrowserCreateParams& params) {
  return BrowserHostImpl::Create(params);
}

// ---- handlers ----------------------------------------------------------

CefRefPtr<CefClient> BrowserHostImpl::GetClient() {
  // client_ is read under the lock because DestroyNow moves it out. After destruction this and
  // every handler getter below return null.
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  return client_;
}

CefRefPtr<CefLifeSpanHandler> BrowserHostImpl::life_span_handler() {
  CefRefPtr<CefClient> c = GetClient();
  return c ? c->GetLifeSpanHandler() : nullptr;
}

CefRefPtr<CefLoadHandler> BrowserHostImpl::load_handler() {
  CefRefPtr<CefClient> c = GetClient();
  return c ? c->GetLoadHandler() : nullptr;
}

CefRefPtr<CefRequestHandler> BrowserHostImpl::request_handler() {
  CefRefPtr<CefClient> c = GetClient();
  return c ? c->GetRequestHandler() : nullptr;
}

CefRefPtr<CefRenderHandler> BrowserHostImpl::render_handler() {
  CefRefPtr<CefClient> c = GetClient();
  return c ? c->GetRenderHandler() : nullptr;
}

std::shared_ptr<RendererEndpoint> BrowserHostImpl::endpoint() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  return endpoint_;
}

void BrowserHostImpl::RecordCall(const std::string& call) {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  // The appended entry goes into the same record object published in the context's browser_records
  // map.
  ctx.AppendRecord(record_->calls, record_->dropped.calls, call);
}

void BrowserHostImpl::UpdateRecord(
    const std::function<void(cef_engine::BrowserInfo&)>& change) {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  // change runs with the context mutex held, so it must not call anything that takes that mutex
  // again; std::mutex is not recursive.
  change(*record_);
}

bool BrowserHostImpl::destroyed() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  // kDestroying still reports false here; only DestroyNow's first step makes this true.
  return state_ == State::kDestroyed;
}

// ---- closing -------------------------------------------------------------

void BrowserHostImpl::CloseBrowser(bool force_close) {
  StartClose(force_close, false);
}

// The current state alone decides the outcome, and every call is appended to close_requests,
// ignored or not. Examples: kOpen moves to kClosing and posts RunDoClose. kWaitingForWindow with
// force_close moves to kDestroying. A second non-forced call while kClosing is recorded as
// ignored.
void BrowserHostImpl::StartClose(bool force_close, bool from_engine) {
  bool run_do_close = false;
  bool destroy = false;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    cef_engine::CloseRequest request;
    request.force_close = force_close;
    request.from_engine = from_engine;
    switch (state_) {
      case State::kOpen:
        state_ = State::kClosing;
        run_do_close = true;
        break;
      case State::kWaitingForWindow:
        // The client kept the window; a forced close ends the wait.
        if (force_close) {
          state_ = State::kDestroying;
          destroy = true;
        } else {
          request.ignored = true;
        }
        break;
      default:
        request.ignored = true;
        break;
    }
    Context::Get().AppendRecord(record_->close_requests,
                                 record_->dropped.close_requests, request);
  }
  // self keeps the browser alive inside the posted tasks. Posting happens after the lock is
  // released.
  CefRefPtr<BrowserHostImpl> self(this);
  if (run_do_close) PostToThread(TID_UI, [self]() { self->RunDoClose(); });
  if (destroy) PostDestroy();
}

void BrowserHostImpl::RunDoClose() {
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    // Returns unless the browser is still closing when the posted task runs.
    if (state_ != State::kClosing) return;
  }
  CefRefPtr<CefLifeSpanHandler> h = life_span_handler();
  // DoClose is called without the lock, because client code may call back into the browser. True
  // means the client will close the native window itself.
  const bool client_closes = h ? h->DoClose(this) : false;
  bool destroy = false;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    if (state_ == State::kClosing) {
      // Without a handler, or when DoClose returns false, the browser is destroyed now. When
      // DoClose returns true, it waits for NativeWindowClosed, unless that already came while
      // DoClose ran and set window_closed_.
      if (!client_closes || window_closed_) {
        state_ = State::kDestroying;
        destroy = true;
      } else {
        state_ = State::kWaitingForWindow;
      }
    }
  }
  if (destroy) PostDestroy();
}

// From kOpen or kWaitingForWindow, a closed native window destroys the browser directly, without
// asking DoClose.
void BrowserHostImpl::NativeWindowClosed() {
  bool destroy = false;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    switch (state_) {
      case State::kOpen:
      case State::kWaitingForWindow:
        state_ = State::kDestroying;
        destroy = true;
        break;
      case State::kClosing:
        // DoClose is pending or running: the browser goes when it returns.
        window_closed_ = true;
        break;
      default:
        break;
    }
  }
  if (destroy) PostDestroy();
}

void BrowserHostImpl::PostDestroy() {
  CefRefPtr<BrowserHostImpl> self(this);
  // DestroyNow runs on the UI thread. The state is already kDestroying when this is called.
  PostToThread(TID_UI, [self]() { self->DestroyNow(); });
}

bool BrowserHostImpl::TryCloseBrowser() {
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    // True only once destroyed. From kOpen it starts a non-forced close and returns false; in any
    // other state it returns false without acting. Callers therefore repeat the call until it
    // answers true.
    if (state_ == State::kDestroyed) return true;
    if (state_ != State::kOpen) return false;
  }
  StartClose(false, false);
  return false;
}

void BrowserHostImpl::DestroyNow() {
  Context& ctx = Context::Get();
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    // kDestroyed is set first under the lock, so a second queued DestroyNow returns here and
    // OnBeforeClose runs once.
    if (state_ == State::kDestroyed) return;
    state_ = State::kDestroyed;
  }
  if (CefRefPtr<CefLifeSpanHandler> h = life_span_handler())
    h->OnBeforeClose(this);

  NSPtr<NSView> view = std::move(own_view_);
  CefRefPtr<FrameImpl> frame;
  std::shared_ptr<RendererEndpoint> ep;
  CefRefPtr<CefClient> client;
  CefRefPtr<BrowserHostImpl> registered;
  std::vector<std::shared_ptr<cef_engine::BrowserInfo>> old_records;
  int devtools = 0;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    frame = std::move(main_frame_);
    // After this, FrameImpl's BrowserIfValid returns null, so frame methods stop reaching the
    // browser.
    if (frame) frame->DetachLocked();
    ep = std::move(endpoint_);
    client = std::move(client_);
    devtools = devtools_browser_id_;
    record_->closed = true;
    // Any records the context hands back through old_records are released at the end of this
    // function, outside the lock.
    ctx.NoteClosedRecord(id_, &old_records);
    auto it = ctx.live_browsers.find(id_);
    if (it != ctx.live_browsers.end()) {
      // The map's reference moves into registered, so a last release of this browser cannot happen
      // while the lock is held.
      registered = std::move(it->second);
      ctx.live_browsers.erase(it);
    }
  }
  if (view) {
    view->removeFromSuperview();
    view.reset();
  }
  // By now the state is kDestroyed, so renderer reports still arriving are dropped by the state
  // checks in the Renderer* methods.
  if (ep) ep->Shutdown();
  CancelBrowserDownloads(id_);
  // A DevTools browser opened from this one is force-closed with it, if FindBrowser still finds
  // its id.
  if (devtools) {
    if (CefRefPtr<BrowserHostImpl> d = ctx.FindBrowser(devtools))
      d->StartClose(true, false);
  }
  EngineLog(LOGSEVERITY_INFO, __FILE__, __LINE__,
            "Browser " + std::to_string(id_) + " closed");
  // |client|, |frame|, |ep| and |registered| are released here, unlocked.
}

// ---- navigation ----------------------------------------------------------

void BrowserHostImpl::Navigate(CefRefPtr<CefRequest> request,
                               cef_transition_type_t tt) {
  CefRefPtr<BrowserHostImpl> self(this);
  // FinishCreation, LoadURL, GoBack, GoForward and Reload all funnel through this post to
  // NavigateNow.
  PostToThread(TID_UI, [self, request, tt]() { self->NavigateNow(request, tt); });
}

void BrowserHostImpl::NavigateNow(CefRefPtr<CefRequest> request,
                                  cef_transition_type_t tt) {
  CefRefPtr<FrameImpl> frame;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    // The lock is checked twice, before and after OnBeforeBrowse, which runs unlocked.
    if (state_ == State::kDestroying || state_ == State::kDestroyed) return;
    frame = main_frame_;
  }
  if (!frame || !request) return;
  // The request is made read-only before the handler sees it, so OnBeforeBrowse can inspect it but
  // not change what is loaded.
  MakeRequestReadOnly(request);
  if (CefRefPtr<CefRequestHandler> rh = request_handler()) {
    // A true return cancels the navigation, so nothing is recorded and the history is untouched.
    if (rh->OnBeforeBrowse(this, frame.get(), request, false)) return;
  }
  std::shared_ptr<RendererEndpoint> ep;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    if (state_ == State::kDestroyed) return;
    const CefString url = request->GetURL();
    Context::Get().AppendRecord(record_->loaded_urls,
                                record_->dropped.loaded_urls, url.ToString());
    const int source = tt & TT_SOURCE_MASK;
    // A new navigation drops any forward entries. For example, with history [A,B,C] at index 1,
    // loading D resizes to [A,B], pushes D and sets the index to 2. Back/forward moves and reloads
    // leave the list alone, because GoBack and GoForward have already moved the index.
    if (!(tt & TT_FORWARD_BACK_FLAG) && source != TT_RELOAD) {
      history_.resize(history_index_ + 1);
      history_.push_back(url);
      history_index_ = static_cast<int>(history_.size()) - 1;
    }
    ep = endpoint_;
  }
  // The renderer is told outside the lock, using the endpoint reference taken inside it.
  if (ep) ep->Navigate(frame->GetIdentifier(), request, tt);
}

void BrowserHostImpl::LoadStringInFrame(int64_t frame_id, const CefString& html,
                                        const CefString& url) {
  CefRefPtr<BrowserHostImpl> self(this);
  PostToThread(TID_UI, [self, frame_id, html, url]() {
    std::shared_ptr<RendererEndpoint> ep = self->endpoint();
    // Skipped once the browser is destroyed or has no endpoint.
    if (ep && !self->destroyed()) ep->LoadString(frame_id, html, url);
  });
}

bool BrowserHostImpl::CanGoBack() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  return history_index_ > 0;
}

bool BrowserHostImpl::CanGoForward() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  // Forward is possible only when an entry exists past the current index.
  return history_index_ >= 0 &&
         history_index_ + 1 < static_cast<int>(history_.size());
}

void BrowserHostImpl::GoBack() {
  CefString url;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    if (history_index_ <= 0 || state_ == State::kDestroyed) return;
    // The index moves before the load is posted. For example, at index 2 of [A,B,D] this goes to
    // index 1 and loads B. TT_FORWARD_BACK_FLAG keeps NavigateNow from pushing B again.
    url = history_[--history_index_];
  }
  const auto tt = static_cast<cef_transition_type_t>(TT_EXPLICIT |
                                                     TT_FORWARD_BACK_FLAG);
  Navigate(CreateNavigationRequest(url, tt, nullptr), tt);
}

void BrowserHostImpl::GoForward() {
  CefString url;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    if (history_index_ < 0 ||
        history_index_ + 1 >= static_cast<int>(history_.size()) ||
        state_ == State::kDestroyed)
      return;
    url = history_[++history_index_];
  }
  const auto tt = static_cast<cef_transition_type_t>(TT_EXPLICIT |
                                                     TT_FORWARD_BACK_FLAG);
  Navigate(CreateNavigationRequest(url, tt, nullptr), tt);
}

void BrowserHostImpl::Reload() {
  CefRefPtr<FrameImpl> frame;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    frame = main_frame_;
  }
  if (!frame) return;
  // Reload uses the URL last reported by RendererLoadStart, not the history. Before any load has
  // started, the URL is empty and nothing happens.
  const CefString url = frame->GetURL();
  if (url.empty()) return;
  Navigate(CreateNavigationRequest(url, TT_RELOAD, nullptr), TT_RELOAD);
}

void BrowserHostImpl::ReloadIgnoreCache() {
  RecordCall("ReloadIgnoreCache");
  // Only the call record differs; the load itself is the same as Reload's.
  Reload();
}

void BrowserHostImpl::StopLoad() {
  RecordCall("StopLoad");
  if (std::shared_ptr<RendererEndpoint> ep = endpoint()) ep->StopLoad();
}

bool BrowserHostImpl::IsLoading() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  return is_loading_;
}

bool BrowserHostImpl::HasDocument() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  return has_document_;
}

bool BrowserHostImpl::IsSame(CefRefPtr<CefBrowser> that) {
  // Two browsers are the same when their ids match.
  return that && that->GetIdentifier() == id_;
}

// ---- frames ------------------------------------------------------------

CefRefPtr<CefFrame> BrowserHostImpl::GetMainFrame() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  return main_frame_.get();
}

// The main frame is the only frame, so it is also the focused one.
CefRefPtr<CefFrame> BrowserHostImpl::GetFocusedFrame() { return GetMainFrame(); }

CefRefPtr<CefFrame> BrowserHostImpl::GetFrame(int64 identifier) {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  if (main_frame_ && main_frame_->GetIdentifier() == identifier)
    return main_frame_.get();
  return nullptr;
}

CefRefPtr<CefFrame> BrowserHostImpl::GetFrame(const CefString& name) {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  // The main frame answers to its own (empty) name.
  if (main_frame_ && main_frame_->GetName() == name) return main_frame_.get();
  return nullptr;
}

size_t BrowserHostImpl::GetFrameCount() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  // A browser has at most the main frame, so the count is 1, or 0 after destruction.
  return main_frame_ ? 1 : 0;
}

void BrowserHostImpl::GetFrameIdentifiers(std::vector<int64>& identifiers) {
  // The vector is cleared before locking, so a caller gets an empty list once the frame is gone.
  identifiers.clear();
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  if (main_frame_) identifiers.push_back(main_frame_->GetIdentifier());
}

void BrowserHostImpl::GetFrameNames(std::vector<CefString>& names) {
  names.clear();
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  if (main_frame_) names.push_back(main_frame_->GetName());
}

// ---- scripts and messages ------------------------------------------------

void BrowserHostImpl::RunScript(int64_t frame_id, const CefString& code,
                                const CefString& url, int line) {
  // send_mutex_ is held across recording and sending, so scripts, messages and input sent from
  // different threads reach the endpoint in the order they were recorded. The lock order is
  // send_mutex_ first, then the context mutex.
  Context& ctx = Context::Get();
  std::shared_ptr<RendererEndpoint> ep;
  cef_engine::ScriptRecord script;
  std::shared_ptr<std::function<void(int, const cef_engine::ScriptRecord&)>>
      observer;
  {
    std::lock_guard<std::mutex> order(send_mutex_);
    {
      std::lock_guard<std::mutex> lock(ctx.mutex());
      if (state_ == State::kDestroyed) return;
      script.frame_id = frame_id;
      script.code = code.ToString();
      script.script_url = url.ToString();
      script.start_line = line;
      ctx.AppendRecord(record_->scripts, record_->dropped.scripts, script);
      ep = endpoint_;
      observer = ctx.script_observer;
    }
    if (ep) ep->ExecuteJavaScript(frame_id, code, url, line);
  }
  // The observer runs after both locks are released, so it can call back into the browser.
  if (observer) (*observer)(id_, script);
  // Waits for renderer room with no lock held.
  WaitForRenderer(ep);
}

bool BrowserHostImpl::SendProcessMessage(CefProcessId target_process,
                                         CefRefPtr<CefProcessMessage> message) {
  // Only messages to the renderer are accepted. A null or invalid message returns false.
  if (target_process != PID_RENDERER || !message || !message->IsValid())
    return false;
  std::shared_ptr<RendererEndpoint> ep;
  {
    std::lock_guard<std::mutex> order(send_mutex_);
    {
      std::lock_guard<std::mutex> lock(Context::Get().mutex());
      if (state_ == State::kDestroyed) return false;
      ep = endpoint_;
    }
    // The message is frozen before it is recorded, so the recorded message and the one sent cannot
    // differ.
    cef_internal::MakeProcessMessageReadOnly(message);
    {
      std::lock_guard<std::mutex> lock(Context::Get().mutex());
      Context::Get().AppendRecord(record_->sent_messages,
                                  record_->dropped.sent_messages, message);
    }
    if (ep) ep->SendProcessMessage(message);
  }
  WaitForRenderer(ep);
  // True even when there is no endpoint to send to.
  return true;
}

void BrowserHostImpl::WaitForRenderer(
    const std::shared_ptr<RendererEndpoint>& ep) {
  // Threads of the engine never wait; any other thread that keeps sending
  // is held to the renderer's pace, with no engine lock held.
  if (ep && !Context::Get().tasks().OnEngineThread()) ep->WaitForRoom();
}

// ---- reports from the renderer ---------------------------------------------

void BrowserHostImpl::RendererLoadingStateChange(bool loading) {
  bool back = false;
  bool forward = false;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    if (state_ == State::kDestroyed) return;
    // A load that has ended, well or not, counts once its state is reported.
    if (is_loading_ && !loading) ++record_->loads_finished;
    is_loading_ = loading;
    back = history_index_ > 0;
    // Back/forward are computed under the same lock as is_loading_, so the handler gets one
    // consistent view.
    forward = history_index_ >= 0 &&
              history_index_ + 1 < static_cast<int>(history_.size());
  }
  if (CefRefPtr<CefLoadHandler> h = load_handler())
    h->OnLoadingStateChange(this, loading, back, forward);
}

void BrowserHostImpl::RendererLoadStart(int64_t frame_id, const CefString& url,
                                        cef_transition_type_t tt) {
  CefRefPtr<FrameImpl> frame;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    // Reports for other frame ids, or reports arriving after destruction, are dropped.
    if (state_ == State::kDestroyed || !main_frame_ ||
        main_frame_->GetIdentifier() != frame_id)
      return;
    frame = main_frame_;
    // The URL is stored before the handlers run, so GetURL inside OnAddressChange already returns
    // the new address.
    frame->SetURLLocked(url);
  }
  // A new document starts on the default background.
  if (windowless_view_) windowless_view_->ResetBackground();
  CefRefPtr<CefClient> c = GetClient();
  if (!c) return;
  if (CefRefPtr<CefDisplayHandler> d = c->GetDisplayHandler())
    d->OnAddressChange(this, frame.get(), url);
  if (CefRefPtr<CefLoadHandler> h = c->GetLoadHandler())
    h->OnLoadStart(this, frame.get(), tt);
}

void BrowserHostImpl::RendererLoadEnd(int64_t frame_id, int http_status) {
  CefRefPtr<FrameImpl> frame;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    if (state_ == State::kDestroyed || !main_frame_ ||
        main_frame_->GetIdentifier() != frame_id)
      return;
    frame = main_frame_;
    // has_document_ stays true from the first finished main-frame load on.
    has_document_ = true;
  }
  if (CefRefPtr<CefLoadHandler> h = load_handler())
    h->OnLoadEnd(this, frame.get(), http_status);
}

void BrowserHostImpl::RendererLoadError(int64_t frame_id, cef_errorcode_t code,
                                        const CefString& text,
                                        const CefString& url) {
  CefRefPtr<FrameImpl> frame;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    if (state_ == State::kDestroyed || !main_frame_ ||
        main_frame_->GetIdentifier() != frame_id)
      return;
    frame = main_frame_;
  }
  if (CefRefPtr<CefLoadHandler> h = load_handler())
    h->OnLoadError(this, frame.get(), code, text, url);
}

void BrowserHostImpl::SetFrameSource(int64_t frame_id,
                                     const CefString& source) {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  // The stored source is what GetSource and GetText later hand to visitors.
  if (main_frame_ && main_frame_->GetIdentifier() == frame_id)
    main_frame_->SetSourceLocked(source);
}

bool BrowserHostImpl::RendererProcessMessage(
    CefProcessId source, CefRefPtr<CefProcessMessage> message) {
  if (!message || destroyed()) return false;
  // Frozen before the client sees it, as with outgoing messages.
  cef_internal::MakeProcessMessageReadOnly(message);
  CefRefPtr<CefClient> c = GetClient();
  return c ? c->OnProcessMessageReceived(this, source, message) : false;
}

void BrowserHostImpl::RendererTerminated(cef_termination_status_t status) {
  if (destroyed()) return;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    // is_loading_ is cleared without calling OnLoadingStateChange or counting a finished load.
    is_loading_ = false;
  }
  if (CefRefPtr<CefRequestHandler> rh = request_handler())
    rh->OnRenderProcessTerminated(this, status);
}

void BrowserHostImpl::RendererConsoleMessage(int level,
                                            const CefString& message,
                                            const CefString& source,
                                            int line) {
  cef_engine::ConsoleMessage entry;
  entry.browser_id = id_;
  entry.level = level;
  entry.message = message.ToString();
  entry.source = source.ToString();
  entry.line = line;
  std::function<void(const cef_engine::ConsoleMessage&)> observer;
  {
    Context& ctx = Context::Get();
    std::lock_guard<std::mutex> lock(ctx.mutex());
    if (state_ == State::kDestroyed) return;
    // Every console message is recorded and given to the observer, even when the display handler
    // then handles it.
    ctx.AppendRecord(record_->console_messages,
                     record_->dropped.console_messages, entry);
    observer = ctx.console_observer;
  }
  if (observer) observer(entry);
  CefRefPtr<CefClient> c = GetClient();
  CefRefPtr<CefDisplayHandler> d = c ? c->GetDisplayHandler() : nullptr;
  // A display handler returning true keeps the message out of the engine log.
  if (d && d->OnConsoleMessage(this, message, source, line)) return;
  // As the engine writes page messages to its log.
  EngineLogAt(LOGSEVERITY_INFO, "CONSOLE", line,
              "\"" + entry.message + "\", source: " + entry.source + " (" +
                  std::to_string(line) + ")");
}

void BrowserHostImpl::RendererContextChanged(bool created) {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  // Counts script contexts reported created and released. No destroyed check is made, so late
  // reports still count.
  if (created)
    ++record_->contexts_created;
  else
    ++record_->contexts_released;
}

int BrowserHostImpl::renderer_pid() {
  std::shared_ptr<RendererEndpoint> ep = endpoint();
  // 0 when there is no endpoint, including after DestroyNow.
  return ep ? ep->renderer_pid() : 0;
}

// ---- host: state and recorded calls ----------------------------------------

CefRefPtr<CefRequestContext> BrowserHostImpl::GetRequestContext() {
  // Without a context given at creation, the browser uses the global request context.
  if (params_.request_context) return params_.request_context;
  return CefRequestContext::GetGlobalContext();
}

void BrowserHostImpl::SetFocus(bool focus) {
  RecordCall(std::string("SetFocus(") + (focus ? "1" : "0") + ")");
}

double BrowserHostImpl::GetZoomLevel() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  return zoom_level_;
}

void BrowserHostImpl::SetZoomLevel(double zoomLevel) {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  // The zoom level is stored as given, without any range check, and recorded under the same lock.
  zoom_level_ = zoomLevel;
  std::ostringstream call;
  call << "SetZoomLevel(" << zoomLevel << ")";
  Context::Get().AppendRecord(record_->calls, record_->dropped.calls,
                              call.str());
}

void BrowserHostImpl::RunFileDialog(
    FileDialogMode mode, const CefString& title,
    const CefString& default_file_path,
    const std::vector<CefString>& accept_filters, int selected_accept_filter,
    CefRefPtr<CefRunFileDialogCallback> callback) {
  RecordCall("RunFileDialog(" + std::to_string(mode) + "," + Str(title) + ")");
  CefRefPtr<BrowserHostImpl> self(this);
  PostToThread(TID_UI, [self, mode, title, default_file_path, accept_filters,
                        selected_accept_filter, callback]() {
    // The handler gets this wrapper instead of the client's callback, so the callback's answer
    // arrives once at most. A null callback is absorbed by the null check in Continue and Cancel.
    CefRefPtr<FileDialogCallbackImpl> answer =
        new FileDialogCallbackImpl(callback);
    CefRefPtr<CefClient> c = self->GetClient();
    CefRefPtr<CefDialogHandler> h = c ? c->GetDialogHandler() : nullptr;
    // A true return means the handler now owns answer and will call Continue or Cancel later.
    if (h && h->OnFileDialog(self.get(), mode, title, default_file_path,
                             accept_filters, selected_accept_filter,
                             answer.get()))
      return;
    // No dialog of the engine's own: as if the user cancelled.
    answer->Cancel();
  });
}

void BrowserHostImpl::StartDownload(const CefString& url) {
  RecordCall("StartDownload(" + Str(url) + ")");
  cef_engine::Download download;
  download.url = url.ToString();
  // The download is started with just its URL filled in.
  StartBrowserDownload(this, download, nullptr);
}

void BrowserHostImpl::Print() { RecordCall("Print"); }

void BrowserHostImpl::Find(int identifier, const CefString& searchText,
                           bool forward, bool matchCase, bool findNext) {
  std::ostringstream call;
  call << "Find(" << identifier << "," << Str(searchText) << "," << forward
       << "," << matchCase << "," << findNext << ")";
  RecordCall(call.str());
}

void BrowserHostImpl::StopFinding(bool clearSelection) {
  RecordCall(std::string("StopFinding(") + (clearSelection ? "1" : "0") + ")");
}

void BrowserHostImpl::ShowDevTools(const CefWindowInfo& windowInfo,
                                   CefRefPtr<CefClient> client,
                                   const CefBrowserSettings& settings,
                                   const CefPoint& inspect_element_at) {
  Context& ctx = Context::Get();
  BrowserCreateParams params;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    cef_engine::DevToolsRequest request;
    request.window_info = windowInfo;
    request.settings = settings;
    request.inspect_element_at = inspect_element_at;
    // The record notes only whether a client was passed, not the client itself.
    request.has_client = client != nullptr;
    ctx.AppendRecord(record_->devtools_requests,
                     record_->dropped.devtools_requests, request);
    // Every request is recorded before these checks, including requests that open nothing.
    if (state_ == State::kDestroyed || state_ == State::kDestroying) return;
    // One DevTools browser at a time: devtools_pending_ covers creation still in progress, and the
    // id check covers one already open.
    if (devtools_pending_) return;
    if (devtools_browser_id_ && ctx.live_browsers.count(devtools_browser_id_))
      return;  // already open: the engine would focus it
    devtools_pending_ = true;
    // Without a client of its own, the DevTools browser shares this browser's client.
    params.client = client ? client : client_;
  }
  params.window_info = windowInfo;
  params.settings = settings;
  params.url = kDevToolsURL;
  params.is_devtools = true;
  params.opener_id = id_;
  params.opener_handle = window_handle_;
  CefRefPtr<BrowserHostImpl> self(this);
  PostToThread(TID_UI, [self, params]() {
    CefRefPtr<BrowserHostImpl> devtools = CreateBrowserNow(params);
    {
      std::lock_guard<std::mutex> lock(Context::Get().mutex());
      // The pending flag is cleared whether or not creation succeeded, but the id is stored only
      // for a created browser.
      self->devtools_pending_ = false;
      if (devtools) self->devtools_browser_id_ = devtools->id();
    }
    // FinishCreation runs outside the lock, as in CreateBrowser's task.
    if (devtools) devtools->FinishCreation();
  });
}

void BrowserHostImpl::CloseDevTools() {
  RecordCall("CloseDevTools");
  int id = 0;
  {
    std::lock_guard<std::mutex> lock(Context::Get().mutex());
    id = devtools_browser_id_;
  }
  if (!id) return;
  // A forced close, so the DevTools browser skips DoClose waiting.
  if (CefRefPtr<BrowserHostImpl> d = Context::Get().FindBrowser(id))
    d->StartClose(true, false);
}

bool BrowserHostImpl::HasDevTools() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  // devtools_browser_id_ is not cleared when the DevTools browser closes, so liveness is checked
  // in the live map.
  return devtools_browser_id_ && ctx.live_browsers.count(devtools_browser_id_);
}

void BrowserHostImpl::SetMouseCursorChangeDisabled(bool disabled) {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  cursor_change_disabled_ = disabled;
}

bool BrowserHostImpl::IsMouseCursorChangeDisabled() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  return cursor_change_disabled_;
}

void BrowserHostImpl::ReplaceMisspelling(const CefString& word) {
  RecordCall("ReplaceMisspelling(" + Str(word) + ")");
}

void BrowserHostImpl::AddWordToDictionary(const CefString& word) {
  RecordCall("AddWordToDictionary(" + Str(word) + ")");
}

void BrowserHostImpl::PostToView(std::function<void(WindowlessView&)> step) {
  // Windowed browsers have no view, so these view steps do nothing for them.
  if (!windowless_view_) return;
  CefRefPtr<BrowserHostImpl> self(this);
  PostToThread(TID_UI, [self, step]() {
    // The destroyed check runs inside the task, because the browser may be destroyed between the
    // post and the run.
    if (!self->destroyed()) step(*self->windowless_view_);
  });
}

void BrowserHostImpl::RendererPageRepaint(uint32_t argb) {
  if (windowless_view_ && !destroyed()) windowless_view_->SetBackground(argb);
}

void BrowserHostImpl::WasResized() {
  RecordCall("WasResized");
  PostToView([](WindowlessView& view) { view.Resized(); });
}

void BrowserHostImpl::WasHidden(bool hidden) {
  RecordCall(std::string("WasHidden(") + (hidden ? "1" : "0") + ")");
}

void BrowserHostImpl::NotifyScreenInfoChanged() {
  RecordCall("NotifyScreenInfoChanged");
  PostToView([](WindowlessView& view) { view.ScreenInfoChanged(); });
}

void BrowserHostImpl::Invalidate(PaintElementType type) {
  RecordCall("Invalidate(" + std::to_string(type) + ")");
  PostToView([type](WindowlessView& view) { view.Invalidate(type); });
}

void BrowserHostImpl::SendInput(CefRefPtr<CefListValue> args) {
  // Through the UI thread, like keys, so that input reaches the page in the
  // order it was given.
  CefRefPtr<BrowserHostImpl> self(this);
  PostToThread(TID_UI, [self, args]() { self->SendInputNow(args); });
}

void BrowserHostImpl::SendInputNow(CefRefPtr<CefListValue> args) {
  // send_mutex_ is taken before destroyed() takes the context mutex, the same order as in
  // RunScript and SendProcessMessage. Taking send_mutex_ while holding the context mutex could
  // deadlock against them.
  std::lock_guard<std::mutex> order(send_mutex_);
  if (destroyed()) return;
  if (std::shared_ptr<RendererEndpoint> ep = endpoint())
    ep->SendRecord(cef_ipc::kInputEvent, args);
}

void BrowserHostImpl::SendKeyEvent(const CefKeyEvent& event) {
  RecordCall("SendKeyEvent(" + std::to_string(event.type) + "," +
             std::to_string(event.windows_key_code) + ")");
  CefRefPtr<BrowserHostImpl> self(this);
  PostToThread(TID_UI, [self, event]() { self->DispatchKeyEvent(event); });
}

void BrowserHostImpl::DispatchKeyEvent(const CefKeyEvent& event) {
  if (destroyed()) return;
  CefRefPtr<CefClient> c = GetClient();
  CefRefPtr<CefKeyboardHandler> h = c ? c->GetKeyboardHandler() : nullptr;
  // Without a keyboard handler, the key is not sent to the page at all.
  if (!h) return;
  bool is_shortcut = false;
  // A true return from OnPreKeyEvent consumes the key before it reaches the page.
  if (h->OnPreKeyEvent(this, event, nullptr, &is_shortcut)) return;
  CefRefPtr<CefListValue> args = CefListValue::Create();
  // Slot 0 holds the input kind. Slots 1 to 6 hold event type, modifiers, Windows key code, native
  // key code, character and unmodified character.
  args->SetInt(0, cef_ipc::kInputKey);
  args->SetInt(1, event.type);
  args->SetInt(2, static_cast<int>(event.modifiers));
  args->SetInt(3, event.windows_key_code);
  args->SetInt(4, event.native_key_code);
  args->SetInt(5, event.character);
  args->SetInt(6, event.unmodified_character);
  SendInputNow(args);
  // The page does not consume keys here; the key comes back unhandled.
  h->OnKeyEvent(this, event, nullptr);
}

void BrowserHostImpl::SendMouseClickEvent(const CefMouseEvent& event,
                                          MouseButtonType type, bool mouseUp,
                                          int clickCount) {
  std::ostringstream call;
  call << "SendMouseClickEvent(" << event.x << "," << event.y << "," << type
       << "," << mouseUp << "," << clickCount << ")";
  RecordCall(call.str());
  CefRefPtr<CefListValue> args = CefListValue::Create();
  // Slot 0 holds the kind, followed by position, modifiers, button, up/down and click count.
  // SendInput posts it, so it stays in order with keys.
  args->SetInt(0, cef_ipc::kInputMouseClick);
  args->SetInt(1, event.x);
  args->SetInt(2, event.y);
  args->SetInt(3, static_cast<int>(event.modifiers));
  args->SetInt(4, type);
  args->SetBool(5, mouseUp);
  args->SetInt(6, clickCount);
  SendInput(args);
}

void BrowserHostImpl::SendMouseMoveEvent(const CefMouseEvent& event,
                                         bool mouseLeave) {
  std::ostringstream call;
  call << "SendMouseMoveEvent(" << event.x << "," << event.y << ","
       << mouseLeave << ")";
  RecordCall(call.str());
  CefRefPtr<CefListValue> args = CefListValue::Create();
  // Layout: kind, x, y, modifiers, then the leave flag.
  args->SetInt(0, cef_ipc::kInputMouseMove);
  args->SetInt(1, event.x);
  args->SetInt(2, event.y);
  args->SetInt(3, static_cast<int>(event.modifiers));
  args->SetBool(4, mouseLeave);
  SendInput(args);
}

void BrowserHostImpl::SendMouseWheelEvent(const CefMouseEvent& event,
                                          int deltaX, int deltaY) {
  std::ostringstream call;
  call << "SendMouseWheelEvent(" << event.x << "," << event.y << "," << deltaX
       << "," << deltaY << ")";
  RecordCall(call.str());
  CefRefPtr<CefListValue> args = CefListValue::Create();
  // Layout: kind, x, y, modifiers, then the two wheel deltas.
  args->SetInt(0, cef_ipc::kInputMouseWheel);
  args->SetInt(1, event.x);
  args->SetInt(2, event.y);
  args->SetInt(3, static_cast<int>(event.modifiers));
  args->SetInt(4, deltaX);
  args->SetInt(5, deltaY);
  SendInput(args);
}

void BrowserHostImpl::SendFocusEvent(bool setFocus) {
  RecordCall(std::string("SendFocusEvent(") + (setFocus ? "1" : "0") + ")");
  CefRefPtr<CefListValue> args = CefListValue::Create();
  // Layout: kind, then whether focus is gained.
  args->SetInt(0, cef_ipc::kInputFocus);
  args->SetBool(1, setFocus);
  SendInput(args);
}

void BrowserHostImpl::SendCaptureLostEvent() {
  RecordCall("SendCaptureLostEvent");
}

void BrowserHostImpl::NotifyMoveOrResizeStarted() {
  RecordCall("NotifyMoveOrResizeStarted");
}

int BrowserHostImpl::GetWindowlessFrameRate() {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  return windowless_frame_rate_;
}

void BrowserHostImpl::SetWindowlessFrameRate(int frame_rate) {
  std::lock_guard<std::mutex> lock(Context::Get().mutex());
  // The engine clamps to 1..60.
  windowless_frame_rate_ = frame_rate < 1 ? 1 : (frame_rate > 60 ? 60 : frame_rate);
}

// The IME and drag calls are in drag_and_ime.cc.

void BrowserHostImpl::SetAccessibilityState(cef_state_t accessibility_state) {
  RecordCall("SetAccessibilityState(" + std::to_string(accessibility_state) +
             ")");
}

void BrowserHostImpl::HandleKeyEventBeforeTextInputClient(
    CefEventHandle /*keyEvent*/) {
  RecordCall("HandleKeyEventBeforeTextInputClient");
}

void BrowserHostImpl::HandleKeyEventAfterTextInputClient(
    CefEventHandle /*keyEvent*/) {
  RecordCall("HandleKeyEventAfterTextInputClient");
}

}  // namespace cef_runtime
