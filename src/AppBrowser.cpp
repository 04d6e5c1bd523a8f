/*
 * Two CEF application classes with the same shape: AppBrowser and pontis::ClientApp each add
 * command-line switches before CEF processes them, register the "client" scheme as a standard
 * scheme, and return themselves as the browser-process handler so that CEF calls their
 * OnContextInitialized. They differ in that AppBrowser registers Pepper plug-in bundles, marks the
 * scheme as not local and sets the cookie schemes once the context is ready, while ClientApp marks
 * the scheme local and does nothing at that point.
 */
#include "AppBrowser.h"

#include <string>

#include "include/cef_cookie.h"
#include "include/cef_scheme.h"
#include "korvel/FileUtil.h"

namespace {

// Both classes register the scheme under this one name.
const char kClientScheme[] = "client";

// Plug-in bundles that ship in the frameworks folder, as "path;mime-type"
// entries joined by ",".
std::string PepperPluginList() {
  // Read once and used for both entries, giving
  // "<frameworks>/<bundle>;<mime>,<frameworks>/<bundle>;<mime>".
  const std::string frameworks = FileUtil::GetFrameworkPath();
  return frameworks + "/Mirrane.plugin;application/x-ppapi-conference-plugin" +
         "," + frameworks + "/Quiller.plugin;application/x-ppapi-whiteboard";
}

}  // namespace

AppBrowser::AppBrowser() = default;
AppBrowser::~AppBrowser() = default;

void AppBrowser::OnBeforeCommandLineProcessing(
    const CefString&, CefRefPtr<CefCommandLine> command_line) {
  command_line->AppendSwitch("disable-web-security");
  command_line->AppendSwitchWithValue("register-pepper-plugins",
                                      PepperPluginList());
}

void AppBrowser::OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) {
  registrar->AddCustomScheme(kClientScheme, /*is_standard=*/true,
                             /*is_local=*/false, /*is_display_isolated=*/false,
                             /*is_secure=*/false, /*is_cors_enabled=*/false,
                             /*is_csp_bypassing=*/false);
}

CefRefPtr<CefBrowserProcessHandler> AppBrowser::GetBrowserProcessHandler() {
  // The object serves as both the application and its own browser-process handler; CefRefPtr keeps
  // it alive for as long as CEF holds it.
  return this;
}

void AppBrowser::OnContextInitialized() {
  CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
  // If no global manager is returned, the cookie schemes are left unchanged.
  if (manager) manager->SetSupportedSchemes(cookieSchemes, nullptr);
}

namespace pontis {

ClientApp::ClientApp() = default;
ClientApp::~ClientApp() = default;

void ClientApp::OnBeforeCommandLineProcessing(
    const CefString&, CefRefPtr<CefCommandLine> command_line) {
  command_line->AppendSwitch("disable-web-security");
  command_line->AppendArgument("--disable-zero-copy");
  command_line->AppendSwitch("--enable-media-stream");
  command_line->AppendSwitch("--allow-file-access-from-files");
}

void ClientApp::OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) {
  registrar->AddCustomScheme(kClientScheme, /*is_standard=*/true,
                             /*is_local=*/true, /*is_display_isolated=*/false,
                             /*is_secure=*/false, /*is_cors_enabled=*/false,
                             /*is_csp_bypassing=*/false);
}

CefRefPtr<CefBrowserProcessHandler> ClientApp::GetBrowserProcessHandler() {
  return this;
}

// Nothing to do once the context is ready.
void ClientApp::OnContextInitialized() {}

// Leaves the argument untouched and always returns true.
bool ClientApp::GetProxyCommond(std::wstring&) { return true; }

}  // namespace pontis
