// The facade through which the client's main application drives the shell
// in the browser process, and through which the shell's parts reach each
// other's shared objects.
#ifndef PONTIS_SRC_CEFCLIENT_H_
#define PONTIS_SRC_CEFCLIENT_H_

#include <memory>
#include <mutex>
#include <string>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_render_handler.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

class BrowserDelegate;
class CefClientIMPL;
class ClientHandler;
class ServiceManager;
class WindowManager;

class PONTIS_EXPORT CefClient {
 public:
  static CefClient* GetInstance();
  // Destroys the instance; nothing in the shell needs it, the host may.
  static void Delete();

  // 0 when the engine started, 1 when it did not.
  int InitializeMainProcess(long, const std::wstring& subprocessPath,
                            const std::wstring& logFile);
  int InitializeSubProcess(int argc, char** argv);

  void CreateBrowser(NSView* view, const std::wstring& url, bool windowless);
  void Quit();
  void Shutdown();

  void RegisterBrowserDelegate(BrowserDelegate* delegate);
  void ExecuteJSForAllBrowsers(const std::wstring& code);
  scoped_refptr<CefBrowser> GetBrowser(NSView* view);
  void SetRenderHandler(NSView* view, scoped_refptr<CefRenderHandler> handler);
  void RemoveRenderHandler(NSView* view);
  void SetAuthInfo(const std::wstring& user, const std::wstring& password);
  void GetAuthInfo(std::wstring& user, std::wstring& password);

  void GetTrayPos(scoped_refptr<CefBrowser> browser, std::wstring& out);
  int GetWindowStatue(scoped_refptr<CefBrowser> browser);
  bool IsWindowOpen(scoped_refptr<CefBrowser> browser, std::wstring name);

  void setUserData(const std::wstring& key, const std::wstring& value);
  std::wstring getUserData(const std::wstring& key,
                           const std::wstring& defaultValue);
  void clearUserData();
  void SetCommandLine(std::wstring commandLine);
  std::wstring getCommandLine() const;
  std::wstring getAppPath() const;

  ServiceManager* GetServiceManager();
  // The browser of the latest client:// request; any thread.
  void SetCefBrowser(scoped_refptr<CefBrowser> browser);

  bool loadClientConfiguration(const std::wstring&, const std::wstring&,
                               const std::wstring&);
  std::string getClientConfigurationValue(const std::string&,
                                          const std::string&);
  void setClientConfigurationValue(const std::string&, const std::string&);

  WindowManager* windowManager() const { return windowManager_.get(); }
  scoped_refptr<ClientHandler> clientHandler() const;
  // Any thread: a reference of the caller's own.
  scoped_refptr<CefBrowser> currentBrowser() const;

 private:
  CefClient();
  ~CefClient();
  CefClient(const CefClient&) = delete;
  CefClient& operator=(const CefClient&) = delete;

  std::unique_ptr<WindowManager> windowManager_;
  scoped_refptr<CefApp> app_;
  // Written by the client scheme on the IO thread, read on the UI thread.
  mutable std::mutex currentBrowserMutex_;
  scoped_refptr<CefBrowser> currentBrowser_;
  scoped_refptr<ClientHandler> clientHandler_;
  std::unique_ptr<CefClientIMPL> impl_;
};

}  // namespace pontis

#endif  // PONTIS_SRC_CEFCLIENT_H_
