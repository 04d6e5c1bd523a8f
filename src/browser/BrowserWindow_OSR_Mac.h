// A named window whose browser renders off-screen: the engine paints into a
// buffer, the window turns each paint into an image for its view, and the
// view turns the user's mouse, wheel, keyboard and focus into the browser's
// input. Everything else is the windowed window's.
#ifndef PONTIS_SRC_BROWSER_BROWSERWINDOW_OSR_MAC_H_
#define PONTIS_SRC_BROWSER_BROWSERWINDOW_OSR_MAC_H_

#include <cstdint>
#include <string>
#include <vector>

#include "browser/BrowserWindow_STD_Mac.h"
#include "include/cef_drag_data.h"
#include "include/cef_render_handler.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

class BrowserWindowOSRView;
class CefTextInputClientOSRMac;

// Copies width x height pixels from BGRA to RGBA (blue and red change
// places); nothing when either size is not positive.
PONTIS_EXPORT void SwapBufferFromBgraToRgba(void* dst, const void* src, int width,
                                            int height);

// One reference count (BrowserWindow_STD_Mac's) serves both interfaces.
class PONTIS_EXPORT BrowserWindow_OSR_Mac : public BrowserWindow_STD_Mac,
                                            public CefRenderHandler {
 public:
  explicit BrowserWindow_OSR_Mac(const std::wstring& name);

  // BrowserWindow
  void createWindow(NSView*& hostView, const std::wstring& title,
                    NSView* parent) override;
  void CreateBrowser(const std::wstring& url) override;
  bool IsOSR() const override { return true; }

  // BrowserWindow_STD_Mac: the browser of the view.
  scoped_refptr<CefBrowser> getBrowser() override;

  // CefRenderHandler. The browser argument is not looked at: each window
  // serves the browser of its own view.
  bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& info) override;
  bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                      int& screenY) override;
  void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
               const RectList& dirtyRects, const void* buffer, int width,
               int height) override;
  void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, CursorType type,
                      const CefCursorInfo& info) override;
  bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                     DragOperationsMask allowedOps, int x, int y) override;
  void UpdateDragCursor(CefRefPtr<CefBrowser> browser, DragOperation operation) override;
  void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser, const CefRange& range,
                                    const RectList& bounds) override;

  // The window's view; nil before createWindow.
  BrowserWindowOSRView* osrView() const { return view_.get(); }

 protected:
  ~BrowserWindow_OSR_Mac() override;

 private:
  // The window's own reference to its view.
  NSPtr<BrowserWindowOSRView> view_;
  // The last paint in RGBA, which the image is made from.
  std::vector<uint8_t> rgba_;
};

