#pragma once

// Symbols of libkorvel are hidden unless marked; only the public API is exported.
#if defined(KORVEL_BUILDING)
#define KORVEL_EXPORT __attribute__((visibility("default")))
#else
#define KORVEL_EXPORT
#endif
