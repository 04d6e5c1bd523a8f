#include "browser/drag_drop/geometry_util.h"

#include <cmath>
#include <cstdint>

namespace pontis {

namespace {

// A float that may lie outside the int range (a huge value, a scale of 0)
// must not be converted as it is: that is undefined.
int ToInt(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value < -2147483648.0f) return INT32_MIN;
  return static_cast<int>(value);
}

}  // namespace

int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(t);
}

int LogicalToDevice(int value, float scale) {
  return ToInt(std::floor(static_cast<float>(value) * scale));
}

CefRect LogicalToDevice(const CefRect& rect, float scale) {
  return CefRect(LogicalToDevice(rect.x, scale), LogicalToDevice(rect.y, scale),
                 LogicalToDevice(rect.width, scale), LogicalToDevice(rect.height, scale));
}

int DeviceToLogical(int value, float scale) {
  return ToInt(std::floor(static_cast<float>(value) / scale));
}

void DeviceToLogical(CefMouseEvent& event, float scale) {
  event.x = DeviceToLogical(event.x, scale);
  event.y = DeviceToLogical(event.y, scale);
}

}  // namespace pontis
