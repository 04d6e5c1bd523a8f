/*
 * Keeps a name-to-service table under one mutex and passes calls to the registered service. Every
 * lookup goes through Find, which copies the shared pointer under the lock and then releases it.
 * So calls, thread questions and registrations from several threads never hold the lock while a
 * service runs, and a service removed mid-call lives until the caller's copy goes.
 */
#include "service/ServiceManager.h"

#include "CommandErrorCode.h"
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
  if (!observer) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A duplicate name leaves the first service in place, and the caller keeps the observer it
  // passed.
  if (services.count(name)) return;
  services[name].reset(observer);
}

void ServiceManager::unRegisterSerivce(std::string name, Observer*) {
  // Being declared before the guard, it outlives it: the removed service's destructor runs without
  // the mutex, and only once no running call still holds a copy.
  std::shared_ptr<Observer> removed;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = services.find(name);
  if (it == services.end()) return;
  removed = std::move(it->second);
  services.erase(it);
}

std::shared_ptr<Observer> ServiceManager::Find(const std::string& service) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = services.find(service);
  return it == services.end() ? nullptr : it->second;
}

int ServiceManager::Notify(std::string service, const std::wstring& method,
                           const std::vector<std::wstring>& args,
                           std::wstring& result) {
  // The call runs without the lock: services may take long (the database)
  // and the host may register others meanwhile.
  std::shared_ptr<Observer> observer = Find(service);
  if (!observer) return UnknownModule;
  return observer->processMessage(method, args, result);
}

int ServiceManager::NotifyFor(scoped_refptr<CefBrowser> browser, const std::string& service,
                              const std::wstring& method,
                              const std::vector<std::wstring>& args, std::wstring& result) {
  std::shared_ptr<Observer> observer = Find(service);
  if (!observer) return UnknownModule;
  // The browser is moved into the service's own call, which by default drops it and calls
  // processMessage.
  return observer->processMessageFor(std::move(browser), method, args, result);
}

bool ServiceManager::RunsOnUIThread(const std::string& service) const {
  std::shared_ptr<Observer> observer = Find(service);
  return observer && observer->RunsOnUIThread();
}

bool ServiceManager::RunsOnFileThread(const std::string& service,
                                      const std::wstring& method) const {
  std::shared_ptr<Observer> observer = Find(service);
  return observer && observer->RunsOnFileThread(method);
}

}  // namespace pontis
