#include "browser/WindowExtension.h"

namespace pontis {

WindowExtension::WindowExtension() = default;
WindowExtension::~WindowExtension() = default;

// The command modules arrive with the command dispatcher; until then no
// message is taken.
bool WindowExtension::OnProcessMessageReceived(scoped_refptr<CefBrowser>,
                                               cef_process_id_t,
                                               scoped_refptr<CefProcessMessage>) {
  return false;
}

}  // namespace pontis
