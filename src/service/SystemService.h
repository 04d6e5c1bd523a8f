#ifndef PONTIS_SRC_SERVICE_SYSTEMSERVICE_H_
#define PONTIS_SRC_SERVICE_SYSTEMSERVICE_H_

#include "service/Observer.h"

namespace pontis {

class SystemService : public Observer {
 public:
  int processMessage(const std::wstring& method,
                     const std::vector<std::wstring>& args,
                     std::wstring& result) override;
};

}  // namespace pontis

#endif  // PONTIS_SRC_SERVICE_SYSTEMSERVICE_H_
