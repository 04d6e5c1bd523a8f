// The installation of update packages is not part of this build yet: a
// package is never installed.
#include "sarn/Log.h"
#include "service/SystemService.h"

namespace pontis {

bool SystemService::Install(std::wstring, std::string) {
  Log("SystemService", __LINE__, 2).Stream()
      << "SystemService::Install: installing update packages is not available";
  return false;
}

}  // namespace pontis
