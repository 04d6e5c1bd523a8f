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

  // Installs the update package at |packagePath|; the second argument is
  // not read. Blocks until done; false when nothing was installed.
  bool Install(std::wstring packagePath, std::string);
};

}  // namespace pontis

#endif  // PONTIS_SRC_SERVICE_SYSTEMSERVICE_H_
