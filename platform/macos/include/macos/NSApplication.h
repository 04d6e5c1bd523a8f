// The application object, its Dock tile, and the running-application handle.
// Main thread only, except NSBeep.
#pragma once

#include <string>
#include <vector>

#include "macos/NSObject.h"
#include "macos/NSResponder.h"
#include "macos/NSWindow.h"

class NSEvent;
class NSImage;
class NSString;
class NSView;

typedef NSInteger NSApplicationActivationPolicy;
enum : NSApplicationActivationPolicy {
  NSApplicationActivationPolicyRegular = 0,
  NSApplicationActivationPolicyAccessory = 1,
  NSApplicationActivationPolicyProhibited = 2,
};

typedef NSUInteger NSApplicationActivationOptions;
enum : NSApplicationActivationOptions {
  NSApplicationActivateAllWindows = 1 << 0,
  NSApplicationActivateIgnoringOtherApps = 1 << 1,
};

// The alert sound: counted for macos_test::BeepCount(). Safe from any thread.
void NSBeep();

// The picture in the Dock. Owned by the application.
class NSDockTile : public NSObject {
 public:
  // 128 by 128 points.
  NSSize size() const;
  // Retained; nil by default (the application icon shows). The view is
  // given the tile's bounds as its frame.
  NSView* contentView() const;
  void setContentView(NSView* view);
  // Draws the content view (NSView::display), as the Dock shows it;
  // counted for macos_test::DockTileDisplayCount().
  void display();
  // nil by default; setting nil or empty text removes the badge.
  NSString* badgeLabel() const;
  void setBadgeLabel(const NSString* label);
  void setBadgeLabel(const std::string& label);
  BOOL showsApplicationBadge() const;
  void setShowsApplicationBadge(BOOL flag);

 protected:
  NSDockTile();
  ~NSDockTile() override;

 private:
  friend class NSApplication;
  friend struct NSDockTileAccess;

  NSView* contentView_ = nullptr;  // retained
  NSString* badgeLabel_ = nullptr;  // retained
  BOOL showsBadge_ = YES;
};

class NSApplication : public NSResponder {
 public:
  // Made when the library loads and never freed. NSApp stands for it.
  static NSApplication* sharedApplication();

  // Regular by default. Always YES.
  NSApplicationActivationPolicy activationPolicy() const;
  BOOL setActivationPolicy(NSApplicationActivationPolicy policy);

  // The application becomes active (and not hidden); each call is counted for
  // macos_test::ActivationCount(). Inactive by default.
  void activateIgnoringOtherApps(BOOL flag);
  void deactivate();
  BOOL isActive() const;
  // While hidden, no window is visible and the application is inactive.
  void hide(NSObject* sender);
  void unhide(NSObject* sender);
  void unhideWithoutActivation();
  BOOL isHidden() const;

  // Weak: nil when there is none.
  NSWindow* keyWindow() const;

  // Target-action: the object that receives |action| — |target| when it
  // responds to it; for a nil target the first of the key window's
  // responder chain (from its first responder), the key window, and the
  // application that responds — or nil.
  NSObject* targetForAction(SEL action, NSObject* target, NSObject* sender) const;
  // Sends |action| with |sender| to that object; NO when there is none.
  BOOL sendAction(SEL action, NSObject* target, NSObject* sender);
  NSWindow* mainWindow() const;
  // Every live window: those ordered in first, front to back (by level, and
  // within a level as the ordering calls left them; miniaturized windows keep
  // their place), then the others in the order they were made. The list does
  // not retain them.
  std::vector<NSWindow*> windows() const;
  // Only the ordered-in windows, front to back.
  std::vector<NSWindow*> orderedWindows() const;
  NSWindow* windowWithWindowNumber(NSInteger windowNumber) const;

  // The older sheet interface. With a window: the sheet comes down on it as
  // with NSWindow::beginSheet (no completion handler; the delegate and the
  // selector are recorded, not called). With a nil window the sheet is shown
  // on its own (makeKeyAndOrderFront). Each call is recorded for
  // macos_test::SheetRecords().
  void beginSheet(NSWindow* sheet, NSWindow* docWindow, NSObject* modalDelegate,
                  SEL didEndSelector, void* contextInfo);
  // Ends the sheet's session and detaches it from its window (which gets
  // windowDidEndSheet) but, as Cocoa documents for this method, leaves the
  // sheet on screen: order it out yourself. Recorded with the return code
  // (NSRunStoppedResponse for the one-argument form).
  void endSheet(NSWindow* sheet);
  void endSheet(NSWindow* sheet, NSInteger returnCode);

  // Does not block: shows the window (makeKeyAndOrderFront), records the
  // session and answers NSModalResponseContinue at once. stopModal,
  // stopModalWithCode and abortModal end the recorded session.
  NSModalResponse runModalForWindow(NSWindow* window);
  void stopModal();
  void stopModalWithCode(NSModalResponse code);
  void abortModal();
  // The window of the open modal session, or nil. Weak.
  NSWindow* modalWindow() const;

  // Recorded (macos_test::TerminateCount()); the process goes on.
  void terminate(NSObject* sender);

  // Owned by the application.
  NSDockTile* dockTile() const;
  // Retained; nil by default.
  void setApplicationIconImage(NSImage* image);
  NSImage* applicationIconImage() const;

  // The event being delivered by sendEvent, or nil.
  NSEvent* currentEvent() const;
  // Runs the local monitors (NSEvent), then hands what they let through to
  // its window's sendEvent: the event's window; for key events without one,
  // the key window; for mouse events without one, the front-most visible
  // window under NSEvent::mouseLocation. Mouse events do not reach a window
  // that ignores mouse events.
  virtual void sendEvent(NSEvent* event);
  // Queued (retained); macos_test::DispatchPostedEvents() delivers the queue
  // through sendEvent. atStart puts the event first.
  void postEvent(NSEvent* event, BOOL atStart);

 protected:
  NSApplication();
  ~NSApplication() override;

 private:
  friend struct NSApplicationAccess;

  NSApplicationActivationPolicy policy_ = NSApplicationActivationPolicyRegular;
  BOOL active_ = NO;
  BOOL hidden_ = NO;
  NSDockTile* dockTile_ = nullptr;  // retained
  NSImage* iconImage_ = nullptr;    // retained
  NSEvent* currentEvent_ = nullptr;  // not retained; set while sendEvent runs
  std::vector<NSEvent*> posted_;     // retained
  NSWindow* modalWindow_ = nullptr;  // not retained
};

// Cocoa's global NSApp: the shared application.
#define NSApp (NSApplication::sharedApplication())

class NSRunningApplication : public NSObject {
 public:
  // One per process, made when the library loads, never freed.
  static NSRunningApplication* currentApplication();
  // Activates NSApp (without counting it as activateIgnoringOtherApps) and
  // records the options for macos_test::RunningApplicationActivations().
  // Always YES.
  BOOL activateWithOptions(NSApplicationActivationOptions options);
  BOOL isActive() const;
  BOOL hide();
  BOOL unhide();
  int processIdentifier() const;

 protected:
  NSRunningApplication();
  ~NSRunningApplication() override;
};
