// The objects that live for the whole process are made when the library
// loads, so that LiveObjectCount counts them from the start and a test that
// happens to use one first does not see it as a leak.
#include "macos/AppKit.h"

namespace {

const bool kSingletonsMade = [] {
  NSScreen::mainScreen();
  NSBundle::mainBundle();
  NSWorkspace::sharedWorkspace();
  NSNotificationCenter::defaultCenter();
  NSApplication::sharedApplication();
  NSRunningApplication::currentApplication();
  NSCursor::arrowCursor();
  NSFileManager::defaultManager();
  NSUserDefaults::standardUserDefaults();
  NSStatusBar::systemStatusBar();
  NSPasteboard::generalPasteboard();
  NSPasteboard::pasteboardWithName(NSDragPboard);
  return true;
}();

}  // namespace
