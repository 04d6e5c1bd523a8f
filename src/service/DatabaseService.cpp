#include "service/DatabaseService.h"

#include "CommandErrorCode.h"

namespace pontis {

// The service's methods arrive with the service layer; until then every
// method is unknown.
int DatabaseService::processMessage(const std::wstring&, const std::vector<std::wstring>&,
                       std::wstring&) {
  return UnknownMethod;
}

}  // namespace pontis
