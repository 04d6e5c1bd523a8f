// The engine's application object in the browser process: the shell's
// switches, the "client" scheme and the cookie schemes.
#ifndef PONTIS_SRC_APPBROWSER_H_
#define PONTIS_SRC_APPBROWSER_H_

#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser_process_handler.h"
#include "pontis_export.h"

class PONTIS_EXPORT AppBrowser : public CefApp, public CefBrowserProcessHandler {
 public:
  AppBrowser();

  void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) override;
  void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;
  void OnContextInitialized() override;

 private:
  ~AppBrowser() override;

  std::vector<CefString> cookieSchemes;

  IMPLEMENT_REFCOUNTING(AppBrowser);
};

namespace pontis {

// An alternative application object that the shell exports but never
// creates.
class PONTIS_EXPORT ClientApp : public CefApp, public CefBrowserProcessHandler {
 public:
  ClientApp();

  void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) override;
  void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;
  void OnContextInitialized() override;

  bool GetProxyCommond(std::wstring& text);

 private:
  ~ClientApp() override;

  IMPLEMENT_REFCOUNTING(ClientApp);
};

}  // namespace pontis

#endif  // PONTIS_SRC_APPBROWSER_H_
