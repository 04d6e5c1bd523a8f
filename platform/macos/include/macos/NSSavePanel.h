// The save panel, and (NSOpenPanel.h) the open panel built on it. Main
// thread only, as in Cocoa.
//
// Nobody sees these panels: a running panel waits until macos_test completes
// it, as a user would by choosing items and pressing a button, or until ok()
// or cancel() is called.
//
// Running a panel:
//  - beginSheetModalForWindow(window, handler) puts the panel on the window
//    as its sheet (NSWindow::beginSheet: the window retains it as
//    attachedSheet; the panel is ordered in and made key). When the window
//    already has a sheet, the panel waits (open but not attached) and comes
//    down when the panel before it on that window completes, so sheets on one
//    window queue as in Cocoa. A nil window runs the panel on its own, as
//    beginWithCompletionHandler does.
//  - beginWithCompletionHandler(handler) shows the panel on its own
//    (makeKeyAndOrderFront).
//  - Both return at once. From then until it completes the panel is open:
//    macos_test::OpenPanels lists it, and the layer holds a reference to it
//    (and so to the handler and what the handler captured); the caller may
//    drop its own. Beginning a panel that is open already does nothing: the
//    new handler is dropped without running.
//  - runModal() never blocks: it answers at once with the response (and
//    chosen items) queued by macos_test::QueueModalResponse, or
//    NSModalResponseCancel when none is queued.
//
// Completing (macos_test::CompletePanel, ok, cancel): the chosen items become
// URL/URLs (none unless the response is NSModalResponseOK); after an OK the
// directory is the first item's folder and a save panel's name field holds
// its name. A sheet then ends on its window (ordered out, detached,
// windowDidEndSheet to the window's delegate); a panel on its own is ordered
// out. Then the handler runs, once, with the response, on the calling
// thread; then the layer lets go of the handler and of the panel. A
// completed panel may be run again.
//
// Ending the sheet from outside (NSWindow::endSheet or NSApp->endSheet on the
// panel) completes the panel with that return code and no chosen items.
//
// When the window a sheet was begun on ends before the panel completes
// (its last owner releases it), the panel stays open, no longer attached,
// and can still be completed: the handler runs as usual and nothing touches
// the ended window. Closing a window that somebody still retains leaves the
// sheet attached to it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "macos/NSPanel.h"

class NSString;
class NSURL;
struct NSSavePanelAccess;

// The older names of the panel responses.
enum : NSModalResponse {
  NSFileHandlingPanelOKButton = NSModalResponseOK,
  NSFileHandlingPanelCancelButton = NSModalResponseCancel,
  NSOKButton = NSModalResponseOK,
  NSCancelButton = NSModalResponseCancel,
};

class NSSavePanel : public NSPanel {
 public:
  static NSSavePanel* alloc();
  // A titled, closable, resizable panel of 520 by 360 points; not released
  // when closed (its owners hold it).
  NSSavePanel* init();
  static NSPtr<NSSavePanel> savePanel();

  // The title is NSWindow's (title/setTitle), empty by default.

  // Each text getter is never nil. message: empty by default; prompt (the
  // default button): "Save" ("Open" for an open panel); nameFieldLabel:
  // "Save As:"; nameFieldStringValue: empty. A nil argument counts as empty.
  NSString* message() const;
  void setMessage(const NSString* message);
  void setMessage(const std::string& message);
  NSString* prompt() const;
  void setPrompt(const NSString* prompt);
  void setPrompt(const std::string& prompt);
  NSString* nameFieldLabel() const;
  void setNameFieldLabel(const NSString* label);
  void setNameFieldLabel(const std::string& label);
  NSString* nameFieldStringValue() const;
  void setNameFieldStringValue(const NSString* value);
  void setNameFieldStringValue(const std::string& value);

  // The folder shown; retained. nil by default (the system chooses).
  NSURL* directoryURL() const;
  void setDirectoryURL(NSURL* url);

