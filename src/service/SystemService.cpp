#include "service/SystemService.h"

#include "CommandErrorCode.h"

namespace pontis {

// The service's methods arrive with the service layer; until then every
// method is unknown.
int SystemService::processMessage(const std::wstring&, const std::vector<std::wstring>&,
                       std::wstring&) {
  return UnknownMethod;
}

}  // namespace pontis
