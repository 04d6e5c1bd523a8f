/*
 * Implements the shared application object, its dock tile and the running-application view of the
 * same process, mostly as recorded state rather than system calls. Activations, terminations, dock
 * tile displays, sheets and modal sessions go into one process-wide Record under RecordMutex so
 * that macos_test can read them back, while beeps are counted atomically apart from it. sendEvent
 * runs the local monitors and then picks a target window: the event's own, the key window for
 * keyboard events, or the frontmost visible window under the pointer for mouse events. Posted
 * events wait in a retained queue until macos_test::DispatchPostedEvents feeds them through
 * sendEvent, and ResetApplication restores the defaults and clears the record.
 */
#include "macos/NSApplication.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Internal.h"
#include "macos/NSEvent.h"
#include "macos/NSImage.h"
#include "macos/NSString.h"
#include "macos/NSView.h"
#include "macos/Testing.h"

namespace {

// What the program asked of the application, for macos_test.
struct Record {
  long activations = 0;
  // One entry per NSRunningApplication::activateWithOptions call, in call order, kept apart from
  // activations, which only activateIgnoringOtherApps counts.
  std::vector<NSApplicationActivationOptions> runningActivations;
  long terminations = 0;
  long dockTileDisplays = 0;
  // beginSheet appends an entry even for a nil sheet; endSheet marks the latest unended entry of
  // the same sheet.
  std::vector<macos_test::SheetRecord> sheets;
  // runModalForWindow appends an entry; stopModalWithCode marks the latest unended entry, whatever
  // its window.
  std::vector<macos_test::ModalRecord> modals;
};

// Built on first call, so it is ready whatever the order of static initialisation; it guards every
// access to Rec().
std::mutex& RecordMutex() {
  static std::mutex mutex;
  return mutex;
}

Record& Rec() {
  // Allocated once and never deleted, so calls made while the process exits still find a live
  // record.
  static Record* record = new Record();
  return *record;
}

// Incremented with relaxed ordering outside RecordMutex; only the total is ever read.
std::atomic<long> g_beeps{0};

}  // namespace

void NSBeep() { g_beeps.fetch_add(1, std::memory_order_relaxed); }

// --- NSDockTile ------------------------------------------------------------------

NSDockTile::NSDockTile() = default;
NSDockTile::~NSDockTile() = default;

// A fixed 128 by 128 points, whatever the content view.
NSSize NSDockTile::size() const { return NSMakeSize(128, 128); }
NSView* NSDockTile::contentView() const { return contentView_; }

// The new view is retained before the old one is released, so setting the same view again cannot
// free it in between.
void NSDockTile::setContentView(NSView* view) {
  if (view) view->retain();
  if (contentView_) contentView_->release();
  contentView_ = view;
  // The tile gives its view the whole tile to draw in.
  if (contentView_) contentView_->setFrame(NSMakeRect(0, 0, size().width, size().height));
}

void NSDockTile::display() {
  {
    std::lock_guard<std::mutex> lock(RecordMutex());
    ++Rec().dockTileDisplays;
  }
  // The local reference keeps the view alive through display even if drawing replaces the tile's
  // content view.
  if (NSPtr<NSView> view{contentView_}) view->display();
}

NSString* NSDockTile::badgeLabel() const { return badgeLabel_; }

// A nil or empty label clears the badge; any other label is copied through UTF-8, so the tile
// keeps a string of its own.
void NSDockTile::setBadgeLabel(const NSString* label) {
  NSString* copy = nullptr;
  if (label && label->length() > 0) copy = NSString::alloc()->initWithUTF8String(label->UTF8String());
  if (badgeLabel_) badgeLabel_->release();
  badgeLabel_ = copy;
}

void NSDockTile::setBadgeLabel(const std::string& label) {
  NSPtr<NSString> s = NSString::stringWithUTF8String(label.c_str());
  setBadgeLabel(s.get());
}

BOOL NSDockTile::showsApplicationBadge() const { return showsBadge_; }
void NSDockTile::setShowsApplicationBadge(BOOL flag) { showsBadge_ = flag; }

// Reaches the tile's private members for this file; reset leaves the tile with no view, no label
// and the badge shown.
struct NSDockTileAccess {
  static NSDockTile* make() { return new NSDockTile(); }
  static void reset(NSDockTile* tile) {
    tile->setContentView(nullptr);
    tile->setBadgeLabel(static_cast<const NSString*>(nullptr));
    tile->showsBadge_ = YES;
  }
};

