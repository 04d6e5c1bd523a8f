// Small helpers over native views, the external browser, the user's
// language and the extension script shipped in the bundle.
#ifndef PONTIS_SRC_UTILS_VIEWUTIL_H_
#define PONTIS_SRC_UTILS_VIEWUTIL_H_

#include <string>

#include "include/internal/cef_types_wrappers.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

// The view's size at origin 0,0, truncated to whole points; empty for nil.
PONTIS_EXPORT CefRect getViewRect(NSView* view);
PONTIS_EXPORT NSView* getParentWindow(NSView* view);
// The first subview, or nil.
PONTIS_EXPORT NSView* getChildWindow(NSView* view);
// Opens the address in the system's web browser application (not the
// user's default one), asynchronously.
PONTIS_EXPORT void openURL(const std::string& url);
PONTIS_EXPORT std::string getPreferredLanguage();
// Text of the extension script in the main bundle; empty when it is missing
// or not UTF-8.
PONTIS_EXPORT std::string getJSExtensionCode();

}  // namespace pontis

#endif  // PONTIS_SRC_UTILS_VIEWUTIL_H_