  // File name extensions without the dot (e.g. "png"); empty allows every
  // type. Kept as given, in order, empty entries included.
  std::vector<std::string> allowedFileTypes() const;
  void setAllowedFileTypes(const std::vector<std::string>& types);
  void setAllowedFileTypes(const std::vector<NSPtr<NSString>>& types);
  void setAllowedFileTypes(const std::vector<NSString*>& types);
  // NO by default.
  BOOL allowsOtherFileTypes() const;
  void setAllowsOtherFileTypes(BOOL flag);

  // YES by default for a save panel, NO for an open panel.
  BOOL canCreateDirectories() const;
  void setCanCreateDirectories(BOOL flag);
  // NO by default.
  BOOL showsHiddenFiles() const;
  void setShowsHiddenFiles(BOOL flag);
  // Cocoa's property extensionHidden (getter isExtensionHidden). NO.
  BOOL isExtensionHidden() const;
  BOOL extensionHidden() const { return isExtensionHidden(); }
  void setExtensionHidden(BOOL flag);
  // NO by default.
  BOOL canSelectHiddenExtension() const;
  void setCanSelectHiddenExtension(BOOL flag);

  // The chosen item (an open panel's first one); nil until a panel completes
  // with OK. Owned by the panel: valid until it runs again or ends.
  NSURL* URL() const;

  NSModalResponse runModal();
  void beginSheetModalForWindow(NSWindow* window,
                                std::function<void(NSModalResponse)> completionHandler);
  void beginWithCompletionHandler(std::function<void(NSModalResponse)> completionHandler);
  // The panel's buttons: complete an open panel with NSModalResponseOK or
  // NSModalResponseCancel; nothing when it is not open. ok chooses what the
  // panel shows: for a save panel the name field in directoryURL (or in the
  // current folder), for an open panel that can choose folders the
  // directoryURL itself (as pressing the button with nothing selected does),
  // for any other panel nothing.
  void ok(NSObject* sender);
  void cancel(NSObject* sender);

  // The panel runs: begun and not completed yet.
  BOOL isPanelOpen() const;

 protected:
  NSSavePanel();
  ~NSSavePanel() override;
  void dealloc() override;

  // For NSOpenPanel: its prompt and defaults, and what ok() chooses.
  void setDefaults(const std::string& prompt, BOOL canCreateDirectories);
  virtual std::vector<std::string> currentChoice() const;
  // How many items the user can choose: 1 for a save panel.
  virtual size_t maxChoices() const;

  std::vector<NSURL*> chosen_;  // retained; the completed choice

 private:
  friend struct NSSavePanelAccess;
  enum class Run { kSheet, kWindow, kModal };

  void begin(NSWindow* window, std::function<void(NSModalResponse)> handler);
  void setChosen(const std::vector<std::string>& paths);
  // Closes an open panel and runs its handler; NO when not open or when
  // the paths do not fit the panel.
  BOOL complete(NSModalResponse response, const std::vector<std::string>& paths);
  void attachSheet(NSWindow* window);

  NSString* message_ = nullptr;         // retained
  NSString* prompt_ = nullptr;          // retained
  NSString* nameFieldLabel_ = nullptr;  // retained
  NSString* nameField_ = nullptr;       // retained
  NSURL* directoryURL_ = nullptr;       // retained
  std::vector<std::string> allowedFileTypes_;
  BOOL allowsOtherFileTypes_ = NO;
  BOOL canCreateDirectories_ = YES;
  BOOL showsHiddenFiles_ = NO;
  BOOL extensionHidden_ = NO;
  BOOL canSelectHiddenExtension_ = NO;

  BOOL open_ = NO;
  Run run_ = Run::kWindow;
  std::function<void(NSModalResponse)> handler_;
  NSInteger sheetWindowNumber_ = 0;  // weak: looked up by number
  BOOL wasAttached_ = NO;
  unsigned long runId_ = 0;
};
