// The facade's private part: user data, the host's command line and the
// service registry.
#ifndef PONTIS_SRC_CEFCLIENTIMPL_H_
#define PONTIS_SRC_CEFCLIENTIMPL_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pontis {

class ServiceManager;

class CefClientIMPL {
 public:
  CefClientIMPL();
  ~CefClientIMPL();

  std::wstring appPath;
  std::map<std::wstring, std::wstring> userDataMap;
  // Set by the host on the UI thread, read by the system service on the IO
  // thread.
  std::mutex commandLineMutex;
  std::wstring commandLine;
  std::unique_ptr<ServiceManager> serviceManager;
};

}  // namespace pontis

#endif  // PONTIS_SRC_CEFCLIENTIMPL_H_
