// What the engine itself puts into drag data beyond the embedding API's
// setters: the contents of a dragged file.
#ifndef CEF_LIBCEF_COMMON_DRAG_DATA_IMPL_H_
#define CEF_LIBCEF_COMMON_DRAG_DATA_IMPL_H_

#include <string>

#include "include/cef_drag_data.h"

namespace cef_runtime {

// The file whose contents are dragged: its name (not a path) and bytes.
// Nothing for read-only data.
void SetDragFileContents(CefRefPtr<CefDragData> data, const CefString& file_name,
                         std::string contents);

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_COMMON_DRAG_DATA_IMPL_H_
