/*
 * Implements the view helpers on macOS through the AppKit wrapper. They cover a view's size and
 * neighbours, opening an address in one fixed browser application, the first preferred language,
 * and the bundled extension script. A nil view, an address that will not parse or a missing
 * resource ends each function early with an empty or null result.
 */
#include "utils/ViewUtil.h"

#include <vector>

namespace pontis {

namespace {
// Bundle identifier handed to the workspace, so the address opens in that application whatever the
// default browser is.
const char kExternalBrowserBundleId[] = "com.apple.Safari";
}

CefRect getViewRect(NSView* view) {
  if (!view) return CefRect(0, 0, 0, 0);
  const NSRect frame = view->frame();
  return CefRect(0, 0, static_cast<int>(frame.size.width),
                 static_cast<int>(frame.size.height));
}

NSView* getParentWindow(NSView* view) {
  return view ? view->superview() : nullptr;
}

NSView* getChildWindow(NSView* view) {
  if (!view) return nullptr;
  const std::vector<NSView*> children = view->subviews();
  return children.empty() ? nullptr : children[0];
}

void openURL(const std::string& url) {
  NSPtr<NSString> text = NSString::stringWithUTF8String(url.c_str());
  if (!text) return;  // not UTF-8: nothing sensible to open
  NSPtr<NSURL> address = NSURL::URLWithString(text.get());
  // Text that does not parse as it stands, such as one holding a space, is tried once more with
  // percent escapes added, so the space becomes %20.
  if (!address) {
    NSPtr<NSString> escaped =
        text->stringByAddingPercentEscapesUsingEncoding(NSUTF8StringEncoding);
    if (escaped) address = NSURL::URLWithString(escaped.get());
  }
  if (!address) return;
  std::vector<NSURL*> urls{address.get()};
  NSWorkspace::sharedWorkspace()->openURLs(urls, kExternalBrowserBundleId,
                                           NSWorkspaceLaunchAsync, nullptr,
                                           nullptr);
}

std::string getPreferredLanguage() {
  const std::vector<std::string> languages = NSLocale::preferredLanguages();
  return languages.empty() ? std::string() : languages[0];
}

std::string getJSExtensionCode() {
  NSPtr<NSString> path = NSBundle::mainBundle()->pathForResource("Pontis", "js");
  if (!path) return std::string();
  NSPtr<NSData> data = NSData::dataWithContentsOfFile(path.get());
  if (!data) return std::string();
  // alloc/init gives an object this function releases itself, unlike the NSPtr holders above; its
  // text is copied into |code| before the release, so nothing is read from it afterwards.
  NSString* text = NSString::alloc()->initWithData(data.get(), NSUTF8StringEncoding);
  if (!text) return std::string();
  std::string code = text->UTF8String();
  text->release();
  return code;
}

}  // namespace pontis
