// The facade's private part: user data, the host's command line and the
// service registry.
#ifndef PONTIS_SRC_CEFCLIENTIMPL_H_
#define PONTIS_SRC_CEFCLIENTIMPL_H_

#include <map>
#include <memory>
#include <string>

namespace pontis {

class ServiceManager;

class CefClientIMPL {
 public:
  CefClientIMPL();
  ~CefClientIMPL();

  std::wstring appPath;
  std::map<std::wstring, std::wstring> userDataMap;
  std::wstring commandLine;
  std::unique_ptr<ServiceManager> serviceManager;
};

}  // namespace pontis

#endif  // PONTIS_SRC_CEFCLIENTIMPL_H_
