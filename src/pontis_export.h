// Symbols of libPontis are hidden unless marked; the host and the helper
// reach only what is marked here.
#ifndef PONTIS_SRC_PONTIS_EXPORT_H_
#define PONTIS_SRC_PONTIS_EXPORT_H_

#define PONTIS_EXPORT __attribute__((visibility("default")))

#endif  // PONTIS_SRC_PONTIS_EXPORT_H_
