// The text input client of an off-screen view: the view's input context
// talks to it while it interprets a key press, and afterwards the client
// sends the browser what the press produced. This client handles plain
// typing (a key-down and a character event per key); input-method
// compositions are not handled yet.
#ifndef PONTIS_SRC_BROWSER_TEXT_INPUT_CLIENT_OSR_MAC_H_
#define PONTIS_SRC_BROWSER_TEXT_INPUT_CLIENT_OSR_MAC_H_

#include <functional>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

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
  void ChangeCompositionRange(CefRange range, const std::vector<CefRect>& bounds);

  BOOL handlingKeyDown() const { return handlingKeyDown_; }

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

  scoped_refptr<CefBrowser> browser_;
  std::function<scoped_refptr<CefBrowser>()> source_;
  BOOL handlingKeyDown_ = NO;
  std::string textToBeInserted_;
  CefRange composition_range_;
  std::vector<CefRect> composition_bounds_;
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_TEXT_INPUT_CLIENT_OSR_MAC_H_
