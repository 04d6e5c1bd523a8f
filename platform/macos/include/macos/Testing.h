// Hooks for tests and the test host: what the program asked of the platform,
// and the platform state a user or machine would otherwise supply. Never used
// by the shell itself. Every function here is safe from any thread, except
// those marked "main thread", which act on windows and views as a user would.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "macos/AppKit.h"
#include "macos/Carbon.h"
#include "macos/IOKit.h"

namespace macos_test {

// Puts every setting below back to its default and forgets what was recorded
// (the user defaults the program set are removed too).
// Windows are left alone (close them yourself), and so are open file panels
// (complete them yourself); event monitors are removed; queued modal panel
// answers and the panel history are dropped.
// The application part (activation, policy, Dock tile, modal session) is
// reset too, so call it on the main thread.
void ResetAll();

// --- Objects -----------------------------------------------------------------

// NSObjects alive right now, of every class: compare before and after a piece
// of work to catch leaks (higher) or over-releases (lower, if ASan does not
// stop first). The objects that live for the process (the shared
// application and its Dock tile, the notification center, the running
// application, the standard cursors, the main bundle, the workspace, the
// file manager, the default screen, the standard user defaults, the
// CoreFoundation booleans, the status bar and the general and drag
// pasteboards) are made when the library loads, so they are
// counted from the start; images cached by NSImage::imageNamed and strings
// made by CFSTR are the kinds that appear later and stay.
long LiveObjectCount();

// --- Code signatures -------------------------------------------------------

// The moments of CodeSignatureVerifier::CopySignedFile, once the file's
// signature held, at which a test may act (as another process would) at a
// known point rather than by chance.
enum class SignedCopyStage {
  kCopying,  // one more piece of the file is in the copy
  kCopied,   // the copy is whole and not sealed yet
  kSealRefused,  // the seal was refused while the copy was busy; it is tried again
  kSealed,   // the copy is sealed, and its own check not made yet
};
using SignedCopyObserver = std::function<void(SignedCopyStage stage)>;
// Called on the copying thread; an empty one (the default) is not called.
void SetSignedCopyObserver(SignedCopyObserver observer);

// --- Screens -----------------------------------------------------------------

struct ScreenConfig {
  NSRect frame;
  NSRect visibleFrame;
  CGFloat backingScaleFactor = 1.0;
};

// Geometry of the main screen (created if the list is empty).
void SetMainScreen(NSRect frame, NSRect visibleFrame);
void SetMainScreenBackingScaleFactor(CGFloat scale);
// The whole list, main screen first. Existing screen objects are reused in
// order; screens beyond the new count are released.
void SetScreens(const std::vector<ScreenConfig>& screens);
// Back to the one default screen.
void ResetScreens();

// --- Bundles -----------------------------------------------------------------

// Points the main bundle at another folder (layout as bundleWithPath);
// an empty path goes back to the running executable's bundle.
void SetMainBundlePath(const std::string& bundlePath);
// The bundle and resource folders the main bundle would have for an
// executable at this path (see NSBundle for the layouts).
std::string BundlePathForExecutable(const std::string& executablePath);
std::string ResourcePathForExecutable(const std::string& executablePath);

// --- Locale ------------------------------------------------------------------

void SetPreferredLanguages(const std::vector<std::string>& languages);
// Back to the environment.
void ResetPreferredLanguages();
// Empty goes back to the environment.
void SetCurrentLocaleIdentifier(const std::string& identifier);

// --- Workspace ---------------------------------------------------------------

struct OpenedURL {
  std::string url;               // absoluteString
  std::string bundleIdentifier;  // empty: the default application
  NSWorkspaceLaunchOptions options = 0;
};
std::vector<OpenedURL> OpenedURLs();
void ClearOpenedURLs();

// --- Logging -----------------------------------------------------------------

// The text of each NSLog call (without date, process or trailing newline),
// oldest first. Only the most recent 10000 lines are kept.
std::vector<std::string> LoggedLines();
void ClearLoggedLines();
// Whether NSLog also writes to stderr (default YES).
void SetLogToStderr(BOOL enabled);

// --- Application ---------------------------------------------------------------

// Calls of NSApp->activateIgnoringOtherApps.
long ActivationCount();
// The options of each NSRunningApplication::activateWithOptions call.
std::vector<NSApplicationActivationOptions> RunningApplicationActivations();
long TerminateCount();
long BeepCount();
long DockTileDisplayCount();

// Each NSApp->beginSheet call, oldest first. The pointers are for comparison
// only: the windows may be gone.
struct SheetRecord {
  NSWindow* sheet = nullptr;
  NSWindow* window = nullptr;
  NSObject* modalDelegate = nullptr;
  SEL didEndSelector = nullptr;
  void* contextInfo = nullptr;
  BOOL ended = NO;
  NSInteger returnCode = 0;
};
std::vector<SheetRecord> SheetRecords();

// Each NSApp->runModalForWindow call, oldest first.
struct ModalRecord {
  NSWindow* window = nullptr;
  BOOL ended = NO;
  NSModalResponse code = 0;  // of stopModalWithCode/stopModal/abortModal
};
std::vector<ModalRecord> ModalRecords();

// Times NSWindow::invalidateShadow was called on the window. Main thread.
long ShadowInvalidations(NSWindow* window);

// --- Pointer and keyboard state --------------------------------------------------

// NSEvent::mouseLocation (screen coordinates).
void SetMouseLocation(NSPoint location);
// NSEvent::currentModifierFlags and CGEventSourceFlagsState.
void SetModifierFlags(NSEventModifierFlags flags);
// NSEvent::pressedMouseButtons.
void SetPressedMouseButtons(NSUInteger buttons);

// --- Events ------------------------------------------------------------------------

// Every field of an event. A zero timestamp is replaced by the time since the
// process started. The window is looked up by number when the event is read.
struct EventFields {
  NSEventType type = NSEventTypeLeftMouseDown;
  NSWindow* window = nullptr;
  NSPoint location{};  // in the window (screen coordinates without one)
  NSEventModifierFlags modifierFlags = 0;
  NSTimeInterval timestamp = 0;
  NSInteger clickCount = 1;
  NSInteger buttonNumber = -1;  // -1: from the type
  float pressure = 0;
  std::string characters;
  std::string charactersIgnoringModifiers;
  unsigned short keyCode = 0;
  BOOL isARepeat = NO;
  CGFloat deltaX = 0, deltaY = 0;
  CGFloat scrollingDeltaX = 0, scrollingDeltaY = 0;
  BOOL hasPreciseScrollingDeltas = NO;
  NSEventPhase phase = NSEventPhaseNone;
  NSEventPhase momentumPhase = NSEventPhaseNone;
  NSTrackingArea* trackingArea = nullptr;
};
NSPtr<NSEvent> MakeEvent(const EventFields& fields);
NSPtr<NSEvent> MouseEvent(NSEventType type, NSWindow* window, NSPoint locationInWindow,
                          NSInteger clickCount = 1, NSEventModifierFlags flags = 0);
// charactersIgnoringModifiers defaults to characters.
NSPtr<NSEvent> KeyEvent(NSEventType type, NSWindow* window, unsigned short keyCode,
                        const std::string& characters, NSEventModifierFlags flags = 0,
                        const std::string* charactersIgnoringModifiers = nullptr);
// Precise (trackpad) deltas in points.
NSPtr<NSEvent> ScrollEvent(NSWindow* window, NSPoint locationInWindow, CGFloat scrollingDeltaX,
                           CGFloat scrollingDeltaY, NSEventPhase phase = NSEventPhaseNone,
                           NSEventPhase momentumPhase = NSEventPhaseNone);

// --- Acting as the user (main thread) ------------------------------------------------

// NSApp->sendEvent(event): local monitors first, then the window.
void SendEvent(NSEvent* event);
// Local event monitors added and not yet removed.
size_t LocalMonitorCount();
// Sends NSApp's posted events through sendEvent, oldest first, until the
// queue is empty.
void DispatchPostedEvents();
// Puts the pointer over a point of the window (NSEvent::mouseLocation) and
// sends a press and a release of the button (0 left, 1 right, 2 other) with
// that click count. NO, and nothing sent, when the window ignores mouse
// events.
BOOL Click(NSWindow* window, NSPoint locationInWindow, NSInteger clickCount = 1,
           NSEventModifierFlags flags = 0, NSInteger button = 0);
// Moves the pointer to a point of the window and sends a mouse-moved event
// (a left drag while the left button is held).
void MoveMouse(NSWindow* window, NSPoint locationInWindow);
// A key-down and then a key-up event for the key.
void PressKey(NSWindow* window, unsigned short keyCode, const std::string& characters,
              NSEventModifierFlags flags = 0);
// Clicks at the centre of a standard title-bar button: the close button thus
// goes through performClose. NO when the window has no such button or
// ignores mouse events.
BOOL ClickStandardButton(NSWindow* window, NSWindowButton kind);
// Presses the left button at grab (window coordinates), moves the pointer in
// `steps` equal steps to the screen point `to` sending a left drag at each,
// and releases. The window moves when the press lands on its title bar (see
// NSWindow::sendEvent) or when a view or subclass moves it.
void DragWindow(NSWindow* window, NSPoint grab, NSPoint to, int steps = 1);
// After SetScreens or SetMainScreenBackingScaleFactor: every window whose
// backingScaleFactor changed gets windowDidChangeBackingProperties.
void ScreensChanged();

// --- Text input -------------------------------------------------------------------

struct TextInputCall {
  NSTextInputContext* context = nullptr;  // for comparison only
  std::string method;
};
std::vector<TextInputCall> TextInputCalls();
void ClearTextInputCalls();
// Replaces the built-in input method of NSTextInputContext::handleEvent; the
// function gets the context and the event and answers handleEvent's result.
// An empty function restores the built-in one.
using InputMethod = std::function<BOOL(NSTextInputContext*, NSEvent*)>;
void SetInputMethod(InputMethod method);

// --- Cursor -----------------------------------------------------------------------

// The name of a standard cursor ("arrow", "IBeam", "pointingHand", ...), ""
// for a custom one.
std::string CursorName(const NSCursor* cursor);
BOOL CursorHidden();

// --- File panels (main thread, except QueueModalResponse) ---------------------------

enum class PanelRun {
  Sheet,   // beginSheetModalForWindow with a window
  Window,  // beginWithCompletionHandler, or a sheet asked for on a nil window
  Modal,   // runModal
};

// What a panel was given, as a user would see it.
struct PanelRecord {
  // For comparison only in PanelHistory: a completed panel may be gone.
  NSSavePanel* panel = nullptr;
  BOOL isOpenPanel = NO;
  PanelRun run = PanelRun::Window;
  // The window a sheet was begun on. In OpenPanels, nil once that window has
  // ended; in PanelHistory, for comparison only.
  NSWindow* window = nullptr;
  // The panel is that window's attached sheet (OpenPanels; NO in history).
  BOOL attached = NO;
  std::string title;
  std::string message;
  std::string prompt;
  std::string nameFieldLabel;
  std::string nameFieldStringValue;
  std::string directory;  // directoryURL's path; empty without one
  std::vector<std::string> allowedFileTypes;
  BOOL allowsOtherFileTypes = NO;
  BOOL canCreateDirectories = NO;
  BOOL showsHiddenFiles = NO;
  BOOL extensionHidden = NO;
  BOOL canSelectHiddenExtension = NO;
  // Open panels only; NO for a save panel.
  BOOL canChooseFiles = NO;
  BOOL canChooseDirectories = NO;
  BOOL allowsMultipleSelection = NO;
  BOOL resolvesAliases = NO;
  // PanelHistory only: whether and how the run ended, and the chosen paths.
  BOOL completed = NO;
  NSModalResponse response = 0;
  std::vector<std::string> paths;
};

// The panels open now (begun, not completed), oldest first, with their
// settings as they stand.
std::vector<PanelRecord> OpenPanels();
// Every run of a panel since ResetAll, oldest first, with the settings it
// was begun with; completed runs carry their response and paths. Keeps the
// most recent 1000.
std::vector<PanelRecord> PanelHistory();

// Completes an open panel as the user would: chooses the items at these
// paths (relative paths against the current folder; they need not exist)
// and presses the button of the response (see NSSavePanel.h for what
// follows; the handler runs before this returns). Paths are used only with
// NSModalResponseOK. NO, and the panel left open, when the panel is not
// open, a path is empty, or there are more paths than the panel lets the
// user choose (one for a save panel or without multiple selection).
BOOL CompletePanel(NSSavePanel* panel, NSModalResponse response,
                   const std::vector<std::string>& paths = {});
// The same for OpenPanels()[index]; NO for an index out of range.
BOOL CompletePanel(int index, NSModalResponse response,
                   const std::vector<std::string>& paths = {});

// The answer of the next runModal, first queued first used; the paths as for
// CompletePanel, except that a panel that takes fewer uses the first ones.
// Any thread.
void QueueModalResponse(NSModalResponse response, const std::vector<std::string>& paths = {});
// Answers queued and not used yet. Any thread.
size_t QueuedModalResponseCount();

// --- Drawing and bitmaps ----------------------------------------------------------

// One drawing operation of a view's drawRect (see NSGraphics.h).
struct DrawRecord {
  enum class Kind { Fill, Image };
  Kind kind = Kind::Fill;
  // For comparison only: the view whose drawRect drew, nil outside one.
  const NSView* view = nullptr;
  NSRect rect{};  // the destination, in the view's coordinates
  // Fill: the fill colour.
  CGFloat red = 0, green = 0, blue = 0, alpha = 0;
  // Image, for comparison only: the NSImage and its bitmap.
  const NSImage* image = nullptr;
  CGImageRef cgImage = nullptr;
  NSSize imageSize{};
  NSRect fromRect{};
  NSCompositingOperation operation = 0;
  CGFloat fraction = 0;
};
// The most recent 1000 operations, oldest first; main thread.
std::vector<DrawRecord> DrawRecords();
void ClearDrawRecords();

// A copy of an image's pixel bytes (rows of CGImageGetBytesPerRow bytes,
// top row first); empty for null.
std::vector<uint8_t> ImageBytes(CGImageRef image);
// Colour spaces, bitmap contexts and images alive now, for leak checks.
long CoreGraphicsObjectCount();
// --- Time zone, user defaults and network (appended) ---------------------------

// The name NSTimeZone::localTimeZone answers; empty goes back to the system.
void SetLocalTimeZoneName(const std::string& name);

// One Ethernet-type interface as the IOKit registry shows it.
struct NetworkInterface {
  std::string name;                    // "BSD Name"
  std::vector<unsigned char> address;  // the controller's "IOMACAddress"; empty: none
  bool primary = false;                // "IOPrimaryInterface"
  bool hasController = true;           // NO: the parent lookup fails
};
// Replaces the machine's interfaces in the IOKit registry.
void SetNetworkInterfaces(const std::vector<NetworkInterface>& interfaces);
// Reads the interfaces from a folder laid out like /sys/class/net (one
// folder per interface with "type", "address", "ifindex", and "device",
// "wireless" or "phy80211" when they apply) instead of /sys/class/net.
// Ethernet-type ones (type 1) are kept, those of a device first, then by
// index; the primary one is the first that is not wireless.
void SetNetworkInterfaceFolder(const std::string& folder);
// Back to /sys/class/net.
void ResetNetworkInterfaces();
// What the registry is built from now.
std::vector<NetworkInterface> NetworkInterfaces();
// IOKit handles the program owns now (not yet given back with
// IOObjectRelease): compare before and after to catch leaks.
long IOKitHandleCount();

// Where the title bars of windows made from now on place their close,
// miniaturize and zoom buttons (other AppKit versions place them
// elsewhere). ResetAll gives back the usual places.
void SetStandardButtonOrigins(NSPoint close, NSPoint miniaturize, NSPoint zoom);

// --- Hot keys, status items and menus (appended) ----------------------------------

// The program's hot-key registrations (RegisterEventHotKey), oldest first.
struct HotKeyRecord {
  uint32_t keyCode = 0;
  uint32_t modifiers = 0;  // cmdKey, shiftKey, optionKey, controlKey
  EventHotKeyID hotKeyID{};
};
std::vector<HotKeyRecord> RegisteredHotKeys();
// Another application (or the system) holds this combination: the
// program's RegisterEventHotKey for it fails with eventHotKeyExistsErr.
// ResetAll forgets these; the program's own registrations and handlers stay.
void ReserveHotKey(uint32_t keyCode, uint32_t modifiers);
// The user presses the combination (main thread). When the program
// registered it, a kEventHotKeyPressed event carrying the registration's
// EventHotKeyID goes through the handlers of the application target (then
// a kEventHotKeyReleased one); answers what the handlers answered for the
// press. eventNotHandledErr, with nothing delivered, when the program did
// not register it.
OSStatus PressHotKey(uint32_t keyCode, uint32_t modifiers);
// Handlers installed on the application target now.
size_t EventHandlerCount();

// The items in the system status bar, oldest first.
std::vector<NSStatusItem*> StatusItems();
// Clicks the middle of the item as the user would (button 0 left, 1
// right), through NSApplication::sendEvent. NO when the item is not in the
// bar. Main thread.
BOOL ClickStatusItem(NSStatusItem* item, NSInteger button = 0, NSEventModifierFlags flags = 0);
// The menu a status item shows now, or nil.
NSMenu* OpenMenu();
// Chooses the item of the open menu with this title: the menu closes and
// the item's action is sent. NO, and the menu left open, when there is no
// open menu or no enabled item of that title. Main thread.
BOOL ChooseMenuItem(const std::string& title);
// Closes the open menu without a choice.
void DismissMenu();
// Whether new status items have a button (macOS 10.10 and later; the
// default) or only the older custom view.
void SetStatusItemsHaveButtons(BOOL flag);

// --- Drags (appended) -------------------------------------------------------------------

struct DragState {
  BOOL active = NO;
  NSPasteboard* pasteboard = nullptr;  // the drag's pasteboard
  NSObject* source = nullptr;          // nil for a drag from outside
  NSPoint screenLocation{};
  NSView* destination = nullptr;       // the view under the drag, or nil
  NSDragOperation operation = NSDragOperationNone;  // its last answer
};
// The drag in progress (one at a time).
DragState DragInProgress();

// What another application drags: files (paths, as NSFilenamesPboardType),
// text (NSStringPboardType and NSPasteboardTypeString), a URL
// (NSURLPboardType).
struct ExternalDragItems {
  std::vector<std::string> files;
  std::string text;
  std::string url;
};
// Begins a drag from another application with these items on the drag
// pasteboard, allowing |mask|; a drag in progress ends first, as cancelled.
// Main thread, as are the functions below.
void BeginExternalDrag(const ExternalDragItems& items,
                       NSDragOperation mask = NSDragOperationCopy | NSDragOperationLink |
                                              NSDragOperationGeneric);
// Moves the drag in progress to a point of a window: the view under it that
// registered for one of the pasteboard's types is the destination
// (draggingEntered when it changes, after draggingExited of the previous
// one; draggingUpdated otherwise). Answers the destination's answer;
// NSDragOperationNone over no destination or without a drag.
NSDragOperation MoveDrag(NSWindow* window, NSPoint locationInWindow);
// Releases the drag where it is: when the destination's last answer was
// not None, prepareForDragOperation, performDragOperation and (when that
// agreed) concludeDragOperation; otherwise draggingExited. The source is
// told the end (draggedImageEndedAt) with the operation done, or None.
// Answers whether the destination performed the drop.
BOOL DropDrag();
// Releases the drag on a folder outside the application, as the Finder
// does: promised files (NSFilesPromisePboardType, when the source allows
// copying outside the application) are asked of the source with the
// folder's file URL. The source is told the end (copy when it wrote
// files, else None). Answers the names the source gave.
std::vector<std::string> DropDragInFolder(const std::string& folder);
// Ends the drag with no drop (the user pressed Escape).
void CancelDrag();

}  // namespace macos_test
