// Conversions between the engine's calendar time (CefTime, UTC) and plain
// numbers of seconds since the Unix epoch.
#ifndef CEF_INCLUDE_INTERNAL_CEF_TIME_H_
#define CEF_INCLUDE_INTERNAL_CEF_TIME_H_

#include <ctime>

#include "include/internal/cef_types_wrappers.h"

// The C name of the calendar time; the structure itself is CefTime.
typedef CefTime cef_time_t;

// Each answers 1 on success and 0 when an argument is null or the time does
// not fit. Fractions of a second survive the double forms only.
int cef_time_to_timet(const cef_time_t* cef_time, time_t* time);
int cef_time_from_timet(time_t time, cef_time_t* cef_time);
int cef_time_to_doublet(const cef_time_t* cef_time, double* time);
int cef_time_from_doublet(double time, cef_time_t* cef_time);
int cef_time_now(cef_time_t* cef_time);
// Milliseconds from cef_time1 to cef_time2.
int cef_time_delta(const cef_time_t* cef_time1,
                   const cef_time_t* cef_time2,
                   long long* delta);

#endif  // CEF_INCLUDE_INTERNAL_CEF_TIME_H_
