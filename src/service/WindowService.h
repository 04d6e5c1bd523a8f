// The "Window" service: queries about windows for the browser of the
// request being served (the facade's currentBrowser). Runs on the UI
// thread, which owns the window registry and the windows.
#ifndef PONTIS_SRC_SERVICE_WINDOWSERVICE_H_
#define PONTIS_SRC_SERVICE_WINDOWSERVICE_H_

#include "service/Observer.h"

namespace pontis {

class WindowService : public Observer {
 public:
  int processMessage(const std::wstring& method,
                     const std::vector<std::wstring>& args,
                     std::wstring& result) override;
  bool RunsOnUIThread() const override { return true; }
};

}  // namespace pontis

#endif  // PONTIS_SRC_SERVICE_WINDOWSERVICE_H_