// --- NSApplication -------------------------------------------------------------------

NSApplication::NSApplication() : dockTile_(NSDockTileAccess::make()) {}
NSApplication::~NSApplication() = default;

NSApplication* NSApplication::sharedApplication() {
  // One instance for the process, never destroyed.
  static NSApplication* app = new NSApplication();
  return app;
}

NSApplicationActivationPolicy NSApplication::activationPolicy() const { return policy_; }

BOOL NSApplication::setActivationPolicy(NSApplicationActivationPolicy policy) {
  policy_ = policy;
  return YES;
}

// The flag is ignored; each call counts as a program activation, unlike SetApplicationActive, and
// also unhides.
void NSApplication::activateIgnoringOtherApps(BOOL) {
  {
    std::lock_guard<std::mutex> lock(RecordMutex());
    ++Rec().activations;
  }
  active_ = YES;
  hidden_ = NO;
}

void NSApplication::deactivate() { active_ = NO; }
BOOL NSApplication::isActive() const { return active_; }

void NSApplication::hide(NSObject*) {
  hidden_ = YES;
  active_ = NO;
}

void NSApplication::unhide(NSObject*) {
  hidden_ = NO;
  active_ = YES;
}

void NSApplication::unhideWithoutActivation() { hidden_ = NO; }
BOOL NSApplication::isHidden() const { return hidden_; }

NSWindow* NSApplication::keyWindow() const { return macos_internal::KeyWindow(); }
NSWindow* NSApplication::mainWindow() const { return macos_internal::MainWindow(); }

// With an explicit target only that target is tried. Otherwise the key window's responder chain is
// walked from its first responder up to, but not including, the window, then the window itself,
// and finally the application; nil when none responds. The sender is not used.
NSObject* NSApplication::targetForAction(SEL action, NSObject* target, NSObject*) const {
  if (!action) return nullptr;
  if (target) return target->respondsToSelector(action) ? target : nullptr;
  NSWindow* key = keyWindow();
  if (key) {
    for (NSResponder* r = key->firstResponder(); r && r != key; r = r->nextResponder()) {
      if (r->respondsToSelector(action)) return r;
    }
    if (key->respondsToSelector(action)) return key;
  }
  NSApplication* app = const_cast<NSApplication*>(this);
  return app->respondsToSelector(action) ? app : nullptr;
}

BOOL NSApplication::sendAction(SEL action, NSObject* target, NSObject* sender) {
  NSObject* receiver = targetForAction(action, target, sender);
  if (!receiver) return NO;
  // Holds the receiver across the call, so an action that releases its own target does not free it
  // mid-call.
  NSPtr<NSObject> keep(receiver);
  return receiver->performSelectorWithObject(action, sender);
}
std::vector<NSWindow*> NSApplication::windows() const { return macos_internal::AllWindows(); }
std::vector<NSWindow*> NSApplication::orderedWindows() const {
  return macos_internal::OrderedWindows();
}
NSWindow* NSApplication::windowWithWindowNumber(NSInteger number) const {
  return macos_internal::WindowWithNumber(number);
}

// The call is recorded before any check, so even a nil sheet appears in SheetRecords. With a
// document window the sheet attaches to it; without one it is shown as an ordinary key window.
void NSApplication::beginSheet(NSWindow* sheet, NSWindow* docWindow, NSObject* modalDelegate,
                               SEL didEndSelector, void* contextInfo) {
  {
    std::lock_guard<std::mutex> lock(RecordMutex());
    macos_test::SheetRecord r;
    r.sheet = sheet;
    r.window = docWindow;
    r.modalDelegate = modalDelegate;
    r.didEndSelector = didEndSelector;
    r.contextInfo = contextInfo;
    Rec().sheets.push_back(r);
  }
  if (!sheet) return;
  if (docWindow) {
    docWindow->beginSheetInternal(sheet, nullptr, YES);
  } else {
    sheet->makeKeyAndOrderFront(nullptr);
  }
}

void NSApplication::endSheet(NSWindow* sheet) { endSheet(sheet, NSRunStoppedResponse); }

void NSApplication::endSheet(NSWindow* sheet, NSInteger returnCode) {
  if (!sheet) return;
  {
    std::lock_guard<std::mutex> lock(RecordMutex());
    auto& sheets = Rec().sheets;
    // Searches from the back, so when the same sheet was begun twice the newest open record is the
    // one closed.
    for (auto it = sheets.rbegin(); it != sheets.rend(); ++it) {
      if (it->sheet == sheet && !it->ended) {
        it->ended = YES;
        it->returnCode = returnCode;
        break;
      }
    }
  }
  if (NSWindow* parent = sheet->sheetParent()) {
    // Keeps the parent alive while it detaches the sheet.
    NSPtr<NSWindow> keep(parent);
    parent->endSheetInternal(sheet, returnCode, NO);
  }
}

