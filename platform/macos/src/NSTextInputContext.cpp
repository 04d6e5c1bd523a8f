/*
 * Stands in for the system text input machinery. Each context call is appended, with its context,
 * to one shared list guarded by a mutex, for tests to read and clear. handleEvent passes key
 * events to a test-installed input method if one is set, or else to the built-in one. The built-in
 * method turns editing keys into client commands and printable characters into inserted text.
 */
#include "macos/NSTextInputContext.h"

#include <mutex>

#include "Internal.h"
#include "macos/NSApplication.h"
#include "macos/NSEvent.h"
#include "macos/NSString.h"
#include "macos/NSView.h"
#include "macos/Testing.h"

namespace {

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<macos_test::TextInputCall>& Calls() {
  // Allocated once and never freed, so it stays usable while other statics are torn down.
  static auto* calls = new std::vector<macos_test::TextInputCall>();
  return *calls;
}

macos_test::InputMethod& Method() {
  static auto* method = new macos_test::InputMethod();
  return *method;
}

void Record(NSTextInputContext* context, const char* method) {
  std::lock_guard<std::mutex> lock(Mutex());
  Calls().push_back(macos_test::TextInputCall{context, method});
}

// The built-in input method: commands for editing keys, text for the rest.
BOOL BuiltInMethod(NSTextInputContext* context, NSEvent* event) {
  NSTextInputClient* client = context->client();
  if (!client || event->type() != NSEventTypeKeyDown) return NO;
  const char* command = nullptr;
  switch (event->keyCode()) {
    case 36:
    case 76: command = "insertNewline:"; break;
    case 48: command = "insertTab:"; break;
    case 51: command = "deleteBackward:"; break;
    case 117: command = "deleteForward:"; break;
    case 53: command = "cancelOperation:"; break;
    case 123: command = "moveLeft:"; break;
    case 124: command = "moveRight:"; break;
    case 125: command = "moveDown:"; break;
    case 126: command = "moveUp:"; break;
    default: break;
  }
  // Commands are matched by key code before the modifier check, so editing keys work whatever
  // modifiers are held.
  if (command) {
    client->doCommandBySelector(sel_registerName(command));
    return YES;
  }
  // Command and Control chords are left for the caller.
  if (event->modifierFlags() & (NSEventModifierFlagCommand | NSEventModifierFlagControl)) return NO;
  NSString* text = event->characters();
  if (!text || text->length() == 0) return NO;
  unichar first = text->characterAtIndex(0);
  // Control characters, DEL and the 0xF700..0xF8FF private-use range, which appears only as the
  // first unit, are not inserted.
  bool printable = first >= 0x20 && first != 0x7F && !(first >= 0xF700 && first <= 0xF8FF);
  if (!printable) return NO;
  NSPtr<NSString> copy = NSString::stringWithUTF8String(text->UTF8String());
  // NSNotFound as the location tells the client to replace its current selection.
  client->insertText(copy.get(), NSMakeRange(static_cast<NSUInteger>(NSNotFound), 0));
  return YES;
}

}  // namespace

NSTextInputClient::~NSTextInputClient() = default;

NSTextInputContext* NSTextInputContext::alloc() { return new NSTextInputContext(); }
NSTextInputContext::NSTextInputContext() = default;
NSTextInputContext::~NSTextInputContext() = default;

NSTextInputContext* NSTextInputContext::initWithClient(NSTextInputClient* client) {
  client_ = client;
  return this;
}

// The input context of the key window's first responder, or null when there is no key window or
// the responder is not a view.
NSTextInputContext* NSTextInputContext::currentInputContext() {
  NSWindow* key = macos_internal::KeyWindow();
  if (!key) return nullptr;
  auto* view = dynamic_cast<NSView*>(key->firstResponder());
  return view ? view->inputContext() : nullptr;
}

NSTextInputClient* NSTextInputContext::client() const { return client_; }

void NSTextInputContext::activate() { Record(this, "activate"); }
void NSTextInputContext::deactivate() { Record(this, "deactivate"); }
void NSTextInputContext::discardMarkedText() { Record(this, "discardMarkedText"); }
void NSTextInputContext::invalidateCharacterCoordinates() {
  Record(this, "invalidateCharacterCoordinates");
}

BOOL NSTextInputContext::handleEvent(NSEvent* event) {
  Record(this, "handleEvent");
  if (!event) return NO;
  // Keeps the context alive while the input method runs.
  NSPtr<NSTextInputContext> keep(this);
  macos_test::InputMethod method;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    // The method is copied under the lock and called after it is released, since calls that Record
    // again would otherwise deadlock.
    method = Method();
  }
  return method ? method(this, event) : BuiltInMethod(this, event);
}

std::vector<macos_test::TextInputCall> macos_test::TextInputCalls() {
  std::lock_guard<std::mutex> lock(Mutex());
  return Calls();
}

void macos_test::ClearTextInputCalls() {
  std::lock_guard<std::mutex> lock(Mutex());
  Calls().clear();
}

void macos_test::SetInputMethod(InputMethod method) {
  std::lock_guard<std::mutex> lock(Mutex());
  Method() = std::move(method);
}

// Clears the record and removes any test input method, so the built-in one handles events again.
void macos_internal::ResetTextInputRecord() {
  std::lock_guard<std::mutex> lock(Mutex());
  Calls().clear();
  Method() = nullptr;
}

NSInputManager::NSInputManager() = default;
NSInputManager::~NSInputManager() = default;

NSInputManager* NSInputManager::currentInputManager() {
  static NSInputManager* manager = new NSInputManager();
  return manager;
}

// Recorded with a null context, because it belongs to no text input context.
void NSInputManager::markedTextAbandoned(NSObject*) { Record(nullptr, "markedTextAbandoned"); }
