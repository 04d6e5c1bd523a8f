// Shared between the library's sources; not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "macos/NSObject.h"
#include "macos/Testing.h"

class NSEvent;
class NSImage;
class NSWindow;

namespace macos_internal {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool IsValidUTF8(const char* bytes, size_t length);
// Valid UTF-8 assumed; lone surrogates become U+FFFD on the way back.
std::u16string UTF8ToUTF16(const std::string& utf8);
std::string UTF16ToUTF8(const std::u16string& utf16);

// The running executable as /proc/self/exe names it.
std::string ExecutablePath();

// --- Files (NSData.cpp) -----------------------------------------------------------
// Reads from |fd| where it is, until the end or |most| bytes; the count,
// or nothing on an I/O error.
std::optional<size_t> ReadUpTo(int fd, unsigned char* into, size_t most);
// Writes all |size| bytes at |bytes| to |fd|; false on any error.
bool WriteAll(int fd, const unsigned char* bytes, size_t size);
// A descriptor of the regular file at |path|, opened without waiting (a
// pipe is refused, not waited on), and the size it claims in |size|; -1
// for anything else. The caller closes it.
int OpenRegularFile(const std::string& path, uint64_t& size);

// The bytes of the regular file at |path|, read through one descriptor that
// was opened without waiting (a pipe is refused, not waited on) and checked
// to be a regular file; nothing for anything else, for a file of more than
// |limit| bytes, for one that grows past the size it claims while it is
// read, or when reading fails. A file that claims no size (files under
// /proc claim 0 and still have content) is taken only without
// |sizeMustMatch|, which also refuses a file shorter than its claim; it is
// read twice, first to count its length without keeping it, so that one
// without end costs no memory and is read no further than the limit.
std::optional<std::vector<unsigned char>> ReadRegularFile(const std::string& path, size_t limit,
                                                          bool sizeMustMatch);

// --- Windows (NSWindow.cpp) -----------------------------------------------------
// Ordered-in windows front to back.
std::vector<NSWindow*> OrderedWindows();
// Ordered-in windows front to back, then the rest in creation order.
std::vector<NSWindow*> AllWindows();
NSWindow* KeyWindow();
NSWindow* MainWindow();
NSWindow* WindowWithNumber(long number);

// --- Application (NSApplication.cpp) --------------------------------------------
// Activation that the user (a click) causes: not counted as a program call.
void SetApplicationActive(bool active);
bool ApplicationActive();
bool ApplicationHidden();

// --- Events (NSEvent.cpp) ---------------------------------------------------------
// The event after the local monitors: the same, another, or nil.
NSPtr<NSEvent> RunLocalMonitors(NSEvent* event);

// --- File panels (NSSavePanel.cpp) ----------------------------------------------
// Puts waiting sheet panels on their windows when those have no sheet.
void AttachWaitingPanels();

// --- Drawing (Drawing.cpp) ---------------------------------------------------------
// Names the view whose drawRect runs on this thread while it lives.
class DrawingScope {
 public:
  explicit DrawingScope(const void* view);
  ~DrawingScope();
  DrawingScope(const DrawingScope&) = delete;
  DrawingScope& operator=(const DrawingScope&) = delete;

 private:
  const void* previous_;
};
// --- Network (IOKit.cpp) ----------------------------------------------------------
// The Ethernet-type interfaces of a folder laid out like /sys/class/net.
std::vector<macos_test::NetworkInterface> ReadNetworkInterfaces(const std::string& folder);

// --- Images (NSImage.cpp) ---------------------------------------------------------
struct ImagePixels;
// The image that drawing on this thread goes into (lockFocus), and its
// pixels; both null when no image has the focus.
struct ImageFocus {
  const NSImage* image = nullptr;
  ImagePixels* pixels = nullptr;
};
ImageFocus FocusedImage();

// Reset hooks of each registry, for macos_test::ResetAll().
void ResetScreenRegistry();
void ResetMainBundle();
void ResetLocaleOverrides();
void ResetWorkspaceRecord();
void ResetLogRecord();
void ResetEventState();
void ResetApplication();
void ResetTextInputRecord();
void ResetCursors();
void ResetPanelRecord();
void ResetStandardButtons();
void ResetDrawRecords();
void ResetUserDefaults();
void ResetTimeZone();
void ResetHotKeyReservations();
void ResetStatusBar();
void ResetPasteboards();
void ResetDrag();

}  // namespace macos_internal