// Runs no loop: it records the session, remembers the window and returns NSModalResponseContinue
// at once; stopModal or abortModal later close the record.
NSModalResponse NSApplication::runModalForWindow(NSWindow* window) {
  {
    std::lock_guard<std::mutex> lock(RecordMutex());
    macos_test::ModalRecord r;
    r.window = window;
    Rec().modals.push_back(r);
  }
  modalWindow_ = window;
  if (window) window->makeKeyAndOrderFront(nullptr);
  return NSModalResponseContinue;
}

void NSApplication::stopModal() { stopModalWithCode(NSModalResponseStop); }

// Closes the most recent open modal record regardless of its window, then forgets the modal
// window; with no open record only the window is cleared.
void NSApplication::stopModalWithCode(NSModalResponse code) {
  std::lock_guard<std::mutex> lock(RecordMutex());
  auto& modals = Rec().modals;
  for (auto it = modals.rbegin(); it != modals.rend(); ++it) {
    if (!it->ended) {
      it->ended = YES;
      it->code = code;
      break;
    }
  }
  modalWindow_ = nullptr;
}

void NSApplication::abortModal() { stopModalWithCode(NSModalResponseAbort); }

// modalWindow_ is not retained, so it is compared by address against the live windows and never
// dereferenced.
NSWindow* NSApplication::modalWindow() const {
  // Weak: the recorded window may be gone.
  for (NSWindow* w : macos_internal::AllWindows()) {
    if (w == modalWindow_) return w;
  }
  return nullptr;
}

// Only counts the request; the process keeps running.
void NSApplication::terminate(NSObject*) {
  std::lock_guard<std::mutex> lock(RecordMutex());
  ++Rec().terminations;
}

NSDockTile* NSApplication::dockTile() const { return dockTile_; }

void NSApplication::setApplicationIconImage(NSImage* image) {
  if (image) image->retain();
  if (iconImage_) iconImage_->release();
  iconImage_ = image;
}

NSImage* NSApplication::applicationIconImage() const { return iconImage_; }

NSEvent* NSApplication::currentEvent() const { return currentEvent_; }

namespace {

// Mouse events without a window are routed by pointer position, and windows that ignore mouse
// events skip exactly these types.
bool IsMouseType(NSEventType t) {
  switch (t) {
    case NSEventTypeLeftMouseDown:
    case NSEventTypeLeftMouseUp:
    case NSEventTypeRightMouseDown:
    case NSEventTypeRightMouseUp:
    case NSEventTypeMouseMoved:
    case NSEventTypeLeftMouseDragged:
    case NSEventTypeRightMouseDragged:
    case NSEventTypeMouseEntered:
    case NSEventTypeMouseExited:
    case NSEventTypeScrollWheel:
    case NSEventTypeOtherMouseDown:
    case NSEventTypeOtherMouseUp:
    case NSEventTypeOtherMouseDragged:
      return true;
    default:
      return false;
  }
}

}  // namespace

// currentEvent_ points at the event being dispatched and is restored afterwards, so a nested
// sendEvent sees its own event and the outer call gets its event back. Windowless events that are
// neither keyboard nor mouse events reach no window.
void NSApplication::sendEvent(NSEvent* event) {
  NSPtr<NSEvent> e = macos_internal::RunLocalMonitors(event);
  if (!e) return;
  NSEvent* previous = currentEvent_;
  currentEvent_ = e.get();
  NSWindow* target = e->window();
  NSEventType t = e->type();
  if (!target && (t == NSEventTypeKeyDown || t == NSEventTypeKeyUp || t == NSEventTypeFlagsChanged)) {
    target = keyWindow();
  }
  if (!target && IsMouseType(t)) {
    NSPoint m = NSEvent::mouseLocation();
    for (NSWindow* w : orderedWindows()) {
      if (w->isVisible() && NSPointInRect(m, w->frame())) {
        target = w;
        break;
      }
    }
  }
  // A window that ignores mouse events still receives keyboard events.
  if (target && !(IsMouseType(t) && target->ignoresMouseEvents())) {
    NSPtr<NSWindow> keep(target);
    target->sendEvent(e.get());
  }
  currentEvent_ = previous;
}

