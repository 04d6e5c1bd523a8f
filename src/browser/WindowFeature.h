// Options of a new window as a page gives them, the entries of a tray menu,
// and what happens once a window has opened.
#ifndef PONTIS_SRC_BROWSER_WINDOWFEATURE_H_
#define PONTIS_SRC_BROWSER_WINDOWFEATURE_H_

#include <string>
#include <vector>

#include "include/cef_values.h"
#include "include/internal/cef_types_wrappers.h"
#include "pontis_export.h"

namespace pontis {

// A plain value: copied into every window, never shared. A default-made
// feature holds the defaults every opener starts from.
struct PONTIS_EXPORT WindowFeature {
  bool isChild = false;
  std::wstring title;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool isMaximize = false;
  bool centerScreen = false;
  bool refreshIfExist = false;
  bool modal = false;
  bool resizable = false;
  int minWidth = 0;
  int minHeight = 0;
  bool hasTaskBarIcon = true;
  bool isTop = false;
  bool isShow = true;
  int behaviorIfSCClose = 0;
  bool enableDrag = true;
  int leftBorder = 0;
  int topBorder = 0;
  int rightBorder = 0;
  int bottomBorder = 0;
  bool isLayered = true;
  bool isOSR = false;
  std::vector<CefRect> captions;
  // No page option sets it: windows may always leave the screen.
  bool canMoveOutOfScreen = true;
  bool showCloseButton = true;
  bool showMinimalButton = true;
  bool showFullScreenButton = true;
  std::string userData;  // UTF-8, opaque to the shell
};

struct PONTIS_EXPORT MenuFeature {
  int id = 0;
  std::wstring icon;
  std::wstring label;
};

// Pages send any integer here; only 1 means something.
enum AfterBehaviorOpenWindow : int {
  CloseOtherWindows = 1,
};

// A page number as an int: truncated toward zero; NaN, infinities and
// anything outside the int range give the smallest int.
PONTIS_EXPORT int PageNumberToInt(double value);

// The readers behind WindowManager's conversions (they use no registry
// state). Keys missing or of another type leave their field alone.
PONTIS_EXPORT bool ReadWindowFeature(CefRefPtr<CefDictionaryValue> options,
                                     WindowFeature& feature);
// Appends one rectangle per dictionary element; other elements are skipped.
PONTIS_EXPORT void ReadCaptions(CefRefPtr<CefListValue> list,
                                std::vector<CefRect>& captions);
PONTIS_EXPORT bool ReadMenuFeature(CefRefPtr<CefDictionaryValue> item,
                                   MenuFeature& entry);

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_WINDOWFEATURE_H_