// The view of an off-screen window. Main thread only.
class PONTIS_EXPORT BrowserWindowOSRView : public NSView,
                                           public NSPasteboardOwner,
                                           public NSDraggingSource {
 public:
  static BrowserWindowOSRView* alloc();
  // initWithFrame:andBrowserWindow: — the window is not retained.
  BrowserWindowOSRView* initWithFrameAndBrowserWindow(NSRect frame,
                                                      BrowserWindow_OSR_Mac* window);

  // The window forgets the view's back pointer: no input is sent after
  // this, and the text input client forgets its browser.
  void detach();
  // The window's browser; null without a window or before the browser
  // exists.
  scoped_refptr<CefBrowser> getBrowser();
  // Keeps |image|, taking over the caller's reference, and lets the
  // previous one go.
  void setOSRImage(CGImageRef image);
  CGImageRef osrImage() const { return _toCGImage; }
  float getDeviceScaleFactor() const { return _device_scale_factor; }
  NSRect convertRectToBackingInternal(NSRect rect) const;
  NSPoint convertPointToBackingInternal(NSPoint point) const;
  NSPoint convertPointFromBackingInternal(NSPoint point) const;
  // Hands the composition to the text input client, once there is one.
  void ChangeCompositionRange(CefRange range, const std::vector<CefRect>& bounds);

  // Drags the page starts: the view is their source, with the data on the
  // drag pasteboard, provided when a destination asks. Always YES.
  BOOL startDragging(scoped_refptr<CefDragData> dragData, NSDragOperation allowedOps,
                     NSPoint point);
  // The operation the engine last showed with the drag cursor.
  void setCurrentDragOp(NSDragOperation operation);
  void resetDragDrop();
  // Declares the current drag's types on the drag pasteboard.
  void fillPasteboard();
  // The current drag's file-contents type identifier; null without one.
  CFStringRef fileUTI() const { return _fileUTI; }

  // NSPasteboardOwner
  void pasteboardProvideDataForType(NSPasteboard* sender, const NSPasteboardType& type) override;
  void pasteboardChangedOwner(NSPasteboard* sender) override;
  // NSDraggingSource
  NSDragOperation draggingSessionSourceOperationMaskForDraggingContext(
      NSDraggingSession* session, NSDraggingContext context) override;
  NSPtr<NSArray> namesOfPromisedFilesDroppedAtDestination(NSURL* dropDestination) override;
  void draggedImageEndedAt(NSImage* image, NSPoint screenPoint,
                           NSDragOperation operation) override;
  // Drop target: consulted for every drag over the view; refuses the drop.
  NSDragOperation draggingEntered(NSDraggingInfo* sender) override;
  NSDragOperation draggingUpdated(NSDraggingInfo* sender) override;
  void draggingExited(NSDraggingInfo* sender) override;
  BOOL prepareForDragOperation(NSDraggingInfo* sender) override;
  BOOL performDragOperation(NSDraggingInfo* sender) override;
  // The drag in progress (or the last one) and where it started, in view
  // points.
  scoped_refptr<CefDragData> currentDragData() const { return _current_drag_data; }
  NSDragOperation currentAllowedOps() const { return _current_allowed_ops; }
  NSDragOperation currentDragOp() const { return _current_drag_op; }
  NSPoint dragStartPoint() const { return _drag_start_point; }

  BOOL isRotating() const { return _rotating; }
  CefTextInputClientOSRMac* textInputClient() const { return text_input_client_; }

  // NSView
  void drawRect(NSRect dirtyRect) override;
  void setFrame(NSRect frame) override;
  void viewDidMoveToWindow() override;
  void removeFromSuperview() override;
  NSTextInputContext* inputContext() override;
  BOOL canBecomeKeyView() override;

  // NSResponder
  BOOL acceptsFirstResponder() override;
  BOOL becomeFirstResponder() override;
  BOOL resignFirstResponder() override;
  void mouseDown(NSEvent* event) override;
  void mouseUp(NSEvent* event) override;
  void rightMouseDown(NSEvent* event) override;
  void rightMouseUp(NSEvent* event) override;
  void otherMouseDown(NSEvent* event) override;
  void otherMouseUp(NSEvent* event) override;
  void mouseMoved(NSEvent* event) override;
  void mouseDragged(NSEvent* event) override;
  void rightMouseDragged(NSEvent* event) override;
  void otherMouseDragged(NSEvent* event) override;
  void mouseEntered(NSEvent* event) override;
  void mouseExited(NSEvent* event) override;
  void keyDown(NSEvent* event) override;
  void keyUp(NSEvent* event) override;
  void flagsChanged(NSEvent* event) override;
  void scrollWheel(NSEvent* event) override;

  // Edit actions of the focused frame ("delete:" is delete_).
  void undo(NSObject* sender);
  void redo(NSObject* sender);
  void cut(NSObject* sender);
  void copy(NSObject* sender);
  void paste(NSObject* sender);
  void delete_(NSObject* sender);
  void selectAll(NSObject* sender);

  // Backing scale: the window's changes reach the browser.
  void windowDidChangeBackingProperties(NSNotification* notification);
  void resetDeviceScaleFactor();
  void setDeviceScaleFactor(float scale);

  // Helpers, public for the window and the tests.
  NSPoint getClickPointForEvent(NSEvent* event);
  void getMouseEvent(CefMouseEvent& mouseEvent, NSEvent* event);
  void getKeyEvent(CefKeyEvent& keyEvent, NSEvent* event);
  int getModifiersForEvent(NSEvent* event);
  BOOL isKeyUpEvent(NSEvent* event);
  BOOL isKeyPadEvent(NSEvent* event);

 protected:
  BrowserWindowOSRView();
  ~BrowserWindowOSRView() override;
  void dealloc() override;

 private:
  void sendMouseClick(NSEvent* event, cef_mouse_button_type_t button, bool up);
  // A point of the window from the view's top-left corner, in points.
  NSPoint pointFromTopLeft(NSPoint locationInWindow);
  // A point of the window as the browser's view coordinates.
  void mouseEventAtWindowPoint(CefMouseEvent& mouseEvent, NSPoint locationInWindow);
  // A move (also an enter or a drag) reaches the browser unless rotating.
  void sendMouseMove(NSEvent* event);
  void sendScrollWheelEvet(NSEvent* event);
  void shortCircuitScrollWheelEvent(NSEvent* event);
  void removeWheelMonitor();
  void stopObservingBacking();
  // The window at the root of this window's chain of sheet parents.
  NSWindow* sheetRoot() const;
  CefRefPtr<CefFrame> focusedFrame();

  BrowserWindow_OSR_Mac* _browser_window = nullptr;  // not counted
  CGImageRef _toCGImage = nullptr;                   // owned
  float _device_scale_factor = 1.0f;
  NSTrackingArea* _tracking_area = nullptr;  // owned
  NSPoint _begin_mouse_pos{};
  NSPoint _relative_to_sheetparent{};
  BOOL _rotating = NO;
  scoped_refptr<CefDragData> _current_drag_data;
  NSDragOperation _current_drag_op = NSDragOperationNone;
  NSDragOperation _current_allowed_ops = NSDragOperationNone;
  NSPoint _drag_start_point{};
  NSPasteboard* _pasteboard = nullptr;  // retained
  CFStringRef _fileUTI = nullptr;       // owned
  // The drag pasteboard still holds this view's promises.
  bool _ownsPasteboard = false;
  NSTextInputContext* text_input_context_osr_mac_ = nullptr;  // owned
  CefTextInputClientOSRMac* text_input_client_ = nullptr;     // owned
  NSPtr<NSObject> _endWheelMonitor;
  // The end of a gesture that the monitor already sent; the same event
  // arriving here is not sent again.
  NSPtr<NSEvent> _sentScrollEnd;
  NSPtr<NSObject> _backingObserver;
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_BROWSERWINDOW_OSR_MAC_H_
