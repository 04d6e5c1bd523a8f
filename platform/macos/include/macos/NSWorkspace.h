// Opening URLs in other applications. Nothing is launched here: each request
// is recorded for macos_test::OpenedURLs(). Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "macos/NSObject.h"

class NSURL;
class NSAppleEventDescriptor;

typedef NSUInteger NSWorkspaceLaunchOptions;
enum : NSWorkspaceLaunchOptions {
  NSWorkspaceLaunchAndPrint = 0x00000002,
  NSWorkspaceLaunchWithErrorPresentation = 0x00000040,
  NSWorkspaceLaunchInhibitingBackgroundOnly = 0x00000080,
  NSWorkspaceLaunchWithoutAddingToRecents = 0x00000100,
  NSWorkspaceLaunchWithoutActivation = 0x00000200,
  NSWorkspaceLaunchAsync = 0x00010000,
  NSWorkspaceLaunchNewInstance = 0x00080000,
  NSWorkspaceLaunchAndHide = 0x00100000,
  NSWorkspaceLaunchAndHideOthers = 0x00200000,
  NSWorkspaceLaunchDefault = NSWorkspaceLaunchAsync,
};

class NSWorkspace : public NSObject {
 public:
  // One per process, never freed.
  static NSWorkspace* sharedWorkspace();

  // Opens each URL with the application of the given bundle identifier
  // (empty: the default one). nil entries are skipped. When launchIdentifiers
  // is given it receives one identifier per URL opened. Always YES: whether
  // the application exists is not checked, as on macOS for asynchronous
  // launches.
  BOOL openURLs(const std::vector<NSURL*>& urls, const std::string& bundleIdentifier,
                NSWorkspaceLaunchOptions options, NSAppleEventDescriptor* descriptor,
                std::vector<std::string>* launchIdentifiers);
  // The same; a null identifier means the default application, as nil does.
  BOOL openURLs(const std::vector<NSURL*>& urls, const char* bundleIdentifier,
                NSWorkspaceLaunchOptions options, NSAppleEventDescriptor* descriptor,
                std::vector<std::string>* launchIdentifiers);
  // With the default application; NO for a nil URL.
  BOOL openURL(const NSURL* url);

 protected:
  NSWorkspace();
  ~NSWorkspace() override;
};
