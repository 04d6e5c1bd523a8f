// Maps a service name to a native service and passes one call to it.
#ifndef PONTIS_SRC_SERVICE_SERVICEMANAGER_H_
#define PONTIS_SRC_SERVICE_SERVICEMANAGER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pontis_export.h"
#include "service/Observer.h"

namespace pontis {

class PONTIS_EXPORT ServiceManager {
 public:
  ServiceManager();
  ~ServiceManager();

  // Stores and takes over the observer when the name is free; otherwise the
  // observer is neither stored nor taken over.
  void registerSerivce(std::string name, Observer* observer);
  void unRegisterSerivce(std::string name, Observer* observer);
  // Always 0; the service's own code reaches nobody.
  int Notify(std::string service, const std::wstring& method,
             const std::vector<std::wstring>& args, std::wstring& result);

 private:
  std::map<std::string, std::unique_ptr<Observer>> services;
};

}  // namespace pontis

#endif  // PONTIS_SRC_SERVICE_SERVICEMANAGER_H_
