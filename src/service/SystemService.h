// The "SystemService" service: system information for pages, and the
// installation of an update package. Runs on the thread of its caller.
#ifndef PONTIS_SRC_SERVICE_SYSTEMSERVICE_H_
#define PONTIS_SRC_SERVICE_SYSTEMSERVICE_H_

#include <string>

#include "service/Observer.h"

namespace pontis {

class SystemService : public Observer {
 public:
  int processMessage(const std::wstring& method,
                     const std::vector<std::wstring>& args,
                     std::wstring& result) override;
  // "Install" unpacks and copies a whole package: the FILE thread.
  bool RunsOnFileThread(const std::wstring& method) const override;

  // Installs the update package at |packagePath| over the application,
  // when its detached signature shows that it comes from the application's
  // maker, and reloads the launch agent. The second argument is not read.
  // Blocks until done; one install runs at a time. True when the package's
  // files are all in place; false when nothing was changed.
  bool Install(std::wstring packagePath, std::string);
};

}  // namespace pontis

#endif  // PONTIS_SRC_SERVICE_SYSTEMSERVICE_H_
