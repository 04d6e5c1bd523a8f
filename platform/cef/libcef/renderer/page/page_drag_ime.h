// What a page sees of input methods and drags: compositions and committed
// text reach it as CompositionEvent and InputEvent, drags over it as
// DragEvent with a DataTransfer, and a drag gesture of the left button lets
// its "dragstart" listeners start a drag of their own. Renderer thread only.
#ifndef CEF_LIBCEF_RENDERER_PAGE_PAGE_DRAG_IME_H_
#define CEF_LIBCEF_RENDERER_PAGE_PAGE_DRAG_IME_H_

#include <cstdint>
#include <memory>
#include <string>

#include "include/cef_v8.h"
#include "include/cef_values.h"
#include "libcef/renderer/page/page_input.h"

class CefV8ContextImpl;

namespace page {

class PageDragAndIme {
 public:
  // Installs CompositionEvent, InputEvent, DragEvent and DataTransfer in
  // |context| (after PageInput's event classes). Null when that failed.
  static std::unique_ptr<PageDragAndIme> Install(CefRefPtr<CefV8ContextImpl> context,
                                                 PageViewCalls calls);
  ~PageDragAndIme();
  PageDragAndIme(const PageDragAndIme&) = delete;
  PageDragAndIme& operator=(const PageDragAndIme&) = delete;

  // An input record of an IME or drag kind (ipc_channel.h).
  void Dispatch(CefRefPtr<CefListValue> args);

  // The left button went down where the page did not cancel the press: a
  // move of 4 or more pixels with the button held starts a drag gesture.
  void LeftPressed(int x, int y);
  void LeftReleased();
  // A move the page has seen; may run "dragstart".
  void MouseMoved(int x, int y, uint32_t modifiers);
  // While the page's own drag runs, the mouse belongs to it: moves and
  // releases do not reach the page.
  bool Dragging() const { return dragging_; }
  // Key events carry isComposing while a composition is under way.
  bool Composing() const { return composing_; }

 private:
  PageDragAndIme() = default;

  CefRefPtr<CefV8Value> Call(const char* control, const CefV8ValueList& args);
  void Composition(const std::string& text, bool commit);
  void EndComposition(const std::string& data);
  void StartDrag(int x, int y, uint32_t modifiers);

  CefRefPtr<CefV8ContextImpl> context_;
  CefRefPtr<CefV8Value> controls_;
  PageViewCalls calls_;
  bool composing_ = false;
  std::string composition_;
  bool armed_ = false;
  int press_x_ = 0;
  int press_y_ = 0;
  bool dragging_ = false;
};

// The bytes of a data: URL (percent-escaped or base64); false for anything
// else or a malformed one.
bool DecodeDataUrl(const std::string& url, std::string& bytes);

}  // namespace page

#endif  // CEF_LIBCEF_RENDERER_PAGE_PAGE_DRAG_IME_H_
