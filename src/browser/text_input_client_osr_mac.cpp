#include "browser/text_input_client_osr_mac.h"

#include <utility>

namespace pontis {

namespace {

std::string PlainText(NSObject* text) {
  if (auto* attributed = dynamic_cast<NSAttributedString*>(text)) {
    NSString* plain = attributed->string();
    return plain ? plain->UTF8String() : std::string();
  }
  if (auto* plain = dynamic_cast<NSString*>(text)) return plain->UTF8String();
  return std::string();
}

}  // namespace

CefTextInputClientOSRMac* CefTextInputClientOSRMac::alloc() {
  return new CefTextInputClientOSRMac();
}

CefTextInputClientOSRMac::CefTextInputClientOSRMac() = default;
CefTextInputClientOSRMac::~CefTextInputClientOSRMac() = default;

CefTextInputClientOSRMac* CefTextInputClientOSRMac::initWithBrowser(
    scoped_refptr<CefBrowser> browser) {
  browser_ = std::move(browser);
  return this;
}

void CefTextInputClientOSRMac::setBrowserSource(
    std::function<scoped_refptr<CefBrowser>()> source) {
  source_ = std::move(source);
}

void CefTextInputClientOSRMac::detach() {
  browser_ = nullptr;
  source_ = nullptr;
}

scoped_refptr<CefBrowser> CefTextInputClientOSRMac::browser() {
  if (source_) {
    if (scoped_refptr<CefBrowser> current = source_()) return current;
  }
  return browser_;
}

void CefTextInputClientOSRMac::HandleKeyEventBeforeTextInputClient(NSEvent*) {
  handlingKeyDown_ = YES;
  textToBeInserted_.clear();
}

void CefTextInputClientOSRMac::HandleKeyEventAfterTextInputClient(CefKeyEvent keyEvent) {
  handlingKeyDown_ = NO;
  textToBeInserted_.clear();
  scoped_refptr<CefBrowser> target = browser();
  if (!target) return;
  CefRefPtr<CefBrowserHost> host = target->GetHost();
  keyEvent.type = KEYEVENT_KEYDOWN;
  host->SendKeyEvent(keyEvent);
  // The keypad's Clear key types nothing.
  if ((keyEvent.modifiers & EVENTFLAG_IS_KEY_PAD) && keyEvent.native_key_code == 71) return;
  keyEvent.type = KEYEVENT_CHAR;
  host->SendKeyEvent(keyEvent);
}

void CefTextInputClientOSRMac::ChangeCompositionRange(CefRange range,
                                                      const std::vector<CefRect>& bounds) {
  composition_range_ = range;
  composition_bounds_ = bounds;
}

void CefTextInputClientOSRMac::insertText(NSObject* string, NSRange) {
  // Typed text reaches the page as the key press's character event.
  if (handlingKeyDown_) textToBeInserted_ += PlainText(string);
}

void CefTextInputClientOSRMac::doCommandBySelector(SEL) {}
void CefTextInputClientOSRMac::setMarkedText(NSObject*, NSRange, NSRange) {}
void CefTextInputClientOSRMac::unmarkText() {}

NSRange CefTextInputClientOSRMac::selectedRange() {
  return NSMakeRange(static_cast<NSUInteger>(NSNotFound), 0);
}

NSRange CefTextInputClientOSRMac::markedRange() {
  return NSMakeRange(static_cast<NSUInteger>(NSNotFound), 0);
}

BOOL CefTextInputClientOSRMac::hasMarkedText() { return NO; }

NSPtr<NSAttributedString> CefTextInputClientOSRMac::attributedSubstringForProposedRange(
    NSRange, NSRangePointer) {
  return nullptr;
}

std::vector<NSAttributedStringKey> CefTextInputClientOSRMac::validAttributesForMarkedText() {
  return {};
}

NSRect CefTextInputClientOSRMac::firstRectForCharacterRange(NSRange, NSRangePointer) {
  return NSZeroRect;
}

NSUInteger CefTextInputClientOSRMac::characterIndexForPoint(NSPoint) {
  return static_cast<NSUInteger>(NSNotFound);
}

}  // namespace pontis
