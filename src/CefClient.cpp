/*
 * A process-wide facade for the browser process, created on first use by GetInstance and kept
 * until Delete. InitializeMainProcess starts the engine and only then creates the ClientHandler
 * and WindowManager, so the methods that forward to them need a successful start first. User data,
 * the host's command line and the service registry live in the CefClientIMPL part. The current
 * browser has its own mutex because the client scheme writes it from the IO thread.
 */
#include "CefClient.h"

#include "AppBrowser.h"
#include "CefClientIMPL.h"
#include "browser/ClientHandler.h"
#include "browser/WindowExtension.h"
#include "browser/WindowManager.h"
#include "service/ServiceManager.h"
#include "utils/ViewUtil.h"

namespace pontis {

namespace {
// Created by the first GetInstance on the host's main thread, before any
// other thread can reach the facade.
CefClient* gCefClientInstance = nullptr;
}  // namespace

CefClientIMPL::CefClientIMPL() : serviceManager(new ServiceManager()) {}
CefClientIMPL::~CefClientIMPL() = default;

CefClient::CefClient() : app_(new AppBrowser()), impl_(new CefClientIMPL()) {}

CefClient::~CefClient() = default;

CefClient* CefClient::GetInstance() {
  if (!gCefClientInstance) gCefClientInstance = new CefClient();
  return gCefClientInstance;
}

// Resetting the pointer lets a later GetInstance build a fresh facade instead of returning a
// destroyed one.
void CefClient::Delete() {
  delete gCefClientInstance;
  gCefClientInstance = nullptr;
}

int CefClient::InitializeMainProcess(long value,
                                     const std::wstring& subprocessPath,
                                     const std::wstring& logFile) {
  CefEnableHighDPISupport();

  // With no arguments there is no subprocess type to run, so CefExecuteProcess returns and this
  // process goes on as the browser process.
  CefMainArgs mainArgs(0, nullptr);
  CefExecuteProcess(mainArgs, app_, nullptr);

  CefSettings settings;
  settings.no_sandbox = 1;
  // An empty path keeps the engine's default subprocess executable.
  if (!subprocessPath.empty()) settings.browser_subprocess_path = subprocessPath;
  // With 0, the host must drive the engine's message loop on its own main thread.
  settings.multi_threaded_message_loop = 0;
  settings.log_file = logFile;
  settings.log_severity = LOGSEVERITY_INFO;

  // On failure no handler or window manager is created, so clientHandler_ stays null and the
  // forwarding methods below must not be called.
  if (!CefInitialize(mainArgs, settings, app_, nullptr)) return 1;

  clientHandler_ = new ClientHandler(value);
  windowManager_.reset(new WindowManager());
  // The handler must exist before a delegate can be registered with it, hence this order.
  clientHandler_->RegisterBrowserDelegate(new WindowExtension());
  return 0;
}

int CefClient::InitializeSubProcess(int argc, char** argv) {
  CefMainArgs mainArgs(argc, argv);
  return CefExecuteProcess(mainArgs, app_, nullptr);
}

void CefClient::CreateBrowser(NSView* view, const std::wstring& url,
                              bool windowless) {
  CefWindowInfo windowInfo;
  // A windowless browser gets no size here; it paints through a render handler registered for the
  // view. A windowed one fills the view from its origin, e.g. an 800x600 view gives a 0,0,800,600
  // child.
  if (windowless) {
    windowInfo.windowless_rendering_enabled = 1;
    windowInfo.parent_view = view;
  } else {
    const CefRect rect = getViewRect(view);
    windowInfo.x = 0;
    windowInfo.y = 0;
    windowInfo.width = rect.width;
    windowInfo.height = rect.height;
    windowInfo.hidden = 0;
    windowInfo.parent_view = view;
  }
  CefBrowserSettings browserSettings;
  browserSettings.minimum_font_size = 8;
  browserSettings.minimum_logical_font_size = 8;
  CefBrowserHost::CreateBrowser(windowInfo, clientHandler_.get(), CefString(url),
                                browserSettings, nullptr);
}

void CefClient::Quit() { clientHandler_->Quit(); }

void CefClient::Shutdown() { CefShutdown(); }

void CefClient::RegisterBrowserDelegate(BrowserDelegate* delegate) {
  clientHandler_->RegisterBrowserDelegate(delegate);
}

void CefClient::ExecuteJSForAllBrowsers(const std::wstring& code) {
  clientHandler_->ExecuteJSForAllBrowsers(code);
}

scoped_refptr<CefBrowser> CefClient::GetBrowser(NSView* view) {
  return clientHandler_->GetBrowser(view);
}

void CefClient::SetRenderHandler(NSView* view,
                                 scoped_refptr<CefRenderHandler> handler) {
  clientHandler_->SetRenderHandler(view, handler);
}

void CefClient::RemoveRenderHandler(NSView* view) {
  clientHandler_->RemoveRenderHandler(view);
}

void CefClient::SetAuthInfo(const std::wstring& user,
                            const std::wstring& password) {
  clientHandler_->SetProxyAuthInfo(user, password);
}

void CefClient::GetAuthInfo(std::wstring& user, std::wstring& password) {
  clientHandler_->GetProxyAuthInfo(user, password);
}

void CefClient::GetTrayPos(scoped_refptr<CefBrowser> browser,
                           std::wstring& out) {
  windowManager_->GetTrayPos(browser, out);
}

int CefClient::GetWindowStatue(scoped_refptr<CefBrowser> browser) {
  return windowManager_->GetWindowStatue(browser);
}

bool CefClient::IsWindowOpen(scoped_refptr<CefBrowser> browser,
                             std::wstring name) {
  return windowManager_->IsWindowOpen(browser, name);
}

void CefClient::setUserData(const std::wstring& key, const std::wstring& value) {
  // An existing key is overwritten.
  impl_->userDataMap[key] = value;
}

std::wstring CefClient::getUserData(const std::wstring& key,
                                    const std::wstring& defaultValue) {
  // A missing key yields defaultValue, e.g. getUserData(L"k", L"x") returns L"x" before any
  // setUserData(L"k", ...).
  auto it = impl_->userDataMap.find(key);
  return it == impl_->userDataMap.end() ? defaultValue : it->second;
}

void CefClient::clearUserData() { impl_->userDataMap.clear(); }

void CefClient::SetCommandLine(std::wstring commandLine) {
  std::lock_guard<std::mutex> lock(impl_->commandLineMutex);
  // After the swap the parameter holds the old text and is destroyed when the function returns,
  // after the lock is gone.
  impl_->commandLine.swap(commandLine);  // the old text is freed unlocked
}

std::wstring CefClient::getCommandLine() const {
  std::lock_guard<std::mutex> lock(impl_->commandLineMutex);
  return impl_->commandLine;
}

std::wstring CefClient::getAppPath() const { return impl_->appPath; }

ServiceManager* CefClient::GetServiceManager() {
  return impl_->serviceManager.get();
}

void CefClient::SetCefBrowser(scoped_refptr<CefBrowser> browser) {
  // Declared before the guard, so it is destroyed after the guard unlocks. The old browser's
  // reference is therefore dropped without holding currentBrowserMutex_.
  scoped_refptr<CefBrowser> previous;  // released outside the lock
  std::lock_guard<std::mutex> lock(currentBrowserMutex_);
  previous.swap(currentBrowser_);
  currentBrowser_ = browser;
}

scoped_refptr<CefBrowser> CefClient::currentBrowser() const {
  // A copy is returned under the lock, so the caller's reference stays valid even if SetCefBrowser
  // replaces the stored one right after.
  std::lock_guard<std::mutex> lock(currentBrowserMutex_);
  return currentBrowser_;
}

bool CefClient::loadClientConfiguration(const std::wstring&,
                                        const std::wstring&,
                                        const std::wstring&) {
  return false;
}

std::string CefClient::getClientConfigurationValue(const std::string&,
                                                   const std::string&) {
  return std::string();
}

void CefClient::setClientConfigurationValue(const std::string&,
                                            const std::string&) {}

scoped_refptr<ClientHandler> CefClient::clientHandler() const {
  return clientHandler_;
}

}  // namespace pontis
