// Drag data the way pages make it.
#include "engine/cef_engine.h"
#include "libcef/common/drag_data_impl.h"

namespace cef_engine {

CefRefPtr<CefDragData> FileContentsDragData(const std::string& file_name,
                                            const std::string& contents) {
  CefRefPtr<CefDragData> data = CefDragData::Create();
  cef_runtime::SetDragFileContents(data, file_name, contents);
  return data;
}

}  // namespace cef_engine
