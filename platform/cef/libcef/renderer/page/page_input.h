// What a page does with the view it is shown in: the user's input reaches
// it as DOM events on document (mouse, wheel, keyboard, focus), it asks for
// a repaint by setting document.body.style.background, it opens windows
// with window.open and goes to another address through location. Renderer
// thread only.
#ifndef CEF_LIBCEF_RENDERER_PAGE_PAGE_INPUT_H_
#define CEF_LIBCEF_RENDERER_PAGE_PAGE_INPUT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "include/cef_v8.h"
#include "include/cef_values.h"

class CefV8ContextImpl;

namespace page {

class PageDragAndIme;

// What the page asks of the browser process.
struct PageViewCalls {
  // window.open: the address resolved against the page, the window name,
  // whether features were given, and whether the user's input is being
  // handled right now.
  std::function<void(const std::string& url, const std::string& name, bool features,
                     bool user_gesture)>
      open_window;
  // The page navigates itself (location): the address resolved against it.
  std::function<void(const std::string& url)> navigate;
  // The page's background colour changed (ARGB).
  std::function<void(uint32_t argb)> repaint;
  // The page starts a drag (kStartDrag's fields, in order).
  std::function<void(CefRefPtr<CefListValue> drag)> start_drag;
  // The operation a drop on the page would do now.
  std::function<void(uint32_t operation)> drag_cursor;
};

class PageInput {
 public:
  // Installs the event classes (UIEvent, MouseEvent, WheelEvent,
  // KeyboardEvent, FocusEvent), document.body with its style, window.open
  // and the navigation of location in |context|, then what input methods
  // and drags need (page_drag_ime.h). Null when the installation failed.
  static std::unique_ptr<PageInput> Install(CefRefPtr<CefV8ContextImpl> context,
                                            const std::string& page_url,
                                            PageViewCalls requests);
  ~PageInput();
  PageInput(const PageInput&) = delete;
  PageInput& operator=(const PageInput&) = delete;

  // One input record (ipc_channel.h, kInputEvent): runs the page's
  // listeners of the DOM events it makes.
  void Dispatch(CefRefPtr<CefListValue> args);

 private:
  class Host;
  PageInput() = default;

  // Answers whether the event went through (no listener cancelled it).
  bool Fire(const char* control, const CefV8ValueList& args);
  void MouseClick(int x, int y, uint32_t modifiers, int button, bool up, int clicks);
  void Key(int type, uint32_t modifiers, int windows_key_code, int native_key_code,
           char16_t character);

  CefRefPtr<CefV8ContextImpl> context_;
  CefRefPtr<CefV8Value> controls_;
  CefRefPtr<Host> host_;
  bool handling_input_ = false;
  std::unique_ptr<PageDragAndIme> drag_ime_;
};

// |relative| resolved against |base| (absolute URLs stay as they are, dot
// segments of the path are removed).
std::string ResolveUrl(const std::string& base, const std::string& relative);

// The key code a page reads (KeyboardEvent.keyCode) for a key of a Mac
// keyboard, by its virtual key code; 0 for keys without one.
int KeyCodeForMacKey(int native_key_code);

}  // namespace page

#endif  // CEF_LIBCEF_RENDERER_PAGE_PAGE_INPUT_H_
