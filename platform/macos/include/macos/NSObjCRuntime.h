// Basic scalar types, truth values and logging shared by every class of the
// macOS layer.
#pragma once

#include <climits>
#include <cstdarg>
#include <string>

typedef bool BOOL;
#ifndef YES
#define YES true
#endif
#ifndef NO
#define NO false
#endif

typedef long NSInteger;
typedef unsigned long NSUInteger;

inline constexpr NSInteger NSIntegerMax = LONG_MAX;
inline constexpr NSInteger NSIntegerMin = LONG_MIN;
inline constexpr NSUInteger NSUIntegerMax = ULONG_MAX;
inline constexpr NSInteger NSNotFound = NSIntegerMax;

// Writes "<date> <time> <process>[<pid>] <text>" to stderr, one line per
// call, and keeps the text for macos_test::LoggedLines(). printf-style format;
// "%@" is not supported. Safe from any thread.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NSLogv(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Selectors name messages. Each name is interned: the same name always gives
// the same SEL, so selectors compare with ==. There is no message dispatch
// behind them; classes that take a selector (doCommandBySelector, sheet
// callbacks, button actions) record or compare it.
struct objc_selector;
typedef const struct objc_selector* SEL;

// Never null; safe from any thread. The returned names live for the process.
SEL sel_registerName(const char* name);
const char* sel_getName(SEL selector);  // "<null selector>" for null
inline SEL NSSelectorFromString(const std::string& name) { return sel_registerName(name.c_str()); }
inline std::string NSStringFromSelector(SEL selector) { return sel_getName(selector); }