// The queue owns one reference to each event until takePosted hands it over; atStart puts the
// event ahead of all waiting ones.
void NSApplication::postEvent(NSEvent* event, BOOL atStart) {
  if (!event) return;
  event->retain();
  if (atStart) {
    posted_.insert(posted_.begin(), event);
  } else {
    posted_.push_back(event);
  }
}

struct NSApplicationAccess {
  // Hands the front event and the queue's reference to the caller, who must release it; nil when
  // the queue is empty.
  static NSEvent* takePosted(NSApplication* app) {
    if (app->posted_.empty()) return nullptr;
    NSEvent* e = app->posted_.front();
    app->posted_.erase(app->posted_.begin());
    return e;
  }
  static void reset(NSApplication* app) {
    app->policy_ = NSApplicationActivationPolicyRegular;
    app->active_ = NO;
    app->hidden_ = NO;
    app->modalWindow_ = nullptr;
    app->setApplicationIconImage(nullptr);
    NSDockTileAccess::reset(app->dockTile_);
    // Swapping the queue out first means releasing an event cannot disturb the vector being
    // walked.
    std::vector<NSEvent*> posted;
    posted.swap(app->posted_);
    for (NSEvent* e : posted) e->release();
  }
  // Activation also unhides; deactivation leaves hidden as it was.
  static void setActive(NSApplication* app, bool active) {
    app->active_ = active;
    if (active) app->hidden_ = NO;
  }
  static bool active(const NSApplication* app) { return app->active_; }
  static bool hidden(const NSApplication* app) { return app->hidden_; }
};

void macos_internal::SetApplicationActive(bool active) {
  NSApplicationAccess::setActive(NSApp, active);
}
bool macos_internal::ApplicationActive() { return NSApplicationAccess::active(NSApp); }
bool macos_internal::ApplicationHidden() { return NSApplicationAccess::hidden(NSApp); }

// Resets the shared application, then clears every count and record, beeps included.
void macos_internal::ResetApplication() {
  NSApplicationAccess::reset(NSApp);
  std::lock_guard<std::mutex> lock(RecordMutex());
  Rec() = Record();
  g_beeps.store(0);
}

// --- NSRunningApplication ---------------------------------------------------------------

NSRunningApplication::NSRunningApplication() = default;
NSRunningApplication::~NSRunningApplication() = default;

NSRunningApplication* NSRunningApplication::currentApplication() {
  static NSRunningApplication* app = new NSRunningApplication();
  return app;
}

// Recorded in runningActivations and applied through SetApplicationActive, so ActivationCount does
// not change.
BOOL NSRunningApplication::activateWithOptions(NSApplicationActivationOptions options) {
  {
    std::lock_guard<std::mutex> lock(RecordMutex());
    Rec().runningActivations.push_back(options);
  }
  macos_internal::SetApplicationActive(true);
  return YES;
}

BOOL NSRunningApplication::isActive() const { return NSApp->isActive(); }

BOOL NSRunningApplication::hide() {
  NSApp->hide(nullptr);
  return YES;
}

// Unhides without activating, unlike NSApplication::unhide.
BOOL NSRunningApplication::unhide() {
  NSApp->unhideWithoutActivation();
  return YES;
}

// The real process identifier of this process.
int NSRunningApplication::processIdentifier() const { return static_cast<int>(getpid()); }

// --- Test records -------------------------------------------------------------------------

long macos_test::ActivationCount() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  return Rec().activations;
}

std::vector<NSApplicationActivationOptions> macos_test::RunningApplicationActivations() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  return Rec().runningActivations;
}

long macos_test::TerminateCount() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  return Rec().terminations;
}

long macos_test::BeepCount() { return g_beeps.load(); }

long macos_test::DockTileDisplayCount() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  return Rec().dockTileDisplays;
}

std::vector<macos_test::SheetRecord> macos_test::SheetRecords() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  return Rec().sheets;
}

std::vector<macos_test::ModalRecord> macos_test::ModalRecords() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  return Rec().modals;
}

// Events are taken one at a time rather than from a copy of the queue, so events posted during
// dispatch are sent in the same call; adopt takes over the queue's reference, which is released
// when event goes out of scope.
void macos_test::DispatchPostedEvents() {
  while (NSEvent* e = NSApplicationAccess::takePosted(NSApp)) {
    NSPtr<NSEvent> event = NSPtr<NSEvent>::adopt(e);
    NSApp->sendEvent(event.get());
  }
}
