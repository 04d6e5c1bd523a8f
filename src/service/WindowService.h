// The "Window" service: queries about windows for the browser of the
// request being served; called without one (by the host), for the facade's
// currentBrowser. Runs on the UI thread, which owns the window registry and
// the windows. A browser that has closed meanwhile is answered as no window.
#ifndef PONTIS_SRC_SERVICE_WINDOWSERVICE_H_
#define PONTIS_SRC_SERVICE_WINDOWSERVICE_H_

#include "service/Observer.h"

namespace pontis {

class WindowService : public Observer {
 public:
  int processMessage(const std::wstring& method,
                     const std::vector<std::wstring>& args,
                     std::wstring& result) override;
  int processMessageFor(scoped_refptr<CefBrowser> browser, const std::wstring& method,
                        const std::vector<std::wstring>& args,
                        std::wstring& result) override;
  bool RunsOnUIThread() const override { return true; }
};

}  // namespace pontis

#endif  // PONTIS_SRC_SERVICE_WINDOWSERVICE_H_
