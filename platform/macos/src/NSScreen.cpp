/*
 * Keeps a list of screens for tests to shape. The first entry is the main screen, and the list
 * starts as one default display. Every read of the list or of a screen's geometry takes the same
 * mutex as the setters, so readers never see a half-written frame. Screens are reused by position
 * when the list changes, and the list owns one reference to each.
 */
#include "macos/NSScreen.h"

#include <mutex>

#include "Internal.h"
#include "macos/Testing.h"

namespace {

// A 1440x900 display with the menu bar (23 points) at the top and the dock
// hidden: the visible frame loses only the menu bar.
constexpr NSRect kDefaultFrame = NSMakeRect(0, 0, 1440, 900);
constexpr NSRect kDefaultVisibleFrame = NSMakeRect(0, 0, 1440, 877);

// Guards the screen list and every screen's geometry.
std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// Builds and edits screens for the registry below.
struct NSScreenAccess {
  static NSScreen* make() { return new NSScreen(); }
  static void configure(NSScreen* screen, const macos_test::ScreenConfig& config) {
    screen->frame_ = config.frame;
    screen->visibleFrame_ = config.visibleFrame;
    screen->backingScaleFactor_ = config.backingScaleFactor;
  }
  static void setScale(NSScreen* screen, CGFloat scale) { screen->backingScaleFactor_ = scale; }
  static void setFrames(NSScreen* screen, NSRect frame, NSRect visibleFrame) {
    screen->frame_ = frame;
    screen->visibleFrame_ = visibleFrame;
  }
};

namespace {

macos_test::ScreenConfig DefaultScreen() {
  // A scale of 1.0 means one pixel per point.
  return macos_test::ScreenConfig{kDefaultFrame, kDefaultVisibleFrame, 1.0};
}

// Owns one reference to each screen. Guarded by Mutex().
std::vector<NSScreen*>& ScreensLocked() {
  // Built on first use with the default main screen, and never freed.
  static std::vector<NSScreen*>* screens = [] {
    auto* list = new std::vector<NSScreen*>();
    NSScreen* main = NSScreenAccess::make();
    NSScreenAccess::configure(main, DefaultScreen());
    list->push_back(main);
    return list;
  }();
  return *screens;
}

void SetScreensLocked(const std::vector<macos_test::ScreenConfig>& configs) {
  std::vector<NSScreen*>& screens = ScreensLocked();
  // Screens beyond the new count are dropped from the end, each losing the list's reference.
  while (screens.size() > configs.size()) {
    screens.back()->release();
    screens.pop_back();
  }
  while (screens.size() < configs.size()) screens.push_back(NSScreenAccess::make());
  // Kept screens are edited in place, so a pointer to screen i stays valid and shows the new
  // geometry. An empty list leaves no screens, and mainScreen then returns null.
  for (size_t i = 0; i < configs.size(); ++i) NSScreenAccess::configure(screens[i], configs[i]);
}

}  // namespace

NSScreen::NSScreen() = default;
NSScreen::~NSScreen() = default;

NSScreen* NSScreen::mainScreen() {
  std::lock_guard<std::mutex> lock(Mutex());
  std::vector<NSScreen*>& screens = ScreensLocked();
  // The pointer is not retained; it stays valid while the screen is in the list.
  return screens.empty() ? nullptr : screens.front();
}

std::vector<NSScreen*> NSScreen::screens() {
  std::lock_guard<std::mutex> lock(Mutex());
  // Returns a copy of the list, whose pointers are not retained.
  return ScreensLocked();
}

NSRect NSScreen::frame() const {
  std::lock_guard<std::mutex> lock(Mutex());
  return frame_;
}

NSRect NSScreen::visibleFrame() const {
  std::lock_guard<std::mutex> lock(Mutex());
  return visibleFrame_;
}

CGFloat NSScreen::backingScaleFactor() const {
  std::lock_guard<std::mutex> lock(Mutex());
  return backingScaleFactor_;
}

void macos_internal::ResetScreenRegistry() { macos_test::ResetScreens(); }

void macos_test::SetMainScreen(NSRect frame, NSRect visibleFrame) {
  std::lock_guard<std::mutex> lock(Mutex());
  std::vector<NSScreen*>& screens = ScreensLocked();
  // An emptied list gets the default screen back before the change, so there is always a main
  // screen to edit.
  if (screens.empty()) SetScreensLocked({DefaultScreen()});
  NSScreenAccess::setFrames(screens.front(), frame, visibleFrame);
}

void macos_test::SetMainScreenBackingScaleFactor(CGFloat scale) {
  std::lock_guard<std::mutex> lock(Mutex());
  std::vector<NSScreen*>& screens = ScreensLocked();
  if (screens.empty()) SetScreensLocked({DefaultScreen()});
  NSScreenAccess::setScale(screens.front(), scale);
}

void macos_test::SetScreens(const std::vector<ScreenConfig>& configs) {
  std::lock_guard<std::mutex> lock(Mutex());
  SetScreensLocked(configs);
}

void macos_test::ResetScreens() {
  std::lock_guard<std::mutex> lock(Mutex());
  // Screen 0 keeps its object and is reset to the default geometry, and any other screens are
  // released.
  SetScreensLocked({DefaultScreen()});
}
