// Off-screen windows are laid out in logical units (view points) and painted
// in device pixels; these convert between the two at a view's scale.
#ifndef PONTIS_SRC_BROWSER_DRAG_DROP_GEOMETRY_UTIL_H_
#define PONTIS_SRC_BROWSER_DRAG_DROP_GEOMETRY_UTIL_H_

#include "include/internal/cef_types_wrappers.h"
#include "pontis_export.h"

namespace pontis {

// Toward zero, stopping at the ends of the int range (NaN gives 0): view
// geometry is in doubles, and a conversion out of range is undefined.
PONTIS_EXPORT int TruncateToInt(double value);

// floor(value x scale), in single precision. Results beyond the int range
// stop at its ends; a result that is not a number gives 0.
PONTIS_EXPORT int LogicalToDevice(int value, float scale);
// Each of x, y, width and height by the rule above.
PONTIS_EXPORT CefRect LogicalToDevice(const CefRect& rect, float scale);
// floor(value / scale), in single precision, limited as above.
PONTIS_EXPORT int DeviceToLogical(int value, float scale);
// The event's x and y by the rule above; its modifiers stay.
PONTIS_EXPORT void DeviceToLogical(CefMouseEvent& event, float scale);

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_DRAG_DROP_GEOMETRY_UTIL_H_
