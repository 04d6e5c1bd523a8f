/*
 * A fake workspace for tests that opens nothing: each URL passed to openURL or openURLs is only
 * recorded, with its bundle identifier and launch options, in a process-wide list guarded by
 * g_mutex. Tests read that list through OpenedURLs and empty it through ClearOpenedURLs or
 * ResetWorkspaceRecord. openURLs also hands out launch identifiers from a counter that clearing
 * the list does not reset.
 */
#include "macos/NSWorkspace.h"

#include <mutex>

#include "Internal.h"
#include "macos/NSURL.h"
#include "macos/Testing.h"

namespace {

std::mutex g_mutex;
std::vector<macos_test::OpenedURL> g_opened;  // guarded by g_mutex
// Starts at 1 and is never reset, so launch identifiers keep growing across tests in the same
// process.
unsigned long g_nextLaunch = 1;               // guarded by g_mutex

}  // namespace

NSWorkspace::NSWorkspace() = default;
NSWorkspace::~NSWorkspace() = default;

NSWorkspace* NSWorkspace::sharedWorkspace() {
  // Built on the first call and never deleted, so every caller gets the same pointer for the life
  // of the process.
  static NSWorkspace* const workspace = new NSWorkspace();
  return workspace;
}

BOOL NSWorkspace::openURLs(const std::vector<NSURL*>& urls, const std::string& bundleIdentifier,
                           NSWorkspaceLaunchOptions options, NSAppleEventDescriptor*,
                           std::vector<std::string>* launchIdentifiers) {
  // Cleared before anything is added, so the output holds only this call's identifiers, one per
  // non-null URL.
  if (launchIdentifiers) launchIdentifiers->clear();
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const NSURL* url : urls) {
    // A null URL gets no record and no identifier, and the counter does not advance: {a, null, b}
    // with the counter at 1 gives "launch-1" and "launch-2".
    if (!url) continue;
    g_opened.push_back(macos_test::OpenedURL{url->absoluteString(), bundleIdentifier, options});
    if (launchIdentifiers) launchIdentifiers->push_back("launch-" + std::to_string(g_nextLaunch));
    ++g_nextLaunch;
  }
  return YES;
}

BOOL NSWorkspace::openURLs(const std::vector<NSURL*>& urls, const char* bundleIdentifier,
                           NSWorkspaceLaunchOptions options, NSAppleEventDescriptor* descriptor,
                           std::vector<std::string>* launchIdentifiers) {
  // A null bundle identifier is recorded as an empty string, the same way openURL records a URL
  // with no bundle.
  return openURLs(urls, std::string(bundleIdentifier ? bundleIdentifier : ""), options, descriptor,
                  launchIdentifiers);
}

BOOL NSWorkspace::openURL(const NSURL* url) {
  if (!url) return NO;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Recorded with an empty bundle identifier and options 0.
  g_opened.push_back(macos_test::OpenedURL{url->absoluteString(), std::string(), 0});
  return YES;
}

void macos_internal::ResetWorkspaceRecord() { macos_test::ClearOpenedURLs(); }

std::vector<macos_test::OpenedURL> macos_test::OpenedURLs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // opening URLs.
  return g_opened;
}

void macos_test::ClearOpenedURLs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_opened.clear();
}
