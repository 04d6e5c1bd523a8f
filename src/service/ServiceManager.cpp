#include "service/ServiceManager.h"

#include "service/DatabaseService.h"
#include "service/SystemService.h"
#include "service/WindowService.h"

namespace pontis {

ServiceManager::ServiceManager() {
  registerSerivce("Window", new WindowService());
  registerSerivce("SystemService", new SystemService());
  registerSerivce("DatabaseService", new DatabaseService());
}

ServiceManager::~ServiceManager() = default;

void ServiceManager::registerSerivce(std::string name, Observer* observer) {
  if (services.count(name)) return;
  services[name].reset(observer);
}

void ServiceManager::unRegisterSerivce(std::string name, Observer*) {
  services.erase(name);
}

int ServiceManager::Notify(std::string service, const std::wstring& method,
                           const std::vector<std::wstring>& args,
                           std::wstring& result) {
  auto it = services.find(service);
  if (it != services.end()) it->second->processMessage(method, args, result);
  return 0;
}

}  // namespace pontis
