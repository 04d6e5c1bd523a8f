#pragma once

// Symbols of libsarn are hidden unless marked; only the public API is exported.
#if defined(SARN_BUILDING)
#define SARN_EXPORT __attribute__((visibility("default")))
#else
#define SARN_EXPORT
#endif
