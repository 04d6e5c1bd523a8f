// Writing a dragged file's contents where the drag was dropped.
#ifndef PONTIS_SRC_BROWSER_DRAG_DROP_PROMISED_FILE_H_
#define PONTIS_SRC_BROWSER_DRAG_DROP_PROMISED_FILE_H_

#include <string>

#include "include/cef_drag_data.h"
#include "pontis_export.h"

namespace pontis {

// The last component of a dragged file's name; empty for one that names no
// file of its own ("", "." or "..").
PONTIS_EXPORT std::string PromisedFileName(const std::string& name);

// Writes |data|'s file contents into |folder| under PromisedFileName. An
// existing file is never replaced: a taken name becomes "name 2.ext",
// "name 3.ext" and so on. The contents go to a temporary file first, which
// is renamed once complete and removed when writing fails. Answers the
// path written, or empty when nothing was (no contents, no usable name, or
// a write that failed or came short).
PONTIS_EXPORT std::string WritePromisedFile(CefRefPtr<CefDragData> data,
                                            const std::string& folder);

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_DRAG_DROP_PROMISED_FILE_H_
