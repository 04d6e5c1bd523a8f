// Maps a service name to a native service and passes one call to it.
#ifndef PONTIS_SRC_SERVICE_SERVICEMANAGER_H_
#define PONTIS_SRC_SERVICE_SERVICEMANAGER_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pontis_export.h"
#include "service/Observer.h"

namespace pontis {

// Registered services: "Window" (WindowService, on the UI thread),
// "SystemService" and "DatabaseService". The host may register and remove
// services at any time, also while calls run on other threads: a service
// removed during its own call is destroyed when that call has returned.
class PONTIS_EXPORT ServiceManager {
 public:
  ServiceManager();
  ~ServiceManager();

  // Stores and takes over the observer when the name is free; otherwise the
  // observer is neither stored nor taken over.
  void registerSerivce(std::string name, Observer* observer);
  // Destroys the observer registered under the name, if any; the second
  // argument is not consulted.
  void unRegisterSerivce(std::string name, Observer* observer);
  // The service's code (0 when the method ran), or UnknownModule when no
  // service has the name; |result| is then left as it was. Names are
  // case-sensitive. Call it on the UI thread for a service that
  // RunsOnUIThread.
  int Notify(std::string service, const std::wstring& method,
             const std::vector<std::wstring>& args, std::wstring& result);
  // The same for a page's request of |browser|: the service acts on that
  // browser, whatever other requests came meanwhile.
  int NotifyFor(scoped_refptr<CefBrowser> browser, const std::string& service,
                const std::wstring& method, const std::vector<std::wstring>& args,
                std::wstring& result);
  // Whether the named service must be called on the UI thread; false for
  // an unknown name.
  bool RunsOnUIThread(const std::string& service) const;
  // Whether the named service's |method| is to be called on the FILE
  // thread; false for an unknown name.
  bool RunsOnFileThread(const std::string& service, const std::wstring& method) const;

 private:
  std::shared_ptr<Observer> Find(const std::string& service) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Observer>> services;
};

}  // namespace pontis

#endif  // PONTIS_SRC_SERVICE_SERVICEMANAGER_H_
