// Text input: the protocol a view implements to receive typed and composed
// text, and the context that feeds it. Main thread only.
#pragma once

#include <vector>

#include "macos/NSAttributedString.h"
#include "macos/NSGeometry.h"
#include "macos/NSObject.h"
#include "macos/NSRange.h"

class NSEvent;

// Cocoa's NSTextInputClient protocol. Text arguments are `id` in Cocoa: an
// NSString or an NSAttributedString (use dynamic_cast to tell). A replacement
// range with location NSNotFound means "the marked text, or the selection".
class NSTextInputClient {
 public:
  virtual ~NSTextInputClient();

  virtual void insertText(NSObject* string, NSRange replacementRange) = 0;
  virtual void doCommandBySelector(SEL selector) = 0;
  virtual void setMarkedText(NSObject* string, NSRange selectedRange,
                             NSRange replacementRange) = 0;
  virtual void unmarkText() = 0;
  virtual NSRange selectedRange() = 0;
  virtual NSRange markedRange() = 0;
  virtual BOOL hasMarkedText() = 0;
  // nil when there is no such text.
  virtual NSPtr<NSAttributedString> attributedSubstringForProposedRange(
      NSRange range, NSRangePointer actualRange) = 0;
  virtual std::vector<NSAttributedStringKey> validAttributesForMarkedText() = 0;
  // Screen coordinates.
  virtual NSRect firstRectForCharacterRange(NSRange range, NSRangePointer actualRange) = 0;
  virtual NSUInteger characterIndexForPoint(NSPoint point) = 0;
};

// What the context does is recorded for macos_test::TextInputCalls(): the
// method name ("activate", "deactivate", "discardMarkedText",
// "invalidateCharacterCoordinates", "handleEvent") with the context.
class NSTextInputContext : public NSObject {
 public:
  static NSTextInputContext* alloc();
  // The client is not retained; it must outlive the context's use.
  NSTextInputContext* initWithClient(NSTextInputClient* client);

  // The input context of the key window's first responder (a view's
  // inputContext()), or nil: there is none without a key window, when the
  // first responder is the window, or when the view has no context. Unlike
  // Objective-C, calling a method on nil crashes: check first.
  static NSTextInputContext* currentInputContext();

  NSTextInputClient* client() const;

  void activate();
  void deactivate();
  void discardMarkedText();
  void invalidateCharacterCoordinates();
  // Runs the input method on a key-down event, which calls the client:
  // macos_test::SetInputMethod installs a scripted one. The built-in method
  // turns Return, Tab, Delete, Forward Delete, Escape and the arrow keys
  // (key codes 36, 76, 48, 51, 117, 53, 123-126) into doCommandBySelector
  // (insertNewline:, insertTab:, deleteBackward:, deleteForward:,
  // cancelOperation:, moveLeft:, moveRight:, moveDown:, moveUp:), and other
  // keys without Command or Control whose characters are printable into
  // insertText with the characters and the range {NSNotFound, 0}. Answers
  // whether the event was used; other event types answer NO.
  BOOL handleEvent(NSEvent* event);

 protected:
  NSTextInputContext();
  ~NSTextInputContext() override;

 private:
  NSTextInputClient* client_ = nullptr;
};

// The older input manager, which a client tells that it gave up its marked
// text. Recorded for macos_test::TextInputCalls() as "markedTextAbandoned"
// (with a null context). Main thread only.
class NSInputManager : public NSObject {
 public:
  // The input manager of the application; made on first use and kept.
  static NSInputManager* currentInputManager();
  void markedTextAbandoned(NSObject* client);

 protected:
  NSInputManager();
  ~NSInputManager() override;
};
