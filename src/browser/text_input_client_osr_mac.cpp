/*
 * Connects the AppKit text input calls to a CEF browser host in off-screen rendering. Between
 * HandleKeyEventBeforeTextInputClient and HandleKeyEventAfterTextInputClient, the insertText,
 * setMarkedText and unmarkText calls only record their effect in fields. The After step then sends
 * key events, commits text, updates the composition or ends it. Outside a key press, those calls
 * go to the host at once. ChangeCompositionRange supplies the renderer's composition range and
 * character bounds, which drive markedRange and the placement of the candidate window. The browser
 * comes from the source callback when it yields one, and otherwise from the browser stored at
 * init.
 */
#include "browser/text_input_client_osr_mac.h"

#include <cmath>
#include <utility>

#include "include/cef_client.h"
#include "include/cef_render_handler.h"

namespace pontis {

namespace {

// The plain text of an NSString or NSAttributedString argument.
const NSString* PlainString(NSObject* text) {
  // Any other object type gives null, which the helpers below treat as empty text.
  if (auto* attributed = dynamic_cast<NSAttributedString*>(text)) return attributed->string();
  return dynamic_cast<NSString*>(text);
}

std::string Utf8Of(const NSString* text) {
  // Null text, or a string with no UTF-8 form, becomes an empty string.
  const char* utf8 = text ? text->UTF8String() : nullptr;
  return utf8 ? std::string(utf8) : std::string();
}

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

uint32_t ColorComponent(CGFloat value) {
  // Maps 0..1 to 0..255 with rounding and clamps the result: 0.5 gives 128, and 1.2 gives 306,
  // clamped to 255.
  const long v = lroundf(static_cast<float>(value) * 255.0f);
  return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The keypad's Clear key types nothing.
bool IsKeypadClear(const CefKeyEvent& event) {
  return (event.modifiers & EVENTFLAG_IS_KEY_PAD) && event.native_key_code == 71;
}

}  // namespace

CefRange InvalidCefRange() {
  // Both ends take the largest 32-bit value. The conversion and composition code compare against
  // this range to mean "no range".
  return CefRange(static_cast<int>(UINT32_MAX), static_cast<int>(UINT32_MAX));
}

CefRange CefRangeFromNSRange(NSRange range) {
  // Kept to 32 bits as the engine's range is; "not found" is no range at
  // all rather than one that wraps around.
  if (range.location == static_cast<NSUInteger>(NSNotFound)) return InvalidCefRange();
  // Location 3 with length 2 becomes (3, 5). Ends are cut to 32 bits.
  return CefRange(static_cast<int>(static_cast<uint32_t>(range.location)),
                  static_cast<int>(static_cast<uint32_t>(range.location + range.length)));
}

uint32_t UnderlineColorARGB(const NSColor* color) {
  // The colour is read in device RGB. A null colour or a failed conversion gives opaque black, and
  // opaque red gives 0xFFFF0000.
  NSPtr<NSColor> device = color ? color->colorUsingColorSpaceName(NSDeviceRGBColorSpace) : nullptr;
  if (!device) return kOpaqueBlack;
  CGFloat red = 0, green = 0, blue = 0, alpha = 1;
  device->getRed(&red, &green, &blue, &alpha);
  return (ColorComponent(alpha) << 24) | (ColorComponent(red) << 16) |
         (ColorComponent(green) << 8) | ColorComponent(blue);
}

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
  // After detaching, host() returns null, so every call that would reach the page does nothing.
  browser_ = nullptr;
  source_ = nullptr;
}

scoped_refptr<CefBrowser> CefTextInputClientOSRMac::browser() {
  if (source_) {
    // A source that returns null falls back to the stored browser.
    if (scoped_refptr<CefBrowser> current = source_()) return current;
  }
  return browser_;
}

CefRefPtr<CefBrowserHost> CefTextInputClientOSRMac::host() {
  scoped_refptr<CefBrowser> target = browser();
  return target ? target->GetHost() : nullptr;
}

// ---- A key press --------------------------------------------------------------------

void CefTextInputClientOSRMac::HandleKeyEventBeforeTextInputClient(NSEvent*) {
  // Saves whether a composition was active before this key, so the After step can tell when this
  // key ended one.
  oldHasMarkedText_ = hasMarkedText_;
  // While this flag is set, insertText, setMarkedText and unmarkText record their effect instead
  // of sending it.
  handlingKeyDown_ = YES;
  textToBeInserted_.clear();
  markedText_.clear();
  underlines_.clear();
  setMarkedTextReplacementRange_ = InvalidCefRange();
  unmarkTextCalled_ = NO;
}

void CefTextInputClientOSRMac::HandleKeyEventAfterTextInputClient(CefKeyEvent keyEvent) {
  handlingKeyDown_ = NO;
  CefRefPtr<CefBrowserHost> target = host();
  // A composition active before or after the key makes any inserted text a commit rather than
  // typing.
  const bool composing = hasMarkedText_ || oldHasMarkedText_;

  // Plain typing: the key's own events carry its character.
  if (!composing && textToBeInserted_.size() <= 1) {
    if (target) {
      keyEvent.type = KEYEVENT_KEYDOWN;
      target->SendKeyEvent(keyEvent);
    }
    // Sends only the key-down, then skips the character event and the commit and composition
    // steps.
    if (IsKeypadClear(keyEvent)) {
      setMarkedTextReplacementRange_ = InvalidCefRange();
      return;
    }
    if (target) {
      keyEvent.type = KEYEVENT_CHAR;
      target->SendKeyEvent(keyEvent);
    }
  }

  // More than one byte of text, or any text around a composition, is the
  // input method's commit.
  const size_t threshold = composing ? 0 : 1;
  if (textToBeInserted_.size() > threshold) {
    if (target) target->ImeCommitText(CefString(textToBeInserted_), InvalidCefRange(), 0);
    textToBeInserted_.clear();
  }

  // When the composition continues, the recorded marked text is sent; empty marked text sends
  // nothing.
  if (hasMarkedText_) {
    if (!markedText_.empty() && target) {
      target->ImeSetComposition(markedText_, underlines_, setMarkedTextReplacementRange_,
                                CefRangeFromNSRange(selectedRange_));
    }
  } else if (oldHasMarkedText_ && target) {
    // An unmarkText during the key finishes the composition, keeping its text; otherwise the
    // composition ended some other way and is cancelled.
    if (unmarkTextCalled_)
      target->ImeFinishComposingText(false);
    else
      target->ImeCancelComposition();
  }
  // Reset so that a replacement range recorded for this key does not carry over to the next one.
  setMarkedTextReplacementRange_ = InvalidCefRange();
}

void CefTextInputClientOSRMac::ChangeCompositionRange(CefRange range,
                                                      const std::vector<CefRect>& bounds) {
  // Compared as unsigned 32-bit values. (2, 5) gives the marked range {2, 3}, while (5, 2) gives
  // the invalid range and NSNotFound.
  const uint32_t from = static_cast<uint32_t>(range.from);
  const uint32_t to = static_cast<uint32_t>(range.to);
  // A range that ends before it starts is no range: the invalid one, which
  // the input method reads as "not found" rather than as a huge length.
  if (to < from || range == InvalidCefRange()) {
    composition_range_ = InvalidCefRange();
    markedRange_ = NSMakeRange(static_cast<NSUInteger>(NSNotFound), 0);
  } else {
    composition_range_ = range;
    markedRange_ = NSMakeRange(from, to - from);
  }
  // Bounds are stored even for an invalid range, and firstViewRectForCharacterRange indexes them
  // per character.
  composition_bounds_ = bounds;
}

// ---- NSTextInputClient -----------------------------------------------------------------

void CefTextInputClientOSRMac::insertText(NSObject* string, NSRange replacementRange) {
  const NSString* text = PlainString(string);
  // Several insertText calls within one key are appended into a single commit. Outside a key
  // press, the text is committed at once with its replacement range.
  if (handlingKeyDown_) {
    textToBeInserted_ += Utf8Of(text);
  } else if (CefRefPtr<CefBrowserHost> target = host()) {
    target->ImeCommitText(CefString(Utf8Of(text)), CefRangeFromNSRange(replacementRange), 0);
  }
  // Any insertion ends the composition.
  hasMarkedText_ = NO;
}

void CefTextInputClientOSRMac::doCommandBySelector(SEL) {
  // Commands (a new line, a deletion) reach the page as the key events of
  // the key press.
}

void CefTextInputClientOSRMac::setMarkedText(NSObject* string, NSRange selectedRange,
                                             NSRange replacementRange) {
  const NSString* text = PlainString(string);
  const NSUInteger length = text ? text->length() : 0;
  // Length is counted in UTF-16 units, so a composition exists only while that count is positive.
  selectedRange_ = selectedRange;
  markedText_ = Utf8Of(text);
  hasMarkedText_ = static_cast<int32_t>(length) > 0;

  underlines_.clear();
  if (auto* attributed = dynamic_cast<NSAttributedString*>(string)) {
    NSUInteger i = 0;
    // Walks the attribute runs, and each run that carries an underline style becomes one CEF
    // underline. "abcd" with style 1 on 0..2 and style 2 on 2..4 gives a thin (0, 2) and a thick
    // (2, 4) underline.
    while (i < length) {
      NSRange run{0, 0};
      NSAttributeDictionary attributes =
          attributed->attributesAtIndex(i, &run, NSMakeRange(i, length - i));
      // A run that does not move on would walk forever.
      if (run.length == 0) break;
      auto style = attributes.find(NSUnderlineStyleAttributeName);
      // Any style value that is present makes an underline. Only a number above 1 makes it thick.
      if (style != attributes.end() && style->second) {
        CefCompositionUnderline line;
        line.range = CefRange(static_cast<int>(run.location),
                              static_cast<int>(run.location + run.length));
        auto color = attributes.find(NSUnderlineColorAttributeName);
        line.color = color != attributes.end()
                         ? UnderlineColorARGB(dynamic_cast<NSColor*>(color->second.get()))
                         : kOpaqueBlack;
        line.background_color = 0;
        auto* number = dynamic_cast<NSNumber*>(style->second.get());
        line.thick = number && number->intValue() > 1 ? 1 : 0;
        underlines_.push_back(line);
      }
      // Continues from the end of the run that attributesAtIndex reported, which the limit range
      // keeps within the string.
      i = run.location + run.length;
    }
  } else {
    // Plain strings get a single black underline across the whole text; empty text gets the range
    // (0, 0).
    CefCompositionUnderline line;
    line.range = CefRange(0, static_cast<int>(length));
    line.color = kOpaqueBlack;
    underlines_.push_back(line);
  }

  if (handlingKeyDown_) {
    // The text, underlines and selection are already in fields, so only the replacement range
    // needs saving for the After step.
    setMarkedTextReplacementRange_ = CefRangeFromNSRange(replacementRange);
  } else if (CefRefPtr<CefBrowserHost> target = host()) {
    target->ImeSetComposition(markedText_, underlines_, CefRangeFromNSRange(replacementRange),
                              CefRangeFromNSRange(selectedRange));
  }
}

void CefTextInputClientOSRMac::unmarkText() {
  hasMarkedText_ = NO;
  markedText_.clear();
  underlines_.clear();
  // During a key press, the After step finishes the composition from the unmarkTextCalled_ flag.
  if (handlingKeyDown_) {
    unmarkTextCalled_ = YES;
  } else if (CefRefPtr<CefBrowserHost> target = host()) {
    target->ImeFinishComposingText(false);
  }
}

void CefTextInputClientOSRMac::cancelComposition() {
  // Only an active composition is abandoned with the input manager. The host is not told.
  if (!hasMarkedText_) return;
  if (NSInputManager* manager = NSInputManager::currentInputManager())
    manager->markedTextAbandoned(this);
  hasMarkedText_ = NO;
}

NSRange CefTextInputClientOSRMac::selectedRange() {
  // An empty or not-found selection is reported as {NSNotFound, 0}.
  if (selectedRange_.location == static_cast<NSUInteger>(NSNotFound) ||
      selectedRange_.length == 0)
    return NSMakeRange(static_cast<NSUInteger>(NSNotFound), 0);
  return selectedRange_;
}

NSRange CefTextInputClientOSRMac::markedRange() {
  // The stored marked range is reported only while marked text exists.
  return hasMarkedText_ ? markedRange_ : NSMakeRange(static_cast<NSUInteger>(NSNotFound), 0);
}

BOOL CefTextInputClientOSRMac::hasMarkedText() { return hasMarkedText_; }

NSPtr<NSAttributedString> CefTextInputClientOSRMac::attributedSubstringForProposedRange(
    NSRange, NSRangePointer) {
  // No page text is offered to the input method.
  return nullptr;
}

std::vector<NSAttributedStringKey> CefTextInputClientOSRMac::validAttributesForMarkedText() {
  // Filled on the first call; each call returns a copy.
  if (validAttributesForMarkedText_.empty()) {
    validAttributesForMarkedText_ = {NSUnderlineStyleAttributeName, NSUnderlineColorAttributeName,
                                     NSMarkedClauseSegmentAttributeName,
                                     NSTextInputReplacementRangeAttributeName};
  }
  return validAttributesForMarkedText_;
}

NSRect CefTextInputClientOSRMac::firstViewRectForCharacterRange(NSRange range,
                                                                NSRangePointer actualRange) {
  // A not-found range stands for the start of the marked text. Indexes at or past the marked
  // range's start become relative to it: a marked range of {10, 4} with location 12 reads
  // composition_bounds_[2].
  NSUInteger index = range.location == static_cast<NSUInteger>(NSNotFound)
                         ? markedRange_.location
                         : range.location;
  if (index >= markedRange_.location) index -= markedRange_.location;
  // The reported actual range uses the relative index with the requested length.
  if (actualRange) *actualRange = NSMakeRange(index, range.length);
  // Without a bound for the character the candidate window goes to the
  // view's origin.
  NSRect rect = NSZeroRect;
  // An index beyond the known bounds leaves the zero rect.
  if (index < composition_bounds_.size()) {
    const CefRect& bound = composition_bounds_[index];
    rect = NSMakeRect(bound.x, bound.y, bound.width, bound.height);
  }
  return rect;
}

NSRect CefTextInputClientOSRMac::screenRectFromViewRect(NSRect rect) {
  int screenX = 0;
  int screenY = 0;
  scoped_refptr<CefBrowser> target = browser();
  CefRefPtr<CefBrowserHost> targetHost = target ? target->GetHost() : nullptr;
  CefRefPtr<CefClient> client = targetHost ? targetHost->GetClient() : nullptr;
  CefRefPtr<CefRenderHandler> handler = client ? client->GetRenderHandler() : nullptr;
  // A missing browser, host, client or render handler, or a refused conversion, leaves the origin
  // at (0, 0). The size is always kept.
  if (!handler ||
      !handler->GetScreenPoint(target, static_cast<int>(rect.origin.x),
                               static_cast<int>(rect.origin.y), screenX, screenY)) {
    screenX = 0;
    screenY = 0;
  }
  return NSMakeRect(screenX, screenY, rect.size.width, rect.size.height);
}

NSRect CefTextInputClientOSRMac::firstRectForCharacterRange(NSRange range,
                                                            NSRangePointer actualRange) {
  NSRect rect = screenRectFromViewRect(firstViewRectForCharacterRange(range, actualRange));
  // Below the character: the candidate window opens under the text.
  if (rect.origin.y >= rect.size.height)
    rect.origin.y -= rect.size.height;
  else
    rect.origin.y = 0;
  return rect;
}

NSUInteger CefTextInputClientOSRMac::characterIndexForPoint(NSPoint) {
  // No point is ever mapped to a character index.
  return static_cast<NSUInteger>(NSNotFound);
}

}  // namespace pontis
