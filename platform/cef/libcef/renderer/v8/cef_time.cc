/*
 * Converts between cef_time_t, a broken-down UTC time with milliseconds, and seconds since the
 * epoch, by way of timegm and gmtime_r. The exported functions return 1 on success and 0 on a null
 * pointer or a failed conversion.
 */
#include "include/internal/cef_time.h"

#include <cmath>
#include <sys/time.h>

namespace {

// Broken-down UTC time to seconds since the epoch, for the years the
// engine's dates use (no range check beyond that of time_t).
bool ToSeconds(const cef_time_t& t, double* seconds) {
  // Only month and day are range-checked. Other out-of-range fields, and days past a month's end,
  // are normalised by timegm, so 31 February 2023 becomes 3 March.
  if (t.month < 1 || t.month > 12 || t.day_of_month < 1 || t.day_of_month > 31) return false;
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day_of_month;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  time_t s = timegm(&tm);
  *seconds = static_cast<double>(s) + t.millisecond / 1000.0;
  return true;
}

bool FromSeconds(double seconds, cef_time_t* out) {
  if (!std::isfinite(seconds)) return false;
  // floor keeps the fraction nonnegative before the epoch: -0.5 gives 23:59:59 on 31 December 1969
  // with 500 ms.
  double whole = std::floor(seconds);
  time_t s = static_cast<time_t>(whole);
  struct tm tm {};
  if (!gmtime_r(&s, &tm)) return false;
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day_of_week = tm.tm_wday;
  out->day_of_month = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  out->millisecond = static_cast<int>(std::lround((seconds - whole) * 1000.0));
  // Rounding can reach 1000: 1.9996 s gives 999.6, which rounds to 1000 and is held at 999 rather
  // than carried into the next second.
  if (out->millisecond > 999) out->millisecond = 999;
  return true;
}

}  // namespace

int cef_time_to_timet(const cef_time_t* cef_time, time_t* time) {
  double seconds = 0;
  if (!cef_time || !time || !ToSeconds(*cef_time, &seconds)) return 0;
  *time = static_cast<time_t>(std::floor(seconds));
  return 1;
}

int cef_time_from_timet(time_t time, cef_time_t* cef_time) {
  if (!cef_time) return 0;
  return FromSeconds(static_cast<double>(time), cef_time) ? 1 : 0;
}

int cef_time_to_doublet(const cef_time_t* cef_time, double* time) {
  if (!cef_time || !time) return 0;
  return ToSeconds(*cef_time, time) ? 1 : 0;
}

int cef_time_from_doublet(double time, cef_time_t* cef_time) {
  if (!cef_time) return 0;
  return FromSeconds(time, cef_time) ? 1 : 0;
}

int cef_time_now(cef_time_t* cef_time) {
  if (!cef_time) return 0;
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return FromSeconds(static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6, cef_time) ? 1 : 0;
}

int cef_time_delta(const cef_time_t* cef_time1, const cef_time_t* cef_time2, long long* delta) {
  double a = 0;
  double b = 0;
  if (!cef_time1 || !cef_time2 || !delta || !ToSeconds(*cef_time1, &a) ||
      !ToSeconds(*cef_time2, &b))
    return 0;
  *delta = std::llround((b - a) * 1000.0);
  return 1;
}
