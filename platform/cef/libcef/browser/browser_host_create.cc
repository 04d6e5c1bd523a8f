// CefBrowserHost::CreateBrowser and CreateBrowserSync.
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "libcef/browser/browser_impl.h"
#include "libcef/common/context.h"

namespace {

// Rejects a null client, and a windowless request whose client returns no render handler.
// CreateBrowser and CreateBrowserSync both run this before touching the context.
bool CheckCreateArgs(const CefWindowInfo& windowInfo,
                     const CefRefPtr<CefClient>& client) {
  if (!client) return false;
  // A windowless browser paints only through a render handler.
  if (windowInfo.windowless_rendering_enabled && !client->GetRenderHandler())
    return false;
  return true;
}

cef_runtime::BrowserCreateParams MakeParams(
    const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
    const CefString& url, const CefBrowserSettings& settings,
    CefRefPtr<CefRequestContext> request_context) {
  cef_runtime::BrowserCreateParams params;
  params.window_info = windowInfo;
  params.client = client;
  params.url = url;
  params.settings = settings;
  params.request_context = request_context;
  return params;
}

}  // namespace

bool CefBrowserHost::CreateBrowser(
    const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
    const CefString& url, const CefBrowserSettings& settings,
    CefRefPtr<CefRequestContext> request_context) {
  if (!CheckCreateArgs(windowInfo, client)) return false;
  cef_runtime::Context& ctx = cef_runtime::Context::Get();
  // Reading the generation and raising pending_browsers under the same lock as the initialized
  // check makes the count cover the posted task from this point until it runs or fails to post.
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    if (!ctx.initialized) return false;
    generation = ctx.generation;
    ++ctx.pending_browsers;
  }
  const cef_runtime::BrowserCreateParams params =
      MakeParams(windowInfo, client, url, settings, request_context);
  const bool posted = cef_runtime::PostToThread(TID_UI, [params, generation]() {
    cef_runtime::Context& c = cef_runtime::Context::Get();
    {
      std::lock_guard<std::mutex> lock(c.mutex());
      // The count is dropped before the generation check, so a task that skips creation still
      // balances the increment made by the caller.
      if (c.pending_browsers > 0) --c.pending_browsers;
    }
    // The generation is captured when the request is made, and the browser is created only if
    // IsCurrent accepts it when the task runs on the UI thread.
    if (!c.IsCurrent(generation)) return;
    if (CefRefPtr<cef_runtime::BrowserHostImpl> browser =
            cef_runtime::CreateBrowserNow(params))
      browser->FinishCreation();
  });
  // If the post fails, no task will ever undo the increment, so it is undone here.
  if (!posted) {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    if (ctx.pending_browsers > 0) --ctx.pending_browsers;
  }
  // True means creation was queued, not that a browser exists; creation can still come to nothing
  // inside the task.
  return posted;
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(
    const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
    const CefString& url, const CefBrowserSettings& settings,
    CefRefPtr<CefRequestContext> request_context) {
  // The synchronous form builds the browser on the calling thread, so it returns null on any
  // thread but UI. It also returns null when creation fails, for example before the context is
  // initialized.
  if (!CheckCreateArgs(windowInfo, client) || !CefCurrentlyOn(TID_UI))
    return nullptr;
  CefRefPtr<cef_runtime::BrowserHostImpl> browser =
      cef_runtime::CreateBrowserNow(
          MakeParams(windowInfo, client, url, settings, request_context));
  if (!browser) return nullptr;
  browser->FinishCreation();
  return browser.get();
}
