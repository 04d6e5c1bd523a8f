// The text input client of an off-screen view: the view's input context
// talks to it while it interprets a key press, and afterwards the client
// sends the browser what the press produced: key events for plain typing,
// or the input method's commits and compositions. Outside a key press each
// client method reaches the browser at once. Main thread only.
#ifndef PONTIS_SRC_BROWSER_TEXT_INPUT_CLIENT_OSR_MAC_H_
#define PONTIS_SRC_BROWSER_TEXT_INPUT_CLIENT_OSR_MAC_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

// The range the engine reads as "none" (both ends all ones).
PONTIS_EXPORT CefRange InvalidCefRange();
// An NSRange as the engine's range; a location of NSNotFound is the
// invalid range.
PONTIS_EXPORT CefRange CefRangeFromNSRange(NSRange range);
// An underline colour as 32-bit ARGB; opaque black when the colour has no
// device-RGB form.
PONTIS_EXPORT uint32_t UnderlineColorARGB(const NSColor* color);

class PONTIS_EXPORT CefTextInputClientOSRMac : public NSObject, public NSTextInputClient {
 public:
  static CefTextInputClientOSRMac* alloc();
  CefTextInputClientOSRMac* initWithBrowser(scoped_refptr<CefBrowser> browser);
  // Where the client finds its browser each time it needs one (the view
  // that owns it); the browser given at creation otherwise. A client made
  // before its browser existed so still reaches it.
  void setBrowserSource(std::function<scoped_refptr<CefBrowser>()> source);
  // Forgets the browser and the source: nothing is sent any more.
  void detach();

  // A key press: Before starts it, the input context then calls the
  // client, After sends what it produced.
  void HandleKeyEventBeforeTextInputClient(NSEvent* keyEvent);
  void HandleKeyEventAfterTextInputClient(CefKeyEvent keyEvent);
  // Where the composition's characters are, in view coordinates.
  void ChangeCompositionRange(CefRange range, const std::vector<CefRect>& bounds);

  BOOL handlingKeyDown() const { return handlingKeyDown_; }
  void setHandlingKeyDown(BOOL handling) { handlingKeyDown_ = handling; }
  // The composition's underlines as last set.
  const std::vector<CefCompositionUnderline>& underlines() const { return underlines_; }

  // Abandons the composition with the input manager.
  void cancelComposition();
  // Helpers of firstRectForCharacterRange: the character's rectangle in
  // the view, then on the screen (below the character).
  NSRect firstViewRectForCharacterRange(NSRange range, NSRangePointer actualRange);
  NSRect screenRectFromViewRect(NSRect rect);

  // NSTextInputClient
  void insertText(NSObject* string, NSRange replacementRange) override;
  void doCommandBySelector(SEL selector) override;
  void setMarkedText(NSObject* string, NSRange selectedRange, NSRange replacementRange) override;
  void unmarkText() override;
  NSRange selectedRange() override;
  NSRange markedRange() override;
  BOOL hasMarkedText() override;
  NSPtr<NSAttributedString> attributedSubstringForProposedRange(
      NSRange range, NSRangePointer actualRange) override;
  std::vector<NSAttributedStringKey> validAttributesForMarkedText() override;
  NSRect firstRectForCharacterRange(NSRange range, NSRangePointer actualRange) override;
  NSUInteger characterIndexForPoint(NSPoint point) override;

 protected:
  CefTextInputClientOSRMac();
  ~CefTextInputClientOSRMac() override;

 private:
  scoped_refptr<CefBrowser> browser();
  CefRefPtr<CefBrowserHost> host();

  scoped_refptr<CefBrowser> browser_;
  std::function<scoped_refptr<CefBrowser>()> source_;
  BOOL handlingKeyDown_ = NO;
  BOOL hasMarkedText_ = NO;
  BOOL oldHasMarkedText_ = NO;
  BOOL unmarkTextCalled_ = NO;
  std::string textToBeInserted_;
  CefString markedText_;
  std::vector<CefCompositionUnderline> underlines_;
  NSRange selectedRange_{static_cast<NSUInteger>(NSNotFound), 0};
  CefRange setMarkedTextReplacementRange_ = InvalidCefRange();
  CefRange composition_range_;
  NSRange markedRange_{0, 0};
  std::vector<CefRect> composition_bounds_;
  std::vector<NSAttributedStringKey> validAttributesForMarkedText_;
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_TEXT_INPUT_CLIENT_OSR_MAC_H_
