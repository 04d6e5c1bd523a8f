// Hooks for tests and the test host: what the program asked of the platform,
// and the platform state a user or machine would otherwise supply. Never used
// by the shell itself. Every function here is safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "macos/AppKit.h"

namespace macos_test {

// Puts every setting below back to its default and forgets what was recorded.
void ResetAll();

// --- Objects -----------------------------------------------------------------

// NSObjects alive right now, of every class: compare before and after a piece
// of work to catch leaks (higher) or over-releases (lower, if ASan does not
// stop first).
long LiveObjectCount();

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

}  // namespace macos_test
