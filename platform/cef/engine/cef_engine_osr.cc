// Drivers of windowless browsers: what a page does to the pointer and to
// drags, as the engine reports it to the client's render handler.
#include "engine/cef_engine.h"
#include "include/cef_render_handler.h"
#include "libcef/browser/browser_impl.h"
#include "libcef/common/context.h"
#include "macos/NSCursor.h"

using cef_runtime::BrowserHostImpl;
using cef_runtime::Context;
using cef_runtime::PostToThread;

namespace cef_engine {

namespace {

// The shape the engine shows for each cursor type.
NSCursor* CursorFor(cef_cursor_type_t type) {
  // Maps each engine cursor type to a system cursor. Some pairs share one shape, such as east-west
  // and column resize, or grabbing and move. Any type not listed falls back to the arrow.
  switch (type) {
    case CT_CROSS: return NSCursor::crosshairCursor();
    case CT_HAND: return NSCursor::pointingHandCursor();
    case CT_IBEAM: return NSCursor::IBeamCursor();
    case CT_VERTICALTEXT: return NSCursor::IBeamCursorForVerticalLayout();
    case CT_EASTRESIZE: return NSCursor::resizeRightCursor();
    case CT_WESTRESIZE: return NSCursor::resizeLeftCursor();
    case CT_EASTWESTRESIZE:
    case CT_COLUMNRESIZE: return NSCursor::resizeLeftRightCursor();
    case CT_NORTHRESIZE: return NSCursor::resizeUpCursor();
    case CT_SOUTHRESIZE: return NSCursor::resizeDownCursor();
    case CT_NORTHSOUTHRESIZE:
    case CT_ROWRESIZE: return NSCursor::resizeUpDownCursor();
    case CT_CONTEXTMENU: return NSCursor::contextualMenuCursor();
    case CT_ALIAS: return NSCursor::dragLinkCursor();
    case CT_COPY: return NSCursor::dragCopyCursor();
    case CT_NODROP:
    case CT_NOTALLOWED: return NSCursor::operationNotAllowedCursor();
    case CT_GRAB: return NSCursor::openHandCursor();
    case CT_GRABBING:
    case CT_MOVE: return NSCursor::closedHandCursor();
    default: return NSCursor::arrowCursor();
  }
}

// Runs |step| with the live browser's render handler on the UI thread.
void WithRenderHandler(int browser_id,
                       std::function<void(CefRefPtr<BrowserHostImpl>,
                                          CefRefPtr<CefRenderHandler>)> step) {
  // The browser is looked up on the calling thread. If no browser has this id, the step is dropped
  // and nothing is posted.
  CefRefPtr<BrowserHostImpl> browser = Context::Get().FindBrowser(browser_id);
  if (!browser) return;
  // The task captures copies of the browser reference and the step, so the browser object stays
  // alive until the task runs. The destroyed check then skips a browser torn down in the meantime.
  PostToThread(TID_UI, [browser, step]() {
    if (browser->destroyed()) return;
    // The handler may be null, so every step checks it before use.
    step(browser, browser->render_handler());
  });
}

}  // namespace

void ChangeCursor(int browser_id, cef_cursor_type_t type) {
  WithRenderHandler(browser_id, [type](CefRefPtr<BrowserHostImpl> browser,
                                       CefRefPtr<CefRenderHandler> handler) {
    // The call is recorded before the handler and disabled checks, so every request is recorded
    // even when no cursor changes.
    browser->RecordCall("CursorChange(" + std::to_string(type) + ")");
    if (!handler || browser->IsMouseCursorChangeDisabled()) return;
    // The cursor info is passed default-constructed.
    CefCursorInfo info;
    handler->OnCursorChange(browser.get(), CursorFor(type), type, info);
  });
}

void StartDragging(int browser_id, CefRefPtr<CefDragData> drag_data,
                   cef_drag_operations_mask_t allowed_ops, int x, int y,
                   std::function<void(bool)> done) {
  WithRenderHandler(browser_id, [=](CefRefPtr<BrowserHostImpl> browser,
                                    CefRefPtr<CefRenderHandler> handler) {
    // Short-circuiting means a null handler is never called. Without a handler, or when the
    // handler declines, started is false.
    const bool started =
        handler && handler->StartDragging(browser.get(), drag_data, allowed_ops, x, y);
    // A drag nobody runs ends where it began.
    if (!started) browser->RecordCall("DragCanceled");
    // The done callback runs on the UI thread only when the browser was found and not yet
    // destroyed. Otherwise it never runs at all.
    if (done) done(started);
  });
}

void UpdateDragCursor(int browser_id, cef_drag_operations_mask_t operation) {
  WithRenderHandler(browser_id, [operation](CefRefPtr<BrowserHostImpl> browser,
                                            CefRefPtr<CefRenderHandler> handler) {
    // Without a handler the operation is dropped with no other effect.
    if (handler) handler->UpdateDragCursor(browser.get(), operation);
  });
}

}  // namespace cef_engine
